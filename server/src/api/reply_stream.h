#pragma once
// The body of a streamed reply, gathered into chunks of some tens of kilobytes before they go to
// the client, and deflated in gzip form when the reply is sent with "Content-Encoding: gzip".
#include <zlib.h>

#include <string>
#include <string_view>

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

}  // namespace kelvora::server::api
