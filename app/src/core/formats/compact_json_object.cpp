/*
 * Packs a QJsonObject into one flat byte block and answers lookups straight from the bytes. The
 * constructor writes the members through compactPutMembers and compactPutValue, which call each
 * other for nested objects and lists. Reading goes through CompactBlockReader, a cursor that moves
 * over key and value in turn; a lookup skips the values before the wanted one without decoding
 * them. The writer and the reader must agree on the tags, the lengths and the positions in the key
 * table, so a change to one side needs the same change on the other. Changes to an object go
 * through a full decode and a new block.
 */
#include "core/formats/compact_json_object.h"

#include <QJsonArray>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace kelvora::app {
namespace {

// The block: members in the object's key order, each a key and a value.
//   key    one byte: 1.. a key of the table below, 0 a key of its own (a length, then UTF-8)
//   value  one byte of type, then: a whole number (4 or 8 bytes), a double (8 bytes), a text
//          (a length, then UTF-8), an object (a length, then its members) or a list (a length,
//          then its values)
// Lengths are written seven bits to a byte, low bits first.
enum CompactTag : unsigned char { kCompactNull, kCompactFalse, kCompactTrue, kCompactInt32, kCompactInt64, kCompactDouble, kCompactText, kCompactObject, kCompactList };

// The keys the server writes into the maps the app keeps: each is one byte in a block.
constexpr std::array<QLatin1StringView, 22> kCompactKnownKeys{
    QLatin1StringView(""),  // 0 stands for a key written out
    QLatin1StringView("barcode"),   QLatin1StringView("stock"),         QLatin1StringView("minStockAlert"),
    QLatin1StringView("image_url"), QLatin1StringView("imageUrl"),      QLatin1StringView("createdAt"),
    QLatin1StringView("updatedAt"), QLatin1StringView("id"),            QLatin1StringView("licenseId"),
    QLatin1StringView("locationId"), QLatin1StringView("reservedStock"), QLatin1StringView("trackInventory"),
    QLatin1StringView("variantId"), QLatin1StringView("name"),          QLatin1StringView("price"),
    QLatin1StringView("description"), QLatin1StringView("productId"),   QLatin1StringView("isActive"),
    QLatin1StringView("displayOrder"), QLatin1StringView("sku"),        QLatin1StringView("unit"),
};

// The position in the table is the byte stored, so an entry's index must fit one byte and must
// mean the same to the writer and the reader. The search starts at 1 because 0 is the mark for a
// key written out.
unsigned char compactKnownKeyOf(QStringView key) {
    for (unsigned char i = 1; i < kCompactKnownKeys.size(); ++i) {
        if (key == kCompactKnownKeys[i]) return i;
    }
    return 0;
}

// The high bit of a byte says that another follows. For 300 the low seven bits are 44, written as
// 0xAC with the high bit set, then the remaining 2 is written as 0x02. The loop runs at least
// once, so a length of 0 still takes one byte.
void compactPutLength(std::string& out, std::size_t n) {
    do {
        unsigned char b = n & 0x7f;
        n >>= 7;
        if (n) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (n);
}

// The length counts UTF-8 bytes, not characters, because the reader moves its cursor by it.
void compactPutText(std::string& out, QStringView text) {
    const QByteArray utf8 = text.toUtf8();
    compactPutLength(out, static_cast<std::size_t>(utf8.size()));
    out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Copies the value in the machine's own byte order; raw() reads it back the same way. T must be a
// plain number type of the same size on both sides.
template <typename T>
void compactPutRaw(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

void compactPutMembers(std::string& out, const QJsonObject& object);

void compactPutValue(std::string& out, const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Bool:
            out.push_back(static_cast<char>(v.toBool() ? kCompactTrue : kCompactFalse));
            return;
        case QJsonValue::Double: {
            const double d = v.toDouble();
            // Below 9.0e15 a double holds whole numbers exactly (the limit is 2^53, about
            // 9.007e15), so the cast to an integer and back loses nothing. With the type byte, 12
            // takes 5 bytes, while 3000000000 and 2.5 take 9 each.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) {
                const qint64 n = static_cast<qint64>(d);
                if (n >= INT32_MIN && n <= INT32_MAX) {
                    out.push_back(static_cast<char>(kCompactInt32));
                    compactPutRaw(out, static_cast<qint32>(n));
                } else {
                    out.push_back(static_cast<char>(kCompactInt64));
                    compactPutRaw(out, n);
                }
            } else {
                out.push_back(static_cast<char>(kCompactDouble));
                compactPutRaw(out, d);
            }
            return;
        }
        case QJsonValue::String:
            out.push_back(static_cast<char>(kCompactText));
            compactPutText(out, v.toString());
            return;
        case QJsonValue::Object: {
            out.push_back(static_cast<char>(kCompactObject));
            // The members are built apart first: their length stands before them and itself varies
            // in size, so it cannot be filled in afterwards.
            std::string inner;
            compactPutMembers(inner, v.toObject());
            compactPutLength(out, inner.size());
            out += inner;
            return;
        }
        case QJsonValue::Array: {
            out.push_back(static_cast<char>(kCompactList));
            std::string inner;
            for (const QJsonValue& e : v.toArray()) compactPutValue(inner, e);
            compactPutLength(out, inner.size());
            out += inner;
            return;
        }
        // An undefined element is stored as null and comes back as null.
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
    }
    out.push_back(static_cast<char>(kCompactNull));
}

// QJsonObject iterates in key order, so equal objects give equal bytes, which the comparison of
// two blocks relies on. A member "stock" with the value 3 becomes the key byte 2, the type byte
// for a 32-bit number and four bytes of value: 6 in all.
void compactPutMembers(std::string& out, const QJsonObject& object) {
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        const unsigned char known = compactKnownKeyOf(key);
        out.push_back(static_cast<char>(known));
        if (!known) compactPutText(out, key);
        compactPutValue(out, it.value());
    }
}

// A reader over a block written above; the block is the object's own, so it is well formed.
struct CompactBlockReader {
    // The next byte to read. It points into a block the reader does not own, so that block must
    // outlive the reader and stay unchanged.
    const unsigned char* at;
    const unsigned char* end;

