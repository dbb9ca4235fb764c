#pragma once
// JSON that keeps its numbers as written, and the canonical writing that financial commits are
// hashed over. A general JSON library turns numbers into machine numbers (1.50 would come back as
// 1.5), so this reader has its own tokenizer and keeps every number as its lexeme.
//
// Reading (ParseLexemeJson) follows the JSON grammar strictly: one value, nothing after it but white
// space, no raw control characters inside strings, numbers as -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
// at most kMaxDepth nested arrays and objects. Inside strings, escapes are resolved (a \u escape
// that is half of a surrogate pair without its other half reads as U+FFFD) and all other bytes are
// kept as they are, invalid UTF-8 included. Object members keep their order and repeated keys.
//
// Canonical writing (WriteCanonical): no white space; members of every object in ascending byte
// order of their UTF-8 keys, a repeated key taking its last value; arrays in order; numbers exactly
// as read; strings with `"` and `\` escaped by a backslash, \n \r \t \b \f, other characters below
// U+0020 as \u00xx (lower-case hex), `<` `>` `&` U+2028 U+2029 as \u003c \u003e \u0026 \u2028
// \u2029, everything else (`/` and all other non-ASCII) as raw UTF-8. Invalid UTF-8 is written as
// \ufffd, one for every byte that does not start a valid UTF-8 sequence (overlong forms, encoded
// surrogates and values above U+10FFFF are invalid).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::server::canonjson {

inline constexpr int kMaxDepth = 512;

struct Member;

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;             // a number's lexeme or a string's decoded UTF-8
    std::vector<Value> items;     // array elements
    std::vector<Member> members;  // object members in input order, repeats kept
    size_t begin = 0;             // the value's bytes in the parsed text: [begin, end)
    size_t end = 0;

    bool isNull() const { return kind == Kind::Null; }
    bool isObject() const { return kind == Kind::Object; }

    static Value Number(std::string lexeme);
    static Value String(std::string text);
    static Value Object();
};

struct Member {
    std::string key;  // decoded UTF-8
    Value value;
};

// Parses one JSON text; throws InvalidError ("invalid JSON: ... at offset N") when it is not one.
Value ParseLexemeJson(std::string_view text);

// The canonical writing described above.
std::string WriteCanonical(const Value& value);

// A JSON string literal as the canonical writing writes it (with its quotes).
std::string QuoteCanonical(std::string_view text);

// The JSON text without insignificant white space and with `<`, `>`, `&`, U+2028 and U+2029 inside
// strings escaped (invalid UTF-8 there as \ufffd); members, repeats, number spellings and the
// escapes already present stay as they are. Throws InvalidError when the text is not JSON.
std::string CompactPreservingJson(std::string_view text);

// SHA-256 of the canonical writing, as 64 lower-case hexadecimal digits.
std::string CanonicalSha256(const Value& value);

}  // namespace kelvora::server::canonjson
