#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/records/auth_session.h"
#include "core/net/server_client.h"

namespace kelvora::app {

class AuthRepository;

// Which catalogue actions the signed-in staff member is offered. The server checks its own keys
// on every request; these answers only decide which controls are shown, enabled or let through.
// Every answer reads the given session afresh; nobody signed in denies everything.
class ProductPermissions {
  public:
    static bool canCreateProduct(const std::optional<AuthSession>& session);
    static bool canUpdateProduct(const std::optional<AuthSession>& session);
    static bool canDeleteProduct(const std::optional<AuthSession>& session);
    static bool canImportProducts(const std::optional<AuthSession>& session);
    static bool canCreateVariant(const std::optional<AuthSession>& session);
    static bool canUpdateVariant(const std::optional<AuthSession>& session);
    static bool canDeleteVariant(const std::optional<AuthSession>& session);

    // The same answers for the repository's current session.
    static bool canCreateProduct(const AuthRepository& auth);
    static bool canImportProducts(const AuthRepository& auth);

    // True only for a JSON object whose "success" is the boolean true.
    static bool isSuccessResponse(const JsonReply& reply);
    // "error"."message" of an object reply, else its own "message", else the fallback.
    static QString extractErrorMessage(const JsonReply& reply, const QString& fallback);

  private:
    // Staff with no entries are let through; otherwise an entry with one of the keys decides
    // (any entry not saying "deny" allows); no such entry answers `allowWhenMissing`.
    static bool isAllowed(const std::optional<AuthSession>& session, const QStringList& keys,
                          bool allowWhenMissing = true);
};

}  // namespace kelvora::app
