#pragma once
// The body of a streamed reply, gathered into chunks of some tens of kilobytes before they go to
// the client, and deflated in gzip form when the reply is sent with "Content-Encoding: gzip".
#include <malloc.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "api/router.h"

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

struct ClientGone : std::runtime_error {
    ClientGone() : std::runtime_error("the client left during a streamed list") {}
};

// Answers with the success envelope of a list that is read a batch at a time: `forEach(onBatch)`
// hands each batch to `onBatch`, and `append(text, item)` writes one item as JSON text. Each batch
// goes out before the next is read, gzipped when the client accepts it, so the list never sits in
// memory whole. The status line has gone out by the first batch: a read failing midway cuts the
// reply short, which the client sees as a failed list.
template <class ForEach, class Append>
void StreamJsonList(Context& ctx, ForEach forEach, Append append) {
    const bool gzip = AcceptsGzip(ctx.Header("Accept-Encoding"));
    ctx.SetHeader("Vary", "Accept-Encoding");
    if (gzip) ctx.SetHeader("Content-Encoding", "gzip");
    ctx.Stream(200, kJsonType,
               [forEach = std::move(forEach), append = std::move(append), gzip](StreamWriter& writer) mutable {
                   {
                       ReplyStream out(writer, gzip);
                       std::string buffer("{\"data\":[");
                       bool first = true;
                       forEach([&](auto& batch) {
                           for (const auto& item : batch) {
                               if (!first) buffer += ',';
                               first = false;
                               append(buffer, item);
                           }
                           if (!out.Write(buffer)) throw ClientGone();
                           buffer.clear();
                       });
                       buffer += "],\"success\":true}";
                       out.Write(buffer);
                       out.Finish();
                   }
                   // The list's buffers were many and short-lived: hand the freed pages back.
                   malloc_trim(0);
               });
}

}  // namespace kelvora::server::api
