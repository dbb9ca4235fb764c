/*
 * Takes in a JSON object chunk by chunk and separates the entries of the list under one member
 * from the text around them, without parsing either. feed is a state machine whose state lives in
 * the members, so a chunk may end anywhere, even inside a string or an escape. Finished entries
 * gather in pending_, where takePending fetches them as a JSON list, also between calls to feed.
 * The surrounding text builds up in envelope_ with the list left empty; a body that does not open
 * with an object goes to raw_.
 */
#include "core/formats/json_list_stream.h"

#include <algorithm>
#include <cstring>

namespace kelvora::app {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

JsonListStream::JsonListStream(QByteArray member) : member_(std::move(member)) {}

// ends_ holds the offset in pending_ where each entry stops. With 1,2,3 pending and ends 1, 3, 5,
// taking two cuts at 3 and returns [1,2]; four bytes go, leaving 3 with its end moved to 1. A
// count above what is waiting takes everything.
QByteArray JsonListStream::takePending(qsizetype count) {
    count = std::clamp<qsizetype>(count, 0, ends_.size());
    if (count == 0) return QByteArrayLiteral("[]");
    const qsizetype cut = ends_.at(count - 1);
    QByteArray out;
    out.reserve(cut + 2);
    out += '[';
    out.append(pending_.constData(), cut);
    out += ']';
    // The comma after the last entry taken goes too.
    const qsizetype drop = std::min(cut + 1, pending_.size());
    pending_.remove(0, drop);
    ends_.remove(0, count);
    for (qsizetype& end : ends_) end -= drop;
    return out;
}

std::optional<QByteArray> JsonListStream::envelope() const {
    // The count is of members with the wanted name, whatever their value, so a repeated name gives
    // none. A body without the name yields all its text so far.
    if (mode_ != Mode::Object || listsSeen_ > 1 || inList_) return std::nullopt;
    return envelope_;
}

void JsonListStream::feed(QByteArrayView bytes) {
    // Bytes are copied a run at a time: each run goes whole to the envelope, to the entry being
    // read, or nowhere (the commas and blanks between entries).
    QByteArray* runTo = to_ == To::Envelope ? &envelope_ : to_ == To::Entry ? &entry_ : nullptr;
    qsizetype runFrom = 0;
    const auto flush = [&](qsizetype to) {
        if (runTo && to > runFrom) runTo->append(bytes.data() + runFrom, to - runFrom);
        runFrom = to;
    };
    // The bytes since runFrom belong to the old target, so they are flushed before runTo changes.
    const auto route = [&](qsizetype at, QByteArray* to) {
        if (to == runTo) return;
        flush(at);
        runTo = to;
    };
    // end is one past the entry's last byte. The comma goes ahead of an entry when others are
    // waiting, so pending_ has no trailing one and the offsets in ends_ leave separators out.
    const auto finishEntry = [&](qsizetype end) {
        flush(end);
        if (!ends_.isEmpty()) pending_ += ',';
        pending_ += entry_;
        ends_ << pending_.size();
        entry_.clear();
        inEntry_ = false;
        runTo = nullptr;
    };

    for (qsizetype i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (mode_ == Mode::Raw) {
            raw_.append(bytes.data() + i, bytes.size() - i);
            return;
        }
        if (mode_ == Mode::Start) {
            route(i, &envelope_);
            if (isSpace(c)) continue;
            if (c != '{') {
                mode_ = Mode::Raw;
                raw_.append(bytes.data() + i, bytes.size() - i);
                return;
            }
            mode_ = Mode::Object;
            depth_ = 1;
            expectKey_ = true;
            continue;
        }

        // Inside the list and outside an entry: separators, the list's end, or an entry's start.
        if (inList_ && depth_ == 2 && !inEntry_ && !inString_) {
            if (isSpace(c) || c == ',') {
                route(i, nullptr);
                continue;
            }
            // The envelope resumes at the bracket itself, so it reads [] where the list stood.
            if (c == ']') {
                inList_ = false;
                depth_ = 1;
                route(i, &envelope_);
                continue;
            }
            route(i, &entry_);
            inEntry_ = true;
            // An object or list entry raises the depth to 3 and ends when it falls back to 2; a
            // text entry ends at its closing quote.
            if (c == '{' || c == '[') {
                ++depth_;
            } else if (c == '"') {
                inString_ = true;
            }
            continue;
        }

        if (inString_) {
            // Names go byte by byte because key_ collects them, and a byte after a backslash has
            // to reach the escape check below.
            if (!escaped_ && !readingKey_ && c != '"' && c != '\\') {
                // Most of a list is text inside strings: skip to the next quote or backslash.
                const char* const end = bytes.data() + bytes.size();
                const char* const from = bytes.data() + i;
                const char* const quote = static_cast<const char*>(std::memchr(from, '"', end - from));
                const char* const limit = quote ? quote : end;
                const char* const slash = static_cast<const char*>(std::memchr(from, '\\', limit - from));
                const char* const next = slash ? slash : limit;
                // Nothing of note in the rest of the chunk: the final flush stores the text, and
                // inString_ carries over to the next call.
                if (next == end) break;
                i = next - bytes.data();
                c = *next;
            }
            // A member name is compared as it is written (escapes included).
            if (readingKey_ && (escaped_ || c != '"')) key_ += c;
            // escaped_ outlives the chunk, so a quote that opens the next chunk after a backslash
            // does not close the string.
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = false;
                if (readingKey_) {
                    readingKey_ = false;
                } else if (inList_ && depth_ == 2) {
                    finishEntry(i + 1);
                    continue;
                }
            }
            continue;
        }

        // A scalar entry (number, true, false, null) ends at the first byte that is not its own.
        if (inList_ && depth_ == 2 && inEntry_) {
            if (isSpace(c) || c == ',' || c == ']') {
                finishEntry(i);
                // When the delimiter is the chunk's first byte, i drops to -1; qsizetype is
                // signed, and the loop's increment brings it back to 0.
                --i;  // the delimiter is read again, outside the entry
                continue;
            }
            continue;
        }

        switch (c) {
            case '"':
                inString_ = true;
                if (depth_ == 1 && expectKey_) {
                    readingKey_ = true;
                    key_.clear();
                }
                break;
            case ':':
                // Names in nested objects are passed over, even when they equal member_.
                if (depth_ == 1) {
                    expectKey_ = false;
                    listMemberNext_ = key_ == member_;
                    if (listMemberNext_) ++listsSeen_;
                }
                break;
            case ',':
                if (depth_ == 1) {
                    expectKey_ = true;
                    listMemberNext_ = false;
                }
                break;
            case '[':
                if (depth_ == 1 && listMemberNext_) {
                    listMemberNext_ = false;
                    inList_ = true;
                    depth_ = 2;
                    continue;  // the bracket stays in the envelope (the run goes on)
                }
                ++depth_;
                break;
            case '{':
                if (depth_ == 1) listMemberNext_ = false;
                ++depth_;
                break;
            case '}':
            case ']':
                --depth_;
                // Back at depth 2, this bracket is the last byte of an entry, hence i + 1.
                if (inList_ && depth_ == 2) {
                    finishEntry(i + 1);
                    continue;
                }
                break;
            default:
                // A number, true, false or null is the member's value here, so a later bracket
                // must not pass for its list.
                if (depth_ == 1 && !isSpace(c)) listMemberNext_ = false;
                break;
        }
    }
    flush(bytes.size());
    // runTo lasts only for this call; to_ remembers the target, so the next chunk goes on with the
    // same entry or envelope.
    to_ = runTo == &envelope_ ? To::Envelope : runTo == &entry_ ? To::Entry : To::Nowhere;
}

}  // namespace kelvora::app
