#pragma once
// Shared helpers for server tests: temporary directories, free loopback ports, child processes.
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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
    // With `unreadStderr`, standard error is instead a pipe (of one page) that nobody reads: a
    // process that waits for its reader stops there.
    Process(const std::string& program, const std::vector<std::string>& args, const std::string& workdir,
            const std::map<std::string, std::string>& env = {}, bool unreadStderr = false);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return pid_; }
    bool running();
    // Waits for exit up to the given milliseconds; returns the exit status, or -1 on time-out.
    int wait(int timeoutMs);
    void terminate();  // SIGTERM, then SIGKILL after a second
    std::string output() const;  // stdout + stderr so far
    // Waits up to the given milliseconds for the text to appear in the output (the server writes its
    // log from a queue, so a line may follow the event it tells of by a moment).
    bool outputContains(const std::string& text, int timeoutMs) const;

private:
    int pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string outPath_;
    int stderrPipe_ = -1;  // the unread end
};

// The first column of the first row of a query on a database file ("" when none or NULL).
std::string QueryScalar(const std::string& dbPath, const std::string& sql);

// Writes a self-signed P-256 certificate for 127.0.0.1 and localhost (subject alternative names)
// and its private key as PEM files; false when OpenSSL fails.
bool WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath);

// Starts the server binary in dir (PORT set to a free port) until GET /health answers, then stops
// it. Returns whether it became healthy; `output` receives what it printed.
bool RunServerOnce(const TempDir& dir, std::map<std::string, std::string> env = {}, std::string* output = nullptr);

// Starts the server binary in dir on `port`, its cloud address a closed loopback port; the caller
// waits for it to answer.
std::unique_ptr<Process> StartOfflineServer(const TempDir& dir, int port);

// Seeds a migrated data/pos.db of dir directly, in one transaction: settings rows (upserted) and
// active staff members of one store with their stored PIN check values.
struct SeedStaffMember {
    std::string id, name, role, storedPin;
};
void SeedStore(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& configs,
               int64_t licenseId, const std::vector<SeedStaffMember>& staff);

// Runs a server's accept loop (bound to port on 127.0.0.1) on a new thread and returns once it
// has answered a first request: the library ignores stop() until it accepts, so a fake stopped
// right after its start would otherwise never end. That first request (OPTIONS /, which no
// route of the tests takes) makes the library build the statics of its request path.
std::thread ListenInBackground(httplib::Server& server, int port);

// Polls until GET path on 127.0.0.1:port answers 200, up to timeoutMs.
bool WaitForHttp(int port, const std::string& path, int timeoutMs, bool tls = false);

// Starts the devcloud in dir with the fixture (JSON text, written to dir/fixture.json) on a port
// of its choosing; `port` is that port once it listens, 0 when it did not come up within 15 s.
std::unique_ptr<Process> StartDevCloud(const TempDir& dir, const std::string& fixtureJson, int& port);

// A raw TCP connection to 127.0.0.1:port from a chosen local address (all of 127/8 is this machine,
// so 127.0.0.2 and up stand in for other clients). For requests an HTTP library would not send.
class RawConnection {
public:
    // A receiveBuffer (bytes, 0: the system's) caps what the kernel takes ahead of the reader.
    RawConnection(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Writes all bytes; false once the peer has gone.
    bool send(std::string_view bytes);
    struct Reply {
        int status = 0;  // 0: no complete reply (closed or timed out)
        std::string head, body;
        std::string header(const std::string& name) const;  // "" when absent
    };
    // Reads one reply with a Content-Length (or up to the close) within timeoutMs.
    Reply readReply(int timeoutMs);
    // What arrives within timeoutMs (or until the close), after anything left from readReply.
    std::string readFor(int timeoutMs);
    // At most maxBytes of what arrives within timeoutMs, after anything left from readReply;
    // `closed` is set once the server has closed the connection (end of stream or reset).
    std::string readAtMost(size_t maxBytes, int timeoutMs, bool& closed);
    // Reads and drops data until the server closes the connection (end of stream or reset);
    // false when it is still open after timeoutMs.
    bool closedWithin(int timeoutMs);
    // Whether the server still holds the connection open (nothing to read and no close pending).
    bool openNow();
    void close();

private:
    int fd_ = -1;
    std::string pending_;  // read beyond the last reply
};

// Threads of this process now.
int ThreadCount();

}  // namespace kelvora::test
