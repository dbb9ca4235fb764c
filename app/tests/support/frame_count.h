#pragma once

namespace kelvora::app::test {

// Counts the frames of a test's coroutines that exist (each holds a FrameMark), and those that
// ended by TaskCancelled.
struct Frames {
    int live = 0;
    int unwound = 0;
};

struct FrameMark {
    Frames& frames;
    explicit FrameMark(Frames& f) : frames(f) { ++frames.live; }
    ~FrameMark() { --frames.live; }
};

}  // namespace kelvora::app::test
