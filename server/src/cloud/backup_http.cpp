/*
 * Sends signed requests to the backup server and provides text helpers for masking and shortening.
 * SendBackupRequest sets up a client for one call, refuses an insecure address, then adds the
 * bearer and signature headers before sending. The signature is an HMAC over the joined request
 * parts, with the body represented by its hash.
 */
#include "cloud/backup_http.h"

#include "security/security.h"
#include "util/log.h"

namespace kelvora::server::cloud {

std::string RedactSecrets(std::string text, std::initializer_list<std::string_view> secrets) {
    for (std::string_view secret : secrets) {
        // An empty secret matches at every position, so the loop below would insert markers
        // without end.
        if (secret.empty()) continue;
        size_t pos = 0;
        while ((pos = text.find(secret, pos)) != std::string::npos) {
            text.replace(pos, secret.size(), kOmitted);
            // Resumes after the marker, because a secret may occur inside it: with "omit", "xomit"
            // becomes "x[omitted]" and the search goes on at 1 + 9 = 10 instead of finding "omit"
            // again.
            pos += std::string_view(kOmitted).size();
        }
    }
    return text;
}

std::string CutText(std::string_view text, size_t max) {
    if (text.size() <= max) return std::string(text);
    // The mark comes on top of the limit: "abcdef" with max 4 gives "abcd…".
    return std::string(text.substr(0, max)) + "…";
}

std::string BackupStringToSign(std::string_view method, std::string_view path, std::string_view timestamp,
                               std::string_view nonce, std::string_view bodyHash) {
    std::string out;
    for (std::string_view part : {method, path, timestamp, nonce, bodyHash}) {
        // Empty parts after the first still get their line feed, so an empty last part leaves a
        // trailing one: "GET", "/a", "1", "n", "" gives "GET\n/a\n1\nn\n".
        if (!out.empty()) out += '\n';
        out += part;
    }
    return out;
}

BackupSignature SignBackupRequest(std::string_view method, std::string_view path, std::string_view secret,
                                  std::string_view body, const WallClock& now) {
    using namespace std::chrono;
    auto clock = now ? now : WallClock([] { return system_clock::now(); });
    BackupSignature s;
    s.bodyHash = security::Sha256Hex(body);
    s.timestamp = std::to_string(duration_cast<seconds>(clock().time_since_epoch()).count());
    // A clock fixed at 1.5 s after the epoch gives timestamp "1" and nonce "pos-1500000000".
    s.nonce = "pos-" + std::to_string(duration_cast<nanoseconds>(clock().time_since_epoch()).count());
    s.signature = security::HmacSha256Hex(secret, BackupStringToSign(method, path, s.timestamp, s.nonce, s.bodyHash));
    return s;
}

void ApplySignature(Headers& headers, const BackupSignature& s) {
    // All four values must come from the same BackupSignature, since the signature covers the
    // other three.
    headers["X-Timestamp"] = s.timestamp;
    headers["X-Nonce"] = s.nonce;
    headers["X-Body-SHA256"] = s.bodyHash;
    headers["X-Signature"] = s.signature;
}

Client::RawReply SendBackupRequest(const CallContext& ctx, const std::string& baseURL, const BackupRequest& request,
                                   const BackupTransport& transport) {
    ClientOptions options;
    options.baseURL = baseURL;
    options.timeout = transport.timeout;
    options.caCertFile = transport.caCertFile;
    // The backup server gets neither the cloud API key nor the cloud device token.
    options.credentials = [] { return Credentials{}; };
    Client client(std::move(options));
    // Checked before any header is built, so neither token nor signature is produced for a refused
    // address.
    if (!client.SecureOrLoopback()) throw Error(kInsecureBackupURL);

    Headers headers;
    if (!request.bearer.empty()) headers["Authorization"] = "Bearer " + request.bearer;
    if (!request.signingSecret.empty()) {
        ApplySignature(headers, SignBackupRequest(request.method, client.RequestPath(request.path),
                                                  request.signingSecret, request.body, transport.now));
    }
    const std::string line = "backup server " + request.method + " " + client.RequestPath(request.path);
    try {
        Client::RawReply reply = client.Send(ctx, request.method, request.path, request.body, headers);
        log::Line(line + " -> " + std::to_string(reply.status));
        return reply;
    } catch (const std::exception& e) {
        log::Line(line + " -> no reply");
        // Rethrows the original exception, so the caller still sees its type and message; the log
        // line only notes that no reply came.
        throw;
    }
}

}  // namespace kelvora::server::cloud
