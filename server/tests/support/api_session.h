#pragma once
// End-to-end sessions against the real server binary: a store seeded with a permission catalogue,
// role defaults and staff, the server started on a free port (its cloud address a closed port), and
// JSON calls made as a signed-in staff member.
#include <httplib.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "route_fakes.h"
#include "test_support.h"

namespace kelvora::test {

// The reply of an HTTP call; a transport failure is a test failure and status 0.
ApiReply ToApiReply(const httplib::Result& res);

struct SeededStore {
    std::string catalogJson;       // permission_catalog_json
    std::string roleDefaultsJson;  // permission_default_role_policies_json
    std::vector<SeedStaffMember> staff;
    std::vector<std::pair<std::string, std::string>> configs;  // further settings rows
    int64_t licenseId = 42;
    // Further environment of the server process (CLOUD_API_URL here replaces the closed port).
    std::map<std::string, std::string> env;
    // Standard error of the server a pipe that nobody reads.
    bool unreadStderr = false;
};

class ApiServer {
  public:
    // Migrates a fresh data directory, seeds it and starts the server; false (with the output in
    // `why`) when it did not become healthy.
    bool Start(const SeededStore& store, std::string* why);

    // Signs in with a PIN; the token is used by every later call ("" and a test failure when refused).
    std::string SignIn(const std::string& staffId, const std::string& pin);
    void UseToken(std::string token) { token_ = std::move(token); }

    std::unique_ptr<httplib::Client> Client() const;
    ApiReply Get(const std::string& path) const;
    ApiReply Post(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) const;
    ApiReply Put(const std::string& path, const nlohmann::json& body) const;
    ApiReply Patch(const std::string& path, const nlohmann::json& body) const;
    ApiReply Delete(const std::string& path) const;
    // A multipart upload with one part named "file".
    ApiReply Upload(const std::string& path, const std::string& fileName, const std::string& content) const;

    // The first column of the first row of a query on the server's database.
    std::string Scalar(const std::string& sql) const;

    const TempDir& dir() const { return dir_; }
    Process& process() { return *process_; }
    const Process& process() const { return *process_; }
    int port() const { return port_; }

  private:
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<Process> process_;
    std::string token_;
};

}  // namespace kelvora::test
