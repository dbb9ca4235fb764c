#pragma once
// Settings an installation supplies through the environment before the first cloud refresh.
#include <string_view>

namespace kelvora::server::config {

class ConfigStore;

inline constexpr std::string_view kEnvLicenseID = "POS_LICENSE_ID";
inline constexpr std::string_view kEnvDeviceToken = "POS_DEVICE_TOKEN";
inline constexpr std::string_view kEnvCloudAPIKey = "CLOUD_API_KEY";

// Writes POS_LICENSE_ID, POS_DEVICE_TOKEN and CLOUD_API_KEY (each trimmed; unset or blank means
// "keep the stored value") as license_id, pos_device_token and cloud_api_key, in one update:
// the credentials are stored encrypted, and an invalid POS_LICENSE_ID throws InvalidError naming
// the variable, with nothing written. Other failures are thrown as well; texts never hold a value.
void ApplyProvisioningFromEnvironment(ConfigStore& store);

}  // namespace kelvora::server::config
