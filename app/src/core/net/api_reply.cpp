/*
 * Reads the common envelope of server replies: the success flag, the data and the error message.
 * The functions share no state and accept a missing reply.
 */
#include "core/net/api_reply.h"

#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"

namespace kelvora::app::reply {

std::optional<QJsonObject> object(const JsonReply& reply) {
    if (!reply || !reply->isObject()) return std::nullopt;
    return reply->toObject();
}

bool isRefusal(const JsonReply& reply) {
    const auto root = object(reply);
    // Compared with a real boolean, so a missing "success" or the text "false" is no refusal. A
    // reply can thus be neither refusal nor success.
    return root && root->value(QStringLiteral("success")) == QJsonValue(false);
}

bool isSuccess(const JsonReply& reply) {
    const auto root = object(reply);
    return root && root->value(QStringLiteral("success")) == QJsonValue(true);
}

std::optional<QJsonValue> payload(const JsonReply& reply) {
    if (!reply) return std::nullopt;
    // Tested with contains, so {"data": null} yields null and not the whole object.
    if (reply->isObject() && reply->toObject().contains(QStringLiteral("data")))
        return reply->toObject().value(QStringLiteral("data"));
    return *reply;
}

QString errorMessage(const JsonReply& reply, const QString& fallback, bool topLevelMessage) {
    const auto root = object(reply);
    if (!root) return fallback;
    const QJsonValue error = root->value(QStringLiteral("error"));
    // With {"error": {"message": "A"}, "message": "B"} the result is A; B is used only when the
    // nested message is missing.
    if (error.isObject() && json::holds(error.toObject(), QStringLiteral("message")))
        return json::textOf(error.toObject().value(QStringLiteral("message")));
    if (topLevelMessage && json::holds(*root, QStringLiteral("message")))
        return json::textOf(root->value(QStringLiteral("message")));
    return fallback;
}

QString debugText(const JsonReply& reply) {
    return reply ? QString::fromUtf8(encodeJsonValue(*reply)) : QStringLiteral("null");
}

}  // namespace kelvora::app::reply
