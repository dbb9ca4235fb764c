#pragma once

#include <QByteArray>
#include <QString>

#include "core/formats/escpos_encoder.h"
#include "platform/printer_transport.h"

namespace kelvora::app {

// The PNG's suggested file name from a product name: runs of characters other than A–Z, a–z,
// 0–9, "_" and "-" become one "_", "_" at both ends go, at most 80 characters, "barcode" when
// nothing is left; then ".png".
QString suggestedBarcodePngName(const QString& productName);

// The width the barcode image is printed at: the paper's printable dots less 32 (352, 480, 544).
int barcodePrintWidthDots(PaperSize paper);

// The ESC/POS bytes of one barcode label: the image scaled (nearest neighbour) to the print
// width, as the encoder's centred 24-dot bands, a feed of 2 lines, five line feeds and a full cut
// (GS V 0). UserFacingError "Barcode image could not be decoded" when the PNG does not read.
QByteArray buildBarcodePrintBytes(const QByteArray& png, EscPosEncoder& generator, PaperSize paper);

// A network printer's saved address as the printer transport reads it ("host", "host:port",
// "[v6]:port", ports 1–65535, 9100 when none); UserFacingError "The network printer address is
// invalid" otherwise.
platform::NetworkAddress networkPrinterTarget(const QString& address);

}  // namespace kelvora::app
