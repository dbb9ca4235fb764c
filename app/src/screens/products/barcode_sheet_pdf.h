#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include "screens/products/barcode_layout.h"

namespace kelvora::app {

// One label: the product's name and its barcode text.
struct BarcodeSheetItem {
    QString name;
    QString barcode;
};

// Everything the sheet builder reads, as plain values (it runs on a worker thread).
struct BarcodeSheetRequest {
    QList<BarcodeSheetItem> items;  // in print order
    QString storeName;
    QByteArray logoPng;
    QByteArray regularFont;   // TrueType, the text face
    QByteArray fallbackFont;  // TrueType, for characters the text face lacks
    BarcodeSheetLayout layout;
};

// Lengths of the sheet in points (1 mm = 72 / 25.4 pt).
inline constexpr double kPointsPerMm = 72.0 / 25.4;

// The geometry the builder uses, after clamping the layout (exposed for tests and the bench).
struct BarcodeSheetGeometry {
    double pageWidthPt = 0, pageHeightPt = 0;
    double labelWidthPt = 0, labelHeightPt = 0, gapPt = 0;
    int rows = 1, cols = 1;  // labels per page: rows × cols (1 × 1 on rolls)
    bool grid = false;       // A4
    static BarcodeSheetGeometry of(const BarcodeSheetLayout& layout);
    int labelsPerPage() const { return rows * cols; }
};

// The PDF of the labels; a UserFacingError when there are no items ("Select at least one
// product"), when the fonts cannot be read, or with the encoder's message when it refuses a
// barcode. Safe to run on any thread.
QByteArray buildBarcodeSheetPdf(const BarcodeSheetRequest& request);

// The same on a background worker; the caller's thread keeps running its event loop.
QCoro::Task<QByteArray> buildBarcodeSheetPdfOnWorker(BarcodeSheetRequest request);

}  // namespace kelvora::app
