#include "utils/arabic_forms.h"

#include <array>

namespace kelvora::app {
namespace {

// How a letter joins: not at all, only to the letter before it (right-joining), or both ways.
enum class Joining { None, Right, Dual };

struct Letter {
    char16_t code;
    Joining joining;
};

// The letters in the order of their forms in Presentation Forms-B: one form (isolated) for a
// letter that never joins, two (isolated, final) for a right-joining one, four (isolated, final,
// initial, medial) for a dual-joining one, one group after the other from U+FE80.
constexpr std::array kLetters{
    Letter{0x0621, Joining::None},  Letter{0x0622, Joining::Right}, Letter{0x0623, Joining::Right},
    Letter{0x0624, Joining::Right}, Letter{0x0625, Joining::Right}, Letter{0x0626, Joining::Dual},
    Letter{0x0627, Joining::Right}, Letter{0x0628, Joining::Dual},  Letter{0x0629, Joining::Right},
    Letter{0x062A, Joining::Dual},  Letter{0x062B, Joining::Dual},  Letter{0x062C, Joining::Dual},
    Letter{0x062D, Joining::Dual},  Letter{0x062E, Joining::Dual},  Letter{0x062F, Joining::Right},
    Letter{0x0630, Joining::Right}, Letter{0x0631, Joining::Right}, Letter{0x0632, Joining::Right},
    Letter{0x0633, Joining::Dual},  Letter{0x0634, Joining::Dual},  Letter{0x0635, Joining::Dual},
    Letter{0x0636, Joining::Dual},  Letter{0x0637, Joining::Dual},  Letter{0x0638, Joining::Dual},
    Letter{0x0639, Joining::Dual},  Letter{0x063A, Joining::Dual},  Letter{0x0641, Joining::Dual},
    Letter{0x0642, Joining::Dual},  Letter{0x0643, Joining::Dual},  Letter{0x0644, Joining::Dual},
    Letter{0x0645, Joining::Dual},  Letter{0x0646, Joining::Dual},  Letter{0x0647, Joining::Dual},
    Letter{0x0648, Joining::Right}, Letter{0x0649, Joining::Right}, Letter{0x064A, Joining::Dual},
};

constexpr int formCount(Joining j) { return j == Joining::None ? 1 : j == Joining::Right ? 2 : 4; }

struct Shape {
    Joining joining = Joining::None;
    char16_t first = 0;  // its isolated form; 0 when the character is not one of the letters
};

constexpr std::array<Shape, 0x4B> kShapes = [] {
    std::array<Shape, 0x4B> table{};
    char16_t next = 0xFE80;
    for (const Letter& l : kLetters) {
        table[l.code - 0x0600] = Shape{l.joining, next};
        next = static_cast<char16_t>(next + formCount(l.joining));
    }
    return table;
}();

Shape shapeOf(char16_t c) { return c >= 0x0600 && c < 0x0600 + kShapes.size() ? kShapes[c - 0x0600] : Shape{}; }

constexpr char16_t kTatweel = 0x0640;
bool isMark(char16_t c) { return (c >= 0x064B && c <= 0x065F) || c == 0x0670; }
bool isAlefForLigature(char16_t c) { return c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0627; }

// Whether the character joins to what follows it / to what comes before it.
bool joinsForward(char16_t c) { return c == kTatweel || shapeOf(c).joining == Joining::Dual; }
bool joinsBackward(char16_t c) {
    const Joining j = shapeOf(c).joining;
    return c == kTatweel || (shapeOf(c).first != 0 && j != Joining::None);
}

// The nearest character before/after `at` that is not a mark, or 0.
char16_t before(const QString& text, qsizetype at) {
    for (qsizetype i = at - 1; i >= 0; --i) {
        if (!isMark(text[i].unicode())) return text[i].unicode();
    }
    return 0;
}
qsizetype afterIndex(const QString& text, qsizetype at) {
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        if (!isMark(text[i].unicode())) return i;
    }
    return -1;
}

}  // namespace

QString toArabicPresentationForms(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const Shape shape = shapeOf(c);
        if (shape.first == 0) {
            out.append(QChar(c));
            continue;
        }
        const char16_t previous = before(text, i);
        const bool fromPrevious = previous != 0 && joinsForward(previous) && shape.joining != Joining::None;
        const qsizetype nextAt = afterIndex(text, i);
        const char16_t next = nextAt >= 0 ? text[nextAt].unicode() : 0;
        // Lam followed by alef is written as one ligature, isolated or final.
        if (c == 0x0644 && nextAt == i + 1 && isAlefForLigature(next)) {
            const char16_t base = next == 0x0622 ? 0xFEF5 : next == 0x0623 ? 0xFEF7 : next == 0x0625 ? 0xFEF9 : 0xFEFB;
            out.append(QChar(static_cast<char16_t>(base + (fromPrevious ? 1 : 0))));
            ++i;
            continue;
        }
        const bool toNext = next != 0 && shape.joining == Joining::Dual && joinsBackward(next);
        int form = 0;  // isolated, final, initial, medial
        if (fromPrevious && toNext) form = 3;
        else if (fromPrevious) form = 1;
        else if (toNext) form = 2;
        out.append(QChar(static_cast<char16_t>(shape.first + form)));
    }
    return out;
}

}  // namespace kelvora::app
