#pragma once
// Captures the server's log lines for the lifetime of the object.
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace kelvora::test {

class LogCapture {
public:
    LogCapture() { kelvora::server::log::SetSink(&LogCapture::Sink, this); }
    ~LogCapture() { kelvora::server::log::SetSink(nullptr, nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }
    bool contains(const std::string& needle) {
        for (const auto& l : lines()) {
            if (l.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    // Index of the first line containing needle, or -1.
    int indexOf(const std::string& needle) {
        auto all = lines();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].find(needle) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    }

private:
    static void Sink(std::string_view line, void* ctx) {
        auto* self = static_cast<LogCapture*>(ctx);
        std::lock_guard lock(self->mu_);
        self->lines_.emplace_back(line);
    }
    std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace kelvora::test
