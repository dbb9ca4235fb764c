#include "util/thread_priority.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kelvora::server::util {
namespace {

// Nice 10: about a tenth of the weight of a thread at the default when the two compete.
constexpr int kYieldingNiceness = 10;

}  // namespace

void YieldThisThreadToOthers() {
#if defined(__linux__)
    // On Linux a thread id names one thread here, not the whole process.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kYieldingNiceness);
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
