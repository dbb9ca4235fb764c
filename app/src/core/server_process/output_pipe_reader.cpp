/*
 * Carries a child's two output streams from a reading thread to the thread that owns this object.
 * run() reads the pipes, keep() stores the bytes under mu_ and writes to the wake pipe, and the
 * notifier then calls deliver(), which emits them. start() belongs after the child's launch and
 * finish() after its exit; the destructor stops the thread through the stop pipe.
 */
#include "core/server_process/output_pipe_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace kelvora::app {

namespace {

bool makePipe(int& readEnd, int& writeEnd, QString& error) {
    int fds[2];
    // Close-on-exec keeps these ends out of other programs this process starts, where a stray
    // write end would hold off the end of the stream. Copies made by dup2 do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

}  // namespace

OutputPipeReader::OutputPipeReader(QObject* parent) : QObject(parent) {
    valid_ = makePipe(outRead_, outWrite_, error_) && makePipe(errRead_, errWrite_, error_) &&
             makePipe(wakeRead_, wakeWrite_, error_) && makePipe(stopRead_, stopWrite_, error_);
    if (!valid_) return;
    ::fcntl(wakeRead_, F_SETFL, O_NONBLOCK);
    ::fcntl(wakeWrite_, F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(wakeRead_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char drained[64];
        // The read end is non-blocking, so this ends once the pipe is empty. Draining comes before
        // deliver(): the other way round could swallow a wake-up for newer bytes.
        while (::read(wakeRead_, drained, sizeof drained) > 0) {
        }
        deliver();
    });
}

OutputPipeReader::~OutputPipeReader() {
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!::write(stopWrite_, &stop, 1);
        // Joined before the descriptors are closed, as the thread still uses them.
        thread_.join();
    }
    delete notifier_;
    notifier_ = nullptr;
    for (int* fd : {&outRead_, &outWrite_, &errRead_, &errWrite_, &wakeRead_, &wakeWrite_, &stopRead_, &stopWrite_}) {
        closeFd(*fd);
    }
}

void OutputPipeReader::closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void OutputPipeReader::start() {
    if (!valid_ || thread_.joinable()) return;
    closeFd(outWrite_);
    closeFd(errWrite_);
    thread_ = std::thread([this] { run(); });
}

void OutputPipeReader::finish(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return;
    const auto until = std::chrono::steady_clock::now() + limit;
    // Polls with a limit instead of joining, since a process started by the child may still hold a
    // write end open.
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (ended_) break;
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    deliver();
}

void OutputPipeReader::run() {
    int fds[2] = {outRead_, errRead_};
    bool open[2] = {true, true};
    char buffer[16384];
    while (open[0] || open[1]) {
        pollfd polls[3] = {{fds[0], short(open[0] ? POLLIN : 0), 0},
                           {fds[1], short(open[1] ? POLLIN : 0), 0},
                           {stopRead_, POLLIN, 0}};
        if (::poll(polls, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polls[2].revents != 0) return;  // told to stop: nobody takes the rest
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || polls[i].revents == 0) continue;
            // EINTR and EAGAIN leave the stream open for another turn; 0 or another error ends it.
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                keep(i == 1, buffer, n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                open[i] = false;
            }
        }
    }
    // Set after the last keep(), so whoever sees ended_ finds all the bytes already held.
    std::lock_guard lock(mu_);
    ended_ = true;
}

void OutputPipeReader::keep(bool errorStream, const char* data, qsizetype size) {
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        Held& held = held_[errorStream ? 1 : 0];
        // A read is kept or dropped whole: with 4,190,000 bytes held, 16,384 more would pass
        // 4,194,304 and are only counted.
        if (held.bytes.size() + size > kHeldLimit) {
            held.dropped += size;
        } else {
            held.bytes.append(data, size);
        }
        // One wake byte serves all reads until the next deliver().
        wake = !signalled_;
        signalled_ = true;
    }
    if (wake) {
        const char one = 1;
        (void)!::write(wakeWrite_, &one, 1);
    }
}

void OutputPipeReader::deliver() {
    Held taken[2];
    {
        std::lock_guard lock(mu_);
        std::swap(taken[0], held_[0]);
        std::swap(taken[1], held_[1]);
        // Cleared under the same lock as the swap, so later bytes cause a new wake-up. The signals
        // go out unlocked, so slow receivers do not hold up the reading thread.
        signalled_ = false;
    }
    for (int i = 0; i < 2; ++i) {
        if (taken[i].dropped > 0) {
            emit output(i == 1, QByteArrayLiteral("\n[") + QByteArray::number(taken[i].dropped) +
                                    QByteArrayLiteral(" bytes of output dropped: the app did not take them in time]\n"));
        }
        if (!taken[i].bytes.isEmpty()) emit output(i == 1, taken[i].bytes);
    }
}

}  // namespace kelvora::app
