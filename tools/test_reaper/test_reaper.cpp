// Runs one test program and, once it has ended, stops every process it left behind: the servers,
// clouds and helpers a test starts die with it even when the test crashes or is killed. ctest runs
// each test through it (the targets' CROSSCOMPILING_EMULATOR).
//
//   kelvora-test-reaper <program> [arguments...]
//
// It becomes a child subreaper, so that whatever the test leaves running is handed to it rather
// than to init; when the test has ended it sends those processes (and their process groups)
// SIGTERM, then SIGKILL after a grace time, and reaps them. It ends the way the test ended: the
// same exit code, or the same signal. SIGTERM, SIGINT and SIGHUP are passed on to the test, and
// the test dies with it should it be killed itself.

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t g_test = 0;

void passOn(int sig) {
    if (g_test > 0) ::kill(g_test, sig);
}

// The processes whose parent is this one now.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self) {
            out.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return out;
}

void reapAll() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Stops what is left: SIGTERM to each child and its group, SIGKILL to what still runs after the
// grace time, until no child is left (a stopped server's own children come to this process too).
int stopLeftovers() {
    int stopped = 0;
    for (int round = 0; round < 20; ++round) {
        reapAll();
        const std::vector<pid_t> left = children();
        if (left.empty()) break;
        for (pid_t pid : left) {
            ++stopped;
            ::kill(-pid, SIGTERM);
            ::kill(pid, SIGTERM);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            reapAll();
            if (children().empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (pid_t pid : children()) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }
    reapAll();
    return stopped;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) std::perror("kelvora-test-reaper: PR_SET_CHILD_SUBREAPER");
    const pid_t self = ::getpid();
    const pid_t test = ::fork();
    if (test < 0) {
        std::perror("kelvora-test-reaper: fork");
        return 2;
    }
    if (test == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self) ::_exit(2);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "kelvora-test-reaper: cannot run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    g_test = test;
    struct sigaction forward {};
    forward.sa_handler = passOn;
    sigemptyset(&forward.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &forward, nullptr);

    // Orphans handed over while the test runs are reaped as they end.
    int status = 0;
    for (;;) {
        int st = 0;
        const pid_t ended = ::waitpid(-1, &st, 0);
        if (ended == test) {
            status = st;
            break;
        }
        if (ended < 0 && errno != EINTR) break;
    }
    g_test = 0;
    const int stopped = stopLeftovers();
    if (stopped > 0) {
        std::fprintf(stderr, "kelvora-test-reaper: stopped %d process(es) the test left running\n", stopped);
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        std::fflush(nullptr);
        ::signal(sig, SIG_DFL);
        // No core file of this process: the test's own is the one that matters.
        ::prctl(PR_SET_DUMPABLE, 0);
        ::raise(sig);
        return 128 + sig;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
