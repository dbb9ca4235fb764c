/*
 * Uploads a backup file with a single PUT, streaming it from disk instead of loading it into
 * memory. UploadFile splits the URL into the client's base address and the request target, opens
 * and checks the file, and derives the timeout from its size. The client then pulls the body
 * through a callback that reads from the open descriptor.
 */
#include "cloud/backup_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/log.h"

namespace kelvora::server::cloud {
namespace {

// Closes the file on every way out.
struct FileHandle {
    // Negative means nothing was opened, so there is nothing to close.
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

std::string SystemError(const std::string& what, const std::string& path) {
    // Reads errno, so call it before anything else can overwrite the failed call's value.
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::chrono::milliseconds UploadTimeout(std::chrono::milliseconds base, uint64_t size) {
    // Whole seconds only: a size of 2.5 times the floor adds 2 s, turning a 60 s base into 62 s,
    // and a size below the floor adds nothing.
    const uint64_t extraSeconds = size / kUploadBytesPerSecondFloor;
    return base + std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(extraSeconds));
}

std::pair<std::string, std::string> SplitUploadURL(const std::string& url) {
    std::string u = url.substr(0, url.find('#'));
    const auto sep = u.find("://");
    if (sep == std::string::npos || sep == 0) throw Error("invalid backup upload URL");
    // Starts past "://" so that its slashes are not taken for the start of the path.
    const auto slash = u.find('/', sep + 3);
    const auto query = u.find('?', sep + 3);
    // npos is the largest size_t, so the minimum picks whichever mark exists and stays npos when
    // neither does.
    auto cut = std::min(slash, query);
    std::string base = u.substr(0, cut);
    if (base.size() <= sep + 3) throw Error("invalid backup upload URL");
    std::string target = cut == std::string::npos ? "/" : u.substr(cut);
    if (target.front() == '?') target = "/" + target;
    return {base, target};
}

Client::RawReply UploadFile(const CallContext& ctx, const std::string& url, const std::string& filePath,
                            const BackupTransport& transport) {
    auto [base, target] = SplitUploadURL(url);
    FileHandle file;
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    file.fd = ::open(filePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file.fd < 0) throw Error(SystemError("open", filePath));
    struct stat st {};
    // Queries the descriptor, not the path, so type and size belong to the opened file even if the
    // path is replaced meanwhile.
    if (::fstat(file.fd, &st) != 0) throw Error(SystemError("stat", filePath));
    if (!S_ISREG(st.st_mode)) throw Error("stat " + filePath + ": not a regular file");
    const auto size = static_cast<uint64_t>(st.st_size);

    ClientOptions options;
    options.baseURL = base;
    options.timeout = UploadTimeout(transport.timeout, size);
    options.caCertFile = transport.caCertFile;
    options.credentials = [] { return Credentials{}; };
    Client client(std::move(options));
    if (!client.SecureOrLoopback()) throw Error(kInsecureUploadURL);

    Client::StreamBody body;
    body.size = size;
    // The callback copies just the number; `file` owns the descriptor and keeps it open until this
    // function returns.
    const int fd = file.fd;
    body.read = [fd](uint64_t offset, char* buffer, size_t max) -> size_t {
        for (;;) {
            // pread takes its own offset and leaves the file position alone, so each read depends
            // only on the offset asked for.
            ssize_t n = ::pread(fd, buffer, max, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? 0 : static_cast<size_t>(n);
        }
    };
    Headers headers{{"Content-Length", std::to_string(size)}};
    // The target may carry a signed query: only the path goes into the log line.
    const std::string line = "backup upload PUT " + target.substr(0, target.find('?'));
    try {
        Client::RawReply reply = client.SendStream(ctx, "PUT", target, body, headers);
        log::Line(line + " -> " + std::to_string(reply.status));
        return reply;
    } catch (const std::exception&) {
        log::Line(line + " -> no reply");
        throw;
    }
}

}  // namespace kelvora::server::cloud
