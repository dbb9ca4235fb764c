/*
 * Checks how configuration values travel between the environment, the configs table and the
 * getters of the store: defaults on an empty table, validation on load and on write, encryption of
 * credentials in the table, and provisioning from environment variables. Fixture tests start with
 * an empty table, a fixed seed and captured log lines; they typically call Init, change something,
 * then compare the getters with the raw rows. A second store loaded from the same table shows that
 * a value reached the database and not just the first store's memory. The log sink and the
 * process-wide store outlive a single test, so teardown resets both.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "config/provisioning.h"
#include "db/database.h"
#include "security/security.h"
#include "test_support.h"
#include "util/error.h"
#include "util/log.h"

using namespace kelvora::server;
using config::ConfigStore;

namespace {

// Sets an environment variable for one test and restores the previous state afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string because the pointer from getenv may become invalid
        // once setenv or unsetenv changes the variable.
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value means the variable is absent for the scope, which differs from being set to
        // an empty string.
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // An empty old_ means the variable did not exist before, so it is removed again instead of
        // being left behind as an empty string.
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        security::ResetSeedCacheForTests();  // the seed comes from POS_LOCAL_SECRET_KEY
        log::SetSink([](std::string_view line, void* ctx) {
            // ctx is the address of lines_ passed below as an untyped pointer, so this cast has to
            // change together with the type of lines_.
            static_cast<std::vector<std::string>*>(ctx)->emplace_back(line);
        }, &lines_);
        db_ = db::Database::Open((dir_.path() / "pos.db").string());
        // Only this table is created and no migrations run, so tests here can't use other tables.
        // The primary key makes a second insert of the same key fail.
        db_->exec(
            "CREATE TABLE configs (key varchar(100) PRIMARY KEY, value text, "
            "created_at datetime, updated_at datetime)");
    }
    void TearDown() override {
        // The sink holds a pointer to lines_, which is destroyed with the fixture, so it has to be
        // detached first.
        log::SetSink(nullptr, nullptr);
        // After Init the global store writes through the database it was given, and db_ is about
        // to be destroyed.
        config::ResetGlobal();
    }

    // Inserts directly into the table, past the validation and encryption of the store. This is
    // how tests plant invalid or unencrypted values.
    void putRow(const std::string& key, const std::string& value) {
        db_->execute("INSERT INTO configs (key, value) VALUES (?, ?)", {db::Text(key), db::Text(value)});
    }
    // Returns the text as stored, so a credential shows up in its encrypted form. A missing row
    // gives nullopt, while a row with an empty value gives "".
    std::optional<std::string> row(const std::string& key) { return config::GetConfigValue(*db_, key); }
    // Searches for the text anywhere in a captured line. Lines pile up over the whole test unless
    // lines_ is cleared, and an empty text would match as soon as one line exists.
    bool logged(const std::string& text) const {
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // Members are constructed before SetUp runs, so the seed is in place before a store encrypts
    // anything. A ScopedEnv inside a test body ends before these members do, so nested changes are
    // undone in the right order.
    ScopedEnv seed_{"POS_LOCAL_SECRET_KEY", "config-store-test-seed"};
    // This and the next two variables are removed so that values from the machine running the
    // tests can't reach the provisioning tests.
    ScopedEnv license_{"POS_LICENSE_ID", nullptr};
    ScopedEnv token_{"POS_DEVICE_TOKEN", nullptr};
    ScopedEnv apiKey_{"CLOUD_API_KEY", nullptr};
    kelvora::test::TempDir dir_;
    // Declared after dir_ and therefore destroyed before it, so the database is released before
    // its directory goes away.
    std::unique_ptr<db::Database> db_;
    std::vector<std::string> lines_;
};

using ConfigStoreInit = ConfigStoreTest;
using ConfigStoreUpdate = ConfigStoreTest;
using ConfigStoreCredentials = ConfigStoreTest;
using ConfigStoreProvisioning = ConfigStoreTest;
using ConfigStoreGlobal = ConfigStoreTest;

const std::vector<std::string> kCredentialKeys = {"cloud_api_key", "pos_device_token",
                                                  "backup_device_secret"};

}  // namespace

// Init fills an empty table itself. Keys without a default row, such as the device token, still
// read as empty strings.
TEST_F(ConfigStoreInit, FreshDatabaseGetsTheThreeDefaultRows) {
    ConfigStore store;
    store.Init(*db_);

    std::map<std::string, std::string> expected = {
        {"license_id", "0"}, {"currency_multiplier", "100"}, {"cloud_api_key", ""}};
    // Compares the whole table, so an extra default row fails the test just as a missing one does.
    EXPECT_EQ(config::GetAllConfigs(*db_), expected);
    // The stored "0" means that no license is set, and the getter reports that as nullopt instead
    // of 0.
    EXPECT_EQ(store.GetLicenseID(), std::nullopt);
    EXPECT_EQ(store.GetCurrencyMultiplier(), 100);
    EXPECT_EQ(store.GetCloudAPIKey(), "");
    EXPECT_EQ(store.GetPOSDeviceToken(), "");
    EXPECT_EQ(store.GetBackupServerURL(), "");
    EXPECT_EQ(store.GetBackupDeviceSecret(), "");
    EXPECT_TRUE(logged("Config Store Initialized. LicenseID: 0, CurrencyMultiplier: 100"));
    auto created = db_->queryOne("SELECT created_at, updated_at FROM configs WHERE key = 'license_id'");
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->text("created_at").empty());
}

// A bad multiplier in the table doesn't make Init fail: the getter falls back to 100, a warning is
// logged, and the row is left for someone to correct.
TEST_F(ConfigStoreInit, StoredMultiplierIsValidatedWithAWarning) {
    struct Case {
        std::string stored;
        int64_t cached;
        std::string warning;  // empty: none
    };
    // The accepted range is 1 to 100000, tested on both sides of each end: 0 and 100001 fall back
    // to 100, while 1 and 100000 are kept. For "abc" the expected text stops after the colon, so
    // the reason itself is not pinned down.
    const std::vector<Case> cases = {
        {"0", 100, "Warning: Invalid currency_multiplier \"0\", defaulting to 100: currency_multiplier must be greater than zero"},
        {"-5", 100, "Warning: Invalid currency_multiplier \"-5\", defaulting to 100: currency_multiplier must be greater than zero"},
        {"100001", 100, "Warning: Invalid currency_multiplier \"100001\", defaulting to 100: currency_multiplier is too large"},
        {"abc", 100, "Warning: Invalid currency_multiplier \"abc\", defaulting to 100: "},
        {"100000", 100000, ""},
        {"1", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The Init of the previous case left rows behind, and putRow would collide with the
        // existing currency_multiplier row.
        db_->exec("DELETE FROM configs");
        // Without this, a warning from an earlier case would still be found by the checks below.
        lines_.clear();
        putRow("currency_multiplier", c.stored);
        ConfigStore store;
        store.Init(*db_);
        EXPECT_EQ(store.GetCurrencyMultiplier(), c.cached);
        EXPECT_EQ(row("currency_multiplier"), c.stored);  // the row keeps its text
        // An empty text can't be passed to logged, since it would match any line, so the cases
        // without a warning look for the common prefix instead.
        if (c.warning.empty()) {
            EXPECT_FALSE(logged("Warning:"));
        } else {
            EXPECT_TRUE(logged(c.warning));
        }
    }
}

TEST_F(ConfigStoreInit, StoredLicenseIDIsReadOrWarnedAbout) {
    putRow("license_id", "42");
    ConfigStore store;
    store.Init(*db_);
    EXPECT_EQ(store.GetLicenseID(), 42);

    db_->execute("UPDATE configs SET value = 'x42' WHERE key = 'license_id'");
    // The row was changed behind the store, so it takes another Init to see it. The second load
    // must also replace the 42 it held, not keep it when parsing fails.
    store.Init(*db_);
    EXPECT_EQ(store.GetLicenseID(), std::nullopt);
    EXPECT_TRUE(logged("Warning: Invalid license_id \"x42\", defaulting to 0"));
}

TEST_F(ConfigStoreUpdate, WritesTheRowAndTheCache) {
    ConfigStore store;
    store.Init(*db_);

    store.UpdateConfig("license_id", "42");
    store.UpdateConfig("currency_multiplier", "1000");
    store.UpdateConfig("backup_server_url", "https://backup.example");
    // This key has no getter of its own in the test, so it is checked through its row.
    store.UpdateConfig("branch_name", "Main Street");

    EXPECT_EQ(store.GetLicenseID(), 42);
    EXPECT_EQ(store.GetCurrencyMultiplier(), 1000);
    EXPECT_EQ(store.GetBackupServerURL(), "https://backup.example");
    EXPECT_EQ(row("license_id"), "42");
    EXPECT_EQ(row("currency_multiplier"), "1000");
    EXPECT_EQ(row("branch_name"), "Main Street");
    EXPECT_EQ(store.GetConfigValue("backup_server_url"), "https://backup.example");
    EXPECT_EQ(row("absent_key"), std::nullopt);

    // A fresh load sees the same values.
    ConfigStore reloaded;
    reloaded.Init(*db_);
    EXPECT_EQ(reloaded.GetLicenseID(), 42);
    EXPECT_EQ(reloaded.GetCurrencyMultiplier(), 1000);
}

TEST_F(ConfigStoreUpdate, InvalidValuesWriteNothing) {
    ConfigStore store;
    store.Init(*db_);
    // 7 and 250 differ from the defaults 0 and 100, so a failed update that fell back to a default
    // would be noticed.
    store.UpdateConfig("license_id", "7");
    store.UpdateConfig("currency_multiplier", "250");

    struct Case {
        std::vector<config::ConfigEntry> entries;
        std::string error;
    };
    // Writes are stricter than loads: here a bad value is an error, not a fallback. The 20-digit
    // license_id doesn't fit in 64 bits and gets the same message as text. In the last case the
    // bad entry comes after three valid ones, so an update that wrote entries one by one as it
    // checked them would leave some behind.
    const std::vector<Case> cases = {
        {{{"currency_multiplier", "0"}}, "currency_multiplier must be greater than zero"},
        {{{"currency_multiplier", "-5"}}, "currency_multiplier must be greater than zero"},
        {{{"currency_multiplier", "250000"}}, "currency_multiplier is too large"},
        {{{"currency_multiplier", "2.5"}}, "currency_multiplier must be a whole number"},
        {{{"license_id", "abc"}}, "license_id must be a decimal integer"},
        {{{"license_id", ""}}, "license_id must be a decimal integer"},
        {{{"license_id", "99999999999999999999"}}, "license_id must be a decimal integer"},
        // Several keys: the valid ones are not written either.
        {{{"branch_name", "Kiosk"}, {"pos_device_token", "tok"}, {"license_id", "8"},
          {"currency_multiplier", "100001"}},
         "currency_multiplier is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        try {
            store.UpdateConfigs(c.entries);
            // Records the failure without leaving the loop, so the remaining checks and cases
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Invalid);
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // Both the rows and the getters must be unchanged, because an update that failed halfway
        // could leave the two disagreeing.
        EXPECT_EQ(row("license_id"), "7");
        EXPECT_EQ(row("currency_multiplier"), "250");
        EXPECT_EQ(row("branch_name"), std::nullopt);
        EXPECT_EQ(row("pos_device_token"), std::nullopt);
        EXPECT_EQ(store.GetLicenseID(), 7);
        EXPECT_EQ(store.GetCurrencyMultiplier(), 250);
        EXPECT_EQ(store.GetPOSDeviceToken(), "");
    }
}

// A store that never saw Init has nowhere to write, so an update throws, but its getters still
// answer with defaults.
TEST_F(ConfigStoreUpdate, WithoutADatabaseFails) {
    ConfigStore store;
    EXPECT_THROW(store.UpdateConfig("branch_name", "x"), Error);
    EXPECT_EQ(store.GetLicenseID(), std::nullopt);
    EXPECT_EQ(store.GetCurrencyMultiplier(), 100);
}

TEST_F(ConfigStoreCredentials, StoredEncryptedAndReadBackPlain) {
    ConfigStore store;
    store.Init(*db_);
    store.UpdateConfigs({{"cloud_api_key", "plain-api-key-1"},
                         {"pos_device_token", "plain-device-token-2"},
                         {"backup_device_secret", "plain-backup-secret-3"}});

    EXPECT_EQ(store.GetCloudAPIKey(), "plain-api-key-1");
    EXPECT_EQ(store.GetPOSDeviceToken(), "plain-device-token-2");
    EXPECT_EQ(store.GetBackupDeviceSecret(), "plain-backup-secret-3");
    for (const auto& key : kCredentialKeys) {
        SCOPED_TRACE(key);
        auto stored = row(key);
        ASSERT_TRUE(stored);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the text begins with the prefix.
        EXPECT_EQ(stored->rfind("enc:v1:", 0), 0u);
        // The three secrets share the start "plain-", so one search covers them here and in the
        // log check below.
        EXPECT_EQ(stored->find("plain-"), std::string::npos);
    }

    ConfigStore reloaded;
    reloaded.Init(*db_);
    EXPECT_EQ(reloaded.GetCloudAPIKey(), "plain-api-key-1");
    EXPECT_EQ(reloaded.GetPOSDeviceToken(), "plain-device-token-2");
    EXPECT_EQ(reloaded.GetBackupDeviceSecret(), "plain-backup-secret-3");
    for (const auto& l : lines_) EXPECT_EQ(l.find("plain-"), std::string::npos) << l;

    // An empty value is stored empty; an already encrypted value is kept as it is.
    std::string encrypted = *row("pos_device_token");
    store.UpdateConfig("backup_device_secret", "");
    // The encrypted text of another key is used on purpose. The store recognises the form and does
    // not encrypt it a second time, and the getter then returns that same encrypted text, not the
    // decrypted token.
    store.UpdateConfig("cloud_api_key", encrypted);
    EXPECT_EQ(row("backup_device_secret"), "");
    EXPECT_EQ(store.GetBackupDeviceSecret(), "");
    EXPECT_EQ(row("cloud_api_key"), encrypted);
    EXPECT_EQ(store.GetCloudAPIKey(), encrypted);
}

// Rows without the encryption prefix are taken as plain text, and this must not count as a failed
// decryption, hence no warning.
TEST_F(ConfigStoreCredentials, LegacyPlainValueStillReads) {
    putRow("cloud_api_key", "legacy-plain-key");
    putRow("pos_device_token", "legacy-plain-token");
    ConfigStore store;
    store.Init(*db_);
    EXPECT_EQ(store.GetCloudAPIKey(), "legacy-plain-key");
    EXPECT_EQ(store.GetPOSDeviceToken(), "legacy-plain-token");
    EXPECT_FALSE(logged("Warning:"));
}

TEST_F(ConfigStoreCredentials, UndecryptableValueWarnsByKeyOnly) {
    std::string stored;
    {
        // This store lives only inside the block, so the later one depends on nothing but the
        // table.
        ConfigStore store;
        store.Init(*db_);
        store.UpdateConfig("pos_device_token", "device-token-under-old-seed");
        stored = *row("pos_device_token");
    }
    // Replaces the fixture's seed until the end of the test, so the row written above can no
    // longer be decrypted.
    ScopedEnv otherSeed("POS_LOCAL_SECRET_KEY", "another-seed");
    // Limits the checks below to what the second load logs.
    lines_.clear();
    ConfigStore store;
    store.Init(*db_);

    EXPECT_EQ(store.GetPOSDeviceToken(), stored);  // kept in its stored form
    EXPECT_TRUE(logged("Warning: Failed to decrypt pos_device_token: "));
    // The warning may name the key, but neither the encrypted nor the plain value may appear in a
    // log line.
    for (const auto& l : lines_) {
        EXPECT_EQ(l.find(stored), std::string::npos) << l;
        EXPECT_EQ(l.find("device-token-under-old-seed"), std::string::npos) << l;
    }
}

TEST_F(ConfigStoreProvisioning, WritesTheEnvironmentValues) {
    ConfigStore store;
    store.Init(*db_);
    ScopedEnv license("POS_LICENSE_ID", "42");
    // The spaces and the line break around the token must be trimmed before it is stored.
    ScopedEnv token("POS_DEVICE_TOKEN", " env-device-token \n");
    ScopedEnv key("CLOUD_API_KEY", "env-cloud-key");

    config::ApplyProvisioningFromEnvironment(store);

    EXPECT_EQ(store.GetLicenseID(), 42);
    EXPECT_EQ(row("license_id"), "42");
    EXPECT_EQ(store.GetPOSDeviceToken(), "env-device-token");
    EXPECT_EQ(store.GetCloudAPIKey(), "env-cloud-key");
    EXPECT_EQ(row("pos_device_token")->rfind("enc:v1:", 0), 0u);
    EXPECT_EQ(row("cloud_api_key")->rfind("enc:v1:", 0), 0u);
    // Both secrets start with "env-", so this one search finds either of them in the log.
    for (const auto& l : lines_) EXPECT_EQ(l.find("env-"), std::string::npos) << l;
}

TEST_F(ConfigStoreProvisioning, UnsetOrBlankVariablesKeepTheStoredValues) {
    ConfigStore store;
    store.Init(*db_);
    store.UpdateConfigs({{"license_id", "5"}, {"pos_device_token", "kept-token"}});
    // The copy holds the encrypted token text too, so the comparison below covers the rows exactly
    // as stored.
    auto before = config::GetAllConfigs(*db_);

    // The other two variables are unset by the fixture, so this test covers both an absent
    // variable and one of only spaces.
    ScopedEnv blank("CLOUD_API_KEY", "   ");
    config::ApplyProvisioningFromEnvironment(store);

    EXPECT_EQ(config::GetAllConfigs(*db_), before);
    EXPECT_EQ(store.GetLicenseID(), 5);
    EXPECT_EQ(store.GetPOSDeviceToken(), "kept-token");
}

TEST_F(ConfigStoreProvisioning, InvalidLicenseIDStoresNothing) {
    ConfigStore store;
    store.Init(*db_);
    ScopedEnv license("POS_LICENSE_ID", "store-42");
    // This token is valid, yet it must not be stored, because the bad license ID rejects the whole
    // set.
    ScopedEnv token("POS_DEVICE_TOKEN", "env-device-token");

    try {
        config::ApplyProvisioningFromEnvironment(store);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Invalid);
        // The variable's name is put in front of the store's own message, so the reader knows
        // which setting to correct.
        EXPECT_EQ(std::string(e.what()), "POS_LICENSE_ID: license_id must be a decimal integer");
    }
    // "0" is the default row from Init, so the failed call left it alone.
    EXPECT_EQ(row("license_id"), "0");
    EXPECT_EQ(row("pos_device_token"), std::nullopt);
    EXPECT_EQ(store.GetLicenseID(), std::nullopt);
}

TEST_F(ConfigStoreGlobal, FreeFunctionsUseTheProcessWideStore) {
    EXPECT_EQ(config::GetLicenseID(), std::nullopt);  // before Init
    EXPECT_EQ(config::GetCurrencyMultiplier(), 100);

    config::Init(*db_);
    config::UpdateConfig("license_id", "9");
    EXPECT_EQ(config::GetLicenseID(), 9);
    EXPECT_EQ(config::GetConfigValue("license_id"), "9");

    ConfigStore mine;
    // The swap returns the earlier store. It has to be put back before mine goes out of scope, or
    // the global would point at a destroyed object.
    ConfigStore* previous = config::SetGlobalForTesting(&mine);
    EXPECT_EQ(config::GetLicenseID(), std::nullopt);
    config::SetGlobalForTesting(previous);
    // The earlier store kept its loaded value while it was swapped out.
    EXPECT_EQ(config::GetLicenseID(), 9);

    config::ResetGlobal();
    EXPECT_EQ(config::GetLicenseID(), std::nullopt);
    // The reset drops the database along with the values, so updates fail again as they would
    // before Init.
    EXPECT_THROW(config::UpdateConfig("license_id", "1"), Error);
}

TEST(ConfigStoreKeys, SecretKeysAreRecognised) {
    // Covers camel case, upper case, hyphens and names that merely contain a secret word, such as
    // the expiry time of the token.
    for (const char* key : {"cloud_api_key", "pos_device_token", "pos_device_token_expires_at",
                            "backup_device_secret", "license_secret", "licenseSecret", "x-secret",
                            "X-API-KEY"}) {
        EXPECT_TRUE(config::IsSecretConfigKey(key)) << key;
    }
    for (const char* key : {"license_id", "branch_name", "backup_server_url", "currency_multiplier",
                            "tax_number", "license_device_id"}) {
        EXPECT_FALSE(config::IsSecretConfigKey(key)) << key;
    }
    for (const auto& info : config::KnownConfigKeys()) {
        EXPECT_EQ(config::IsEncryptedConfigKey(info.key), info.encrypted) << info.key;
        // The rule runs one way: an encrypted key must also count as secret, but a secret key need
        // not be encrypted.
        if (info.encrypted) {
            EXPECT_TRUE(config::IsSecretConfigKey(info.key)) << info.key;
        }
    }
}
