#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

#include "core/errors/user_facing_error.h"

class QPainter;

namespace kelvora::app {

// A text the Code 128 encoder refused; the message is the encoder's own.
class Code128Error : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// A text can be printed as Code 128 when it has 1 to 1000 characters, all ASCII (0 to 127).
bool isValidCode128(const QString& text);

// The bars of one Code 128 symbol in modules, from the encoder's vector output; the width
// includes the quiet zones at both sides.
struct Code128Bars {
    struct Bar {
        float x = 0;
        float width = 0;
    };
    QList<Bar> bars;
    float modules = 0;  // the symbol's width
    QString text;       // the encoded text
};

// Encodes with zint; Code128Error with the encoder's message when it refuses the text (it has a
// length limit well below 1000 characters). Safe on any thread.
Code128Bars encodeCode128(const QString& text);

// How a symbol is drawn: the human-readable line's font, the space between bars and text, the
// colour of both.
struct Code128Style {
    QFont textFont;
    qreal textGap = 0;
    QColor color = Qt::black;
};

// The one painter of a barcode, used by the preview, the PNG, the print image and the label
// sheet: the bars fill the area's width and the height left above the text line, the text is
// centred below them (cut off at the area's edges). Works on any paint device and thread.
void paintCode128(QPainter& painter, const QRectF& area, const Code128Bars& bars, const Code128Style& style);

}  // namespace kelvora::app
