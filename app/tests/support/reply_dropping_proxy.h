#pragma once

// A loopback HTTP proxy in front of the real local server that can lose one reply: the request
// reaches the server and is answered there, but the proxy keeps the answer and lets the client
// wait until it gives up, as when a reply is lost on the way. It can also hold one answer back
// for a while. It records every request it
// forwards. Plain HTTP/1.1 with Content-Length bodies, one request at a time per connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http.h"

namespace kelvora::app::test {

class ReplyDroppingProxy {
  public:
    struct Seen {
        std::string requestLine;  // "POST /v1/orders HTTP/1.1"
        std::string body;
        std::string head;  // the request line and the header lines
    };

    explicit ReplyDroppingProxy(int upstreamPort) : upstream_(upstreamPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~ReplyDroppingProxy() {
        stopping_ = true;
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

    // The answer to the next request whose request line begins with `prefix` ("POST /v1/orders ")
    // is kept from the client; with `skip`, that many matching requests are answered first.
    void dropNextReply(std::string prefix, int skip = 0) {
        std::lock_guard lock(mutex_);
        dropPrefix_ = std::move(prefix);
        dropSkip_ = skip;
        dropCount_ = 1;
    }
    // As dropNextReply, for the next `count` matching requests after the skipped ones.
    void dropNextReplies(std::string prefix, int count, int skip = 0) {
        dropNextReply(std::move(prefix), skip);
        std::lock_guard lock(mutex_);
        dropCount_ = count;
    }

    // The answer to the next request whose request line begins with `prefix` reaches the client
    // only after `ms` milliseconds.
    void holdNextReply(std::string prefix, int ms) {
        std::lock_guard lock(mutex_);
        holdPrefix_ = std::move(prefix);
        holdMs_ = ms;
    }

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int count(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(seen_.begin(), seen_.end(),
                                              [&](const Seen& s) { return s.requestLine.rfind(prefix, 0) == 0; }));
    }

  private:
    std::string forward(const std::string& request) const { return loopback::forward(upstream_, request); }

    void acceptLoop() {
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            clients_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string buffer, request;
        while (loopback::readMessage(fd, buffer, request)) {
            const std::string line = request.substr(0, request.find("\r\n"));
            const std::string body = request.substr(request.find("\r\n\r\n") + 4);
            bool drop = false;
            int hold = 0;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back({line, body, request.substr(0, request.find("\r\n\r\n"))});
                if (!dropPrefix_.empty() && line.rfind(dropPrefix_, 0) == 0) {
                    if (dropSkip_ > 0) {
                        --dropSkip_;
                    } else {
                        drop = true;
                        if (--dropCount_ <= 0) dropPrefix_.clear();
                    }
                }
                if (!holdPrefix_.empty() && line.rfind(holdPrefix_, 0) == 0) {
                    hold = holdMs_;
                    holdPrefix_.clear();
                }
            }
            const std::string response = forward(request);
            if (drop) {
                // Wait for the client to give up, then let the connection go unanswered.
                while (loopback::readMore(fd, buffer)) {
                }
                break;
            }
            if (hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
            if (response.empty() || !loopback::writeAll(fd, response)) break;
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
    }

    int upstream_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::vector<Seen> seen_;
    std::string holdPrefix_;
    int holdMs_ = 0;
    std::string dropPrefix_;
    int dropSkip_ = 0;
    int dropCount_ = 0;
};

}  // namespace kelvora::app::test
