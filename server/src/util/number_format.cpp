/*
 * Turns a double and a spreadsheet number format code into display text. FormatNumber trims the
 * code, splits it at semicolons, tokenizes the parts, picks a section by the sign of the value and
 * hands it to FormatDate or FormatNumeric. FormatGeneral renders the value when the code is empty
 * or "General", or asks for something not rendered here, such as conditions, fractions or dates
 * out of range. Numbers are rounded as decimal digit strings (ToDigits, then Round) rather than in
 * binary, so what is printed follows the 15 significant digits and not the binary remainder.
 * Nothing is kept between calls; the shared data are constant name tables.
 */
#include "util/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "util/text.h"

namespace kelvora::server::xlsx {
namespace {

// ---- exact decimal digits of a double, rounded to 15 significant digits ----------------------

// value = 0.<digits> x 10^point; empty digits mean zero.
struct Digits {
    std::string digits;
    int point = 0;
};

// Needs a finite value that is not negative: a minus sign would be copied into the digits, and
// "inf" has no 'e' to stop at. 1234.5 prints as "1.23450000000000e+03" and becomes digits "12345"
// with point 4.
Digits ToDigits(double magnitude) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", magnitude);
    Digits d;
    std::string s(buf);
    size_t e = s.find('e');
    for (size_t i = 0; i < e; ++i) {
        if (s[i] != '.') d.digits += s[i];
    }
    // The printed exponent belongs to d.ddd, while Digits means 0.ddd, hence one more.
    d.point = std::atoi(s.c_str() + e + 1) + 1;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    // Zero prints as all zeros, which the loop above has removed; point goes back to 0 so that
    // zero has a single form.
    if (d.digits.empty()) d.point = 0;
    return d;
}

// Whole digits (no leading zeros, "" for zero) and exactly `decimals` fraction digits, rounded
// half away from zero.
struct Fixed {
    std::string whole;
    std::string fraction;
};

// Lays the digits out on both sides of the point, cuts the fraction to `decimals` places (0 or
// more) and carries upwards if needed. Zero takes the empty first branch and ends with an empty
// whole part and a fraction of zeros.
Fixed Round(const Digits& d, int decimals) {
    std::string whole, frac;
    const int len = static_cast<int>(d.digits.size());
    if (d.digits.empty()) {
    } else if (d.point <= 0) {
        // A point at or left of the first digit needs zeros in between: digits "123" with point -2
        // give the fraction "00123".
        frac = std::string(static_cast<size_t>(-d.point), '0') + d.digits;
    } else if (d.point >= len) {
        whole = d.digits + std::string(static_cast<size_t>(d.point - len), '0');
    } else {
        whole = d.digits.substr(0, static_cast<size_t>(d.point));
        frac = d.digits.substr(static_cast<size_t>(d.point));
    }
    const size_t keep = static_cast<size_t>(decimals);
    // The first dropped digit alone decides. Since the digits are already rounded to 15 places,
    // 1.005 arrives as "1005" and gives 1.01 at two decimals, although its binary value lies
    // slightly below 1.005.
    bool up = frac.size() > keep && frac[keep] >= '5';
    if (frac.size() > keep) frac.resize(keep);
    frac.resize(keep, '0');
    if (up) {
        // Joining both parts lets the carry cross the point. 9.995 at two decimals: "9" and "99"
        // join to "999", turn to "000", gain a leading 1 and split again into "10" and "00".
        std::string all = whole + frac;
        int i = static_cast<int>(all.size()) - 1;
        for (; i >= 0 && all[static_cast<size_t>(i)] == '9'; --i) all[static_cast<size_t>(i)] = '0';
        if (i < 0) {
            all.insert(all.begin(), '1');
        } else {
            ++all[static_cast<size_t>(i)];
        }
        whole = all.substr(0, all.size() - keep);
        frac = all.substr(all.size() - keep);
    }
    size_t nz = whole.find_first_not_of('0');
    whole = nz == std::string::npos ? "" : whole.substr(nz);
    return {whole, frac};
}

// ---- format code tokens ---------------------------------------------------------------------

enum class Tok { Literal, Digit, Point, Comma, Percent, Exp, Date, Text, Slash };

struct Token {
    Tok kind;
    std::string text;  // literal text, the placeholder character, "E+"/"E-", or the date code
};

// One semicolon-separated part of a format code. The flags are set by Tokenize and tell
// FormatNumber which formatter to use, or that it must fall back to the General form.
struct Section {
    std::vector<Token> tokens;
    bool condition = false;  // "[>100]" and the like
    bool date = false;
    // A slash outside a date section, as in "# ?/?".
    bool fraction = false;
};

// Byte length of the UTF-8 character at `at`, taken from its lead byte and cut to what is left of
// the text. A stray continuation byte counts as 1, so a scan moves forward even on malformed text.
// `at` must be inside s.
size_t CodePointLength(std::string_view s, size_t at) {
    unsigned char c = static_cast<unsigned char>(s[at]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    return std::min(n, s.size() - at);
}

bool IsDateLetter(char c) {
    // The cast matters: tolower is undefined for negative char values, which non-ASCII bytes can
    // be.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 's';
}

// Cuts at semicolons that are not quoted, escaped or in brackets, so `0;"a;b"` gives two parts.
// There is at least one part, even for empty text, and FormatNumber relies on that. The parts are
// views into `code`, which must outlive them. An unclosed quote or bracket runs to the end of the
// code.
std::vector<std::string_view> SplitSections(std::string_view code) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            size_t close = code.find('"', i + 1);
            i = close == std::string_view::npos ? code.size() : close;
        } else if (c == '\\' || c == '_' || c == '*') {
            // Skipping one byte is enough for a multi-byte character too, because its continuation
            // bytes can't equal any of the ASCII characters tested here.
            ++i;
        } else if (c == '[') {
            size_t close = code.find(']', i + 1);
            i = close == std::string_view::npos ? code.size() : close;
        } else if (c == ';') {
            out.push_back(code.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(code.substr(start));
    return out;
}

// Reads the code from left to right into tokens, lowering date codes and merging neighbouring
// literals. Whether a point or a slash is plain text depends on a date code that may come later,
// so that is settled after the loop.
Section Tokenize(std::string_view s) {
    Section sec;
    auto literal = [&](std::string text) {
        if (!sec.tokens.empty() && sec.tokens.back().kind == Tok::Literal) {
            sec.tokens.back().text += text;
        } else {
            sec.tokens.push_back({Tok::Literal, std::move(text)});
        }
    };
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '"') {
            size_t close = s.find('"', i + 1);
            if (close == std::string_view::npos) close = s.size();
            literal(std::string(s.substr(i + 1, close - i - 1)));
            i = close + 1;
        } else if (c == '\\') {
            if (i + 1 < s.size()) {
                size_t n = CodePointLength(s, i + 1);
                literal(std::string(s.substr(i + 1, n)));
                i += 1 + n;
            } else {
                ++i;
            }
        } else if (c == '_' || c == '*') {
            // Both marks consume the character after them. "_" stands for a gap as wide as that
            // character and becomes one space; "*" repeats it to fill the cell and shows nothing
            // here.
            if (c == '_') literal(" ");
            i += 1 + (i + 1 < s.size() ? CodePointLength(s, i + 1) : 0);
        } else if (c == '[') {
            size_t close = s.find(']', i + 1);
            if (close == std::string_view::npos) close = s.size();
            std::string inner(s.substr(i + 1, close - i - 1));
            std::string low = text::Lower(inner);
            if (!inner.empty() && inner[0] == '$') {
                // Keeps what stands between "$" and the first "-": "[$USD-409]" shows "USD", and
                // "[$-409]" shows nothing.
                literal(inner.substr(1, inner.find('-') == std::string::npos ? std::string::npos : inner.find('-') - 1));
            } else if (!low.empty() && low.find_first_not_of(low[0]) == std::string::npos &&
                       (low[0] == 'h' || low[0] == 'm' || low[0] == 's')) {
                // One letter repeated, as in "[h]" or "[mm]", asks for elapsed time. The brackets
                // stay in the token text, which is how FormatDate tells it from a clock field.
                sec.tokens.push_back({Tok::Date, "[" + low + "]"});
                sec.date = true;
            } else if (!inner.empty() && (inner[0] == '<' || inner[0] == '>' || inner[0] == '=')) {
                sec.condition = true;
            }  // colours and locale tags show nothing
            i = close + 1;
        } else if (c == '0' || c == '#' || c == '?') {
            sec.tokens.push_back({Tok::Digit, std::string(1, c)});
            ++i;
        } else if (c == '.') {
            sec.tokens.push_back({Tok::Point, "."});
            ++i;
        } else if (c == ',') {
            sec.tokens.push_back({Tok::Comma, ","});
            ++i;
        } else if (c == '%') {
            sec.tokens.push_back({Tok::Percent, "%"});
            ++i;
        } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
            // An E without a sign after it doesn't start an exponent and ends up as literal text.
            sec.tokens.push_back({Tok::Exp, std::string("E") + s[i + 1]});
            i += 2;
        } else if (c == '@') {
            sec.tokens.push_back({Tok::Text, "@"});
            ++i;
        } else if (c == '/') {
            sec.tokens.push_back({Tok::Slash, "/"});
            ++i;
        } else if (text::Lower(s.substr(i, 5)) == "am/pm") {
            // Matched as a whole; otherwise the "a" would become a literal and the "m" a month or
            // minute code.
            sec.tokens.push_back({Tok::Date, "am/pm"});
            sec.date = true;
            i += 5;
        } else if (text::Lower(s.substr(i, 3)) == "a/p") {
            sec.tokens.push_back({Tok::Date, "a/p"});
            sec.date = true;
            i += 3;
        } else if (IsDateLetter(c)) {
            char low = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t j = i;
            while (j < s.size() && std::tolower(static_cast<unsigned char>(s[j])) == low) ++j;
            // The length of the run picks the form in FormatDate: "d" gives 5, "dd" 05, "ddd" a
            // short weekday name and "dddd" the full one.
            sec.tokens.push_back({Tok::Date, std::string(j - i, low)});
            sec.date = true;
            i = j;
        } else {
            size_t n = CodePointLength(s, i);
            literal(std::string(s.substr(i, n)));
            i += n;
        }
    }
    if (!sec.date) {
        for (size_t k = 0; k < sec.tokens.size(); ++k) {
            if (sec.tokens[k].kind == Tok::Slash) {
                sec.fraction = true;
                break;
            }
        }
    } else {
        // In a date format a point and zeros are literal, except fractions of a second.
        for (auto& t : sec.tokens) {
            // Changing the kind in place, after literals were merged, keeps "." as a token of its
            // own. FormatDate looks for exactly that token between "ss" and the digit
            // placeholders.
            if (t.kind == Tok::Point || t.kind == Tok::Comma || t.kind == Tok::Slash || t.kind == Tok::Percent ||
                t.kind == Tok::Exp) {
                t.kind = Tok::Literal;
            }
        }
    }
    return sec;
}

