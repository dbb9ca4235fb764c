/*
 * Gives server tests a real environment to run against: scratch directories, ports, child
 * processes, seeded databases, a throwaway certificate and a byte-level HTTP client. A typical
 * test makes a TempDir, starts a binary through Process on a port from FreePort, polls it with
 * WaitForHttp, and reads its log or database afterwards. Waiting is done by polling against a
 * steady-clock deadline, so a hung peer turns into a false, -1 or empty result rather than a stuck
 * test. The TempDir has to outlive the processes started in it, since their logs and data lie
 * there. RawConnection keeps bytes read past one reply in a buffer that its later read calls use
 * first.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "db/database.h"
#include "util/time_text.h"

namespace kelvora::test {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name already exists, so a clash with another test
    // draws a new number. Other failures throw, which ends the loop too.
    for (;;) {
        auto candidate = base / ("kelvora-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

// Binding to all interfaces rather than loopback also refuses a port that another socket listens
// on at just one local address. The probe socket is closed again, so the port is free for the
// caller but not reserved.
bool CanBind(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Ports are drawn below the kernel's ephemeral range: a port the kernel hands out for port 0 may
// become the local port of some client connection a moment later, and the server then cannot bind.
int FreePort() {
    // The file holds the low and high end of the range and only the low one is read; 32768 stands
    // in when the file cannot be opened. With 32768 the draw covers 10000 to 32767.
    int low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
    // Seeded once per process from the random device, so test programs running side by side draw
    // different sequences.
    static std::mt19937 rng(std::random_device{}());
    const int first = 10000;
    // A range that starts at 10001 or lower leaves no room beneath it, and the kernel's own choice
    // below is used instead.
    if (low - 1 > first) {
        std::uniform_int_distribution<int> pick(first, low - 1);
        for (int i = 0; i < 200; ++i) {
            int port = pick(rng);
            if (CanBind(port)) return port;
        }
    }
    // Last resort after 200 taken ports or an empty range: binding to port 0 lets the kernel
    // choose, and getsockname tells which port it took.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

Process::Process(const std::string& program, const std::vector<std::string>& args, const std::string& workdir,
                 const std::map<std::string, std::string>& env, bool unreadStderr) {
    // Together with the pid this gives every process started in one workdir its own log, so a
    // restarted server does not truncate the output of the one before.
    static int counter = 0;
    outPath_ = workdir + "/.proc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log";
    // Taken before the fork, so the child can compare it with its current parent and notice that
    // the test died in between.
    const pid_t parent = ::getpid();
    int pipeFds[2] = {-1, -1};
    // Close-on-exec drops both original pipe ends in the new program. The copy that dup2 puts on
    // descriptor 2 does not inherit the flag, so standard error stays connected.
    if (unreadStderr && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
        ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    }
    pid_ = ::fork();
    // The child first becomes leader of its own process group, which lets terminate() signal it
    // and its descendants through -pid_ without hitting the test itself.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // The child goes with the test: a test that crashes or is killed leaves no server behind.
        // (The signal follows the forking thread; tests start their children on the main thread.)
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the test was gone before the line above
        // Opened before the chdir, because outPath_ begins with workdir and a relative one would
        // no longer resolve afterwards. A relative program path, in contrast, is looked up from
        // inside workdir.
        int fd = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(pipeFds[1] >= 0 ? pipeFds[1] : fd, 2);
        if (::chdir(workdir.c_str()) != 0) ::_exit(127);
        // These are added to the environment inherited from the test; the 1 makes them replace
        // variables of the same name.
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs the closing null pointer to find the end of the list. If it fails,
        // _exit(127) ends the child without running the exit handlers copied from the test.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // The parent drops its write end but holds the read end open: a full pipe then blocks the
    // child, whereas a pipe with no reader would send it SIGPIPE.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    stderrPipe_ = pipeFds[0];
}

Process::~Process() {
    // The child is stopped before the read end closes, so it does not meet a broken pipe while
    // shutting down.
    terminate();
    if (stderrPipe_ >= 0) ::close(stderrPipe_);
}

// Also reaps the child: the first waitpid that reports the exit stores the status, and exited_
// keeps later calls from waiting on a pid the kernel may have reused. Death by signal is stored as
// 128 plus its number, so SIGKILL (9) gives 137.
bool Process::running() {
    if (exited_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int Process::wait(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The process is checked before the clock, so one that has already exited returns its status
    // even with a timeout of 0.
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void Process::terminate() {
    // A failed fork leaves pid_ at -1, and -pid_ would then address process 1. An exited child is
    // skipped as well, since its pid may belong to another process by now.
    if (pid_ <= 0 || !running()) return;
    ::kill(-pid_, SIGTERM);
    if (wait(1000) == -1) {
        ::kill(-pid_, SIGKILL);
        // Reaps the killed child, so that it does not stay behind as a zombie and its status is
        // recorded.
        wait(5000);
    }
}

std::string Process::output() const {
    std::ifstream in(outPath_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Process::outputContains(const std::string& text, int timeoutMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The whole log is read again on each round, and before the clock is checked, so a timeout
        // of 0 still looks once.
        if (output().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string QueryScalar(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    // Read-only mode keeps a wrong path from creating an empty database. An error in opening,
    // preparing or stepping yields "" just like a query without rows.
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            if (auto* t = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(t);
        }
        sqlite3_finalize(st);
    }
    // SQLite usually hands out a handle even when opening fails, so the close runs on both paths;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return out;
}

bool WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) return false;
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid from now for 3600 seconds, one hour.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // The issuer equal to the subject is what makes the certificate self-signed. It has to be set
    // before X509_sign, as the signature covers it.
    X509_set_issuer_name(cert, name);
    bool ok = false;
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                                  const_cast<char*>("IP:127.0.0.1,DNS:localhost"))) {
        // X509_add_ext stores a copy, so the extension is still ours to free. Signing comes last,
        // after all fields and extensions are in place.
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        ok = X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
        FILE* f = std::fopen(keyPath.c_str(), "w");
        ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (f) std::fclose(f);
        // The certificate file is opened only once the key was written, so a failed key write
        // leaves no new certificate without its key.
        f = ok ? std::fopen(certPath.c_str(), "w") : nullptr;
        ok = f && PEM_write_X509(f, cert) == 1;
        if (f) std::fclose(f);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

bool RunServerOnce(const TempDir& dir, std::map<std::string, std::string> env, std::string* output) {
    int port = FreePort();
    env["PORT"] = std::to_string(port);
    Process p(KELVORA_SERVER_BINARY, {}, dir.str(), env);
    bool healthy = WaitForHttp(port, "/health", 30000);
    // Stopped before the output is read, so that lines printed during shutdown are included.
    p.terminate();
    if (output) *output = p.output();
    return healthy;
}

std::unique_ptr<Process> StartOfflineServer(const TempDir& dir, int port) {
    return std::make_unique<Process>(
        KELVORA_SERVER_BINARY, std::vector<std::string>{}, dir.str(),
        std::map<std::string, std::string>{{"PORT", std::to_string(port)},
                                           {"CLOUD_API_URL", "http://127.0.0.1:" + std::to_string(FreePort())}});
}

void SeedStore(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& configs,
               int64_t licenseId, const std::vector<SeedStaffMember>& staff) {
    namespace db = kelvora::server::db;
    auto database = db::Database::Open((dir.path() / "data" / "pos.db").string());
    db::Transaction tx(*database);
    const std::string now = kelvora::server::timetext::NowStorage();
    for (const auto& [key, value] : configs) {
        // When the key exists only value and updated_at change; the row keeps its first
        // created_at.
        database->execute(
            "INSERT INTO configs (key, value, created_at, updated_at) VALUES (?, ?, ?, ?) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
            {db::Text(key), db::Text(value), db::Text(now), db::Text(now)});
    }
    for (const auto& m : staff) {
        database->execute(
            "INSERT INTO staffs (id, license_id, name, password, role, status, pin, created_at, updated_at) "
            "VALUES (?, ?, ?, '', ?, 'active', ?, ?, ?)",
            {db::Text(m.id), db::Int(licenseId), db::Text(m.name), db::Text(m.role), db::Text(m.storedPin),
             db::Text(now), db::Text(now)});
    }
    tx.commit();
}

std::thread ListenInBackground(httplib::Server& server, int port) {
    // The thread holds a reference, so the server must outlive it. The caller stops the server and
    // joins the returned thread, because destroying a joinable std::thread ends the program.
    std::thread t([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The library builds function-local statics on its request path (the set of request methods)
    // on the worker that parses the first request. Answered here, before any request of the test,
    // they are built in an order ThreadSanitizer sees (the reply read here comes before the
    // test's requests); were the first request one that a test holds in its handler, the next
    // worker's reads of them would look unordered to it, as the guard of a static's construction
    // is checked inside the uninstrumented library.
    httplib::Client(std::string("127.0.0.1"), port).Options("/");
    return t;
}

std::unique_ptr<Process> StartDevCloud(const TempDir& dir, const std::string& fixtureJson, int& port) {
    const auto fixturePath = dir.path() / "fixture.json";
    // The temporary stream closes at the end of this statement, so the fixture is complete on disk
    // before the process starts.
    std::ofstream(fixturePath) << fixtureJson;
    const auto portFile = dir.path() / "devcloud.port";
    auto cloud = std::make_unique<Process>(
        KELVORA_DEVCLOUD_BINARY,
        std::vector<std::string>{"--port", "0", "--fixture", fixturePath.string(), "--port-file", portFile.string()},
        dir.str());
    port = 0;
    for (int i = 0; i < 3000 && port == 0; ++i) {
        std::ifstream in(portFile);
        // A file that is absent or still empty fails the extraction, and 0 means try again. 3000
        // rounds of 5 ms make up the 15 s.
        if (!(in >> port)) port = 0;
        if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cloud;
}

bool WaitForHttp(int port, const std::string& path, int timeoutMs, bool tls) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (tls) {
            httplib::SSLClient cli("127.0.0.1", port);
            // The tests' certificate is self-signed, so verification against the system's
            // authorities would refuse it.
            cli.enable_server_certificate_verification(false);
            cli.set_connection_timeout(0, 200000);
            auto res = cli.Get(path);
            if (res && res->status == 200) return true;
        } else {
            httplib::Client cli("127.0.0.1", port);
            // 200000 microseconds: a connection attempt gives up after 0.2 s, so a single try
            // cannot use up the whole wait.
            cli.set_connection_timeout(0, 200000);
            auto res = cli.Get(path);
            if (res && res->status == 200) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

RawConnection::RawConnection(int port, const std::string& from, int receiveBuffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    // Set before the connection, so that the window offered to the server is the small one.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remote.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return;
    }
    // Stored only after bind and connect have both succeeded, which is why connected() can rely on
    // fd_ alone.
    fd_ = fd;
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise
        // SIGPIPE would kill the test. The kernel may take only part of the bytes, hence the loop.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return fd_ >= 0;
}

namespace {

// Waits for data up to the deadline and appends it; 1 read, 0 closed (or reset), -1 timed out.
int ReadSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The deadline is absolute, so repeated calls share one time budget. Less than a whole
    // millisecond left rounds down to 0 and counts as timed out.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    into.append(buf, static_cast<size_t>(n));
    return 1;
}

}  // namespace

std::string RawConnection::Reply::header(const std::string& name) const {
    std::string lowerHead = head;
    // The leading line break ties the match to the start of a line, so "Length" does not find
    // "Content-Length". Lowercasing keeps every position, so an offset found in the lowered copy
    // is valid in head, from which the value is taken with its case intact.
    std::string want = "\r\n" + name + ":";
    for (auto& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lowerHead.find(want);
    if (at == std::string::npos) return "";
    size_t start = at + want.size();
    size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

RawConnection::Reply RawConnection::readReply(int timeoutMs) {
    Reply reply;
    if (fd_ < 0) return reply;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        // A close or timeout returns the blank reply with status 0, while the partial head stays
        // in pending_.
        if (ReadSome(fd_, pending_, deadline) != 1) return reply;
    }
    std::string head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    Reply parsed;
    parsed.head = head;
    std::string lengthText = parsed.header("Content-Length");
    bool closed = false;
    if (!lengthText.empty()) {
        size_t length = std::stoul(lengthText);
        while (pending_.size() < length) {
            if (ReadSome(fd_, pending_, deadline) != 1) return reply;
        }
        parsed.body = pending_.substr(0, length);
        // Only this body is removed; bytes after it belong to the next reply on the same
        // connection.
        pending_.erase(0, length);
    } else if (head.rfind("HTTP/1.1 100", 0) != 0) {
        // Without a length the body runs until the server closes, so a connection kept open ends
        // in a timeout and status 0. A 100 reply skips this: it has no body, and the final reply
        // follows on the same connection.
        while (!closed) {
            int r = ReadSome(fd_, pending_, deadline);
            if (r == -1) return reply;
            closed = r == 0;
        }
        parsed.body = std::move(pending_);
        pending_.clear();
    }
    // "HTTP/1.1 " is 9 characters long, so the number starts at offset 9 and atoi stops at the
    // space after it: "HTTP/1.1 404 Not Found" gives 404.
    if (head.size() > 12) parsed.status = std::atoi(head.c_str() + 9);
    return parsed;
}

std::string RawConnection::readFor(int timeoutMs) {
    std::string out = std::move(pending_);
    // A moved-from string has no specified content, so it is cleared explicitly.
    pending_.clear();
    if (fd_ < 0) return out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ReadSome(fd_, out, deadline) == 1) {
    }
    return out;
}

// An empty result has two meanings that `closed` tells apart: false means nothing came in time,
// true that the connection has ended. Buffered bytes are returned first without touching the
// socket.
std::string RawConnection::readAtMost(size_t maxBytes, int timeoutMs, bool& closed) {
    closed = false;
    if (!pending_.empty()) {
        std::string out = pending_.substr(0, maxBytes);
        pending_.erase(0, out.size());
        return out;
    }
    if (fd_ < 0) {
        closed = true;
        return {};
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return {};
    std::string out(maxBytes, '\0');
    ssize_t n = ::recv(fd_, out.data(), maxBytes, 0);
    if (n <= 0) {
        closed = true;
        return {};
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

bool RawConnection::closedWithin(int timeoutMs) {
    if (fd_ < 0) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string ignored;
    for (;;) {
        int r = ReadSome(fd_, ignored, deadline);
        if (r == 0) return true;
        if (r == -1) return false;
        // Dropped after each read so that a long stream does not pile up in memory.
        ignored.clear();
    }
}

bool RawConnection::openNow() {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
    char c;
    // Readable can also mean closed: recv then gives 0 at end of stream or -1 after a reset.
    // MSG_PEEK leaves the byte in place for a later read.
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0;  // unread data: still open
}

int ThreadCount() {
    int n = 0;
    // Linux lists one entry per thread of the process in this directory.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace kelvora::test
