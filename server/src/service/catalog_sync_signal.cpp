#include "service/catalog_sync_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "util/log.h"

namespace kelvora::server::service {
namespace {

int gWakeFd = -1;

void OnSignal(int) {
    const int saved = errno;
    char b = 1;
    if (gWakeFd >= 0) (void)!write(gWakeFd, &b, 1);
    errno = saved;
}

}  // namespace

void CatalogSyncSignal::Start() {
    int fds[2];
    if (gWakeFd >= 0 || pipe(fds) != 0) return;
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    gWakeFd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    std::thread([this, readFd = fds[0]] {
        char buf[64];
        for (;;) {
            ssize_t n = read(readFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            log::Line("Sync pass requested");
            requestPass_();
        }
    }).detach();
}

}  // namespace kelvora::server::service
