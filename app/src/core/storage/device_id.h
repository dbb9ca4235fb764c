#pragma once

#include <QString>

namespace kelvora::app {

class Box;

// This device's id: a ULID made once and kept in box bMain.
class DeviceController {
  public:
    static constexpr const char* kLocalDeviceIdKey = "localDeviceId";

    // The stored id; when the key is absent (or null or empty text) a new
    // ULID is stored first. Throws BoxTypeError when the key holds a
    // non-text value, BoxError when the new id cannot be stored.
    static QString getLocalDeviceId(Box& mainBox);
};

}  // namespace kelvora::app
