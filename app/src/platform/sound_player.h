#pragma once

#include <QUrl>

namespace kelvora::app::platform {

// Short notification sounds (WAV).
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // False when the machine has no audio output, so nothing would be heard.
    virtual bool hasAudioOutput() const = 0;
    // Starts playing; false when nothing will be heard (no output, unreadable source).
    virtual bool play(const QUrl& source) = 0;
};

}  // namespace kelvora::app::platform
