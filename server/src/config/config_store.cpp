/*
 * Reads and writes the settings table and keeps six of its values in a cache for callers that need
 * them often. Init binds a database and fills the cache, treating each value separately so that
 * one bad row leaves the others usable. UpdateConfigs checks and encrypts all entries, writes them
 * in one transaction and only then copies the plain values into the cache. Table reads bypass the
 * cache and return the stored text. The free functions at the end forward to whichever store is
 * current, so Init must run on that store before its writes or table reads.
 */
#include "config/config_store.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "db/database.h"
#include "security/security.h"
#include "util/error.h"
#include "util/log.h"
#include "util/time_text.h"

namespace kelvora::server::config {
namespace {

using namespace std::string_view_literals;

// Fields are key, absentValue, encrypted and createdByInit; flags left out are false. The table
// only describes the keys: Init names the rows it creates itself, and UpdateConfigs asks
// IsEncryptedConfigKey. A new credential or a new row made by Init therefore has to be changed in
// those places as well as here.
constexpr std::array kKnownKeys = {
    // Server state.
    ConfigKeyInfo{keys::kLicenseID, "0"sv, false, true},
    ConfigKeyInfo{keys::kCurrencyMultiplier, "100"sv, false, true},
    ConfigKeyInfo{keys::kCloudAPIKey, kDefaultCloudAPIKey, true, true},
    ConfigKeyInfo{keys::kPOSDeviceToken, ""sv, true, false},
    ConfigKeyInfo{keys::kPOSDeviceTokenExpiresAt, std::nullopt},
    ConfigKeyInfo{keys::kLicenseName, std::nullopt},
    ConfigKeyInfo{keys::kLicenseDeviceID, std::nullopt},
    ConfigKeyInfo{keys::kDBVersion, std::nullopt},  // written by the migration
    // Branch configuration.
    ConfigKeyInfo{keys::kBackupServerURL, ""sv},
    ConfigKeyInfo{keys::kBackupDeviceSecret, ""sv, true, false},
    ConfigKeyInfo{keys::kBackupEnabled, "false"sv},
    ConfigKeyInfo{keys::kBranchID, ""sv},
    ConfigKeyInfo{keys::kBranchName, std::nullopt},
    ConfigKeyInfo{keys::kBranchAddress1, std::nullopt},
    ConfigKeyInfo{keys::kBranchAddress2, std::nullopt},
    ConfigKeyInfo{keys::kBranchCity, std::nullopt},
    ConfigKeyInfo{keys::kBranchState, std::nullopt},
    ConfigKeyInfo{keys::kBranchCountry, std::nullopt},
    ConfigKeyInfo{keys::kBranchZip, std::nullopt},
    ConfigKeyInfo{keys::kBranchPhone1, std::nullopt},
    ConfigKeyInfo{keys::kBranchPhone2, std::nullopt},
    ConfigKeyInfo{keys::kBranchWhatsapp, std::nullopt},
    ConfigKeyInfo{keys::kBranchEmail, std::nullopt},
    ConfigKeyInfo{keys::kBranchWebsite, std::nullopt},
    ConfigKeyInfo{keys::kBranchLogo, std::nullopt},
    ConfigKeyInfo{keys::kBranchCurrency, std::nullopt},
    ConfigKeyInfo{keys::kBranchLanguage, std::nullopt},
    ConfigKeyInfo{keys::kBranchOpeningTime, std::nullopt},
    ConfigKeyInfo{keys::kBranchClosingTime, std::nullopt},
    ConfigKeyInfo{keys::kEnableTax, "false"sv},
    ConfigKeyInfo{keys::kTaxName, "Tax"sv},  // also when blank
    ConfigKeyInfo{keys::kTaxNumber, std::nullopt},
    ConfigKeyInfo{keys::kTaxNumberLabel, std::nullopt},
    ConfigKeyInfo{keys::kTaxRate, std::nullopt},  // no branch-wide tax
    ConfigKeyInfo{keys::kTaxMethod, "exclusive"sv},
    ConfigKeyInfo{keys::kDefaultTaxGroupID, ""sv},
    ConfigKeyInfo{keys::kTenantID, std::nullopt},
    ConfigKeyInfo{keys::kTenantName, std::nullopt},
    ConfigKeyInfo{keys::kShopType, std::nullopt},
    ConfigKeyInfo{keys::kLayoutType, std::nullopt},
    ConfigKeyInfo{keys::kInvoicePrefix, std::nullopt},
    ConfigKeyInfo{keys::kInvoiceTitle, std::nullopt},
    ConfigKeyInfo{keys::kInvoiceFooter, std::nullopt},
    ConfigKeyInfo{keys::kShowItemCode, std::nullopt},
    ConfigKeyInfo{keys::kShowPayMethod, std::nullopt},
    ConfigKeyInfo{keys::kShowBarcode, std::nullopt},
    ConfigKeyInfo{keys::kShowCashierName, std::nullopt},
    ConfigKeyInfo{keys::kShowTerminalName, std::nullopt},
    ConfigKeyInfo{keys::kShowTitle, std::nullopt},
    ConfigKeyInfo{keys::kShowLogo, std::nullopt},
    ConfigKeyInfo{keys::kShowEmail, std::nullopt},
    ConfigKeyInfo{keys::kShowBottomBranding, std::nullopt},
    ConfigKeyInfo{keys::kAllowManualPriceChange, "false"sv},
    ConfigKeyInfo{keys::kAllowDiscount, std::nullopt},
    ConfigKeyInfo{keys::kEnableProdLevelDiscount, std::nullopt},
    ConfigKeyInfo{keys::kEnableInvoiceDiscount, std::nullopt},
    ConfigKeyInfo{keys::kInventoryEnabledByDefault, "false"sv},
    ConfigKeyInfo{keys::kAllowNegativeInventory, "false"sv},
    ConfigKeyInfo{keys::kAllowCreditSales, "false"sv},
    ConfigKeyInfo{keys::kSystemLanguage, std::nullopt},
    ConfigKeyInfo{keys::kSecondaryLanguage, std::nullopt},
    ConfigKeyInfo{keys::kShowSecLangInReceipt, std::nullopt},
    ConfigKeyInfo{keys::kShowSecLangInReceiptItems, std::nullopt},
    // Permission definitions: absent means an empty catalogue and no role defaults.
    ConfigKeyInfo{keys::kPermissionCatalogJSON, std::nullopt},
    ConfigKeyInfo{keys::kPermissionDefaultRolePoliciesJSON, std::nullopt},
    // Backup and sync status.
    ConfigKeyInfo{keys::kBackupLastAttemptAt, std::nullopt},
    ConfigKeyInfo{keys::kBackupLastRunAt, std::nullopt},
    ConfigKeyInfo{keys::kBackupLastSuccessAt, std::nullopt},
    ConfigKeyInfo{keys::kBackupLastError, std::nullopt},
    ConfigKeyInfo{keys::kBackupCapabilityLastCheckedAt, std::nullopt},
    ConfigKeyInfo{keys::kBackupCapabilityMode, std::nullopt},
    ConfigKeyInfo{keys::kBackupCapabilityLastError, std::nullopt},
    ConfigKeyInfo{keys::kBackupCapabilityProtocolVersion, std::nullopt},
    ConfigKeyInfo{keys::kBackupCapabilitySchemaVersion, std::nullopt},
    ConfigKeyInfo{keys::kBackupCapabilitySchemaReady, std::nullopt},
    ConfigKeyInfo{keys::kEntitySyncLastRunAt, std::nullopt},
    ConfigKeyInfo{keys::kEntitySyncLastError, std::nullopt},
    ConfigKeyInfo{keys::kEntitySyncLastErrorCode, std::nullopt},
    ConfigKeyInfo{keys::kFinancialSyncLastAttemptAt, std::nullopt},
    ConfigKeyInfo{keys::kFinancialSyncLastSuccessAt, std::nullopt},
    ConfigKeyInfo{keys::kFinancialSyncLastError, std::nullopt},
    ConfigKeyInfo{keys::kFinancialSyncLastErrorCode, std::nullopt},
};

// Keys that must never leave the server even though they are not named like a secret.
constexpr std::array kPrivateKeys = {keys::kCloudAPIKey, keys::kPOSDeviceToken,
                                     keys::kPOSDeviceTokenExpiresAt, keys::kBackupDeviceSecret};
// Words that mark a key as secret once letter case and separators are dropped.
constexpr std::array kSecretWords = {"secret"sv, "apikey"sv,     "token"sv,     "password"sv,
                                     "passwd"sv, "privatekey"sv, "credential"sv};

// A signed 64-bit decimal integer: optional sign, digits only, in range.
std::optional<int64_t> ParseDecimalInt(std::string_view text) {
    // The digits are checked apart from the sign, so "", "-", "--5" and " 5" all give nullopt.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars accepts a leading minus but not a plus, so "+42" is parsed as "42" while "-7" is
    // parsed whole. text cannot be empty here, because digits is not.
    std::string_view parse = text.front() == '+' ? digits : text;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), value);
    // Only digits are left by now, so a failure means the range: 9223372036854775808 is one above
    // the largest value and gives nullopt.
    if (ec != std::errc{} || ptr != parse.data() + parse.size()) return std::nullopt;
    return value;
}

