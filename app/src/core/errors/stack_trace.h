#pragma once

#include <QString>

namespace kelvora::app {

// The calling thread's stack, one frame per line (module, offset and address as the C library
// gives them), without this function's own frame; at most `maxFrames` frames.
QString currentStackTrace(int maxFrames = 48);

}  // namespace kelvora::app
