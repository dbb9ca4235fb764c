// Backup runs against the devcloud: what the stored archive holds, the manifest and the upload, the
// run's files, the failures of the session and the upload, the running guard, omitted
// credentials, the backup list, and the removal of directories left by a crash.
#include <sys/stat.h>
#include <utime.h>
#include <zip.h>

#include <cstdlib>

#include "backup_fixture.h"
#include "cloud/backup_upload.h"
#include "security/security.h"
#include "service/backup_archive.h"
#include "util/log.h"

namespace {

namespace srv = kelvora::server;
namespace keys = srv::config::keys;
using kelvora::test::BackupFixture;
using nlohmann::json;

// The entries of a zip held in memory, by name.
std::map<std::string, std::string> Unzip(const std::string& bytes, const std::filesystem::path& scratch) {
    const auto path = (scratch / "stored.zip").string();
    std::ofstream(path, std::ios::binary) << bytes;
    std::map<std::string, std::string> out;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
        zip_file_t* f = zip_fopen_index(za, i, 0);
        std::string content(st.size, '\0');
        zip_fread(f, content.data(), st.size);
        zip_fclose(f);
        out[st.name] = content;
    }
    zip_close(za);
    return out;
}

class BackupRun : public BackupFixture {};

TEST_F(BackupRun, StoredArchiveHoldsTheSnapshotAndTheSeedAsTheManifestSays) {
    StartCloud();
    db->execute("INSERT INTO categories (id, license_id, name, metadata, created_at, updated_at) "
                "VALUES ('cat-1', 42, 'Fruit', '{}', '2026-03-01 10:00:00+00:00', '2026-03-01 10:00:00+00:00')");
    auto backup = Backup();
    const auto result = backup->RunManualBackup({});

    json sessions = CloudGet("/__backup/sessions");
    ASSERT_EQ(sessions.size(), 1u);
    const json& s = sessions[0];
    ASSERT_TRUE(s["completed"].get<bool>()) << s.dump();
    const json& req = s["request"];
    EXPECT_EQ(req["triggerType"], "manual");
    EXPECT_EQ(req["backupKind"], "sqlite_zip");
    EXPECT_EQ(req["archiveFileName"], "backup_20260301T100000Z.zip");
    const json& manifest = req["manifest"];
    EXPECT_EQ(manifest["archiveFormat"], "zip");
    EXPECT_EQ(manifest["createdAt"], "2026-03-01T10:00:00Z");
    EXPECT_EQ(manifest["deviceId"], kDevice);
    EXPECT_EQ(manifest["licenseId"], kStore);
    EXPECT_EQ(manifest["schemaVersion"], 1);

    // The PUT: exactly the archive's bytes, with its length and none of our credentials.
    const std::string stored = CloudBytes("/__backup/sessions/" + s["id"].get<std::string>() + "/archive");
    EXPECT_EQ(s["upload"]["contentLength"], std::to_string(stored.size()));
    EXPECT_EQ(req["archiveSize"], stored.size());
    EXPECT_EQ(req["archiveChecksum"], srv::security::Sha256Hex(stored));
    for (const char* h : {"Authorization", "Content-Type", "X-Signature", "X-Timestamp"}) {
        EXPECT_FALSE(s["upload"]["headers"].contains(h)) << h;
    }

    // Exactly the two files, each matching its manifest entry; the snapshot is a sound database.
    auto entries = Unzip(stored, dir.path());
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(manifest["files"].size(), 2u);
    const char* order[] = {"pos.db", "local_secret.key"};
    for (size_t i = 0; i < 2; ++i) {
        const json& f = manifest["files"][i];
        EXPECT_EQ(f["logicalName"], order[i]);
        EXPECT_EQ(f["fileName"], order[i]);
        ASSERT_TRUE(entries.count(order[i])) << order[i];
        EXPECT_EQ(f["checksum"], srv::security::Sha256Hex(entries[order[i]])) << order[i];
        EXPECT_EQ(f["sizeBytes"], entries[order[i]].size()) << order[i];
    }
    EXPECT_EQ(entries["local_secret.key"], "seed-bytes-of-this-terminal");
    const auto copy = (dir.path() / "copy.db").string();
    std::ofstream(copy, std::ios::binary) << entries["pos.db"];
    EXPECT_EQ(kelvora::test::QueryScalar(copy, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(kelvora::test::QueryScalar(copy, "SELECT name FROM categories WHERE id = 'cat-1'"), "Fruit");

    // The result is the completion's; the settings say when; nothing of the run is left.
    EXPECT_EQ(result.status, "completed");
    EXPECT_EQ(result.sessionId, s["id"]);
    EXPECT_EQ(result.backupId, s["backupId"]);
    EXPECT_EQ(result.archiveSize, static_cast<int64_t>(stored.size()));
    EXPECT_EQ(result.objectKey, "backups/42/" + s["id"].get<std::string>() + ".zip");
    EXPECT_EQ(Setting(keys::kBackupLastAttemptAt), "2026-03-01T10:00:00Z");
    EXPECT_EQ(Setting(keys::kBackupLastSuccessAt), "2026-03-01T10:00:00Z");
    EXPECT_EQ(Setting(keys::kBackupLastRunAt), "2026-03-01T10:00:00Z");
    EXPECT_EQ(Setting(keys::kBackupLastError), "");
    EXPECT_EQ(TempEntries(), 0u);
    // A completed run is followed by one catalogue sync.
    EXPECT_EQ(Setting(keys::kEntitySyncLastErrorCode), "");
    EXPECT_GE(Requests("/sync/pull"), 1);
}

TEST_F(BackupRun, RefusedSessionsAndUploadsEndTheRunWithoutCompletion) {
    StartCloud();
    struct Case {
        json faults;
        std::string error;
        bool uploaded;
    } cases[] = {
        {{{"uploadStatus", 403}, {"uploadBody", "signature expired"}},
         "backup upload failed with status 403: signature expired", true},
        {{{"noUploadUrl", true}}, "backup session response is incomplete", false},
    };
    auto backup = Backup();
    for (const auto& c : cases) {
        Faults(c.faults);
        try {
            backup->RunManualBackup({});
            ADD_FAILURE() << "run succeeded with " << c.faults.dump();
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(Setting(keys::kBackupLastError), c.error);
        EXPECT_EQ(CloudGet("/__backup/sessions").back()["upload"].is_null(), !c.uploaded) << c.error;
        EXPECT_EQ(TempEntries(), 0u) << c.error;
    }
    EXPECT_EQ(Requests("/complete"), 0);
    EXPECT_EQ(Setting(keys::kBackupLastRunAt), "<absent>");
    EXPECT_EQ(Setting(keys::kBackupLastSuccessAt), "<absent>");
}

TEST_F(BackupRun, SecondRunIsRefusedAtOnceAndWritesNothing) {
    StartCloud();
    auto backup = Backup();
    ASSERT_TRUE(backup->BeginRun());
    try {
        backup->RunManualBackup({});
        ADD_FAILURE() << "second run started";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "backup is already running");
    }
    EXPECT_EQ(Setting(keys::kBackupLastAttemptAt), "<absent>");
    EXPECT_EQ(Setting(keys::kBackupLastError), "<absent>");
    backup->EndRun();
    EXPECT_NO_THROW(backup->RunManualBackup({}));
}

TEST_F(BackupRun, MissingConfigurationAndSeedFailTheRun) {
    StartCloud();
    {
        auto o = Options();
        o.baseURL.clear();  // and no backup_server_url setting
        srv::service::BackupService backup(*db, o);
        EXPECT_THROW(
            {
                try {
                    backup.RunManualBackup({});
                } catch (const std::exception& e) {
                    EXPECT_STREQ(e.what(), "backup server configuration is missing");
                    throw;
                }
            },
            std::exception);
    }
    std::filesystem::remove(dir.path() / "data" / "local_secret.key");
    try {
        Backup()->RunManualBackup({});
        ADD_FAILURE() << "ran without the seed file";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("local_secret.key"), std::string::npos) << e.what();
    }
    EXPECT_EQ(TempEntries(), 0u);
    EXPECT_EQ(Requests("/backups"), 0);
}

TEST_F(BackupRun, BackupServerTextsNeverCarryTheSecretOrTheToken) {
    // A backup server that echoes what it was sent into its refusals.
    httplib::Server stub;
    stub.Post("/v1/device/auth/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"success":true,"data":{"accessToken":"tok-123456"}})", "application/json");
    });
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
        res.status = 500;
        res.set_content("refused " + req.get_header_value("Authorization") + " with secret-A", "text/plain");
    };
    stub.Post("/v1/licenses/42/backups", echo);
    stub.Get("/v1/licenses/42/backups", echo);
    const int stubPort = stub.bind_to_any_port("127.0.0.1");
    auto thread = kelvora::test::ListenInBackground(stub, stubPort);
    const std::string base = "http://127.0.0.1:" + std::to_string(stubPort);
    const std::string expected = "backup server request failed with status 500: refused Bearer [omitted] with [omitted]";

    auto backup = Backup(base);
    try {
        backup->RunManualBackup({});
        ADD_FAILURE() << "run succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_EQ(Setting(keys::kBackupLastError), expected);
    try {
        backup->ListBackups({});
        ADD_FAILURE() << "list succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    stub.stop();
    thread.join();
}

TEST_F(BackupRun, ListKeepsTheServersOrderAndNewestIsByCreatedAtText) {
    json held = json::array({
        {{"id", "b1"}, {"licenseId", 42}, {"createdAt", "2026-03-01T09:00:00Z"}, {"archiveSize", 10}},
        {{"id", "b2"}, {"licenseId", 42}, {"createdAt", "2026-03-01 23:00:00"}},
        {{"id", "b3"}, {"licenseId", 42}, {"createdAt", "2026-03-01T10:00:00Z"}},
        {{"id", "b4"}, {"licenseId", 42}, {"createdAt", "2026-03-01T10:00:00Z"}},
        {{"id", "other-store"}, {"licenseId", 7}, {"createdAt", "2099-01-01T00:00:00Z"}},
        {{"id", "b5"}, {"licenseId", 42}},
    });
    StartCloud({{"backups", held}});
    auto backup = Backup();
    auto list = backup->ListBackups({});
    std::vector<std::string> ids;
    for (const auto& a : list) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b2", "b3", "b4", "b5"}));
    EXPECT_EQ(list[0].archiveSize, 10);
    // "T" sorts after " ": the text comparison, not the time, decides; equal texts keep their order.
    auto latest = backup->GetLatestBackup({});
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->id, "b3");

    // The same store with nothing held.
    json empty = {{"backup", {{"devices", {{{"deviceId", kDevice}, {"secret", kSecret}, {"licenseId", kStore}}}}}}};
    ASSERT_TRUE(httplib::Client("127.0.0.1", port).Put("/__fixture", empty.dump(), "application/json"));
    EXPECT_TRUE(Backup()->ListBackups({}).empty());
    EXPECT_FALSE(Backup()->GetLatestBackup({}));
}

