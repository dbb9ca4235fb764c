#pragma once
// The body of a streamed reply, gathered into chunks of some tens of kilobytes before they go to
// the client, and deflated in gzip form when the reply is sent with "Content-Encoding: gzip".
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "api/router.h"
#include "util/error.h"
#include "util/freed_memory.h"

namespace kelvora::server::api {

// Whether an Accept-Encoding value lists gzip (or x-gzip) without "q=0".
bool AcceptsGzip(std::string_view acceptEncoding);

class ReplyStream {
  public:
    ReplyStream(StreamWriter& writer, bool gzip);
    ~ReplyStream();
    ReplyStream(const ReplyStream&) = delete;
    ReplyStream& operator=(const ReplyStream&) = delete;

    // False once the client is gone.
    bool Write(std::string_view bytes);
    // Sends what is still buffered (and the gzip trailer); false when the client is gone.
    bool Finish();

  private:
    bool Deflate(std::string_view bytes, int flush);
    bool Flush();

    StreamWriter& writer_;
    bool gzip_;
    z_stream zs_{};
    std::string pending_;
    bool ok_ = true;
};

// A reply body held back until it is whole: the first part in memory, the rest in an unnamed
// temporary file, at most `limit` bytes in all. A list is spooled while its read holds a database
// connection and snapshot, and only sent once they are let go, so that a slow client never holds
// them. Its Write fails once the limit is passed.
class ReplySpool final : public StreamWriter {
  public:
    static constexpr size_t kInMemory = 256 * 1024;
    static constexpr size_t kDefaultLimit = 512ull * 1024 * 1024;
    explicit ReplySpool(size_t limit = kDefaultLimit) : limit_(limit) {}
    ~ReplySpool() override;
    ReplySpool(const ReplySpool&) = delete;
    ReplySpool& operator=(const ReplySpool&) = delete;

    bool Write(std::string_view chunk) override;
    bool Writable() override { return ok_; }
    size_t size() const { return size_; }
    // Sends everything spooled to `out` in chunks; false when the client is gone (or the
    // temporary file cannot be read back).
    bool SendTo(StreamWriter& out);

  private:
    size_t limit_;
    size_t size_ = 0;
    bool ok_ = true;
    std::string memory_;
    std::FILE* file_ = nullptr;
};

struct ClientGone : std::runtime_error {
    ClientGone() : std::runtime_error("the client left during a streamed list") {}
};

// Answers with the success envelope of a list whose items are written as JSON text a piece at a
// time: `writeItems(emit)` hands `emit` each piece (whole items joined by commas). Each piece is
// encoded (gzipped when the client accepts it) into a spool before the next is written, so the
// list never sits in memory whole; the spool goes to the client once the read has ended and let
// its connection go. A read that fails answers with the error envelope instead, since nothing has
// been sent by then.
template <class WriteItems>
void StreamJsonListText(Context& ctx, WriteItems writeItems) {
    const bool gzip = AcceptsGzip(ctx.Header("Accept-Encoding"));
    ctx.SetHeader("Vary", "Accept-Encoding");
    if (gzip) ctx.SetHeader("Content-Encoding", "gzip");
    ctx.Stream(200, kJsonType, [writeItems = std::move(writeItems), gzip](StreamWriter& writer) mutable {
        ReplySpool spool;
        {
            ReplyStream out(spool, gzip);
            if (!out.Write("{\"data\":[")) throw Error("the list is too large to send");
            bool first = true;
            writeItems([&](std::string_view piece) {
                if (piece.empty()) return;
                if ((!first && !out.Write(",")) || !out.Write(piece)) throw Error("the list is too large to send");
                first = false;
            });
            if (!out.Write("],\"success\":true}") || !out.Finish()) throw Error("the list is too large to send");
        }
        // The list's buffers were many and short-lived: their pages go back to the system.
        util::HandFreedMemoryBack();
        if (!spool.SendTo(writer)) throw ClientGone();
    });
}

// The same for a list that is read a batch at a time: `forEach(onBatch)` hands each batch to
// `onBatch`, and `append(text, item)` writes one item as JSON text.
template <class ForEach, class Append>
void StreamJsonList(Context& ctx, ForEach forEach, Append append) {
    StreamJsonListText(ctx, [forEach = std::move(forEach), append = std::move(append)](auto&& emit) mutable {
        std::string buffer;
        forEach([&](auto& batch) {
            buffer.clear();
            bool first = true;
            for (const auto& item : batch) {
                if (!first) buffer += ',';
                first = false;
                append(buffer, item);
            }
            emit(std::string_view(buffer));
        });
    });
}

}  // namespace kelvora::server::api
