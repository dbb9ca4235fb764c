#pragma once

#include <QString>

namespace kelvora::app {

// The letters of the Arabic block (U+0621..U+064A) in their joined presentation forms
// (U+FE80..U+FEFC), chosen by their neighbours, with lam-alef as its ligature; harakat are passed
// over when neighbours are looked for and kept. Every other character stays as it is.
//
// A PDF reader recovers a glyph's text only through the font's character map, where the joined
// forms a shaper picks have no entry of their own; their presentation-form characters do, so text
// written in them can be searched and copied (as those compatibility forms of the letters).
QString toArabicPresentationForms(const QString& text);

}  // namespace kelvora::app
