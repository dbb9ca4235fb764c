#pragma once
// The settings of the server: one row of the table `configs` per key, and a process-wide cache of
// the values the hot paths read (account number, currency multiplier, the cloud and backup
// credentials). The cache has one read-write lock: getters take it shared, Init and every write
// exclusively, so settings writes are serialised and a getter waits while a write is in progress.
//
// The credentials `cloud_api_key`, `pos_device_token` and `backup_device_secret` are stored in the
// "enc:v1:" form and cached in plain; a credential still stored in plain text reads unchanged.
// No credential value ever goes into a log line or an error text.
//
// The rest of the server uses the free functions below (config::GetLicenseID(), ...), which
// forward to one process-wide ConfigStore. Tests may build their own store over their database
// and install it with SetGlobalForTesting, or reset the built-in one with ResetGlobal.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::config {

// ---- Setting keys -------------------------------------------------------------------------------
namespace keys {
// Server state.
inline constexpr std::string_view kLicenseID = "license_id";
inline constexpr std::string_view kCurrencyMultiplier = "currency_multiplier";
inline constexpr std::string_view kCloudAPIKey = "cloud_api_key";
inline constexpr std::string_view kPOSDeviceToken = "pos_device_token";
inline constexpr std::string_view kPOSDeviceTokenExpiresAt = "pos_device_token_expires_at";
inline constexpr std::string_view kLicenseName = "license_name";
inline constexpr std::string_view kLicenseDeviceID = "license_device_id";
inline constexpr std::string_view kDBVersion = "db_version";
// Branch configuration (written by the cloud configuration sync).
inline constexpr std::string_view kBackupServerURL = "backup_server_url";
inline constexpr std::string_view kBackupDeviceSecret = "backup_device_secret";
inline constexpr std::string_view kBackupEnabled = "backup_enabled";
inline constexpr std::string_view kBranchID = "branch_id";
inline constexpr std::string_view kBranchName = "branch_name";
inline constexpr std::string_view kBranchAddress1 = "branch_address1";
inline constexpr std::string_view kBranchAddress2 = "branch_address2";
inline constexpr std::string_view kBranchCity = "branch_city";
inline constexpr std::string_view kBranchState = "branch_state";
inline constexpr std::string_view kBranchCountry = "branch_country";
inline constexpr std::string_view kBranchZip = "branch_zip";
inline constexpr std::string_view kBranchPhone1 = "branch_phone1";
inline constexpr std::string_view kBranchPhone2 = "branch_phone2";
inline constexpr std::string_view kBranchWhatsapp = "branch_whatsapp";
inline constexpr std::string_view kBranchEmail = "branch_email";
inline constexpr std::string_view kBranchWebsite = "branch_website";
inline constexpr std::string_view kBranchLogo = "branch_logo";
inline constexpr std::string_view kBranchCurrency = "branch_currency";
inline constexpr std::string_view kBranchLanguage = "branch_language";
inline constexpr std::string_view kBranchOpeningTime = "branch_opening_time";
inline constexpr std::string_view kBranchClosingTime = "branch_closing_time";
inline constexpr std::string_view kEnableTax = "enable_tax";
inline constexpr std::string_view kTaxName = "tax_name";
inline constexpr std::string_view kTaxNumber = "tax_number";
inline constexpr std::string_view kTaxNumberLabel = "tax_number_label";
inline constexpr std::string_view kTaxRate = "tax_rate";
inline constexpr std::string_view kTaxMethod = "tax_method";
inline constexpr std::string_view kDefaultTaxGroupID = "default_tax_group_id";
inline constexpr std::string_view kTenantID = "tenant_id";
inline constexpr std::string_view kTenantName = "tenant_name";
inline constexpr std::string_view kShopType = "shop_type";
inline constexpr std::string_view kLayoutType = "layout_type";
inline constexpr std::string_view kInvoicePrefix = "invoice_prefix";
inline constexpr std::string_view kInvoiceTitle = "invoice_title";
inline constexpr std::string_view kInvoiceFooter = "invoice_footer";
inline constexpr std::string_view kShowItemCode = "show_item_code";
inline constexpr std::string_view kShowPayMethod = "show_pay_method";
inline constexpr std::string_view kShowBarcode = "show_barcode";
inline constexpr std::string_view kShowCashierName = "show_cashier_name";
inline constexpr std::string_view kShowTerminalName = "show_terminal_name";
inline constexpr std::string_view kShowTitle = "show_title";
inline constexpr std::string_view kShowLogo = "show_logo";
inline constexpr std::string_view kShowEmail = "show_email";
inline constexpr std::string_view kShowBottomBranding = "show_bottom_branding";
inline constexpr std::string_view kAllowManualPriceChange = "allow_manual_price_change";
inline constexpr std::string_view kAllowDiscount = "allow_discount";
inline constexpr std::string_view kEnableProdLevelDiscount = "enable_prod_level_discount";
inline constexpr std::string_view kEnableInvoiceDiscount = "enable_invoice_discount";
inline constexpr std::string_view kInventoryEnabledByDefault = "inventory_enabled_by_default";
inline constexpr std::string_view kAllowNegativeInventory = "allow_negative_inventory";
inline constexpr std::string_view kAllowCreditSales = "allow_credit_sales";
inline constexpr std::string_view kSystemLanguage = "system_language";
inline constexpr std::string_view kSecondaryLanguage = "secondary_language";
inline constexpr std::string_view kShowSecLangInReceipt = "show_sec_lang_in_receipt";
inline constexpr std::string_view kShowSecLangInReceiptItems = "show_sec_lang_in_receipt_items";
// Permission definitions.
inline constexpr std::string_view kPermissionCatalogJSON = "permission_catalog_json";
inline constexpr std::string_view kPermissionDefaultRolePoliciesJSON =
    "permission_default_role_policies_json";
// Backup and sync status.
inline constexpr std::string_view kBackupLastAttemptAt = "backup_last_attempt_at";
inline constexpr std::string_view kBackupLastRunAt = "backup_last_run_at";
inline constexpr std::string_view kBackupLastSuccessAt = "backup_last_success_at";
inline constexpr std::string_view kBackupLastError = "backup_last_error";
inline constexpr std::string_view kBackupCapabilityLastCheckedAt = "backup_capability_last_checked_at";
inline constexpr std::string_view kBackupCapabilityMode = "backup_capability_mode";
inline constexpr std::string_view kBackupCapabilityLastError = "backup_capability_last_error";
inline constexpr std::string_view kBackupCapabilityProtocolVersion = "backup_capability_protocol_version";
inline constexpr std::string_view kBackupCapabilitySchemaVersion = "backup_capability_schema_version";
inline constexpr std::string_view kBackupCapabilitySchemaReady = "backup_capability_schema_ready";
inline constexpr std::string_view kEntitySyncLastRunAt = "entity_sync_last_run_at";
inline constexpr std::string_view kEntitySyncLastError = "entity_sync_last_error";
inline constexpr std::string_view kEntitySyncLastErrorCode = "entity_sync_last_error_code";
inline constexpr std::string_view kFinancialSyncLastAttemptAt = "financial_sync_last_attempt_at";
inline constexpr std::string_view kFinancialSyncLastSuccessAt = "financial_sync_last_success_at";
inline constexpr std::string_view kFinancialSyncLastError = "financial_sync_last_error";
inline constexpr std::string_view kFinancialSyncLastErrorCode = "financial_sync_last_error_code";
}  // namespace keys