TEST(BackupArchive, FilesAreCreatedPrivatelyAndExclusively) {
    kelvora::test::TempDir root;
    srv::service::BackupRunDir run(root.path());
    struct stat st {};
    ASSERT_EQ(::stat(run.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(run.path().filename().string().rfind("kelvora-backup-", 0), 0u);

    // A snapshot path holding a single quote is bound, not spliced into the statement.
    auto live = srv::db::Database::Open((root.path() / "live.db").string());
    live->exec("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('kept');");
    const auto snap = (run.path() / "it's a snapshot.db").string();
    srv::service::CreateSQLiteSnapshot(*live, snap);
    EXPECT_EQ(kelvora::test::QueryScalar(snap, "SELECT x FROM t"), "kept");

    std::vector<srv::service::BackupManifestFile> files = {{"pos.db", "pos.db", "", 0, snap}};
    const auto at = std::chrono::system_clock::time_point{} + std::chrono::seconds(1740816309);
    auto archive = srv::service::CreateZipArchive(run.path(), files, at);
    EXPECT_EQ(archive.logicalName, "backup_20250301T080509Z.zip");
    {
        // The entry is dated with the packing time (to the two seconds a zip date holds).
        int err = 0;
        zip_t* za = zip_open(archive.path.c_str(), ZIP_RDONLY, &err);
        ASSERT_NE(za, nullptr);
        zip_stat_t entry;
        ASSERT_EQ(zip_stat_index(za, 0, 0, &entry), 0);
        EXPECT_TRUE(entry.valid & ZIP_STAT_MTIME);
        EXPECT_LE(std::llabs(static_cast<long long>(entry.mtime) - 1740816309LL), 2LL);
        zip_discard(za);
    }
    ASSERT_EQ(::stat(archive.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same name again (a planted file or link included) is refused, never written through.
    EXPECT_THROW(srv::service::CreateZipArchive(run.path(), files, at), std::exception);
    std::filesystem::remove(archive.path);
    std::filesystem::create_symlink(root.path() / "elsewhere.zip", archive.path);
    EXPECT_THROW(srv::service::CreateZipArchive(run.path(), files, at), std::exception);
    EXPECT_FALSE(std::filesystem::exists(root.path() / "elsewhere.zip"));

    files.push_back({"local_secret.key", "local_secret.key", "", 0, ""});
    try {
        srv::service::CreateZipArchive(run.path(), files, at + std::chrono::seconds(1));
        ADD_FAILURE() << "packed an entry without a source";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "missing source path for local_secret.key");
    }
}

TEST(BackupArchive, StartRemovesOnlyStaleRunDirectoriesOfThisAccount) {
    kelvora::test::TempDir root;
    const auto now = std::chrono::system_clock::now();
    const time_t twoHoursAgo = std::chrono::system_clock::to_time_t(now - std::chrono::hours(2));
    auto age = [&](const std::filesystem::path& p) {
        struct timeval tv[2] = {{twoHoursAgo, 0}, {twoHoursAgo, 0}};
        ASSERT_EQ(::lutimes(p.c_str(), tv), 0) << p;
    };
    const auto stale = root.path() / "kelvora-backup-stale1";
    const auto fresh = root.path() / "kelvora-backup-fresh1";
    const auto writing = root.path() / "kelvora-backup-busy01";
    const auto other = root.path() / "someone-else-old";
    const auto target = root.path() / "kept-target";
    for (const auto& d : {stale, fresh, writing, other, target}) std::filesystem::create_directories(d);
    std::ofstream(stale / "pos.db") << "x";
    std::ofstream(writing / "pos.db") << "snapshot being written";
    std::ofstream(target / "precious") << "y";
    age(stale / "pos.db");
    age(stale);
    age(writing);  // the directory is old, its snapshot is not
    age(other);
    const auto link = root.path() / "kelvora-backup-link01";
    std::filesystem::create_directory_symlink(target, link);
    age(link);

    EXPECT_EQ(srv::service::RemoveStaleRunDirectories(root.path(), now), 1);
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const auto& p : {fresh, writing, other, target / "precious"}) EXPECT_TRUE(std::filesystem::exists(p)) << p;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace

namespace {

TEST(BackupUpload, GoesOnlyToSafeAddressesFollowsNoRedirectAndGetsTimeForItsSize) {
    using srv::cloud::SplitUploadURL;
    EXPECT_EQ(SplitUploadURL("https://s3.example.com/b/k.zip?X-Sig=a%2Fb#frag"),
              (std::pair<std::string, std::string>{"https://s3.example.com", "/b/k.zip?X-Sig=a%2Fb"}));
    EXPECT_EQ(SplitUploadURL("http://127.0.0.1:9?x=1"),
              (std::pair<std::string, std::string>{"http://127.0.0.1:9", "/?x=1"}));
    EXPECT_THROW(SplitUploadURL("no-scheme/path"), std::exception);

    const auto base = std::chrono::milliseconds(60000);
    EXPECT_EQ(srv::cloud::UploadTimeout(base, 1000), base);
    EXPECT_EQ(srv::cloud::UploadTimeout(base, 1024ull * 1024 * 1024), base + std::chrono::seconds(8192));

    kelvora::test::TempDir dir;
    const auto file = (dir.path() / "a.zip").string();
    std::ofstream(file) << "zip bytes";
    for (const char* url : {"http://10.1.2.3/upload", "http://uploads.example.com/x", "ftp://127.0.0.1/x"}) {
        try {
            srv::cloud::UploadFile({}, url, file, {});
            ADD_FAILURE() << "uploaded to " << url;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), srv::cloud::kInsecureUploadURL) << url;
        }
    }

    // A redirect is answered as the upload's status; the bytes never reach the other address.
    httplib::Server target, redirecting;
    std::atomic<int> reached{0};
    target.Put(".*", [&](const httplib::Request&, httplib::Response&) { reached.fetch_add(1); });
    const int targetPort = target.bind_to_any_port("127.0.0.1");
    redirecting.Put(".*", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "http://127.0.0.1:" + std::to_string(targetPort) + "/elsewhere");
    });
    const int redirectPort = redirecting.bind_to_any_port("127.0.0.1");
    auto t1 = kelvora::test::ListenInBackground(target, targetPort);
    auto t2 = kelvora::test::ListenInBackground(redirecting, redirectPort);
    auto reply = srv::cloud::UploadFile({}, "http://127.0.0.1:" + std::to_string(redirectPort) + "/up", file, {});
    EXPECT_EQ(reply.status, 307);
    EXPECT_EQ(reached.load(), 0);
    target.stop();
    redirecting.stop();
    t1.join();
    t2.join();
}

}  // namespace