// Double-quoted text with its special characters escaped, for log lines.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    // Reading bytes as unsigned keeps UTF-8 text intact; where char is signed, bytes from 0x80 up
    // would be negative and be escaped as control characters.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    // Byte 0x1b becomes the four characters \x1b, which fit in buf with the
                    // terminator.
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

void Warn(const std::string& text) { log::Line("Warning: " + text); }

// A plain insert, without the conflict clause of UpsertRow: Init calls it only after finding that
// the row is absent.
void InsertRow(db::Database& db, std::string_view key, const std::string& value) {
    std::string now = timetext::NowStorage();
    db.execute("INSERT INTO configs (key, value, created_at, updated_at) VALUES (?, ?, ?, ?)",
               {db::Text(std::string(key)), db::Text(value), db::Text(now), db::Text(now)});
}

void UpsertRow(db::Database& db, std::string_view key, const std::string& value) {
    std::string now = timetext::NowStorage();
    // On an existing key only value and updated_at change, so created_at keeps the time of the
    // first write. The name excluded refers to the row that could not be inserted.
    db.execute(
        "INSERT INTO configs (key, value, created_at, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        {db::Text(std::string(key)), db::Text(value), db::Text(now), db::Text(now)});
}

// Decrypts a stored credential; a value that cannot be decrypted is kept as stored, and the
// warning names the key only.
std::string DecryptStored(std::string_view key, const std::string& stored) {
    // Catching here rather than in Init lets the stored text reach the cache; an exception passed
    // on would leave the field at its initial value.
    try {
        return security::DecryptSecret(stored);
    } catch (const std::exception& e) {
        Warn("Failed to decrypt " + std::string(key) + ": " + e.what());
        return stored;
    }
}

}  // namespace

