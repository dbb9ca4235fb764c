#pragma once

#include <stdexcept>
#include <string>

namespace kelvora::app::platform {

// A platform facility failed or is missing. The text is meant for the user (no secrets, no
// device-internal detail beyond names and addresses).
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kelvora::app::platform

namespace kelvora::app::platform {

// A platform wait that ran out of time (a printer connection, for instance).
class PlatformTimeout : public PlatformError {
public:
    using PlatformError::PlatformError;
};

}  // namespace kelvora::app::platform
