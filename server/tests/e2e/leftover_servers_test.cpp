// A server a test starts does not outlive the test: not when the test is killed (the child dies
// with the process that started it), and not when a test leaves one running behind it (the reaper
// that ctest runs each test through stops it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.h"

using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;

namespace {

// Orphans come to this process while it lives, so that their end can be waited for.
struct Subreaper {
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The status a child of this process ended with, or -1 when it still runs after timeoutMs.
int EndOf(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return st;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TEST(LeftoverServers, AServerDiesWithTheTestThatStartedItWhenThatTestIsKilled) {
    Subreaper subreaper;
    TempDir dir;
    const int port = FreePort();
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // The "test": starts a healthy server, says which, and is killed while it runs.
        ::close(channel[0]);
        Process server(KELVORA_SERVER_BINARY, {}, dir.str(), {{"PORT", std::to_string(port)}});
        const pid_t pid = kelvora::test::WaitForHttp(port, "/health", 30000) ? server.pid() : -1;
        [[maybe_unused]] auto n = ::write(channel[1], &pid, sizeof pid);
        ::pause();
        ::_exit(0);
    }
    ::close(channel[1]);
    pid_t server = 0;
    ASSERT_EQ(::read(channel[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    ::close(channel[0]);
    ASSERT_GT(server, 0) << "the server did not become healthy";

    ::kill(test, SIGKILL);
    ASSERT_NE(EndOf(test, 5000), -1);
    const int st = EndOf(server, 5000);  // handed to this process once the test is gone
    ASSERT_NE(st, -1) << "the server outlived the test that started it";
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
}

TEST(LeftoverServers, TheReaperStopsAServerATestLeftRunningAndEndsAsTheTestDid) {
    TempDir dir;
    const int port = FreePort();
    const auto pidFile = dir.path() / "server.pid";
    const auto go = dir.path() / "go";
    // The "test" starts the server in the background (not a child that dies with it) and is then
    // killed with SIGKILL, before it could stop anything.
    const std::string script = "\"$0\" & echo $! > server.pid; while [ ! -e go ]; do sleep 0.02; done; kill -9 $$";
    Process reaper(KELVORA_TEST_REAPER, {"/bin/sh", "-c", script, KELVORA_SERVER_BINARY}, dir.str(),
                   {{"PORT", std::to_string(port)}});
    ASSERT_TRUE(kelvora::test::WaitForHttp(port, "/health", 30000)) << reaper.output();
    pid_t server = 0;
    for (int i = 0; i < 500 && server <= 0; ++i) {
        std::ifstream in(pidFile);
        if (!(in >> server)) server = 0;
        if (server <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(server, 0);
    ASSERT_FALSE(Gone(server));

    std::ofstream(go).put('1');
    EXPECT_EQ(reaper.wait(15000), 128 + SIGKILL) << reaper.output();
    EXPECT_TRUE(Gone(server)) << "the server still runs after its test ended";
    EXPECT_NE(reaper.output().find("stopped 1 process(es) the test left running"), std::string::npos) << reaper.output();
}
