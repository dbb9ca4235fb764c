// A stand-in for the local POS server in the process-manager tests.
//
// It reads "fake_server.conf" from its working directory (key=value lines):
//   port=<n>            loopback port to listen on (required)
//   unhealthy=1         /health answers {"success":true,"data":{"status":"starting"}}
//   exit_after_ms=<n>   exits with code 3 after that long
//   ignore_term=1       SIGTERM is recorded but does not end the process
//   spawn_child=1       starts a child in the same process group (it sleeps)
// and appends what happens to "fake_server.log" in the same directory:
//   "start <pid> <cwd>", "child <pid>", "listening <pid>" (once it takes connections), "term <pid>".
// It writes one line to standard output and one (with non-ASCII text) to
// standard error once it listens (the latter in two writes that split a character).

#include <fcntl.h>
#include <httplib.h>
#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

int g_logFd = -1;
volatile sig_atomic_t g_ignoreTerm = 0;

void appendLine(const std::string& line) {
    const std::string text = line + "\n";
    if (g_logFd >= 0) {
        [[maybe_unused]] auto n = ::write(g_logFd, text.data(), text.size());
    }
}

// Async-signal-safe: formats the pid by hand and uses write(2) only.
void onTerm(int) {
    char buf[32] = "term ";
    char digits[16];
    int n = 0;
    long pid = static_cast<long>(::getpid());
    do {
        digits[n++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid > 0);
    int pos = 5;
    while (n > 0) buf[pos++] = digits[--n];
    buf[pos++] = '\n';
    if (g_logFd >= 0) {
        [[maybe_unused]] auto w = ::write(g_logFd, buf, static_cast<size_t>(pos));
    }
    if (!g_ignoreTerm) {
        ::signal(SIGTERM, SIG_DFL);
        ::raise(SIGTERM);
    }
}

std::map<std::string, std::string> readConfig() {
    std::map<std::string, std::string> out;
    std::ifstream in("fake_server.conf");
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

}  // namespace

int main() {
    const auto config = readConfig();
    auto get = [&](const std::string& key) {
        auto it = config.find(key);
        return it == config.end() ? std::string() : it->second;
    };
    if (get("port").empty()) {
        std::fprintf(stderr, "fake_pos_server: no port in fake_server.conf\n");
        return 2;
    }
    const int port = std::atoi(get("port").c_str());
    const bool unhealthy = get("unhealthy") == "1";
    g_ignoreTerm = get("ignore_term") == "1" ? 1 : 0;

    g_logFd = ::open("fake_server.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
    char cwd[PATH_MAX] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';

    struct sigaction action {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);

    {
        std::ostringstream line;
        line << "start " << ::getpid() << ' ' << cwd;
        appendLine(line.str());
    }

    if (get("spawn_child") == "1") {
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGTERM, SIG_DFL);
            ::close(STDOUT_FILENO);
            ::close(STDERR_FILENO);
            for (;;) ::pause();
        }
        appendLine("child " + std::to_string(child));
    }

    if (const std::string ms = get("exit_after_ms"); !ms.empty()) {
        std::thread([delay = std::atoi(ms.c_str())] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::_Exit(3);
        }).detach();
    }

    httplib::Server server;
    server.Get("/health", [unhealthy](const httplib::Request&, httplib::Response& res) {
        res.set_content(unhealthy ? R"({"success":true,"data":{"status":"starting"}})"
                                  : R"({"success":true,"data":{"status":"ok"}})",
                        "application/json");
    });
    // An empty staff list, so that the app's start-up sequence can finish against it.
    server.Get("/v1/staff", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"success":true,"data":{"staff":[]}})", "application/json");
    });
    if (!server.bind_to_port("127.0.0.1", port)) {
        std::fprintf(stderr, "fake_pos_server: cannot listen on port %d\n", port);
        return 4;
    }
    appendLine("listening " + std::to_string(::getpid()));
    std::printf("fake server listening on %d\n", port);
    std::fflush(stdout);
    // One character split over two writes, as a pipe may deliver it.
    std::fputs("fake server stderr \xC3", stderr);
    std::fflush(stderr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fputs("\xA9t\xC3\xA9\n", stderr);
    std::fflush(stderr);
    if (const std::string flood = get("flood_bytes"); !flood.empty()) {
        // Far more than a pipe holds: the writes end only if someone reads them meanwhile.
        std::thread([bytes = std::atol(flood.c_str())] {
            const std::string line(99, 'x');
            for (long written = 0; written < bytes; written += 100) std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
            appendLine("flooded " + std::to_string(bytes));
        }).detach();
    }
    server.listen_after_bind();
    return 0;
}
