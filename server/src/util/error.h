#pragma once
// One error style for the whole server: exceptions of a small typed hierarchy. The HTTP layer maps
// the kind to a status; wrapping keeps the "prefix: cause" text and the cause's kind.
#include <stdexcept>
#include <string>

namespace kelvora::server {

enum class ErrorKind {
    Internal,      // unexpected failure (500)
    Invalid,       // bad input or a refused operation (400)
    Unauthorized,  // no valid credentials (401)
    Forbidden,     // no right (403)
    NotFound,      // missing record (404)
    Conflict,      // state conflict (409)
    TooMany,       // throttled (429)
    Unavailable,   // a shared resource stayed taken past its wait (503)
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    explicit Error(const std::string& message) : Error(ErrorKind::Internal, message) {}
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

// The stores' shared not-found error ("record not found").
inline constexpr const char* kRecordNotFound = "record not found";

class NotFoundError : public Error {
public:
    NotFoundError() : Error(ErrorKind::NotFound, kRecordNotFound) {}
    explicit NotFoundError(const std::string& message) : Error(ErrorKind::NotFound, message) {}
};

class InvalidError : public Error {
public:
    explicit InvalidError(const std::string& message) : Error(ErrorKind::Invalid, message) {}
};

// Wraps a cause under a prefix: the text becomes "prefix: cause", the kind stays the cause's.
inline Error Wrap(const std::string& prefix, const std::exception& cause) {
    if (auto* e = dynamic_cast<const Error*>(&cause)) {
        return Error(e->kind(), prefix + ": " + e->what());
    }
    return Error(ErrorKind::Internal, prefix + ": " + cause.what());
}

// True when the error is (or wraps) the stores' not-found error.
inline bool IsRecordNotFound(const std::exception& e) {
    auto* err = dynamic_cast<const Error*>(&e);
    return err && err->kind() == ErrorKind::NotFound;
}

}  // namespace kelvora::server
