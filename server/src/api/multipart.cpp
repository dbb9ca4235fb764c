/*
 * Reads a form upload body in one forward pass and copies each part out. The boundary comes from
 * the content type, through the same parameter reader that later takes the name and filename from
 * each part's headers. The main loop keeps `pos` on the first dash of a delimiter. From there it
 * either meets the closing mark and succeeds, or reads header lines, finds the next delimiter and
 * stores the bytes between. A failure partway leaves the parts read so far in `parts`.
 */
#include "api/multipart.h"

#include <optional>
#include <utility>

#include "util/text.h"

namespace kelvora::server::api {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// "name=value" parameters after the first ';' of a header value, names in lower case. Values may be
// quoted, with backslash escapes; separators inside quotes do not split.
std::vector<std::pair<std::string, std::string>> Parameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;  // past ';'
        size_t eq = value.find_first_of("=;", i);
        // A piece without '=' is dropped: in "form-data; x; name=a" the ';' after x is found
        // first, so i moves there and name is read next.
        if (eq == std::string_view::npos || value[eq] == ';') {
            i = eq;
            continue;
        }
        std::string name = text::Lower(text::Trim(value.substr(i, eq - i)));
        size_t j = eq + 1;
        while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
        std::string v;
        if (j < value.size() && value[j] == '"') {
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                // The character after a backslash is taken as it stands, so an escaped quote does
                // not end the value: "a\"b" gives a"b.
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                v += value[j];
            }
            // j is on the closing quote, or at the end if the quote is never closed. Text between
            // the quote and the next ';' is skipped.
            i = value.find(';', j);
        } else {
            size_t end = value.find(';', j);
            v = text::Trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j));
            i = end;
        }
        out.emplace_back(std::move(name), std::move(v));
    }
    return out;
}

// The first match wins when a parameter is repeated. `name` must be given in lower case, because
// the parsed names are.
std::optional<std::string> Parameter(std::string_view value, std::string_view name) {
    for (auto& [k, v] : Parameters(value)) {
        if (k == name) return v;
    }
    return std::nullopt;
}

std::string HeadWord(std::string_view value) { return text::Lower(text::Trim(value.substr(0, value.find(';')))); }

}  // namespace

bool IsMultipartFormData(std::string_view contentType) { return HeadWord(contentType) == "multipart/form-data"; }

bool ParseMultipartFormData(std::string_view contentType, std::string_view body,
                            std::vector<UploadedFile>& parts, std::string& error) {
    parts.clear();
    std::string boundary = Parameter(contentType, "boundary").value_or("");
    if (boundary.empty() || boundary.size() > 200) {
        error = "multipart body without a boundary";
        return false;
    }
    const std::string delimiter = "--" + boundary;
    // The line break before a delimiter counts as part of it, which keeps it out of the preceding
    // part's content.
    const std::string nextDelimiter = std::string(kCrlf) + delimiter;

    // The first boundary opens the body or follows a preamble line.
    size_t pos;
    if (body.substr(0, delimiter.size()) == delimiter) {
        pos = 0;
    } else {
        pos = body.find(nextDelimiter);
        if (pos == std::string_view::npos) {
            error = "multipart body without an opening boundary";
            return false;
        }
        pos += kCrlf.size();
    }
    for (;;) {
        // A whole delimiter was matched at pos, so p is at most body.size() and the substr calls
        // below cannot throw.
        size_t p = pos + delimiter.size();
        if (body.substr(p, 2) == "--") return true;  // the closing boundary
        while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
        if (body.substr(p, 2) != kCrlf) {
            error = "malformed multipart boundary line";
            return false;
        }
        p += 2;

        UploadedFile part;
        bool named = false;
        // Header lines up to an empty line.
        for (;;) {
            size_t eol = body.find(kCrlf, p);
            if (eol == std::string_view::npos) {
                error = "multipart part without the end of its headers";
                return false;
            }
            std::string_view line = body.substr(p, eol - p);
            p = eol + 2;
            if (line.empty()) break;
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                error = "malformed multipart header line";
                return false;
            }
            std::string name = text::Lower(text::Trim(line.substr(0, colon)));
            std::string_view value = line.substr(colon + 1);
            if (name == "content-disposition") {
                // Any other disposition is passed over; the part then fails for lack of a name
                // unless a further form-data line gives one.
                if (HeadWord(value) != "form-data") continue;
                if (auto n = Parameter(value, "name")) {
                    part.name = *n;
                    named = true;
                }
                part.filename = Parameter(value, "filename").value_or("");
            } else if (name == "content-type") {
                part.contentType = text::Trim(value);
            }
        }
        if (!named) {
            error = "multipart part without a field name";
            return false;
        }
        size_t end = body.find(nextDelimiter, p);
        if (end == std::string_view::npos) {
            error = "multipart body without a closing boundary";
            return false;
        }
        part.content = std::string(body.substr(p, end - p));
        parts.push_back(std::move(part));
        // With end at 100, the content stops before byte 100 and pos becomes 102, the first dash
        // of the delimiter.
        pos = end + kCrlf.size();
    }
}

}  // namespace kelvora::server::api
