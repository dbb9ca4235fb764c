#pragma once
// The process's plain logger: one line per call on standard error, prefixed with the local date and
// time ("2006/01/02 15:04:05 "). Warnings begin "Warning: " by the caller's text.
#include <string>
#include <string_view>

namespace kelvora::server::log {

void Line(std::string_view text);
// Writes the line and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view text);
// The local time prefix without the trailing blank, e.g. "2026/12/15 18:20:01".
std::string LocalStamp();

// Tests may capture lines instead of printing them; nullptr restores standard error.
using Sink = void (*)(std::string_view line, void* ctx);
void SetSink(Sink sink, void* ctx);

}  // namespace kelvora::server::log
