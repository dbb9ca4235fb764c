// New record ids: the version 4 text form, no repeats across many draws and threads, and a forked
// child that never hands out the ids its parent goes on to make.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/uuid.h"

using kelvora::server::util::NewUUIDv4;

namespace {

bool WellFormed(const std::string& id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return id[14] == '4' && std::strchr("89ab", id[19]) != nullptr;
}

}  // namespace

TEST(Uuid, VersionFourTextWithoutRepeatsAcrossDrawsAndThreads) {
    // Far more ids than one draw of random bytes serves, on several threads at once.
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(NewUUIDv4());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> seen;
    for (const auto& ids : made) {
        for (const auto& id : ids) {
            ASSERT_TRUE(WellFormed(id)) << id;
            seen.insert(id);
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(Uuid, AForkedChildMakesIdsOfItsOwn) {
    NewUUIDv4();  // the parent now holds random bytes for ids to come
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::string ids;
        for (int i = 0; i < 8; ++i) ids += NewUUIDv4();
        const bool written = write(fds[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::string fromChild;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) fromChild.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(fromChild.size(), 8u * 36u);
    std::set<std::string> parent;
    for (int i = 0; i < 8; ++i) parent.insert(NewUUIDv4());
    for (size_t i = 0; i < fromChild.size(); i += 36) {
        EXPECT_EQ(parent.count(fromChild.substr(i, 36)), 0u) << "the child repeated an id of its parent";
    }
}
