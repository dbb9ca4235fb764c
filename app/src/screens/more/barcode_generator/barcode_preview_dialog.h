#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "core/formats/code128.h"

class QLabel;
class QPushButton;

namespace kelvora::app {

class AppCacheService;
class Box;
class GlossyButton;
class PrinterHub;
namespace platform {
class FileDialogs;
}

// What the barcode generator needs of the app; all borrowed.
struct BarcodeGeneratorDeps {
    AppCacheService& cache;
    Box& configs;  // the shop kind
    Box& main;     // the default printer and paper size
    PrinterHub* printers = nullptr;              // none: printing fails with a message
    platform::FileDialogs* fileDialogs = nullptr;  // none: the PNG cannot be saved
};

// The white barcode box of the preview: Code 128 bars with the text below (17 px), 24 px of
// white at the sides and 18 px above and below. The same painter draws the PNG.
class BarcodeArea : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 480;
    static constexpr int kHeight = 180;
    static constexpr qreal kCaptureRatio = 4;

    BarcodeArea(Code128Bars bars, QWidget* parent = nullptr);
    void paintArea(QPainter& painter, const QSize& size) const;
    QSize sizeHint() const override { return {kMaxWidth, kHeight}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Code128Bars bars_;
};

// The area drawn at 4 × its size as PNG bytes; UserFacingError "Barcode preview is not ready"
// when it is not on screen, "Unable to create barcode PNG" when encoding gives nothing.
QByteArray captureBarcodePng(BarcodeArea* area);

// "Bar Code Generator" for one barcode: the preview, Print and Download PNG.
class BarcodePreviewDialog : public QDialog {
    Q_OBJECT
  public:
    BarcodePreviewDialog(BarcodeGeneratorDeps deps, QString productName, QString barcode, Code128Bars bars,
                         QWidget* parent = nullptr);

    BarcodeArea* barcodeArea() const { return area_; }
    QPushButton* closeButton() const { return close_; }
    GlossyButton* printButton() const { return print_; }
    GlossyButton* downloadButton() const { return download_; }
    bool isPrinting() const { return printing_; }
    bool isSaving() const { return saving_; }

    QCoro::Task<void> downloadPng();
    QCoro::Task<void> printBarcode();

  signals:
    void finishedAction();  // a download or a print ended (for tests)

  private:
    void refreshButtons();

    BarcodeGeneratorDeps deps_;
    QString name_;
    QString barcode_;
    bool printing_ = false;
    bool saving_ = false;
    BarcodeArea* area_;
    QPushButton* close_;
    GlossyButton* print_;
    GlossyButton* download_;
};

// Validates the barcode (trimmed) and opens the preview; completes when it closes. Nothing
// outside retail shops; "Enter a product barcode first" for an empty one; "This barcode cannot
// be encoded as Code 128" (red) outside Code 128, or the encoder's own refusal.
QCoro::Task<void> showProductBarcodeDialog(QWidget* parent, BarcodeGeneratorDeps deps, QString barcode, QString productName);

}  // namespace kelvora::app
