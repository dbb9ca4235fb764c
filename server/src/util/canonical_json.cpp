/*
 * Turns JSON text into a tree of values and writes such a tree back in one fixed byte form, so
 * that equal content gives equal bytes to hash. Text goes through the parser, which decodes
 * strings but keeps numbers as spelled; the writer then sorts members, drops whitespace and
 * escapes strings in one way only. Compaction is a second path: it parses just to validate, then
 * rewrites the original text itself, keeping member order, repeats and escapes. Both paths share
 * the UTF-8 check, and malformed JSON ends in InvalidError.
 */
#include "util/canonical_json.h"

#include <cstdint>
#include <map>

#include "security/security.h"
#include "util/error.h"

namespace kelvora::server::canonjson {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD as UTF-8

// The length of the valid UTF-8 sequence that starts at s[i] (its code point in cp), or 0 when the
// byte there does not start one.
size_t Utf8SequenceAt(std::string_view s, size_t i, uint32_t& cp) {
    // Past the end this yields 0x100, which no byte can equal, so a sequence cut off by the end of
    // the text fails the range checks below without separate length tests.
    auto at = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u; };
    auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        unsigned b = at(k);
        return b >= lo && b <= hi;
    };
    unsigned b0 = at(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // C0 and C1 are left out because they could only start overlong forms of ASCII. Example: C3 A9
    // gives (0x03 << 6) | 0x29 = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!cont(i + 1)) return 0;
        cp = ((b0 & 0x1Fu) << 6) | (at(i + 1) & 0x3Fu);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
        // would encode a surrogate (D800 to DFFF); both are refused. Example: E2 82 AC gives
        // 0x2000 | 0x80 | 0x2C = 0x20AC.
        unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
        if (!cont(i + 1, lo, hi) || !cont(i + 2)) return 0;
        cp = ((b0 & 0x0Fu) << 12) | ((at(i + 1) & 0x3Fu) << 6) | (at(i + 2) & 0x3Fu);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        // The same narrowing for four bytes: F0 needs at least 90 to rule out overlong forms, and
        // F4 at most 8F to stay within U+10FFFF.
        unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
        unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (!cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3)) return 0;
        cp = ((b0 & 0x07u) << 18) | ((at(i + 1) & 0x3Fu) << 12) | ((at(i + 2) & 0x3Fu) << 6) | (at(i + 3) & 0x3Fu);
        return 4;
    }
    return 0;
}

