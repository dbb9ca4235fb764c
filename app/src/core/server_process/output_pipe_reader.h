#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

class QSocketNotifier;

namespace kelvora::app {

// Reads a child process's standard output and standard error on a thread of its own, so that the
// child never waits for the UI thread to take its lines: a stalled screen must not stop the server,
// whose log writer would otherwise wait on a full pipe. What is read waits in a bounded buffer until
// the UI thread takes it, and comes out there as `output`; past the bound it is dropped and the
// number of bytes dropped is reported with the next output.
class OutputPipeReader : public QObject {
    Q_OBJECT

public:
    // Bytes kept for the UI thread, per stream, before more are dropped.
    static constexpr qsizetype kHeldLimit = 4 * 1024 * 1024;

    explicit OutputPipeReader(QObject* parent = nullptr);
    ~OutputPipeReader() override;  // stops the thread; what it still holds is discarded

    // False when the pipes could not be made; errorText() then says why.
    bool valid() const { return valid_; }
    QString errorText() const { return error_; }

    // The ends the child writes to, to be made its descriptors 1 and 2 (dup2 in the child).
    int childOutput() const { return outWrite_; }
    int childError() const { return errWrite_; }

    // After the child has been started: closes this process's copies of the child's ends (so that
    // the child's exit ends the streams) and starts reading.
    void start();
    // Once the child has exited: waits up to `limit` for the ends of both streams, then hands over
    // what is left at once (its last lines come before the exit is reported).
    void finish(std::chrono::milliseconds limit);

signals:
    void output(bool errorStream, const QByteArray& bytes);

private:
    struct Held {
        QByteArray bytes;
        qint64 dropped = 0;
    };
    void run();
    void keep(bool errorStream, const char* data, qsizetype size);
    void deliver();
    void closeFd(int& fd);

    bool valid_ = false;
    QString error_;
    int outRead_ = -1, outWrite_ = -1, errRead_ = -1, errWrite_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;  // the thread tells the UI thread that output waits
    int stopRead_ = -1, stopWrite_ = -1;  // the UI thread tells the thread to stop
    QSocketNotifier* notifier_ = nullptr;
    std::thread thread_;
    std::mutex mu_;
    Held held_[2];  // output, error
    bool signalled_ = false;
    bool ended_ = false;  // both streams have ended
};

}  // namespace kelvora::app
