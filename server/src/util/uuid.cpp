#include "util/uuid.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <mutex>

#include "util/error.h"

namespace kelvora::server::util {
namespace {

// Random bytes are drawn from the system's source a block at a time, so that a burst of new
// records (an import makes four ids a row) does not pay a draw per id. Each thread keeps its own
// block; a forked child starts with none, so that it never hands out ids its parent also holds.
constexpr size_t kIdsPerBlock = 64;

struct RandomBlock {
    std::array<unsigned char, 16 * kIdsPerBlock> bytes{};
    size_t used = sizeof(bytes);
};

thread_local RandomBlock block;

void DropBlockInChild() { block.used = block.bytes.size(); }

const unsigned char* NextSixteenBytes() {
    static std::once_flag atFork;
    std::call_once(atFork, [] { pthread_atfork(nullptr, nullptr, &DropBlockInChild); });
    if (block.used == block.bytes.size()) {
        if (RAND_bytes(block.bytes.data(), static_cast<int>(block.bytes.size())) != 1) {
            throw Error("random source failed");
        }
        block.used = 0;
    }
    const unsigned char* b = block.bytes.data() + block.used;
    block.used += 16;
    return b;
}

}  // namespace

std::string NewUUIDv4() {
    std::array<unsigned char, 16> b{};
    const unsigned char* random = NextSixteenBytes();
    for (size_t i = 0; i < b.size(); ++i) b[i] = random[i];
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0f];
    }
    return out;
}

std::optional<std::string> CanonicalUuid(std::string_view text) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (text.size() == 45) {
        std::string prefix;
        for (char c : text.substr(0, 9)) prefix += lower(c);
        if (prefix == "urn:uuid:") text.remove_prefix(9);
    }
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    const bool dashed = text.size() == 36;
    if (!dashed && text.size() != 32) return std::nullopt;
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = lower(text[i]);
        if (dashed && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (c != '-') return std::nullopt;
            continue;
        }
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        digits += c;
    }
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
           "-" + digits.substr(20);
}

}  // namespace kelvora::server::util