// Expects a code point that is no surrogate and at most 0x10FFFF, as there is no check here;
// ParseEscape sorts surrogates out first. Example: 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Exactly the four whitespace characters of JSON. The compactor drops the same set outside
// strings, so widening it would change both what is accepted and what is removed.
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Recursive descent over borrowed text, which must outlive the parser. Each parse method starts
// with pos_ on the first character of its construct and leaves it just behind the last one;
// callers rely on that to look for the separator.
class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    Value Document() {
        SkipSpace();
        Value v = ParseValue(0);
        SkipSpace();
        // Without this check input such as "1 2" or "truex" would pass, since the value parsers
        // stop at the first character that isn't theirs.
        if (pos_ != s_.size()) Fail("unexpected data after the top-level value");
        return v;
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw InvalidError("invalid JSON: " + what + " at offset " + std::to_string(pos_));
    }
    [[noreturn]] void FailEnd() const { throw InvalidError("invalid JSON: unexpected end of input"); }

    void SkipSpace() {
        while (pos_ < s_.size() && IsJsonSpace(s_[pos_])) ++pos_;
    }

    Value ParseValue(int depth) {
        if (pos_ >= s_.size()) FailEnd();
        // begin and end are byte offsets into the source, end being exclusive: for " 12 " they are
        // 1 and 3. They are set at the bottom because the object and array branches replace v as a
        // whole.
        const size_t begin = pos_;
        Value v;
        char c = s_[pos_];
        if (c == '{' || c == '[') {
            // Bounds the recursion. Only containers count, the outermost being at depth 0, so
            // kMaxDepth nested ones are accepted and one more is refused; a scalar inside the
            // deepest is still fine.
            if (depth >= kMaxDepth) Fail("nesting too deep");
            v = c == '{' ? ParseObject(depth + 1) : ParseArray(depth + 1);
        } else if (c == '"') {
            v.kind = Value::Kind::String;
            v.text = ParseString();
        } else if (c == '-' || IsDigit(c)) {
            v.kind = Value::Kind::Number;
            v.text = ParseNumber();
        } else if (Literal("true")) {
            v.kind = Value::Kind::Bool;
            v.boolean = true;
        } else if (Literal("false")) {
            // Only the kind is set, so this depends on boolean being false in a fresh Value.
            v.kind = Value::Kind::Bool;
        } else if (Literal("null")) {
            v.kind = Value::Kind::Null;
        } else {
            Fail("unexpected character");
        }
        v.begin = begin;
        v.end = pos_;
        return v;
    }

    // Moves pos_ only on a match, which lets the caller try the words one after another from the
    // same place.
    bool Literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    Value ParseObject(int depth) {
        Value v;
        v.kind = Value::Kind::Object;
        ++pos_;  // {
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return v;
        }
        // An empty object has already returned, so each round needs a member. That is also what
        // refuses a trailing comma: after "," a "}" is not a member name.
        while (true) {
            SkipSpace();
            if (pos_ >= s_.size()) FailEnd();
            if (s_[pos_] != '"') Fail("expected a member name");
            std::string key = ParseString();
            SkipSpace();
            if (pos_ >= s_.size()) FailEnd();
            if (s_[pos_] != ':') Fail("expected ':' after a member name");
            ++pos_;
            SkipSpace();
            Value member = ParseValue(depth);
            v.members.push_back(Member{std::move(key), std::move(member)});
            SkipSpace();
            if (pos_ >= s_.size()) FailEnd();
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                return v;
            }
            Fail("expected ',' or '}' in an object");
        }
    }

    Value ParseArray(int depth) {
        Value v;
        v.kind = Value::Kind::Array;
        ++pos_;  // [
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return v;
        }
        while (true) {
            SkipSpace();
            // A trailing comma as in "[1,]" fails here, because "]" starts no value.
            v.items.push_back(ParseValue(depth));
            SkipSpace();
            if (pos_ >= s_.size()) FailEnd();
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return v;
            }
            Fail("expected ',' or ']' in an array");
        }
    }

    // Checks the JSON number grammar and returns the spelling untouched, so no precision is lost
    // and nothing can overflow. As a result 1, 1.0 and 1e0 remain different values for the
    // canonical form and its hash.
    std::string ParseNumber() {
        const size_t begin = pos_;
        if (s_[pos_] == '-') ++pos_;
        if (pos_ >= s_.size()) FailEnd();
        // A leading zero stands alone: for "01" the number ends after the 0, and the caller then
        // refuses the 1 as unexpected.
        if (s_[pos_] == '0') {
            ++pos_;
        } else if (IsDigit(s_[pos_])) {
            while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
        } else {
            Fail("invalid number");
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (pos_ >= s_.size() || !IsDigit(s_[pos_])) Fail("invalid number");
            while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (pos_ >= s_.size() || !IsDigit(s_[pos_])) Fail("invalid number");
            while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
        }
        return std::string(s_.substr(begin, pos_ - begin));
    }

    // Four hex digits at pos_ (after "\u"); -1 when they are not.
    int Hex4(size_t at) const {
        if (at + 4 > s_.size()) return -1;
        int v = 0;
        for (size_t k = 0; k < 4; ++k) {
            int h = HexValue(s_[at + k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    std::string ParseString() {
        ++pos_;  // opening quote
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) FailEnd();
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\') {
                ParseEscape(out);
                continue;
            }
            // Raw control characters, line breaks among them, are refused; they are accepted only
            // as escapes.
            if (c < 0x20) Fail("control character in a string");
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            // Bytes of non-ASCII characters are kept as they are, invalid ones too: the writers
            // replace those.
            out += static_cast<char>(c);
            ++pos_;
        }
    }

    void ParseEscape(std::string& out) {
        ++pos_;  // backslash
        if (pos_ >= s_.size()) FailEnd();
        char e = s_[pos_];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                int unit = Hex4(pos_ + 1);
                if (unit < 0) Fail("invalid \\u escape");
                // Skips the "u" and its four digits, so this case must return rather than reach
                // the single step after the switch.
                pos_ += 5;
                uint32_t cp = static_cast<uint32_t>(unit);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate pairs only with a directly following low one.
                    int low = (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') ? Hex4(pos_ + 2) : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                        // 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                        pos_ += 6;
                        AppendUtf8(out, cp);
                    } else {
                        out += kReplacement;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    out += kReplacement;
                } else {
                    AppendUtf8(out, cp);
                }
                return;
            }
            default:
                Fail("invalid escape");
        }
        // Steps over the letter of a one-character escape.
        ++pos_;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// Appends the string's characters with the canonical escapes (no quotes).