std::span<const ConfigKeyInfo> KnownConfigKeys() { return kKnownKeys; }

// Decides which values UpdateConfigs encrypts. Init decrypts the same three keys by name, so a key
// added here also needs a decrypting load there, or its cached value would turn into the encrypted
// text after a restart.
bool IsEncryptedConfigKey(std::string_view key) {
    return key == keys::kCloudAPIKey || key == keys::kPOSDeviceToken ||
           key == keys::kBackupDeviceSecret;
}

bool IsSecretConfigKey(std::string_view key) {
    for (auto k : kPrivateKeys) {
        if (key == k) return true;
    }
    // Folding keeps only letters and digits, in lower case: "X-Api_Key" becomes "xapikey", which
    // contains "apikey". The words match anywhere in the key, so a harmless name such as
    // "tokenizer_mode" counts as secret too.
    std::string folded;
    folded.reserve(key.size());
    for (unsigned char c : key) {
        if (std::isalnum(c)) folded += static_cast<char>(std::tolower(c));
    }
    for (auto word : kSecretWords) {
        if (folded.find(word) != std::string::npos) return true;
    }
    return false;
}

// Each failure has its own message: "12.5" is not a whole number, "0" is not greater than zero,
// and 100001 is too large while 100000 passes. A number beyond 64 bits already fails in the parser
// and so gets the whole number message.
int64_t ValidateCurrencyMultiplier(std::string_view text) {
    auto value = ParseDecimalInt(text);
    if (!value) throw InvalidError("currency_multiplier must be a whole number");
    if (*value <= 0) throw InvalidError("currency_multiplier must be greater than zero");
    if (*value > kMaxCurrencyMultiplier) throw InvalidError("currency_multiplier is too large");
    return *value;
}

