#include "service/financial_sync.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "service/backup_service.h"
#include "service/financial_bridge_publisher.h"
#include "service/financial_feed_importer.h"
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

void Join(std::optional<std::string>& into, const std::string& text) {
    into = into ? *into + "; " + text : text;
}

}  // namespace

FinancialSyncOutcome FinancialSync::RunPass(const cloud::CallContext& ctx) {
    FinancialSyncOutcome out;
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) {
        out.skipped = true;
        return out;
    }
    cloud::CallContext bounded = ctx;
    const auto end = std::chrono::steady_clock::now() + kFinancialSyncBudget;
    if (!bounded.deadline || end < *bounded.deadline) bounded.deadline = end;

    FinancialRemote remote;
    try {
        const BackupService::Scope scope = backup_.AuthScope();
        remote.licenseId = scope.licenseId;
        remote.deviceId = scope.deviceId;
        remote.baseURL = backup_.ResolveBaseURL();
        remote.deviceSecret = backup_.ResolveDeviceSecret();
        remote.transport = backup_.transport();
        if (remote.baseURL.empty() || remote.deviceSecret.empty()) {
            out.error = "backup server URL or device credential is missing";
            return out;
        }
        remote.accessToken =
            backup_.Login(bounded, remote.baseURL, remote.deviceSecret, remote.deviceId, remote.licenseId);
    } catch (const std::exception& e) {
        out.error = e.what();
        return out;
    }
    try {
        bridge_.Run(bounded, remote);
    } catch (const std::exception& e) {
        Join(out.error, e.what());
    }
    try {
        importer_.Run(bounded, remote);
    } catch (const std::exception& e) {
        Join(out.error, e.what());
    }
    return out;
}

void FinancialSyncSignal::Start() {
    int fds[2];
    if (gWakeFd >= 0 || pipe(fds) != 0) return;
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    gWakeFd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &sa, nullptr);
    std::thread([this, readFd = fds[0]] {
        char buf[64];
        for (;;) {
            ssize_t n = read(readFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            log::Line("Financial sync requested");
            try {
                FinancialSyncOutcome o = sync_.RunPass(cloud::CallContext::Background());
                if (o.error) log::Line("Warning: financial sync pass failed: " + *o.error);
            } catch (const std::exception& e) {
                log::Line(std::string("Warning: financial sync pass failed: ") + e.what());
            }
            log::Line("Financial sync pass finished");
        }
    }).detach();
}

}  // namespace kelvora::server::service
