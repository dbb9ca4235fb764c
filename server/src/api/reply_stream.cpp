/*
 * Carries a reply body from many small writes to a client in larger chunks. ReplyStream gathers
 * bytes, compressed or plain, in `pending_` and hands them to its writer once a chunk's worth is
 * there; Finish must be called at the end, since the destructor sends nothing. ReplySpool is
 * itself such a writer: it stores what it receives, and SendTo later replays it in the order
 * written. In both classes `ok_` turns false on the first failed write and stays so, and later
 * writes are refused.
 */
#include "api/reply_stream.h"

#include <cctype>

#include "util/error.h"

namespace kelvora::server::api {
namespace {

constexpr size_t kChunk = 64 * 1024;

std::string_view TrimView(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool IEqualsAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for negative values, which a plain char
        // above 127 can have.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Whether a "q=..." weight is zero (0, 0., 0.0, 0.00, 0.000).
bool ZeroWeight(std::string_view params) {
    while (!params.empty()) {
        size_t semi = params.find(';');
        std::string_view p = TrimView(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        // Other parameters are passed over; the first q decides. "q=0.00" is zero, "q=0.5" stops
        // at the 5 and is not, and without a q the answer is false.
        if (p.size() < 2 || std::tolower(static_cast<unsigned char>(p[0])) != 'q' || p[1] != '=') continue;
        std::string_view v = TrimView(p.substr(2));
        if (v.empty() || v[0] != '0') return false;
        for (char c : v.substr(1)) {
            if (c != '.' && c != '0') return false;
        }
        return true;
    }
    return false;
}

}  // namespace

bool AcceptsGzip(std::string_view header) {
    while (!header.empty()) {
        size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        size_t semi = item.find(';');
        std::string_view coding = TrimView(item.substr(0, semi));
        if (IEqualsAscii(coding, "gzip") || IEqualsAscii(coding, "x-gzip")) {
            // The first gzip entry settles it, even if a later one differs: "gzip;q=0, x-gzip" is
            // refused. A bare "*" does not count as gzip.
            return semi == std::string_view::npos || !ZeroWeight(item.substr(semi + 1));
        }
    }
    return false;
}

ReplyStream::ReplyStream(StreamWriter& writer, bool gzip) : writer_(writer), gzip_(gzip) {
    // 80 KiB: in plain mode, a piece of up to 16 KiB added to a nearly full chunk needs no new
    // allocation.
    pending_.reserve(kChunk + kChunk / 4);
    // Level 1: a JSON list still shrinks several times over, at a small cost in time.
    if (gzip_ && deflateInit2(&zs_, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        // A throw here skips the destructor, so deflateEnd runs only on a stream that was set up.
        throw Error("cannot start gzip compression");
    }
}

ReplyStream::~ReplyStream() {
    if (gzip_) deflateEnd(&zs_);
}

bool ReplyStream::Flush() {
    if (pending_.empty()) return ok_;
    ok_ = ok_ && writer_.Write(pending_);
    // Cleared even after a failed write, as those bytes can no longer be delivered.
    pending_.clear();
    return ok_;
}

bool ReplyStream::Deflate(std::string_view bytes, int flush) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs_.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
        const size_t before = pending_.size();
        const size_t room = kChunk;
        pending_.resize(before + room);
        zs_.next_out = reinterpret_cast<Bytef*>(pending_.data() + before);
        zs_.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&zs_, flush);
        // Cuts the buffer back to what was produced: with 1000 bytes before and 65036 of the 65536
        // left unused, 1500 remain.
        pending_.resize(before + room - zs_.avail_out);
        if (rc == Z_STREAM_ERROR) throw Error("gzip compression failed");
        if (pending_.size() >= kChunk && !Flush()) return false;
        // When finishing, only Z_STREAM_END means that the trailer is out. Otherwise the input
        // must be used up and room left over, because a full output buffer may mean that zlib
        // still holds more.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out != 0)) return ok_;
    }
}

bool ReplyStream::Write(std::string_view bytes) {
    if (!ok_) return false;
    if (gzip_) return Deflate(bytes, Z_NO_FLUSH);
    pending_.append(bytes);
    return pending_.size() < kChunk || Flush();
}

bool ReplyStream::Finish() {
    if (!ok_) return false;
    if (gzip_ && !Deflate({}, Z_FINISH)) return false;
    return Flush();
}

ReplySpool::~ReplySpool() {
    if (file_) std::fclose(file_);
}

bool ReplySpool::Write(std::string_view chunk) {
    if (!ok_) return false;
    // Written as a subtraction because size_ never exceeds limit_, whereas size_ plus the chunk
    // size could wrap around.
    if (chunk.size() > limit_ - size_) return ok_ = false;
    // Once the file exists, even a small chunk goes there. With 200 KiB in memory, a 100 KiB chunk
    // opens the file, and a following 10 KiB chunk must land behind it to keep the order.
    if (!file_ && memory_.size() + chunk.size() <= kInMemory) {
        memory_.append(chunk);
    } else {
        // Created unlinked (and private to the server's account): nothing is left behind.
        if (!file_ && !(file_ = std::tmpfile())) return ok_ = false;
        if (std::fwrite(chunk.data(), 1, chunk.size(), file_) != chunk.size()) return ok_ = false;
    }
    size_ += chunk.size();
    return true;
}

bool ReplySpool::SendTo(StreamWriter& out) {
    if (!ok_) return false;
    for (size_t at = 0; at < memory_.size(); at += kChunk) {
        if (!out.Write(std::string_view(memory_).substr(at, kChunk))) return false;
    }
    if (!file_) return true;
    // Switching a stream from writing to reading needs a flush or a seek in between; the seek also
    // goes back to the start.
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
    std::string chunk(kChunk, '\0');
    for (;;) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), file_);
        if (n > 0 && !out.Write(std::string_view(chunk.data(), n))) return false;
        // A short read means the end or an error, and ferror tells which. A file of exactly two
        // chunks ends on a third read of 0 bytes.
        if (n < chunk.size()) return !std::ferror(file_);
    }
}

}  // namespace kelvora::server::api