// Negative numbers and 0 are accepted; 0 is what GetLicenseID later reports as no account.
int64_t ValidateLicenseID(std::string_view text) {
    auto value = ParseDecimalInt(text);
    if (!value) throw InvalidError("license_id must be a decimal integer");
    return *value;
}

// nullopt means that there is no row, which differs from a row holding empty text.
std::optional<std::string> GetConfigValue(db::Database& db, std::string_view key) {
    auto row = db.queryOne("SELECT value FROM configs WHERE key = ?", {db::Text(std::string(key))});
    if (!row) return std::nullopt;
    return row->text("value");
}

// Returns every row, including keys missing from kKnownKeys, and filters nothing.
// IsSecretConfigKey is the test for what may be passed on outside the server.
std::map<std::string, std::string> GetAllConfigs(db::Database& db) {
    std::map<std::string, std::string> out;
    for (const auto& row : db.query("SELECT key, value FROM configs")) {
        out[row.text("key")] = row.text("value");
    }
    return out;
}

// ---- ConfigStore --------------------------------------------------------------------------------

ConfigStore::ConfigStore() = default;
// Writes and table reads work right away on such a store, but cached values stay at their defaults
// until Init loads them or a write sets them.
ConfigStore::ConfigStore(db::Database& db) : db_(&db) {}

void ConfigStore::Init(db::Database& db) {
    // Lock order everywhere: the database connection first, then the cache. A thread inside a
    // transaction may read the cache; taking the cache first here could deadlock with it.
    auto connection = db.lock();
    std::unique_lock lock(mu_);
    // Bound before any row is read, so the store can take later writes even when every load below
    // fails.
    db_.store(&db, std::memory_order_release);
    // Starting from defaults keeps values of a previously bound database from surviving, and gives
    // each failed load its fallback.
    cache_ = Cache{};

    // Account number.
    try {
        // The config:: prefix is needed because the member function of the same name hides the
        // free one inside this class.
        auto stored = config::GetConfigValue(db, keys::kLicenseID);
        if (!stored) {
            try {
                InsertRow(db, keys::kLicenseID, "0");
            } catch (const std::exception&) {
                // The next write creates the row.
            }
        } else if (auto id = ParseDecimalInt(*stored)) {
            cache_.licenseID = *id;
        } else {
            // Only the cache falls back to 0; the row keeps its text until the next write.
            Warn("Invalid license_id " + Quote(*stored) + ", defaulting to 0");
        }
    } catch (const std::exception& e) {
        Warn(std::string("Failed to load license_id configuration: ") + e.what());
    }

    // Currency multiplier.
    try {
        auto stored = config::GetConfigValue(db, keys::kCurrencyMultiplier);
        if (!stored) {
            try {
                // The cache already holds this default, so it agrees with the new row and is also
                // right when the insert fails.
                InsertRow(db, keys::kCurrencyMultiplier, std::to_string(kDefaultCurrencyMultiplier));
            } catch (const std::exception&) {
            }
        } else {
            try {
                // The same check as on writes, so a row changed by other means to "0" or "abc"
                // cannot reach code that calculates with the multiplier. The inner catch logs the
                // reason and keeps 100.
                cache_.currencyMultiplier = ValidateCurrencyMultiplier(*stored);
            } catch (const std::exception& e) {
                Warn("Invalid currency_multiplier " + Quote(*stored) + ", defaulting to 100: " +
                     e.what());
            }
        }
    } catch (const std::exception& e) {
        Warn(std::string("Failed to load currency_multiplier config: ") + e.what());
    }

    // Cloud API key: created from the (empty) built-in default, encrypted as every write is.
    try {
        auto stored = config::GetConfigValue(db, keys::kCloudAPIKey);
        if (!stored) {
            try {
                // Encryption sits inside the try as well, so its failure only means that no row is
                // created now.
                InsertRow(db, keys::kCloudAPIKey, security::EncryptSecret(kDefaultCloudAPIKey));
            } catch (const std::exception&) {
            }
        } else {
            cache_.cloudAPIKey = DecryptStored(keys::kCloudAPIKey, *stored);
        }
    } catch (const std::exception& e) {
        Warn(std::string("Failed to load cloud_api_key config: ") + e.what());
    }

    // The other three stay empty when absent or unreadable.
    try {
        // A failed table read is silent here, while a failed decryption is still logged by
        // DecryptStored.
        if (auto stored = config::GetConfigValue(db, keys::kPOSDeviceToken))
            cache_.posDeviceToken = DecryptStored(keys::kPOSDeviceToken, *stored);
    } catch (const std::exception&) {
    }
    try {
        if (auto stored = config::GetConfigValue(db, keys::kBackupServerURL))
            cache_.backupServerURL = *stored;
    } catch (const std::exception&) {
    }
    try {
        if (auto stored = config::GetConfigValue(db, keys::kBackupDeviceSecret))
            cache_.backupDeviceSecret = DecryptStored(keys::kBackupDeviceSecret, *stored);
    } catch (const std::exception&) {
    }

    // Only the two values that are not credentials are logged.
    log::Line("Config Store Initialized. LicenseID: " + std::to_string(cache_.licenseID) +
              ", CurrencyMultiplier: " + std::to_string(cache_.currencyMultiplier));
}

