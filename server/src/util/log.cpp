/*
 * Stamps log lines and passes them to standard error through a bounded queue. Line offers its text
 * to the sink first, while Raw goes straight to the queue. The first queued line starts a detached
 * writer, which takes the whole queue under the lock and writes it with the lock released, so
 * callers contend for the mutex but not for the output. Fatal queues its line, waits up to two
 * seconds for the queue to drain and ends the process.
 */
#include "util/log.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace kelvora::server::log {
namespace {

constexpr size_t kDefaultQueueLimit = 4096;

// The queue and its writer thread. Never destroyed: lines may come from threads that outlive main.
class Queue {
  public:
    void Push(std::string line) {
        {
            std::lock_guard lock(mu_);
            // Returning without a notify is enough: the limit is at least 1, so a full queue holds
            // lines whose pushes already woke the writer.
            if (lines_.size() >= limit_) {
                ++dropped_;
                // dropped_ is the running total for DroppedLines; unreported_ goes back to zero
                // once the writer has added its warning.
                ++unreported_;
                return;
            }
            lines_.push_back(std::move(line));
            StartWriter();
        }
        ready_.notify_one();
    }

    void SetLimit(size_t lines) {
        std::lock_guard lock(mu_);
        // A limit of 0 would make Push drop every line.
        limit_ = lines == 0 ? 1 : lines;
    }
    size_t Dropped() {
        std::lock_guard lock(mu_);
        return dropped_;
    }
    bool Drain(std::chrono::milliseconds wait) {
        std::unique_lock lock(mu_);
        // An empty queue is not enough: the writer may have swapped the lines out and still be
        // writing them.
        return empty_.wait_for(lock, wait, [this] { return lines_.empty() && !writing_; });
    }

  private:
    // Called with the lock held.
    void StartWriter() {
        if (started_) return;
        started_ = true;
        std::thread([this] { Write(); }).detach();
    }

    void Write() {
        std::unique_lock lock(mu_);
        for (;;) {
            ready_.wait(lock, [this] { return !lines_.empty() || unreported_ > 0; });
            std::deque<std::string> batch;
            // The swap empties the queue at once, so callers have the full limit again while this
            // batch is being written.
            batch.swap(lines_);
            if (unreported_ > 0) {
                // Reported after the lines queued before the drops, where the gap is.
                batch.push_back(LocalStamp() + " Warning: " + std::to_string(unreported_) +
                                " log lines dropped (standard error was not read fast enough)");
                unreported_ = 0;
            }
            writing_ = true;
            lock.unlock();
            for (const auto& line : batch) std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            batch.clear();  // freed before the lock is taken again: request threads wait for it
            lock.lock();
            writing_ = false;
            // Lines pushed during the write keep waiters asleep until a later batch leaves the
            // queue empty.
            if (lines_.empty()) empty_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::condition_variable empty_;
    std::deque<std::string> lines_;
    size_t limit_ = kDefaultQueueLimit;
    size_t dropped_ = 0;
    size_t unreported_ = 0;
    bool started_ = false;
    bool writing_ = false;
};

Queue& TheQueue() {
    static Queue* queue = new Queue();
    return *queue;
}

std::mutex g_sinkMu;
Sink g_sink = nullptr;
void* g_ctx = nullptr;

// Hands the line to a test's sink; false when there is none.
bool ToSink(std::string_view text) {
    // Held during the call, so SetSink cannot change the sink or its context halfway. A sink must
    // therefore not call Line or SetSink itself, as the mutex is not recursive.
    std::lock_guard lock(g_sinkMu);
    if (!g_sink) return false;
    g_sink(text, g_ctx);
    return true;
}

}  // namespace

std::string LocalStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own tm, so request threads and the writer can make stamps at
    // the same time.
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return buf;
}

void Line(std::string_view text) {
    if (ToSink(text)) return;
    std::string line = LocalStamp();
    line += ' ';
    line += text;
    line += '\n';
    TheQueue().Push(std::move(line));
}

void Raw(std::string_view text) {
    std::string line(text);
    line += '\n';
    TheQueue().Push(std::move(line));
}

void Fatal(std::string_view text) {
    Line(text);
    Drain(std::chrono::seconds(2));
    std::fflush(nullptr);
    // _Exit runs no static destructors or atexit handlers, which could otherwise pull state from
    // under threads that are still running.
    std::_Exit(1);
}

void SetSink(Sink sink, void* ctx) {
    std::lock_guard lock(g_sinkMu);
    g_sink = sink;
    g_ctx = ctx;
}

void SetQueueLimit(size_t lines) { TheQueue().SetLimit(lines); }
size_t DroppedLines() { return TheQueue().Dropped(); }
bool Drain(std::chrono::milliseconds wait) { return TheQueue().Drain(wait); }

}  // namespace kelvora::server::log
