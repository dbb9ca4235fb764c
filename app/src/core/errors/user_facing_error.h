#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <utility>

namespace kelvora::app {

// Base of every failure whose text may be shown to the user as it is (in a
// toast). API clients derive their own exception types from it; a UI action
// catches this type and shows message().
class UserFacingError : public std::exception {
  public:
    explicit UserFacingError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

  private:
    QString message_;
    QByteArray utf8_;
};

}  // namespace kelvora::app
