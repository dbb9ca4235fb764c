/*
 * Captures the calling thread's stack with backtrace() and joins the frames into text, innermost
 * caller first.
 */
#include "core/errors/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace kelvora::app {

QString currentStackTrace(int maxFrames) {
    if (maxFrames <= 0) return {};
    // One slot more than asked for, because frame 0 is this function and the loop skips it: 48
    // wanted means 49 captured.
    std::vector<void*> frames(static_cast<size_t>(maxFrames) + 1);
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    if (count <= 1) return {};
    std::unique_ptr<char*, decltype(&std::free)> names(backtrace_symbols(frames.data(), count), &std::free);
    QString out;
    for (int i = 1; i < count; ++i) {
        if (!out.isEmpty()) out += QLatin1Char('\n');
        // Without symbol names (backtrace_symbols() gave null) the raw addresses still go out.
        out += names ? QString::fromLocal8Bit(names.get()[i])
                     : QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(frames[static_cast<size_t>(i)]), 0, 16);
    }
    return out;
}

}  // namespace kelvora::app