// ---- numbers ----------------------------------------------------------------------------------

std::string GroupedDigit(char digit, size_t posFromRight, bool grouping) {
    std::string out(1, digit);
    // posFromRight is the number of digits to the right of this one. In 1234567 the "1" has 6 and
    // the "4" has 3, so both are followed by a comma.
    if (grouping && posFromRight > 0 && posFromRight % 3 == 0) out += ',';
    return out;
}

// Sorts the digit placeholders into integer, fraction and exponent regions, rounds the value to
// the number of fraction placeholders, works out the text of each placeholder and then walks the
// tokens to put the result together. 1234.5 under "#,##0.00" rounds to "1234" and "50" and gives
// "1,234.50". Takes the magnitude; `negative` asks for a leading minus.
std::string FormatNumeric(const Section& sec, double magnitude, bool negative) {
    const auto& toks = sec.tokens;
    // Regions: integer placeholders, fraction placeholders (after the point), exponent digits.
    int pointAt = -1, expAt = -1;
    for (size_t i = 0; i < toks.size(); ++i) {
        // The first point before any exponent is the decimal point; later ones are printed as
        // plain characters.
        if (toks[i].kind == Tok::Point && pointAt < 0 && expAt < 0) pointAt = static_cast<int>(i);
        if (toks[i].kind == Tok::Exp && expAt < 0) expAt = static_cast<int>(i);
    }
    const int intEnd = pointAt >= 0 ? pointAt : expAt >= 0 ? expAt : static_cast<int>(toks.size());
    const int fracEnd = expAt >= 0 ? expAt : static_cast<int>(toks.size());
    std::vector<size_t> intPH, fracPH, expPH;
    int percents = 0;
    for (size_t i = 0; i < toks.size(); ++i) {
        const int at = static_cast<int>(i);
        if (toks[i].kind == Tok::Percent) ++percents;
        if (toks[i].kind != Tok::Digit) continue;
        if (at < intEnd) {
            intPH.push_back(i);
        } else if (at < fracEnd) {
            fracPH.push_back(i);
        } else {
            expPH.push_back(i);
        }
    }
    // A comma between integer placeholders groups thousands; commas after the last one scale.
    bool grouping = false;
    int scaleCommas = 0;
    if (!intPH.empty()) {
        // In "#,##0," the first comma lies between placeholders and groups, while the last follows
        // them and divides by 1000: 1234567 shows as "1,235".
        for (size_t i = intPH.front(); i < intPH.back(); ++i) {
            if (toks[i].kind == Tok::Comma) grouping = true;
        }
        for (int i = static_cast<int>(intPH.back()) + 1; i < intEnd && toks[static_cast<size_t>(i)].kind == Tok::Comma;
             ++i) {
            ++scaleCommas;
        }
    }

    Digits d = ToDigits(magnitude);
    // Percent signs and scaling commas just move the decimal point, so no binary multiplication
    // can disturb the digits. 0.125 under "0.0%" goes from point 0 to point 2 and shows "12.5%".
    // Zero has no digits and keeps its point.
    if (!d.digits.empty()) d.point += 2 * percents - 3 * scaleCommas;
    const int decimals = static_cast<int>(fracPH.size());
    int exponent = 0;
    Fixed fixed;
    if (expAt >= 0) {
        const int intCount = std::max<int>(1, static_cast<int>(intPH.size()));
        // Several integer placeholders starting with "#", as in "##0.0E+0", keep the exponent a
        // multiple of their count.
        const bool engineering = intCount > 1 && toks[intPH.front()].text == "#";
        if (!d.digits.empty()) {
            const int e10 = d.point - 1;
            // For 12345 under "##0.0E+0", e10 is 4 and the exponent 3, giving "12.3E+3". Floor,
            // not integer division, is needed below 1: 0.5 has e10 -1, which must go down to -3
            // for "500.0E-3". The other form fills its integer placeholders: "0.00E+00" gives
            // "1.23E+04".
            exponent = engineering ? static_cast<int>(std::floor(static_cast<double>(e10) / intCount)) * intCount
                                   : e10 - (intCount - 1);
        }
        // Rounding can add a digit: 9.999 under "0.00E+00" first gives "10.00". The second pass
        // starts again from the unrounded digits with the exponent raised by one and gives
        // "1.00E+01".
        for (int attempt = 0; attempt < 2; ++attempt) {
            Digits m = d;
            if (!m.digits.empty()) m.point -= exponent;
            fixed = Round(m, decimals);
            const int limit = engineering ? intCount : intCount;
            if (static_cast<int>(fixed.whole.size()) <= limit || engineering) break;
            exponent += 1;  // rounding carried into a new digit
        }
    } else {
        fixed = Round(d, decimals);
    }

    // What each integer placeholder shows, filled from the right; the leftmost takes the rest.
    std::vector<std::string> intText(intPH.size());
    size_t k = 0;
    const std::string& D = fixed.whole;
    // Going from the right lets literals stand between digits: 5551234 under "000-0000" shows
    // "555-1234". k counts the positions filled, padding zeros included, so that grouping also
    // works there: 12 under "0,000" gives "0,012".
    for (size_t j = intPH.size(); j-- > 0;) {
        const char type = toks[intPH[j]].text[0];
        std::string piece;
        if (j == 0 && k < D.size()) {
            // The leftmost placeholder takes the digits that are left, so a number longer than its
            // format is not cut short.
            for (size_t r = 0; r < D.size() - k; ++r) {
                piece += GroupedDigit(D[r], D.size() - 1 - r, grouping);
            }
            k = D.size();
        } else if (k < D.size()) {
            piece = GroupedDigit(D[D.size() - 1 - k], k, grouping);
            ++k;
        } else if (type == '0') {
            piece = GroupedDigit('0', k, grouping);
            ++k;
        } else if (type == '?') {
            piece = " ";
        }
        intText[j] = piece;
    }
    // Fraction placeholders: trailing zeros vanish under "#" and become spaces under "?".
    size_t lastNonZero = fixed.fraction.find_last_not_of('0');
    std::vector<std::string> fracText(fracPH.size());
    for (size_t j = 0; j < fracPH.size(); ++j) {
        const char type = toks[fracPH[j]].text[0];
        // With no nonzero digit the whole fraction counts as trailing. 1.5 under "0.0##" has the
        // fraction "500" and shows "1.5".
        const bool trailing = lastNonZero == std::string::npos || j > lastNonZero;
        if (!trailing || type == '0') {
            fracText[j] = std::string(1, fixed.fraction[j]);
        } else if (type == '?') {
            fracText[j] = " ";
        }
    }
    std::vector<std::string> expText(expPH.size());
    if (expAt >= 0) {
        std::string e = std::to_string(std::abs(exponent));
        size_t ek = 0;
        for (size_t j = expPH.size(); j-- > 0;) {
            const char type = toks[expPH[j]].text[0];
            // Same rule as for the integer part: the leftmost placeholder takes the remaining
            // exponent digits, so 1E+100 still shows fully under "E+00".
            if (j == 0 && ek < e.size()) {
                expText[j] = e.substr(0, e.size() - ek);
                ek = e.size();
            } else if (ek < e.size()) {
                expText[j] = std::string(1, e[e.size() - 1 - ek]);
                ++ek;
            } else if (type == '0') {
                expText[j] = "0";
            } else if (type == '?') {
                expText[j] = " ";
            }
        }
    }

    // The minus goes before literals as well: -5 under "$0" shows "-$5".
    std::string out = negative ? "-" : "";
    size_t ii = 0, fi = 0, ei = 0;
    for (size_t i = 0; i < toks.size(); ++i) {
        const int at = static_cast<int>(i);
        const Token& t = toks[i];
        switch (t.kind) {
            case Tok::Digit:
                if (at < intEnd) {
                    out += intText[ii++];
                } else if (at < fracEnd) {
                    out += fracText[fi++];
                } else {
                    out += expText[ei++];
                }
                break;
            case Tok::Point:
                if (at == pointAt) {
                    // Without an integer placeholder, as in ".00", the whole digits have no slot
                    // and are written here: 12.5 gives "12.50", while 0.5 gives ".50".
                    if (intPH.empty() && !D.empty()) {
                        for (size_t r = 0; r < D.size(); ++r) out += GroupedDigit(D[r], D.size() - 1 - r, grouping);
                    }
                    out += '.';
                } else {
                    out += '.';
                }
                break;
            case Tok::Comma:
                // Commas in the integer region have already done their work as grouping or
                // scaling; later ones are printed.
                if (at >= intEnd) out += ',';
                break;
            case Tok::Percent:
                out += '%';
                break;
            case Tok::Exp:
                out += 'E';
                // A negative exponent shows its minus under both "E+" and "E-"; a plus appears
                // under "E+" alone.
                if (exponent < 0) {
                    out += '-';
                } else if (t.text[1] == '+') {
                    out += '+';
                }
                break;
            case Tok::Text:
                // The magnitude is passed because any minus has already been written at the front.
                out += FormatGeneral(magnitude);
                break;
            case Tok::Literal:
            case Tok::Slash:
            case Tok::Date:
                out += t.text;
                break;
        }
    }
    return out;
}