    bool done() const { return at >= end; }
    // Reverses compactPutLength: each byte adds seven bits above those before it, until one lacks
    // the high bit.
    std::size_t length() {
        std::size_t n = 0;
        for (int shift = 0; at < end; shift += 7) {
            const unsigned char b = *at++;
            n |= std::size_t(b & 0x7f) << shift;
            if (!(b & 0x80)) break;
        }
        return n;
    }
    // Needs sizeof(T) bytes left in the block. The copy by memcpy is required because a value can
    // start at any offset, whatever alignment T has.
    template <typename T>
    T raw() {
        T v;
        std::memcpy(&v, at, sizeof(T));
        at += sizeof(T);
        return v;
    }
    // The key, as a table entry or as the UTF-8 bytes of its own.
    struct Key {
        unsigned char known;
        QByteArrayView own;
    };
    // Leaves the cursor on the type byte of the member's value, so value() or skipValue() must
    // follow before the next key() call. A key of its own is returned as a view into the block,
    // not as a copy.
    Key key() {
        const unsigned char known = *at++;
        if (known) return {known, {}};
        const std::size_t n = length();
        const QByteArrayView own(reinterpret_cast<const char*>(at), static_cast<qsizetype>(n));
        at += n;
        return {0, own};
    }
    // A nested object or list is jumped over in one step thanks to its length. Null, false and
    // true have nothing after the type byte.
    void skipValue() {
        switch (*at++) {
            case kCompactInt32: at += 4; break;
            case kCompactInt64:
            case kCompactDouble: at += 8; break;
            case kCompactText:
            case kCompactObject:
            case kCompactList: {
                const std::size_t n = length();
                at += n;
                break;
            }
            default: break;
        }
    }
    QJsonValue value();
    // Reads up to the reader's end, so the reader must be bounded to the members of one object.
    // The key has to be read before the value, as both move the same cursor.
    QJsonObject members() {
        QJsonObject out;
        while (!done()) {
            const Key k = key();
            const QString name = k.known ? QString(kCompactKnownKeys[k.known]) : QString::fromUtf8(k.own);
            out.insert(name, value());
        }
        return out;
    }
};

// Decodes the value at the cursor and leaves the cursor just after it. For objects and lists a
// second reader is bounded to the contents, so its loop stops there while this one already stands
// at the next member.
QJsonValue CompactBlockReader::value() {
    switch (*at++) {
        case kCompactFalse: return false;
        case kCompactTrue: return true;
        case kCompactInt32: return qint64(raw<qint32>());
        case kCompactInt64: return raw<qint64>();
        case kCompactDouble: return raw<double>();
        case kCompactText: {
            const std::size_t n = length();
            const QString text = QString::fromUtf8(reinterpret_cast<const char*>(at), static_cast<qsizetype>(n));
            at += n;
            return text;
        }
        case kCompactObject: {
            const std::size_t n = length();
            CompactBlockReader inner{at, at + n};
            at += n;
            return inner.members();
        }
        case kCompactList: {
            const std::size_t n = length();
            CompactBlockReader inner{at, at + n};
            at += n;
            QJsonArray out;
            while (!inner.done()) out.append(inner.value());
            return out;
        }
        default: return QJsonValue(QJsonValue::Null);
    }
}

CompactBlockReader compactReaderOf(const QByteArray& bytes) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.constData());
    return {at, at + bytes.size()};
}