std::optional<int64_t> ConfigStore::GetLicenseID() const {
    std::shared_lock lock(mu_);
    // A missing row, an unreadable one and a stored "0" all look the same to the caller.
    if (cache_.licenseID == 0) return std::nullopt;
    return cache_.licenseID;
}

int64_t ConfigStore::GetCurrencyMultiplier() const {
    std::shared_lock lock(mu_);
    return cache_.currencyMultiplier;
}

std::string ConfigStore::GetCloudAPIKey() const {
    std::shared_lock lock(mu_);
    // Returned as a copy made under the lock, so the caller's string stays valid when a later
    // write replaces the cached one.
    return cache_.cloudAPIKey;
}

std::string ConfigStore::GetPOSDeviceToken() const {
    std::shared_lock lock(mu_);
    return cache_.posDeviceToken;
}

std::string ConfigStore::GetBackupServerURL() const {
    std::shared_lock lock(mu_);
    return cache_.backupServerURL;
}

std::string ConfigStore::GetBackupDeviceSecret() const {
    std::shared_lock lock(mu_);
    return cache_.backupDeviceSecret;
}

void ConfigStore::UpdateConfig(std::string_view key, std::string_view value) {
    UpdateConfigs({ConfigEntry{std::string(key), std::string(value)}});
}

void ConfigStore::UpdateConfigs(const std::vector<ConfigEntry>& entries) {
    // Returns before the database is looked up, so an empty list is accepted even by an unbound
    // store.
    if (entries.empty()) return;
    db::Database& db = boundDatabase();

    // Check every entry before anything is written.
    for (const auto& entry : entries) {
        if (entry.key.empty()) throw InvalidError("config key is required");
        // Only the check matters and its result is dropped: the text is stored as given, so "+100"
        // stays "+100" in the table.
        if (entry.key == keys::kCurrencyMultiplier) ValidateCurrencyMultiplier(entry.value);
        if (entry.key == keys::kLicenseID) ValidateLicenseID(entry.value);
    }
    // Encryption is finished before the locks are taken and the transaction begins, so a failure
    // there leaves both table and cache untouched. stored[i] belongs to entries[i].
    std::vector<std::string> stored;
    stored.reserve(entries.size());
    for (const auto& entry : entries) {
        stored.push_back(IsEncryptedConfigKey(entry.key) ? security::EncryptSecret(entry.value)
                                                         : entry.value);
    }

    auto connection = db.lock();  // same lock order as Init
    // Held exclusively until the cache is updated, so a getter sees either none or all of the new
    // values.
    std::unique_lock lock(mu_);
    {
        db::Transaction tx(db);
        // Entries are applied in order here and in the cache, so with a duplicate key the last one
        // wins in both. An exception skips the commit and the cache update.
        for (size_t i = 0; i < entries.size(); ++i) UpsertRow(db, entries[i].key, stored[i]);
        tx.commit();
    }
    // Inside a caller's transaction the write above is a savepoint: the cache follows it now, as
    // the caller committing is the normal outcome.
    for (const auto& entry : entries) applyToCache(entry.key, entry.value);
}