// ---- dates and times ---------------------------------------------------------------------------

struct CivilDate {
    int64_t year;
    unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilDate FromDays(int64_t z) {
    // Day 0 becomes 0000-03-01. With years starting in March, the leap day is the last day of the
    // year and month lengths follow one simple formula.
    z += 719468;
    // Rounds down for days before that start as well, so that doe stays within 0 to 146096. A
    // Gregorian cycle of 400 years has 146097 days.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    return {y + (m <= 2), m, d};
}

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string Pad2(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Writes a serial day number, with the time of day as its fraction, by the date tokens of the
// section. Returns nothing for serials outside the supported range, and FormatNumber then shows
// the plain number.
std::optional<std::string> FormatDate(const Section& sec, double serial, bool date1904) {
    // The 1904 date system starts 1462 days later; from here on the serial is in the 1900 system.
    if (date1904) serial += 1462;
    // The negated test refuses NaN too. Serial 2958465 is 9999-12-31, and the bound stops short
    // enough of midnight that rounding can't carry into the year 10000.
    if (!(serial >= 0) || serial > 2958465.99999) return std::nullopt;
    int64_t days = static_cast<int64_t>(std::floor(serial));
    const int64_t ms = std::llround((serial - static_cast<double>(days)) * 86400000.0);
    bool subSecond = false;
    for (size_t i = 0; i + 1 < sec.tokens.size(); ++i) {
        const auto& t = sec.tokens[i];
        if (t.kind == Tok::Date && t.text[0] == 's' && sec.tokens[i + 1].kind == Tok::Literal &&
            sec.tokens[i + 1].text == "." && i + 2 < sec.tokens.size() && sec.tokens[i + 2].kind == Tok::Digit) {
            subSecond = true;
        }
    }
    // Rounds to whole seconds unless the format shows fractions of one, so that hours, minutes and
    // seconds agree with each other.
    int64_t totalMs = subSecond ? ms : (ms + 500) / 1000 * 1000;
    // A time rounded up to 24:00:00 becomes midnight of the next day. This must come before the
    // date is worked out.
    if (totalMs >= 86400000) {
        ++days;
        totalMs -= 86400000;
    }
    const int64_t secs = totalMs / 1000;
    const int64_t hour = secs / 3600, minute = secs / 60 % 60, second = secs % 60;

    // Serial 0 shows as day 0 of January 1900, which is no calendar date and so can't come from
    // FromDays.
    CivilDate date{1900, 1, 0};
    int weekday = 6;  // serial 0 counts as a Saturday
    // The 1900 date system counts a 29 February 1900 that never existed. Serial 60 is therefore
    // set by hand, and serials before it use an offset one day smaller: 1 gives 1900-01-01 and 61
    // gives 1900-03-01.
    if (days == 60) {
        date = {1900, 2, 29};
        weekday = 3;
    } else if (days > 0) {
        const int64_t unixDays = days < 60 ? days - 25568 : days - 25569;
        date = FromDays(unixDays);
        // The remainder can be as low as -6, and adding 11 keeps the index positive; day 0 gives
        // 11 % 7 = 4, Thursday.
        weekday = static_cast<int>(((unixDays % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    }

    // Looked up in advance because the AM/PM mark usually follows the hour it changes.
    bool twelveHour = false;
    for (const auto& t : sec.tokens) {
        if (t.kind == Tok::Date && (t.text == "am/pm" || t.text == "a/p")) twelveHour = true;
    }
    // "m" means minutes when the nearest date code before it is an hour or the nearest one after
    // it is a second. In "m/d/yy h:mm" the first is a month and the last is minutes. Bracketed
    // codes count by their letter.
    auto isMinute = [&](size_t i) {
        for (size_t j = i; j-- > 0;) {
            if (sec.tokens[j].kind != Tok::Date) continue;
            const char c = sec.tokens[j].text[0] == '[' ? sec.tokens[j].text[1] : sec.tokens[j].text[0];
            if (c == 'h') return true;
            break;
        }
        for (size_t j = i + 1; j < sec.tokens.size(); ++j) {
            if (sec.tokens[j].kind != Tok::Date) continue;
            const char c = sec.tokens[j].text[0] == '[' ? sec.tokens[j].text[1] : sec.tokens[j].text[0];
            return c == 's';
        }
        return false;
    };

    std::string out;
    for (size_t i = 0; i < sec.tokens.size(); ++i) {
        const Token& t = sec.tokens[i];
        if (t.kind == Tok::Digit) {
            // Fractions of a second after "ss.": one digit per placeholder.
            size_t n = 0;
            while (i + n < sec.tokens.size() && sec.tokens[i + n].kind == Tok::Digit) ++n;
            // Adding 1000 and dropping the first character pads to three digits: 7 ms gives "007".
            // The digits are cut, not rounded, and placeholders beyond the third show nothing.
            std::string frac = std::to_string(totalMs % 1000 + 1000).substr(1);
            out += frac.substr(0, std::min<size_t>(n, 3));
            i += n - 1;
            continue;
        }
        if (t.kind != Tok::Date) {
            out += t.text;
            continue;
        }
        const std::string& c = t.text;
        const size_t n = c.size();
        if (c == "am/pm") {
            out += hour < 12 ? "AM" : "PM";
        } else if (c == "a/p") {
            out += hour < 12 ? "A" : "P";
        } else if (c[0] == '[') {
            // Elapsed totals include the whole days: 1.5 under "[h]" gives 36.
            const int64_t total = c[1] == 'h' ? days * 24 + hour : c[1] == 'm' ? (days * 24 + hour) * 60 + minute
                                                                              : days * 86400 + secs;
            std::string v = std::to_string(total);
            // n counts the two brackets, so "[hh]" pads to two digits.
            if (v.size() < n - 2) v.insert(0, n - 2 - v.size(), '0');
            out += v;
        } else if (c[0] == 'y') {
            out += n <= 2 ? Pad2(date.year % 100) : std::to_string(date.year);
        } else if (c[0] == 'm' && n <= 2 && isMinute(i)) {
            out += n == 1 ? std::to_string(minute) : Pad2(minute);
        } else if (c[0] == 'm') {
            if (n == 1) {
                out += std::to_string(date.month);
            } else if (n == 2) {
                out += Pad2(date.month);
            } else if (n == 3) {
                out += std::string(kMonths[date.month - 1]).substr(0, 3);
            } else if (n == 5) {
                out += kMonths[date.month - 1][0];
            } else {
                out += kMonths[date.month - 1];
            }
        } else if (c[0] == 'd') {
            if (n == 1) {
                out += std::to_string(date.day);
            } else if (n == 2) {
                out += Pad2(date.day);
            } else if (n == 3) {
                out += std::string(kWeekdays[weekday]).substr(0, 3);
            } else {
                out += kWeekdays[weekday];
            }
        } else if (c[0] == 'h') {
            // Midnight and noon both show as 12 on a twelve-hour clock.
            int64_t h = twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
            out += n == 1 ? std::to_string(h) : Pad2(h);
        } else if (c[0] == 's') {
            out += n == 1 ? std::to_string(second) : Pad2(second);
        }
    }
    return out;
}

}  // namespace

// Format code for a built-in format id, ready to pass to FormatNumber; ids without a case, 0 among
// them, give "General". The views point at string literals and stay valid.
std::string_view BuiltinNumberFormat(int id) {
    switch (id) {
        case 1: return "0";
        case 2: return "0.00";
        case 3: return "#,##0";
        case 4: return "#,##0.00";
        case 9: return "0%";
        case 10: return "0.00%";
        case 11: return "0.00E+00";
        case 14: return "mm-dd-yy";
        case 15: return "d-mmm-yy";
        case 16: return "d-mmm";
        case 17: return "mmm-yy";
        case 18: return "h:mm AM/PM";
        case 19: return "h:mm:ss AM/PM";
        case 20: return "h:mm";
        case 21: return "h:mm:ss";
        case 22: return "m/d/yy h:mm";
        case 37: return "#,##0 ;(#,##0)";
        case 38: return "#,##0 ;[Red](#,##0)";
        case 39: return "#,##0.00;(#,##0.00)";
        case 40: return "#,##0.00;[Red](#,##0.00)";
        case 45: return "mm:ss";
        case 46: return "[h]:mm:ss";
        case 47: return "mmss.0";
        case 48: return "##0.0E+0";
        case 49: return "@";
        default: return "General";
    }
}

// Shows up to 15 significant digits, in plain form from 0.00001 to below 1E+15 and in scientific
// form outside that. 1234.5 gives "1234.5" and 1e15 gives "1E+15". Negative zero shows as "0".
std::string FormatGeneral(double value) {
    if (!std::isfinite(value)) return "#NUM!";
    const bool negative = value < 0;
    Digits d = ToDigits(std::fabs(value));
    if (d.digits.empty()) return "0";
    const int e10 = d.point - 1;
    std::string out = negative ? "-" : "";
    if (e10 >= -5 && e10 < 15) {
        // Asks for just as many decimals as there are digits after the point, so Round drops
        // nothing here.
        Fixed f = Round(d, std::max(0, static_cast<int>(d.digits.size()) - d.point));
        out += f.whole.empty() ? "0" : f.whole;
        if (!f.fraction.empty()) out += "." + f.fraction;
        return out;
    }
    out += d.digits.substr(0, 1);
    if (d.digits.size() > 1) out += "." + d.digits.substr(1);
    out += e10 < 0 ? "E-" : "E+";
    out += Pad2(std::abs(e10));
    return out;
}

std::string FormatNumber(double value, std::string_view formatCode, bool date1904) {
    if (!std::isfinite(value)) return FormatGeneral(value);
    std::string code = text::Trim(formatCode);
    if (code.empty() || text::Lower(code) == "general") return FormatGeneral(value);

    auto parts = SplitSections(code);
    std::vector<Section> sections;
    for (auto p : parts) sections.push_back(Tokenize(p));
    // Only the number sections choose by sign; a fourth one is for text.
    if (sections.size() > 3) sections.resize(3);
    // One condition or fraction among the number sections sends the value to the General form,
    // even if another section would have been chosen.
    for (const auto& s : sections) {
        if (s.condition || s.fraction) return FormatGeneral(value);
    }
    const Section* sec = &sections[0];
    bool ownSign = false;  // the chosen section writes the sign itself
    // With two or more sections the second writes negatives in its own way: -1234 under
    // "#,##0;(#,##0)" gives "(1,234)" with no extra minus. Zero uses the first section unless
    // there is a third.
    if (value < 0 && sections.size() >= 2) {
        sec = &sections[1];
        ownSign = true;
    } else if (value == 0 && sections.size() >= 3) {
        sec = &sections[2];
    }
    // parts and sections share their indexes, so the position of sec finds its source text.
    // Without this check the word "General" inside a section would be printed as literal letters.
    if (text::Lower(text::Trim(parts[static_cast<size_t>(sec - sections.data())])) == "general") {
        return ownSign ? FormatGeneral(std::fabs(value)) : FormatGeneral(value);
    }
    if (sec->date) {
        // The signed value is passed on, so a negative date is refused and shown as a plain
        // number.
        if (auto text = FormatDate(*sec, value, date1904)) return *text;
        return FormatGeneral(value);
    }
    return FormatNumeric(*sec, std::fabs(value), value < 0 && !ownSign);
}

}  // namespace kelvora::server::xlsx
