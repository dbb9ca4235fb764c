/*
 * Copies settings from environment variables into the config store: values are first collected and
 * the license ID checked, then everything goes to the store in one UpdateConfigs call, so a
 * rejected license ID leaves it untouched.
 */
#include "config/provisioning.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "util/error.h"
#include "util/log.h"

namespace kelvora::server::config {
namespace {

// Unset and all-blank variables both give an empty string, which the caller skips. Inner blanks
// stay: " a b\n" has first = 1 and last = 3, so 3 characters, "a b", are kept.
std::string TrimmedEnv(std::string_view name) {
    // The copy supplies the terminating null that getenv needs and a string_view does not promise.
    const char* raw = std::getenv(std::string(name).c_str());
    if (!raw) return {};
    std::string_view v(raw);
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    auto first = v.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    auto last = v.find_last_not_of(kBlank);
    return std::string(v.substr(first, last - first + 1));
}

}  // namespace

void ApplyProvisioningFromEnvironment(ConfigStore& store) {
    struct Source {
        std::string_view env;
        std::string_view key;
    };
    constexpr Source kSources[] = {
        {kEnvLicenseID, keys::kLicenseID},
        {kEnvDeviceToken, keys::kPOSDeviceToken},
        {kEnvCloudAPIKey, keys::kCloudAPIKey},
    };

    std::vector<ConfigEntry> entries;
    std::string written;
    for (const auto& source : kSources) {
        std::string value = TrimmedEnv(source.env);
        if (value.empty()) continue;
        if (source.key == keys::kLicenseID) {
            // Checked here so that the error names the variable.
            try {
                ValidateLicenseID(value);
            } catch (const std::exception& e) {
                throw Wrap(std::string(source.env), e);
            }
        }
        entries.push_back(ConfigEntry{std::string(source.key), std::move(value)});
        if (!written.empty()) written += ", ";
        // Collects key names only, because this text is logged and the values include credentials.
        written += source.key;
    }
    // With nothing supplied, neither the store nor the log is touched.
    if (entries.empty()) return;

    try {
        store.UpdateConfigs(entries);
    } catch (const std::exception& e) {
        throw Wrap("provisioning from environment", e);
    }
    log::Line("Provisioning from environment applied: " + written);
}

}  // namespace kelvora::server::config
