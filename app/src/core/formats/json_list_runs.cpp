#include "core/formats/json_list_runs.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kelvora::app {
namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<JsonListRuns> cutJsonList(QByteArrayView body, QByteArrayView member, int count) {
    const char* p = body.data();
    const qsizetype n = body.size();
    qsizetype i = 0;
    while (i < n && isJsonSpace(p[i])) ++i;
    if (i >= n || p[i] != '{') return std::nullopt;

    // One pass over the text, minding only strings and nesting: the top object is depth 1, the
    // list's entries sit at depth 2.
    int depth = 0;
    bool expectName = false;  // the next string at depth 1 names a member
    bool valueNext = false;   // the value of `member` comes next
    bool inList = false;
    int named = 0;
    qsizetype open = -1;
    qsizetype close = -1;
    std::vector<qsizetype> commas;  // between the list's entries
    for (; i < n; ++i) {
        const char c = p[i];
        if (c == '"') {
            const qsizetype start = ++i;
            bool escaped = false;
            while (i < n && p[i] != '"') {
                if (p[i] == '\\') {
                    escaped = true;
                    ++i;
                }
                ++i;
            }
            if (i >= n) return std::nullopt;
            if (depth == 1 && expectName) {
                expectName = false;
                // A name written with escapes might spell the member: the whole reader decides.
                if (escaped) return std::nullopt;
                if (i - start == member.size() && std::memcmp(p + start, member.data(), size_t(member.size())) == 0) {
                    ++named;
                    valueNext = true;
                }
            } else if (depth == 1 && valueNext) {
                return std::nullopt;  // the member holds a text, not a list
            }
            continue;
        }
        if (isJsonSpace(c)) continue;
        if (depth == 1 && valueNext && c != ':') {
            valueNext = false;
            if (c != '[' || open >= 0) return std::nullopt;
            open = i;
            inList = true;
            depth = 2;
            continue;
        }
        switch (c) {
            case '{':
            case '[':
                if (++depth == 1) expectName = true;
                break;
            case '}':
            case ']':
                if (inList && depth == 2) {
                    if (c != ']') return std::nullopt;
                    inList = false;
                    close = i;
                }
                if (--depth < 0) return std::nullopt;
                break;
            case ',':
                if (depth == 1) expectName = true;
                else if (inList && depth == 2) commas.push_back(i);
                break;
            default: break;
        }
    }
    if (named != 1 || open < 0 || close < 0) return std::nullopt;

    JsonListRuns out;
    out.envelope.reserve(open + 1 + (n - close));
    out.envelope.append(p, open + 1);
    out.envelope.append(p + close, n - close);

    qsizetype first = open + 1;
    while (first < close && isJsonSpace(p[first])) ++first;
    if (first == close) return out;  // an empty list
    // Cuts at the first comma past each share of the text.
    count = std::max(count, 1);
    qsizetype from = open + 1;
    auto next = commas.begin();
    for (int k = 1; k < count && next != commas.end(); ++k) {
        const qsizetype share = open + 1 + (close - open - 1) * k / count;
        next = std::lower_bound(next, commas.end(), std::max(share, from));
        if (next == commas.end()) break;
        out.runs << QByteArrayView(p + from, *next - from);
        from = *next + 1;
        ++next;
    }
    out.runs << QByteArrayView(p + from, close - from);
    // A blank run would read as an empty list where the body has a stray comma.
    for (const QByteArrayView run : std::as_const(out.runs)) {
        if (std::all_of(run.begin(), run.end(), isJsonSpace)) return std::nullopt;
    }
    return out;
}

}  // namespace kelvora::app