// Whether the key read matches `key` (a UTF-16 or Latin-1 view).
template <typename View>
bool compactSameKey(const CompactBlockReader::Key& k, View key) {
    // A table key is compared without building a string; a key of its own is decoded for the
    // comparison.
    if (k.known) return kCompactKnownKeys[k.known] == key;
    return QString::fromUtf8(k.own) == key;
}

// Returns the address of the value's type byte, or null when no member has the key. The cost grows
// with the number of members before it; the pointer is good only as long as the bytes are.
template <typename View>
const unsigned char* compactFindMember(const QByteArray& bytes, View key) {
    CompactBlockReader r = compactReaderOf(bytes);
    while (!r.done()) {
        const CompactBlockReader::Key k = r.key();
        if (compactSameKey(k, key)) return r.at;
        r.skipValue();
    }
    return nullptr;
}

template <typename View>
QJsonValue compactValueAt(const QByteArray& bytes, View key) {
    const unsigned char* at = compactFindMember(bytes, key);
    if (!at) return QJsonValue(QJsonValue::Undefined);
    // The reader's end is the block's, not the value's: the type byte and the length already tell
    // value() where to stop.
    CompactBlockReader r{at, reinterpret_cast<const unsigned char*>(bytes.constData()) + bytes.size()};
    return r.value();
}

}  // namespace

CompactJsonObject::CompactJsonObject(const QJsonObject& object) {
    // An empty object stores no bytes at all, which is what isEmpty() tests.
    if (object.isEmpty()) return;
    // The buffer keeps its capacity between calls on a thread, so growing it is rarely needed; the
    // block itself is then copied at its exact size. Nested values use buffers of their own, so
    // the recursion never touches this one.
    thread_local std::string scratch;
    scratch.clear();
    compactPutMembers(scratch, object);
    bytes_ = QByteArray(scratch.data(), static_cast<qsizetype>(scratch.size()));
}

QJsonObject CompactJsonObject::toObject() const {
    CompactBlockReader r = compactReaderOf(bytes_);
    return r.members();
}

// The undefined result for an absent key differs from the null of a member stored as null; holds()
// tests for both.
QJsonValue CompactJsonObject::value(QStringView key) const { return compactValueAt(bytes_, key); }
QJsonValue CompactJsonObject::value(QLatin1StringView key) const { return compactValueAt(bytes_, key); }
bool CompactJsonObject::contains(QStringView key) const { return compactFindMember(bytes_, key) != nullptr; }
bool CompactJsonObject::contains(QLatin1StringView key) const { return compactFindMember(bytes_, key) != nullptr; }

QStringList CompactJsonObject::keys() const {
    QStringList out;
    CompactBlockReader r = compactReaderOf(bytes_);
    while (!r.done()) {
        const CompactBlockReader::Key k = r.key();
        out << (k.known ? QString(kCompactKnownKeys[k.known]) : QString::fromUtf8(k.own));
        r.skipValue();
    }
    return out;
}

// Walks the whole block, since no count is stored; isEmpty() answers without the walk.
qsizetype CompactJsonObject::size() const {
    qsizetype n = 0;
    CompactBlockReader r = compactReaderOf(bytes_);
    while (!r.done()) {
        r.key();
        r.skipValue();
        ++n;
    }
    return n;
}

// Going through QJsonObject keeps the key order and replaces a member that has the same key. An
// undefined value removes the member, as QJsonObject::insert does.
void CompactJsonObject::insert(const QString& key, const QJsonValue& value) {
    QJsonObject object = toObject();
    object.insert(key, value);
    *this = CompactJsonObject(object);
}

void CompactJsonObject::remove(const QString& key) {
    // An absent key is ruled out by a scan, which spares the decoding and the new block.
    if (!contains(key)) return;
    QJsonObject object = toObject();
    object.remove(key);
    *this = CompactJsonObject(object);
}

bool CompactJsonObject::holds(QStringView key) const {
    const QJsonValue v = value(key);
    return !v.isNull() && !v.isUndefined();
}

}  // namespace kelvora::app
