#pragma once
// Unpacks a gzipped reply body in one go, for tests that compare it with the plain bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace kelvora::test {

// `capacity` is an upper bound of the unpacked size; a body that does not end within it fails.
inline std::string Gunzip(const std::string& bytes, size_t capacity) {
    std::string plain(capacity, '\0');
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(plain.data());
    zs.avail_out = static_cast<uInt>(plain.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    plain.resize(plain.size() - zs.avail_out);
    inflateEnd(&zs);
    return plain;
}

}  // namespace kelvora::test