// Defaults of the cached values (also the cache's content before Init).
inline constexpr int64_t kDefaultCurrencyMultiplier = 100;
inline constexpr int64_t kMaxCurrencyMultiplier = 100000;
// No cloud API key is built into the server; provisioning supplies it.
inline constexpr std::string_view kDefaultCloudAPIKey = "";

// One known key and what its readers use while the row is absent (nullopt: no value; the
// reader's own rule applies). `createdByInit` marks the rows Init creates on a fresh database.
struct ConfigKeyInfo {
    std::string_view key;
    std::optional<std::string_view> absentValue;
    bool encrypted = false;
    bool createdByInit = false;
};
// Every key the server reads or writes, in the order of the groups above.
std::span<const ConfigKeyInfo> KnownConfigKeys();

// The three credentials stored in the "enc:v1:" form.
bool IsEncryptedConfigKey(std::string_view key);
// True for every key whose value must never leave the server: the credentials, the device token's
// expiry, and any key named like a secret (license_secret, licenseSecret, x-secret, ..._api_key,
// ...token..., ...password...), compared without letter case and separators.
bool IsSecretConfigKey(std::string_view key);

// Checks a currency multiplier text: a decimal integer from 1 to 100000. Throws InvalidError
// ("currency_multiplier must be a whole number", "currency_multiplier must be greater than zero",
// "currency_multiplier is too large"); returns the value.
int64_t ValidateCurrencyMultiplier(std::string_view text);

