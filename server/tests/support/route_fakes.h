#pragma once
// Stand-ins for route tests that run the real router in-process: signed-in staff by token, rights
// held by everyone, and the envelope of a reply.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "api/router.h"
#include "model/auth_principal.h"
#include "service/interfaces.h"
#include "util/error.h"

namespace kelvora::test {

// Each known token signs in the active staff member it names, of one store.
class StaffTokens : public kelvora::server::service::AuthService {
  public:
    StaffTokens(int64_t licenseId, std::map<std::string, std::string> staffByToken, std::string role = {})
        : licenseId_(licenseId), staffByToken_(std::move(staffByToken)), role_(std::move(role)) {}

    kelvora::server::model::AuthPrincipal Authenticate(const std::string& token) override {
        auto it = staffByToken_.find(token);
        if (it == staffByToken_.end()) {
            throw kelvora::server::Error(kelvora::server::ErrorKind::Unauthorized, "invalid or expired token");
        }
        kelvora::server::model::AuthPrincipal p;
        p.licenseId = licenseId_;
        p.staff.id = it->second;
        p.staff.licenseId = licenseId_;
        p.staff.role = role_;
        p.staff.status = kelvora::server::model::kStaffActive;
        return p;
    }

  private:
    int64_t licenseId_;
    std::map<std::string, std::string> staffByToken_;
    std::string role_;
};

// Every staff member holds every key.
struct AllPermissions : kelvora::server::service::PermissionService {
    bool HasPermission(int64_t, const std::string&, const std::string&) override { return true; }
};

// A reply's status and envelope.
struct ApiReply {
    int status = 0;  // 0 when no reply came
    nlohmann::json body;
    std::string message() const {
        return body.is_object() && body.contains("error") ? body["error"].value("message", "") : "";
    }
    const nlohmann::json& data() const { return body["data"]; }
};

// The bytes of a reply: its body, or for a streamed reply everything its stream writes.
inline std::string ReplyBytes(const kelvora::server::api::Reply& reply) {
    if (!reply.stream) return reply.body;
    struct Collect : kelvora::server::api::StreamWriter {
        std::string bytes;
        bool Write(std::string_view chunk) override {
            bytes.append(chunk);
            return true;
        }
        bool Writable() override { return true; }
    } collect;
    reply.stream(collect);
    return collect.bytes;
}

inline ApiReply ToApiReply(const kelvora::server::api::Reply& reply) {
    return {reply.status, nlohmann::json::parse(ReplyBytes(reply), nullptr, false)};
}

}  // namespace kelvora::test
