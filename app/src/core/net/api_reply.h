#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "core/net/server_client.h"

namespace kelvora::app::reply {

// The reply as an object; none when there is no reply or it is not an object.
std::optional<QJsonObject> object(const JsonReply& reply);
// An object reply whose "success" is the boolean false.
bool isRefusal(const JsonReply& reply);
// An object reply whose "success" is the boolean true.
bool isSuccess(const JsonReply& reply);
// "data" of an object reply when present (null included); otherwise the reply itself.
std::optional<QJsonValue> payload(const JsonReply& reply);
// "error"."message" when "error" is an object holding a message, else (when
// `topLevelMessage`) the reply's own "message", both in text form; else the fallback.
QString errorMessage(const JsonReply& reply, const QString& fallback, bool topLevelMessage = true);
// The reply in its compact text form for debug lines ("null" for none).
QString debugText(const JsonReply& reply);

}  // namespace kelvora::app::reply
