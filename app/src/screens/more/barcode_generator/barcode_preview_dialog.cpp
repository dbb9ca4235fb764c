/*
 * Turns a product's barcode into a Code 128 picture that can be viewed, saved as a PNG or sent to
 * the default printer. showProductBarcodeDialog() checks the shop kind and the text, encodes the
 * bars and passes them to a modal dialog. There BarcodeArea paints them for the screen and for
 * captureBarcodePng(), whose bytes feed both the download and the print, so both need the area to
 * be visible. printing_ and saving_ let one action run at a time, and refreshButtons() has to
 * follow each change of them.
 */
#include "screens/more/barcode_generator/barcode_preview_dialog.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/storage/box.h"
#include "screens/more/barcode_generator/barcode_print.h"
#include "components/common/line_icons.h"
#include "screens/products/barcode_icons.h"
#include "screens/products/product_editor_kit.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "services/receipt_configs.h"
#include "services/saved_file.h"

namespace kelvora::app {

namespace {

const QColor kFailureRed(0xD3, 0x2F, 0x2F);

Code128Style previewStyle() {
    Code128Style style;
    style.textFont = QFont(QStringLiteral("Manrope"));
    style.textFont.setPixelSize(17);
    style.textGap = 5;
    return style;
}

QString connectionTypeText(PrinterConnectionType link) {
    switch (link) {
        case PrinterConnectionType::Ble: return QStringLiteral("BLE");
        case PrinterConnectionType::Usb: return QStringLiteral("USB");
        case PrinterConnectionType::Network: return QStringLiteral("NETWORK");
    }
    // Reached just for a value outside the three cases, which is then stored as USB.
    return QStringLiteral("USB");
}

}  // namespace

BarcodeArea::BarcodeArea(Code128Bars bars, QWidget* parent) : QWidget(parent), bars_(std::move(bars)) {
    setFixedHeight(kHeight);
    setMaximumWidth(kMaxWidth);
    setMinimumWidth(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Works from the given size and painter and not from the widget's state, which lets the capture
// reuse it on an image.
void BarcodeArea::paintArea(QPainter& painter, const QSize& size) const {
    // Needed for the PNG too: a new QImage starts with undefined pixels, and this fill covers them
    // all.
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    // At the full 480 x 180 the bars and their text get 480 - 48 = 432 by 180 - 36 = 144 px.
    paintCode128(painter, QRectF(24, 18, size.width() - 48, size.height() - 36), bars_, previewStyle());
}

void BarcodeArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintArea(p, size());
}

QByteArray captureBarcodePng(BarcodeArea* area) {
    if (!area || !area->isVisible()) throw UserFacingError(QStringLiteral("Barcode preview is not ready"));
    QByteArray png;
    {
        // A 480 x 180 area gives 1920 x 720 pixels. The device pixel ratio of 4 lets paintArea()
        // keep using 480 x 180 coordinates, so the layout matches the screen at a finer
        // resolution.
        QImage image(area->size() * BarcodeArea::kCaptureRatio, QImage::Format_RGB32);
        image.setDevicePixelRatio(BarcodeArea::kCaptureRatio);
        {
            // The inner scope ends the painter before the image is saved.
            QPainter p(&image);
            area->paintArea(p, area->size());
        }
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }  // the image is released here whether or not encoding worked
    // The result of save() isn't read; a failed encoding shows up here as an empty array.
    if (png.isEmpty()) throw UserFacingError(QStringLiteral("Unable to create barcode PNG"));
    return png;
}

BarcodePreviewDialog::BarcodePreviewDialog(BarcodeGeneratorDeps deps, QString productName, QString barcode, Code128Bars bars,
                                           QWidget* parent)
    : QDialog(parent), deps_(deps), name_(std::move(productName)), barcode_(std::move(barcode)) {
    setObjectName(QStringLiteral("barcodePreviewDialog"));
    setWindowTitle(QStringLiteral("Bar Code Generator"));
    setModal(true);
    setMaximumWidth(580);
    setStyleSheet(QStringLiteral("#barcodePreviewDialog { background: white; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* c = new QVBoxLayout(content);
    c->setContentsMargins(24, 24, 24, 24);
    c->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Bar Code Generator"), content);
    title->setStyleSheet(QStringLiteral("font-size: 24pt; font-weight: 700;"));
    c->addWidget(title);
    if (!name_.isEmpty()) {
        c->addSpacing(4);
        auto* name = new QLabel(name_, content);
        name->setStyleSheet(QStringLiteral("color: #757575;"));
        c->addWidget(name);
    }
    c->addSpacing(20);
    area_ = new BarcodeArea(std::move(bars), content);
    c->addWidget(area_, 0, Qt::AlignHCenter);
    c->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_ = new QPushButton(QStringLiteral("Close"), content);
    close_->setFlat(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close_);
    print_ = new GlossyButton(QStringLiteral("Print"), content);
    print_->setVariant(GlossyButtonVariant::secondary);
    print_->setIcon(lineIcon(LineIcon::Print, QColor(0x0D, 0x66, 0x46), 18));
    buttons->addWidget(print_);
    download_ = new GlossyButton(QStringLiteral("Download PNG"), content);
    download_->setVariant(GlossyButtonVariant::primary);
    download_->setIcon(toastDownloadDoneIcon());
    buttons->addWidget(download_);
    c->addLayout(buttons);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // Gives Print and Download their actions for the first time; until this call those two buttons
    // have none.
    refreshButtons();
    resize(580, 420);
}

// While a job runs, both actions are emptied and Close is disabled, though just the button of the
// running job shows as loading.
void BarcodePreviewDialog::refreshButtons() {
    const bool busy = printing_ || saving_;
    close_->setEnabled(!busy);
    print_->setLoading(printing_);
    download_->setLoading(saving_);
    if (busy) {
        print_->setAction({});
        download_->setAction({});
    } else {
        print_->setAction([this] { printBarcode(); });
        download_->setAction([this] { downloadPng(); });
    }
}

QCoro::Task<void> BarcodePreviewDialog::downloadPng() {
    // The method is public, so it checks the flags itself and doesn't rely on the buttons being
    // idle.
    if (printing_ || saving_) co_return;
    // Becomes null if the dialog is deleted while the coroutine waits, which is how the code after
    // the wait can tell.
    QPointer<BarcodePreviewDialog> self(this);
    saving_ = true;
    refreshButtons();
    std::optional<QString> failure;
    bool saved = false;
    try {
        // Captured before a path is asked for, so a preview that isn't ready is reported without a
        // save dialog. The bytes then live in the coroutine and no longer depend on the area.
        const QByteArray png = captureBarcodePng(area_);
        auto choose = chooseSavePath(deps_.fileDialogs, this,
                                     {QStringLiteral("Save barcode PNG"), suggestedBarcodePngName(name_), QStringLiteral("png")});
        const std::optional<QString> path = co_await std::move(choose);
        // From the wait to the check of self, just local values are used. If no path comes back,
        // neither failure nor saved is set and no toast appears.
        if (path) {
            writeFileReplacing(*path, png);
            saved = true;
        }
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (failure)
        snack(QStringLiteral("Unable to save barcode PNG: ") + *failure, kFailureRed, toastErrorIcon(), this);
    else if (saved)
        snack(QStringLiteral("Barcode PNG saved"), std::nullopt, toastDownloadDoneIcon(), this);
    // Cleared before finishedAction() is emitted, so a listener already sees isSaving() as false
    // and the buttons back in use.
    saving_ = false;
    refreshButtons();
    emit finishedAction();
}

QCoro::Task<void> BarcodePreviewDialog::printBarcode() {
    if (printing_ || saving_ || !shopIsRetail(deps_.configs)) co_return;
    QPointer<BarcodePreviewDialog> self(this);
    std::optional<PrinterDevice> printer = ReceiptConfigs::getDefaultPrinterDevice(deps_.main);
    // Leaves before printing_ is set, so there is no busy state to undo.
    if (!printer) {
        snack(QStringLiteral("Set a default printer in Print Settings first"), std::nullopt, toastInfoIcon(), this);
        emit finishedAction();
        co_return;
    }
    printing_ = true;
    refreshButtons();
    std::optional<QString> failure;
    try {
        if (!deps_.printers) throw UserFacingError(QStringLiteral("No printer service is available"));
        PrinterService service(*deps_.printers);
        if (printer->link == PrinterConnectionType::Usb) {
            // Noted before the lookup because printer is replaced by the device found. If either
            // id was missing, the found device is stored as the default, with the ids the lookup
            // gave.
            const bool lackedIds = printer->vendorId.isEmpty() || printer->productId.isEmpty();
            auto resolve = service.resolveUsbPrinter(*printer);
            const std::optional<PrinterDevice> found = co_await std::move(resolve);
            // Saving the default printer below goes through deps_, a member, so the dialog must be
            // known to exist first.
            if (!self) co_return;
            if (!found) throw UserFacingError(QStringLiteral("USB printer not found. Re-select it in Print Settings."));
            if (lackedIds)
                PrintDB::saveDefaultPrinter(deps_.main, found->name, connectionTypeText(found->link), found->address,
                                            found->productId, found->vendorId);
            printer = found;
        }
        // The capture reads area_, a child widget that is destroyed together with the dialog.
        if (!self) co_return;
        const QByteArray png = captureBarcodePng(area_);
        EscPosEncoder generator = ReceiptConfigs::getGenerator(deps_.main);
        const QByteArray bytes = buildBarcodePrintBytes(png, generator, ReceiptConfigs::getPaperSize(deps_.main));
        // A network printer is reached by the host and port taken from its stored address, while
        // the other branch passes the whole device.
        if (printer->link == PrinterConnectionType::Network) {
            const platform::NetworkAddress target = networkPrinterTarget(printer->address);
            auto send = service.printNetwork(bytes, target.host, target.port);
            co_await std::move(send);
        } else {
            auto send = service.printUSB(bytes, *printer);
            co_await std::move(send);
        }
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Nothing has touched the dialog since the send began; the toast, the flag and the buttons
    // below all need it alive.
    if (!self) co_return;
    if (failure)
        snack(QStringLiteral("Unable to print barcode: ") + *failure, kFailureRed, toastErrorIcon(), this);
    else
        snack(QStringLiteral("Barcode sent to printer"), std::nullopt, toastPrinterIcon(), this);
    printing_ = false;
    refreshButtons();
    emit finishedAction();
}

// The parameters are taken by value because a coroutine outlives the call that started it:
// references to the caller's strings could dangle once it waits.
QCoro::Task<void> showProductBarcodeDialog(QWidget* parent, BarcodeGeneratorDeps deps, QString barcode, QString productName) {
    if (!shopIsRetail(deps.configs)) co_return;
    // " 12345 " becomes "12345", and a text of spaces alone counts as empty.
    const QString text = barcode.trimmed();
    if (text.isEmpty()) {
        snack(QStringLiteral("Enter a product barcode first"), std::nullopt, toastInfoIcon(), parent);
        co_return;
    }
    if (!isValidCode128(text)) {
        snack(QStringLiteral("This barcode cannot be encoded as Code 128"), kFailureRed, toastErrorIcon(), parent);
        co_return;
    }
    Code128Bars bars;
    // The check above gives one general message; the encoder can still refuse a text that passed
    // it, and its own message is shown then.
    try {
        bars = encodeCode128(text);
    } catch (const Code128Error& e) {
        snack(e.message(), kFailureRed, toastErrorIcon(), parent);
        co_return;
    }
    // The parent owns the dialog and may delete it while this coroutine waits, hence the QPointer
    // and the test at the end.
    QPointer<BarcodePreviewDialog> dialog = new BarcodePreviewDialog(deps, productName.trimmed(), text, std::move(bars), parent);
    // open() returns at once, unlike exec(), so the event loop keeps running and the coroutine
    // waits for finished() instead.
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    // Closing just hides the dialog, so it is freed here. deleteLater() is used because the
    // coroutine may resume from within the dialog's own signal, where a direct delete would
    // destroy the sender.
    if (dialog) dialog->deleteLater();
}

}  // namespace kelvora::app
