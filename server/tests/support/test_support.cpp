#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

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
    for (;;) {
        auto candidate = base / ("kelvora-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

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
    int low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
    static std::mt19937 rng(std::random_device{}());
    const int first = 10000;
    if (low - 1 > first) {
        std::uniform_int_distribution<int> pick(first, low - 1);
        for (int i = 0; i < 200; ++i) {
            int port = pick(rng);
            if (CanBind(port)) return port;
        }
    }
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
                 const std::map<std::string, std::string>& env) {
    static int counter = 0;
    outPath_ = workdir + "/.proc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        int fd = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (::chdir(workdir.c_str()) != 0) ::_exit(127);
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
}

Process::~Process() { terminate(); }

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
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void Process::terminate() {
    if (pid_ <= 0 || !running()) return;
    ::kill(-pid_, SIGTERM);
    if (wait(1000) == -1) {
        ::kill(-pid_, SIGKILL);
        wait(5000);
    }
}

std::string Process::output() const {
    std::ifstream in(outPath_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string QueryScalar(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            if (auto* t = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(t);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

bool WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) return false;
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    bool ok = false;
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                                  const_cast<char*>("IP:127.0.0.1,DNS:localhost"))) {
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        ok = X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
        FILE* f = std::fopen(keyPath.c_str(), "w");
        ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (f) std::fclose(f);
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
    p.terminate();
    if (output) *output = p.output();
    return healthy;
}

void SeedStore(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& configs,
               int64_t licenseId, const std::vector<SeedStaffMember>& staff) {
    namespace db = kelvora::server::db;
    auto database = db::Database::Open((dir.path() / "data" / "pos.db").string());
    db::Transaction tx(*database);
    const std::string now = kelvora::server::timetext::NowStorage();
    for (const auto& [key, value] : configs) {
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

std::thread ListenInBackground(httplib::Server& server) {
    std::thread t([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return t;
}

bool WaitForHttp(int port, const std::string& path, int timeoutMs, bool tls) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (tls) {
            httplib::SSLClient cli("127.0.0.1", port);
            cli.enable_server_certificate_verification(false);
            cli.set_connection_timeout(0, 200000);
            auto res = cli.Get(path);
            if (res && res->status == 200) return true;
        } else {
            httplib::Client cli("127.0.0.1", port);
            cli.set_connection_timeout(0, 200000);
            auto res = cli.Get(path);
            if (res && res->status == 200) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace kelvora::test
