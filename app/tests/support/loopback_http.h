#pragma once

// The plain HTTP/1.1 plumbing of the loopback pass-throughs in front of the real local server:
// messages read from and written to a socket, and one request forwarded to a
// loopback port with its answer read back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace kelvora::app::test::loopback {

// More bytes from the socket onto the buffer; false at the end of input.
inline bool readMore(int fd, std::string& buffer) {
    char chunk[8192];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// One HTTP message from the socket; false at the end of input. A chunked body (the server streams
// its long lists) is read to its last chunk and handed on whole, with a Content-Length instead.
inline bool readMessage(int fd, std::string& buffer, std::string& message) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(fd, buffer)) return false;
    }
    std::string head = buffer.substr(0, headEnd + 4);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto chunkedAt = lower.find("\r\ntransfer-encoding: chunked\r\n");
    if (chunkedAt != std::string::npos) {
        std::string body;
        std::size_t at = head.size();
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = buffer.find("\r\n", at)) == std::string::npos) {
                if (!readMore(fd, buffer)) return false;
            }
            const std::size_t size = std::stoul(buffer.substr(at, lineEnd - at), nullptr, 16);
            const std::size_t dataAt = lineEnd + 2;
            while (buffer.size() < dataAt + size + 2) {
                if (!readMore(fd, buffer)) return false;
            }
            body.append(buffer, dataAt, size);
            at = dataAt + size + 2;
            if (size == 0) break;  // no trailers are sent
        }
        buffer.erase(0, at);
        head.erase(chunkedAt + 2, std::string("transfer-encoding: chunked\r\n").size());
        head.insert(head.size() - 2, "Content-Length: " + std::to_string(body.size()) + "\r\n");
        message = head + body;
        return true;
    }
    std::size_t length = 0;
    const auto at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::stoul(lower.substr(at + 17));
    while (buffer.size() < head.size() + length) {
        if (!readMore(fd, buffer)) return false;
    }
    message = buffer.substr(0, head.size() + length);
    buffer.erase(0, head.size() + length);
    return true;
}

inline bool writeAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The request sent to 127.0.0.1:port on a connection of its own, and the answer; empty when
// nothing answered.
inline std::string forward(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::string response, buffer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && writeAll(fd, request)) {
        readMessage(fd, buffer, response);
    }
    ::close(fd);
    return response;
}

}  // namespace kelvora::app::test::loopback
