// Settings of a new terminal and its provisioning through the environment, on the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::QueryScalar;
using kelvora::test::TempDir;

namespace {

// Runs the server until it is healthy, then stops it; returns its output. A provisioned server
// refreshes from the cloud at start; that is kept on a closed loopback port.
std::string RunOnce(const TempDir& dir, std::map<std::string, std::string> env = {}) {
    env["CLOUD_API_URL"] = "http://127.0.0.1:" + std::to_string(FreePort());
    std::string output;
    EXPECT_TRUE(kelvora::test::RunServerOnce(dir, env, &output)) << output;
    return output;
}

std::string Config(const TempDir& dir, const std::string& key) {
    return QueryScalar((dir.path() / "data" / "pos.db").string(), "SELECT value FROM configs WHERE key = '" + key + "'");
}

}  // namespace

TEST(Provisioning, FreshStartHasDefaultsAndAPrivateSeed) {
    TempDir dir;
    RunOnce(dir);
    EXPECT_EQ(Config(dir, "license_id"), "0");
    EXPECT_EQ(Config(dir, "currency_multiplier"), "100");
    std::string key = Config(dir, "cloud_api_key");
    EXPECT_TRUE(key.empty() || key.rfind("enc:v1:", 0) == 0) << key;

    auto seed = dir.path() / "data" / "local_secret.key";
    struct stat st {};
    ASSERT_EQ(::stat(seed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(std::filesystem::file_size(seed), 43u);
}

TEST(Provisioning, SeedFromTheEnvironmentLeavesNoFile) {
    TempDir dir;
    RunOnce(dir, {{"POS_LOCAL_SECRET_KEY", "seed-from-env"}, {"POS_DEVICE_TOKEN", "device-token-e2e"}});
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "local_secret.key"));
    EXPECT_EQ(Config(dir, "pos_device_token").rfind("enc:v1:", 0), 0u);
}

TEST(Provisioning, EnvironmentValuesAreStoredOnceAndKeptAcrossRestarts) {
    TempDir dir;
    std::string out = RunOnce(dir, {{"POS_LICENSE_ID", "42"},
                                    {"POS_DEVICE_TOKEN", "device-token-e2e-7f3a"},
                                    {"CLOUD_API_KEY", "cloud-key-e2e-91b2"}});
    EXPECT_EQ(out.find("device-token-e2e-7f3a"), std::string::npos) << "a credential reached the log";
    EXPECT_EQ(out.find("cloud-key-e2e-91b2"), std::string::npos) << "a credential reached the log";
    EXPECT_EQ(Config(dir, "license_id"), "42");
    std::string token = Config(dir, "pos_device_token");
    std::string apiKey = Config(dir, "cloud_api_key");
    EXPECT_EQ(token.rfind("enc:v1:", 0), 0u);
    EXPECT_EQ(apiKey.rfind("enc:v1:", 0), 0u);

    RunOnce(dir);
    EXPECT_EQ(Config(dir, "license_id"), "42");
    EXPECT_EQ(Config(dir, "pos_device_token"), token);
    EXPECT_EQ(Config(dir, "cloud_api_key"), apiKey);

    // An invalid account number is refused and stores nothing of the same provisioning.
    out = RunOnce(dir, {{"POS_LICENSE_ID", "forty-two"}, {"POS_DEVICE_TOKEN", "other-token"}});
    EXPECT_NE(out.find("license_id must be a decimal integer"), std::string::npos) << out;
    EXPECT_EQ(Config(dir, "license_id"), "42");
    EXPECT_EQ(Config(dir, "pos_device_token"), token);
}