void AppendEscaped(std::string& out, std::string_view s) {
    static const char* kHex = "0123456789abcdef";
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '<': out += "\\u003c"; break;
                case '>': out += "\\u003e"; break;
                case '&': out += "\\u0026"; break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t n = Utf8SequenceAt(s, i, cp);
        if (n == 0) {
            // Stands for one bad byte, and the scan resumes at the very next one, so a broken
            // sequence can yield several. A U+FFFD validly encoded in the text is copied as its
            // three bytes instead.
            out += "\\ufffd";
            ++i;
        } else if (cp == 0x2028) {
            out += "\\u2028";
            i += n;
        } else if (cp == 0x2029) {
            out += "\\u2029";
            i += n;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
}

// Writes without any whitespace and appends to out, so nested values share one buffer.
void WriteValue(std::string& out, const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: out += "null"; return;
        case Value::Kind::Bool: out += v.boolean ? "true" : "false"; return;
        case Value::Kind::Number: out += v.text; return;
        case Value::Kind::String:
            out += '"';
            AppendEscaped(out, v.text);
            out += '"';
            return;
        case Value::Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& item : v.items) {
                if (!first) out += ',';
                first = false;
                WriteValue(out, item);
            }
            out += ']';
            return;
        }
        case Value::Kind::Object: {
            // std::string orders by bytes (char_traits<char> compares as unsigned char); a later
            // repeat of a key replaces the earlier value.
            std::map<std::string_view, const Value*> sorted;
            // The map borrows keys and values from v, which must stay unchanged while it is
            // written. Example: {"b":1,"a":2,"b":3} comes out as {"a":2,"b":3}.
            for (const auto& m : v.members) sorted[m.key] = &m.value;
            out += '{';
            bool first = true;
            for (const auto& [key, value] : sorted) {
                if (!first) out += ',';
                first = false;
                out += '"';
                AppendEscaped(out, key);
                out += "\":";
                WriteValue(out, *value);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

// The lexeme is not checked and is later written as it stands, so the caller must pass a valid
// JSON number.
Value Value::Number(std::string lexeme) {
    Value v;
    v.kind = Kind::Number;
    v.text = std::move(lexeme);
    return v;
}

// Takes the plain, decoded text; quotes and escapes are added on writing.
Value Value::String(std::string text) {
    Value v;
    v.kind = Kind::String;
    v.text = std::move(text);
    return v;
}

Value Value::Object() {
    Value v;
    v.kind = Kind::Object;
    return v;
}

Value ParseLexemeJson(std::string_view text) { return Parser(text).Document(); }

std::string WriteCanonical(const Value& value) {
    std::string out;
    WriteValue(out, value);
    return out;
}

std::string QuoteCanonical(std::string_view text) {
    std::string out = "\"";
    AppendEscaped(out, text);
    out += '"';
    return out;
}

// Differs from parsing and writing canonically in that member order, repeated members, numbers and
// existing escapes keep their spelling. Only whitespace outside strings goes, and inside strings a
// few raw characters become escapes.
std::string CompactPreservingJson(std::string_view text) {
    // Throws on malformed input, which is why the loop below can track strings with a single flag
    // and needs no error handling.
    ParseLexemeJson(text);  // only valid JSON is compacted
    std::string out;
    // A first guess only: the output can outgrow the input, as "<" turns into six characters.
    out.reserve(text.size());
    bool inString = false;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!inString) {
            if (!IsJsonSpace(static_cast<char>(c))) out += static_cast<char>(c);
            if (c == '"') inString = true;
            ++i;
            continue;
        }
        if (c == '\\') {  // an escape is copied whole; its remaining characters are plain ASCII
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (c == '"') {
            out += '"';
            inString = false;
            ++i;
            continue;
        }
        if (c == '<' || c == '>' || c == '&') {
            out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t n = Utf8SequenceAt(text, i, cp);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else {
            if (cp == 0x2028 || cp == 0x2029) {
                out += cp == 0x2028 ? "\\u2028" : "\\u2029";
            } else {
                out.append(text.substr(i, n));
            }
            i += n;
        }
    }
    return out;
}

// Texts that differ only in whitespace, member order or the escaping of the same characters hash
// alike; a different number spelling gives a different hash.
std::string CanonicalSha256(const Value& value) { return security::Sha256Hex(WriteCanonical(value)); }

}  // namespace kelvora::server::canonjson
