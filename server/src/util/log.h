#pragma once
// The process's plain logger: one line per call on standard error, prefixed with the local date and
// time ("2006/01/02 15:04:05 "). Warnings begin "Warning: " by the caller's text.
//
// Lines never wait for the reader of standard error: they go to a bounded queue that a writer
// thread of its own empties. When the queue is full a line is dropped and counted, and the writer
// reports the count ("Warning: N log lines dropped") once the queue has room again, so a reader
// that stalls (or none at all) slows no request.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvora::server::log {

void Line(std::string_view text);
// A line as given, without the time prefix (the request log's lines carry their own clock).
void Raw(std::string_view line);
// Writes the line and ends the process with exit status 1 (after letting the queue drain for a
// moment).
[[noreturn]] void Fatal(std::string_view text);
// The local time prefix without the trailing blank, e.g. "2026/12/15 18:20:01".
std::string LocalStamp();

// Tests may capture lines instead of printing them; nullptr restores standard error. Captured lines
// are handed over at once, on the caller's thread, without the time prefix.
using Sink = void (*)(std::string_view line, void* ctx);
void SetSink(Sink sink, void* ctx);

// Lines the queue holds at most (a few thousand by default); for tests.
void SetQueueLimit(size_t lines);
// Lines dropped so far because the queue was full.
size_t DroppedLines();
// Waits up to `wait` until every queued line has been written; false when some are left.
bool Drain(std::chrono::milliseconds wait);

}  // namespace kelvora::server::log
