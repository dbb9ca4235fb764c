#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace kelvora::server::log {
namespace {
std::mutex g_mu;
Sink g_sink = nullptr;
void* g_ctx = nullptr;
}  // namespace

std::string LocalStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return buf;
}

void Line(std::string_view text) {
    std::string line = LocalStamp();
    line += ' ';
    line += text;
    std::lock_guard lock(g_mu);
    if (g_sink) {
        g_sink(text, g_ctx);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Fatal(std::string_view text) {
    Line(text);
    std::fflush(nullptr);
    std::_Exit(1);
}

void SetSink(Sink sink, void* ctx) {
    std::lock_guard lock(g_mu);
    g_sink = sink;
    g_ctx = ctx;
}

}  // namespace kelvora::server::log
