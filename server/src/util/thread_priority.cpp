#include "util/thread_priority.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

namespace kelvora::server::util {
namespace {

// Nice 10: about a tenth of the weight of a thread at the default when the two compete.
constexpr int kYieldingNiceness = 10;

#if defined(__linux__)
// The kernel's own layout of sched_setattr's argument (not in glibc's headers of this release).
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
};

// The time slice a yielding thread asks for: longer than any default (0.75 ms for each doubling of
// the cores up to 8, so at most 3 ms), so that a thread at the default that wakes while it runs (the
// till's request, the till's own app) takes the core at once instead of waiting for the slice to
// end. Not much longer: yielding threads take turns among themselves at this length, and one of
// them may hold a lock that the till waits for. A slice does not change a thread's share; the
// niceness sets that.
constexpr uint64_t kYieldingSliceNs = 4'000'000;
#endif

}  // namespace

void YieldThisThreadToOthers() {
#if defined(__linux__)
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    SchedAttr a{};
    a.size = sizeof a;
    a.policy = SCHED_OTHER;
    a.nice = kYieldingNiceness;
    a.runtime = kYieldingSliceNs;
    // Kernels that know no slice of its own for an ordinary thread ignore it; where the call
    // itself is refused, niceness alone. On Linux a thread id names one thread, not the process.
    if (syscall(SYS_sched_setattr, self, &a, 0u) != 0)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(self), kYieldingNiceness);
#endif
}

int ThisThreadsNiceness() {
#if defined(__linux__)
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    return errno == 0 ? n : 0;
#else
    return 0;
#endif
}

}  // namespace kelvora::server::util
