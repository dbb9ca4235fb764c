#pragma once
// Shared helpers for server tests: temporary directories, free loopback ports, child processes.
#include <filesystem>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace kelvora::test {

// A fresh directory under the system temp dir, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A child process with its stdout and stderr captured to files in a directory.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args, const std::string& workdir,
            const std::map<std::string, std::string>& env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return pid_; }
    bool running();
    // Waits for exit up to the given milliseconds; returns the exit status, or -1 on time-out.
    int wait(int timeoutMs);
    void terminate();  // SIGTERM, then SIGKILL after a second
    std::string output() const;  // stdout + stderr so far

private:
    int pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string outPath_;
};

// The first column of the first row of a query on a database file ("" when none or NULL).
std::string QueryScalar(const std::string& dbPath, const std::string& sql);

// Writes a self-signed P-256 certificate for 127.0.0.1 and localhost (subject alternative names)
// and its private key as PEM files; false when OpenSSL fails.
bool WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath);

// Starts the server binary in dir (PORT set to a free port) until GET /health answers, then stops
// it. Returns whether it became healthy; `output` receives what it printed.
bool RunServerOnce(const TempDir& dir, std::map<std::string, std::string> env = {}, std::string* output = nullptr);

// Seeds a migrated data/pos.db of dir directly, in one transaction: settings rows (upserted) and
// active staff members of one store with their stored PIN check values.
struct SeedStaffMember {
    std::string id, name, role, storedPin;
};
void SeedStore(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& configs,
               int64_t licenseId, const std::vector<SeedStaffMember>& staff);

// Runs a bound server's accept loop on a new thread and returns once it accepts: the library
// ignores stop() until then, so a fake stopped right after its start would otherwise never end.
std::thread ListenInBackground(httplib::Server& server);

// Polls until GET path on 127.0.0.1:port answers 200, up to timeoutMs.
bool WaitForHttp(int port, const std::string& path, int timeoutMs, bool tls = false);

}  // namespace kelvora::test
