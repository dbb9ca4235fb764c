#pragma once

#include <QByteArray>
#include <QString>

namespace kelvora::app {

// Arabic is drawn into the app's PDFs in its presentation forms (toArabicPresentationForms),
// whose glyphs a reader can turn back into text through the font's character map; it then reads
// them back as those compatibility characters, which search does not match with the letters
// typed. This rewrites the text maps (ToUnicode) QPdfWriter wrote so that each such glyph reads
// as the letters it is a form of (lam-alef as its two letters); other glyphs keep their text.
// The rewritten streams get their new lengths and the cross-reference table its new offsets. A
// file without such glyphs, or one laid out otherwise than QPdfWriter lays it out, is left as it is.
void mapPresentationFormsToLetters(QByteArray& pdf);

// The text with every Arabic presentation form (U+FB50..U+FDFF, U+FE70..U+FEFF) replaced by
// the letters it stands for; every other character as it is.
QString arabicLettersOf(const QString& text);

}  // namespace kelvora::app