// The caller holds mu_ exclusively and passes the plain text, not the encrypted form that went to
// the table. Keys without a cached field fall through and change nothing. A new cached value needs
// a branch here as well as a load in Init; otherwise it would stay outdated after a write until
// the next Init.
void ConfigStore::applyToCache(std::string_view key, const std::string& plain) {
    if (key == keys::kLicenseID) {
        if (auto id = ParseDecimalInt(plain)) cache_.licenseID = *id;
    } else if (key == keys::kCurrencyMultiplier) {
        cache_.currencyMultiplier = ValidateCurrencyMultiplier(plain);  // checked already
    } else if (key == keys::kCloudAPIKey) {
        cache_.cloudAPIKey = plain;
    } else if (key == keys::kPOSDeviceToken) {
        cache_.posDeviceToken = plain;
    } else if (key == keys::kBackupServerURL) {
        cache_.backupServerURL = plain;
    } else if (key == keys::kBackupDeviceSecret) {
        cache_.backupDeviceSecret = plain;
    }
}

// Reads the table without touching mu_ or the cache, so a credential comes back encrypted here but
// plain from its own getter.
std::optional<std::string> ConfigStore::GetConfigValue(std::string_view key) const {
    return config::GetConfigValue(boundDatabase(), key);
}

std::map<std::string, std::string> ConfigStore::GetAllConfigs() const {
    return config::GetAllConfigs(boundDatabase());
}

void ConfigStore::Reset() {
    // Only the cache lock is needed, since the database connection is not used; the lock order of
    // Init is therefore not affected.
    std::unique_lock lock(mu_);
    cache_ = Cache{};
    db_.store(nullptr, std::memory_order_release);
}

// The pointer is atomic so that it can be read without mu_. UpdateConfigs needs it before locking
// anything, because the connection lock that comes first is reached through it. The acquire load
// pairs with the release store in Init.
db::Database& ConfigStore::boundDatabase() const {
    db::Database* db = db_.load(std::memory_order_acquire);
    if (!db) throw Error("configuration store is not initialized");
    return *db;
}

// ---- The process-wide store ---------------------------------------------------------------------
namespace {
// Built on first use, which C++ makes thread-safe, so code that runs during static initialisation
// can already call it.
ConfigStore& BuiltIn() {
    static ConfigStore store;
    return store;
}
// Null means that the built-in store is in use. The pointer does not own the store.
std::atomic<ConfigStore*> g_installed{nullptr};
}  // namespace

ConfigStore& Global() {
    // Loaded once into a local, so the null test and the dereference see the same store even if
    // another thread swaps it in between.
    ConfigStore* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : BuiltIn();
}

ConfigStore* SetGlobalForTesting(ConfigStore* store) {
    // Swapping in one atomic step returns exactly the store that was replaced, which a test can
    // pass back later to restore it.
    return g_installed.exchange(store, std::memory_order_acq_rel);
}

void ResetGlobal() {
    // The built-in store is addressed directly below, so a test store that was installed is only
    // detached and keeps its contents.
    g_installed.store(nullptr, std::memory_order_release);
    BuiltIn().Reset();
}

// Each forwarder looks up the current store anew, so a test store has to be installed before this
// call if it is to be the one that gets bound.
void Init(db::Database& db) { Global().Init(db); }
std::optional<int64_t> GetLicenseID() { return Global().GetLicenseID(); }
int64_t GetCurrencyMultiplier() { return Global().GetCurrencyMultiplier(); }
std::string GetCloudAPIKey() { return Global().GetCloudAPIKey(); }
std::string GetPOSDeviceToken() { return Global().GetPOSDeviceToken(); }
std::string GetBackupServerURL() { return Global().GetBackupServerURL(); }
std::string GetBackupDeviceSecret() { return Global().GetBackupDeviceSecret(); }
void UpdateConfig(std::string_view key, std::string_view value) { Global().UpdateConfig(key, value); }
void UpdateConfigs(const std::vector<ConfigEntry>& entries) { Global().UpdateConfigs(entries); }
// Unlike the overload that takes a database, this one throws while the current store is unbound.
std::optional<std::string> GetConfigValue(std::string_view key) { return Global().GetConfigValue(key); }
std::map<std::string, std::string> GetAllConfigs() { return Global().GetAllConfigs(); }

}  // namespace kelvora::server::config
