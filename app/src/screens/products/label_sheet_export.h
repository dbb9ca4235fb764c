#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <functional>

#include "core/records/product_model.h"

class QWidget;

namespace kelvora::app {

class Box;
class PosProducts;
namespace platform {
class FileDialogs;
}

// The logo and fonts a label sheet embeds, read once per export.
struct LabelSheetAssets {
    QByteArray logoPng;
    QByteArray regularFont;
    QByteArray fallbackFont;
};

// "images/top-logo.png" of the app's assets and the report fonts (regular and the Arabic
// fallback); a UserFacingError naming the file that cannot be read.
LabelSheetAssets loadLabelSheetAssets();

// What the export needs; all borrowed.
struct LabelSheetExportDeps {
    PosProducts& products;
    Box& main;     // the remembered layouts
    Box& configs;  // the store's name
    platform::FileDialogs* dialogs = nullptr;
    std::function<QDate()> today;                  // the local date when empty
    std::function<LabelSheetAssets()> loadAssets;  // loadLabelSheetAssets when empty
    std::function<void(bool)> setExporting;        // the opener's busy state
};

struct LabelSheetOutcome {
    bool saved = false;
    bool generatedMissing = false;  // the server was asked for barcodes and the file was saved
};

// The label sheet of the selected products (in catalogue order): the options dialog, the save
// dialog, missing barcodes from the server when asked, the PDF from a worker, the file. Shows its
// own success and failure toasts on `owner` while it lives.
QCoro::Task<LabelSheetOutcome> exportLabelSheet(QWidget* owner, LabelSheetExportDeps deps, QList<POSProduct> selected);

}  // namespace kelvora::app
