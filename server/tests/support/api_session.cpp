#include "api_session.h"

#include <gtest/gtest.h>

namespace kelvora::test {

using nlohmann::json;

ApiReply ToApiReply(const httplib::Result& res) {
    ApiReply r;
    if (!res) {
        ADD_FAILURE() << httplib::to_string(res.error());
        return r;
    }
    r.status = res->status;
    r.body = json::parse(res->body, nullptr, false);
    return r;
}

bool ApiServer::Start(const SeededStore& store, std::string* why) {
    std::string output;
    if (!RunServerOnce(dir_, {}, &output)) {
        if (why) *why = output;
        return false;
    }
    std::vector<std::pair<std::string, std::string>> configs = {
        {"license_id", std::to_string(store.licenseId)},
        {"permission_catalog_json", store.catalogJson},
        {"permission_default_role_policies_json", store.roleDefaultsJson}};
    configs.insert(configs.end(), store.configs.begin(), store.configs.end());
    SeedStore(dir_, configs, store.licenseId, store.staff);
    port_ = FreePort();
    std::map<std::string, std::string> env{{"PORT", std::to_string(port_)},
                                           {"CLOUD_API_URL", "http://127.0.0.1:" + std::to_string(FreePort())}};
    for (const auto& [name, value] : store.env) env[name] = value;
    process_ = std::make_unique<Process>(KELVORA_SERVER_BINARY, std::vector<std::string>{}, dir_.str(), env,
                                         store.unreadStderr);
    if (WaitForHttp(port_, "/health", 30000)) return true;
    if (why) *why = process_->output();
    return false;
}

std::string ApiServer::SignIn(const std::string& staffId, const std::string& pin) {
    ApiReply login = Post("/v1/auth/login", {{"staffId", staffId}, {"pin", pin}});
    if (login.status != 200) {
        ADD_FAILURE() << "sign-in of " << staffId << " refused: " << login.body.dump();
        return {};
    }
    token_ = login.data()["accessToken"].get<std::string>();
    return token_;
}

std::unique_ptr<httplib::Client> ApiServer::Client() const {
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // Some routes (a backup run against a slowed cloud) take longer than the client's 5 s default
    // on a loaded machine; the tests wait for their answer rather than time out.
    cli->set_read_timeout(60, 0);
    if (!token_.empty()) cli->set_bearer_token_auth(token_);
    return cli;
}

ApiReply ApiServer::Get(const std::string& path) const { return ToApiReply(Client()->Get(path)); }

ApiReply ApiServer::Post(const std::string& path, const json& body) const {
    return ToApiReply(Client()->Post(path, body.dump(), "application/json"));
}

ApiReply ApiServer::Put(const std::string& path, const json& body) const {
    return ToApiReply(Client()->Put(path, body.dump(), "application/json"));
}

ApiReply ApiServer::Patch(const std::string& path, const json& body) const {
    return ToApiReply(Client()->Patch(path, body.dump(), "application/json"));
}

ApiReply ApiServer::Delete(const std::string& path) const { return ToApiReply(Client()->Delete(path)); }

ApiReply ApiServer::Upload(const std::string& path, const std::string& fileName, const std::string& content) const {
    httplib::MultipartFormDataItems items = {{"file", content, fileName, "application/octet-stream"}};
    return ToApiReply(Client()->Post(path, items));
}

std::string ApiServer::Scalar(const std::string& sql) const {
    return QueryScalar((dir_.path() / "data" / "pos.db").string(), sql);
}

}  // namespace kelvora::test
