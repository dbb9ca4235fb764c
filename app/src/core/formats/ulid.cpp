/*
 * Makes, checks and reads ULIDs, packing bits into base-32 characters of five bits each. newUlid
 * without arguments supplies the clock and the system's random source to the other overload;
 * ulidTimestampMillis reverses the time part after isUlid has accepted the text.
 */
#include "core/formats/ulid.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <algorithm>
#include <array>

namespace kelvora::app {
namespace {

// The characters stand in ascending code order, so comparing two texts compares their values;
// reordering them would break the sorting by time.
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::int64_t kMaxTime = (std::int64_t{1} << 48) - 1;

int digitValue(QChar c) {
    const char16_t u = c.unicode();
    for (int i = 0; i < 32; ++i) {
        if (kAlphabet[i] == u) return i;
    }
    return -1;
}

}  // namespace

QString newUlid() { return newUlid(QDateTime::currentMSecsSinceEpoch(), *QRandomGenerator::system()); }

QString newUlid(std::int64_t unixMillis, QRandomGenerator& random) {
    const auto time = static_cast<std::uint64_t>(std::clamp<std::int64_t>(unixMillis, 0, kMaxTime));

    QString out(26, QChar(u'0'));
    // Ten characters of time: 50 bits, the top two always zero.
    for (int i = 0; i < 10; ++i) {
        // The shifts run 45, 40, down to 0. The first character gets only bits 45 to 47, so it is
        // at most '7', as isUlid demands.
        out[i] = QChar(kAlphabet[(time >> (45 - 5 * i)) & 31]);
    }
    // Sixteen characters of randomness: 80 bits taken 5 at a time.
    std::array<std::uint8_t, 10> bytes{};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random.bounded(256));
    int bit = 0;
    for (int i = 0; i < 16; ++i) {
        int value = 0;
        for (int k = 0; k < 5; ++k, ++bit) {
            // Bits are taken from the high end of each byte. The second character, bits 5 to 9,
            // joins the last three bits of byte 0 to the first two of byte 1.
            value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
        }
        out[10 + i] = QChar(kAlphabet[value]);
    }
    return out;
}

bool isUlid(const QString& text) {
    if (text.size() != 26) return false;
    for (QChar c : text) {
        if (digitValue(c) < 0) return false;
    }
    return text[0].unicode() <= u'7';
}

std::int64_t ulidTimestampMillis(const QString& text) {
    if (!isUlid(text)) return -1;
    std::int64_t time = 0;
    // Each character shifts the earlier ones up by five bits; with the first at most '7', the
    // total stays within 48 bits.
    for (int i = 0; i < 10; ++i) time = (time << 5) | digitValue(text[i]);
    return time;
}

}  // namespace kelvora::app
