#pragma once

// A recording pass-through on loopback in front of the real local server that can hold one
// reply back: the held request reaches the server and is answered there, but the answer waits
// in the pass-through until the test releases it (or the client gives up, or the pass-through
// goes away). Every request it forwards is recorded with its body. Plain HTTP/1.1 with
// Content-Length bodies, one request at a time per connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http.h"

namespace kelvora::app::test {

class HoldingPassThrough {
  public:
    struct Seen {
        std::string requestLine;  // "GET /v1/expenses/report?... HTTP/1.1"
        std::string body;
    };

    explicit HoldingPassThrough(int upstreamPort) : upstream_(upstreamPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~HoldingPassThrough() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
    }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The answer to the next request whose request line begins with `prefix` is held back.
    void holdNext(std::string prefix) {
        std::lock_guard lock(mutex_);
        holdPrefix_ = std::move(prefix);
    }
    // True once the held request has been answered by the server (its reply waits here).
    bool holding() {
        std::lock_guard lock(mutex_);
        return heldWaiting_;
    }
    // Lets the held answer go to the client.
    void releaseHeld() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<Seen> matching(const std::string& prefix) {
        std::vector<Seen> out;
        for (const Seen& s : seen()) {
            if (s.requestLine.rfind(prefix, 0) == 0) out.push_back(s);
        }
        return out;
    }
    int count(const std::string& prefix) { return static_cast<int>(matching(prefix).size()); }

  private:
    std::string forward(const std::string& request) const { return loopback::forward(upstream_, request); }

    void acceptLoop() {
        while (true) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            clients_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string buffer, request;
        while (loopback::readMessage(fd, buffer, request)) {
            const std::string line = request.substr(0, request.find("\r\n"));
            const std::string body = request.substr(request.find("\r\n\r\n") + 4);
            bool hold = false;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back({line, body});
                if (!holdPrefix_.empty() && line.rfind(holdPrefix_, 0) == 0) {
                    hold = true;
                    holdPrefix_.clear();
                    release_ = false;
                }
            }
            const std::string response = forward(request);
            if (hold) {
                std::unique_lock lock(mutex_);
                heldWaiting_ = true;
                released_.wait(lock, [this] { return release_ || stopping_; });
                heldWaiting_ = false;
                if (stopping_) break;
            }
            if (response.empty() || !loopback::writeAll(fd, response)) break;
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
    }

    int upstream_;
    int listener_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    bool heldWaiting_ = false;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::vector<Seen> seen_;
    std::string holdPrefix_;
};

}  // namespace kelvora::app::test