// Checks an account number text: a signed 64-bit decimal integer. Throws InvalidError
// ("license_id must be a decimal integer"); returns the value.
int64_t ValidateLicenseID(std::string_view text);

struct ConfigEntry {
    std::string key;
    std::string value;
};

// Straight table reads: no lock, no cache, the stored text unchanged (a credential comes back in
// its encrypted form). An absent row gives nullopt; any database failure is thrown.
std::optional<std::string> GetConfigValue(db::Database& db, std::string_view key);
std::map<std::string, std::string> GetAllConfigs(db::Database& db);

class ConfigStore {
public:
    // A store with its initial values and no database; Init binds one.
    ConfigStore();
    // A store bound to a database, not loaded yet (its cache holds the initial values).
    explicit ConfigStore(db::Database& db);
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // Binds the database and loads the cache from it, creating the rows license_id "0",
    // currency_multiplier "100" and cloud_api_key (empty) when missing. Never throws: problems
    // are "Warning: ..." log lines and the initial value is kept.
    void Init(db::Database& db);

    // Cached values (shared lock, no database access).
    std::optional<int64_t> GetLicenseID() const;  // none while the account number is 0
    int64_t GetCurrencyMultiplier() const;
    std::string GetCloudAPIKey() const;          // plain
    std::string GetPOSDeviceToken() const;       // plain
    std::string GetBackupServerURL() const;
    std::string GetBackupDeviceSecret() const;   // plain

    // Writes one setting (a credential encrypted) and updates the cache. The value is checked
    // first: a currency_multiplier outside 1..100000 or a license_id that is not a decimal integer
    // throws InvalidError and writes nothing. Database and encryption failures are thrown and
    // leave the cache unchanged. Throws when the store has no database.
    void UpdateConfig(std::string_view key, std::string_view value);
    // Several settings in one transaction: every entry is checked before anything is written, and
    // a failure writes none of them and leaves the cache unchanged.
    void UpdateConfigs(const std::vector<ConfigEntry>& entries);

    // Table reads through the bound database (see the free functions above).
    std::optional<std::string> GetConfigValue(std::string_view key) const;
    std::map<std::string, std::string> GetAllConfigs() const;

    // Back to the initial values, without a database (for tests).
    void Reset();
    db::Database* database() const { return db_.load(std::memory_order_acquire); }

private:
    struct Cache {
        int64_t licenseID = 0;
        int64_t currencyMultiplier = kDefaultCurrencyMultiplier;
        std::string cloudAPIKey{kDefaultCloudAPIKey};
        std::string posDeviceToken;
        std::string backupServerURL;
        std::string backupDeviceSecret;
    };

    db::Database& boundDatabase() const;
    void applyToCache(std::string_view key, const std::string& plain);

    mutable std::shared_mutex mu_;
    Cache cache_;
    std::atomic<db::Database*> db_{nullptr};
};

// ---- The process-wide store ---------------------------------------------------------------------
// The store the free functions use: a test's store installed with SetGlobalForTesting, else the
// built-in one.
ConfigStore& Global();
// Installs a store as the process-wide one (nullptr goes back to the built-in); returns the
// previously installed one. The caller keeps the store alive while it is installed.
ConfigStore* SetGlobalForTesting(ConfigStore* store);
// Uninstalls a test store and resets the built-in one to its initial values.
void ResetGlobal();

void Init(db::Database& db);
std::optional<int64_t> GetLicenseID();
int64_t GetCurrencyMultiplier();
std::string GetCloudAPIKey();
std::string GetPOSDeviceToken();
std::string GetBackupServerURL();
std::string GetBackupDeviceSecret();
void UpdateConfig(std::string_view key, std::string_view value);
void UpdateConfigs(const std::vector<ConfigEntry>& entries);
std::optional<std::string> GetConfigValue(std::string_view key);
std::map<std::string, std::string> GetAllConfigs();

}  // namespace kelvora::server::config
