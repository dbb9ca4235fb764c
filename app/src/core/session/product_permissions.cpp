#include "core/session/product_permissions.h"

#include <QJsonObject>

#include "core/session/auth_repository.h"
#include "core/formats/json_reader.h"

namespace kelvora::app {
namespace {

const QStringList kCreate{"products.create", "products.write", "products.manage", "catalog.create",
                          "catalog.write", "catalog.manage", "products.*", "catalog.*"};
const QStringList kUpdate{"products.update", "products.write", "products.manage", "catalog.update",
                          "catalog.write", "catalog.manage", "products.*", "catalog.*"};
const QStringList kDelete{"products.delete", "products.manage", "catalog.delete", "catalog.manage",
                          "products.*", "catalog.*"};
const QStringList kImport{"products.import", "products.create", "products.write", "products.manage",
                          "catalog.create", "catalog.write", "catalog.manage", "products.*", "catalog.*"};
const QStringList kVariantCreate{"products.variants.create", "variants.create", "products.update",
                                 "products.write", "products.manage", "variants.*", "products.*"};
const QStringList kVariantUpdate{"products.variants.update", "variants.update", "products.update",
                                 "products.write", "products.manage", "variants.*", "products.*"};
const QStringList kVariantDelete{"products.variants.delete", "variants.delete", "products.delete",
                                 "products.manage", "variants.*", "products.*"};

}  // namespace

bool ProductPermissions::isAllowed(const std::optional<AuthSession>& session, const QStringList& keys,
                                   bool allowWhenMissing) {
    if (!session || session->staff.id.isEmpty()) return false;
    const auto& entries = session->staff.permissions;
    if (entries.isEmpty()) return true;
    bool matched = false;
    for (const UserPermission& p : entries) {
        if (!keys.contains(p.permissionKey)) continue;  // exact, case-sensitive
        matched = true;
        if (p.effect != QStringLiteral("deny")) return true;
    }
    return matched ? false : allowWhenMissing;
}

bool ProductPermissions::canCreateProduct(const std::optional<AuthSession>& s) { return isAllowed(s, kCreate); }
bool ProductPermissions::canUpdateProduct(const std::optional<AuthSession>& s) { return isAllowed(s, kUpdate, false); }
bool ProductPermissions::canDeleteProduct(const std::optional<AuthSession>& s) { return isAllowed(s, kDelete, false); }
bool ProductPermissions::canImportProducts(const std::optional<AuthSession>& s) {
    return canCreateProduct(s) && isAllowed(s, kImport);
}
bool ProductPermissions::canCreateVariant(const std::optional<AuthSession>& s) { return isAllowed(s, kVariantCreate); }
bool ProductPermissions::canUpdateVariant(const std::optional<AuthSession>& s) { return isAllowed(s, kVariantUpdate); }
bool ProductPermissions::canDeleteVariant(const std::optional<AuthSession>& s) { return isAllowed(s, kVariantDelete); }

bool ProductPermissions::canCreateProduct(const AuthRepository& auth) { return canCreateProduct(auth.currentSession()); }
bool ProductPermissions::canImportProducts(const AuthRepository& auth) { return canImportProducts(auth.currentSession()); }

bool ProductPermissions::isSuccessResponse(const JsonReply& reply) {
    return reply && reply->isObject() && reply->toObject().value(QStringLiteral("success")) == QJsonValue(true);
}

QString ProductPermissions::extractErrorMessage(const JsonReply& reply, const QString& fallback) {
    if (!reply || !reply->isObject()) return fallback;
    const QJsonObject root = reply->toObject();
    const QJsonValue error = root.value(QStringLiteral("error"));
    if (error.isObject()) {
        const QJsonValue m = error.toObject().value(QStringLiteral("message"));
        if (!m.isNull() && !m.isUndefined()) return json::textOf(m);
    }
    const QJsonValue m = root.value(QStringLiteral("message"));
    if (!m.isNull() && !m.isUndefined()) return json::textOf(m);
    return fallback;
}

}  // namespace kelvora::app
