/*
 * Takes the user through importing an Excel workbook: choosing the file, uploading it with
 * progress, reloading the catalogue and showing the result. The dialog's look is derived from a
 * handful of state members, and refresh() redraws everything from them, so code changes the state
 * first and then refreshes. The import is one long coroutine with several waits, and after each of
 * them it checks that the dialog still exists. The clock and the waits go through hooks in the
 * deps, with built-in fallbacks when the hooks are empty. The workbook is not parsed here; the
 * path is handed to the products client and the counts come from the server's reply.
 */
#include "screens/products/import_products_dialog.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>
#include <algorithm>
#include <cmath>

#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/session/product_permissions.h"
#include "core/async/task_scope.h"
#include "platform/file_dialogs.h"
#include "screens/products/catalogue_dialogs.h"
#include "services/pos_products.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

// One row of the help panel. Plain char pointers let the table be constexpr; the text is converted
// from UTF-8 when the labels are made.
struct FieldRow {
    const char* name;
    bool required;
    const char* description;
};
// This table only fills the help panel, and no column of the workbook is checked against it here.
// The summary line in the constructor names the required fields in its own text, so a change to
// the required rows has to be made there too.
constexpr FieldRow kFields[] = {
    {"Name", true, "Product or item name"},
    {"Price", true, "Selling price or sale price"},
    {"Barcode", false, "Barcode, SKU, UPC, or EAN"},
    {"Cost Price", false, "Purchase or buy price"},
    {"Category", false, "Category or department name"},
    {"Brand", false, "Brand or manufacturer"},
    {"Stock", false, "Opening stock quantity"},
    {"Min Stock", false, "Minimum stock alert level"},
    {"Weight", false, "Weight or net weight"},
    {"Unit", false, "Unit like pcs, kg, box"},
    {"Image", false, "Image URL or photo link"},
    {"Track Inventory", false, "Yes/No inventory tracking"},
    {"Base Price", false, "Defaults to selling price when omitted"},
};

// The file tile: reacts to a click unless disabled.
class ClickTile : public QWidget {
public:
    explicit ClickTile(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        // Lets the style sheet's background and border be painted on this plain widget.
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    // Acts on release rather than press, and only while the pointer is still inside the tile, so
    // dragging off it before letting go cancels the click.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (isEnabled() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_) onClick_();
    }

private:
    std::function<void()> onClick_;
};

}  // namespace

// Builds all widgets once and leaves their changing texts, colours and visibility to refresh().
// The content sits in a scroll area because the dialog's height is capped while the field list can
// unfold inside it.
ImportProductsDialog::ImportProductsDialog(CatalogueDeps deps, std::function<QCoro::Task<void>()> onImported, QWidget* parent)
    : QDialog(parent), deps_(std::move(deps)), onImported_(std::move(onImported)) {
    setObjectName(QStringLiteral("importProductsDialog"));
    setWindowTitle(QStringLiteral("Import Products"));
    setFixedWidth(540);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    scroll->setWidget(body);
    outer->addWidget(scroll);

    auto* title = new QLabel(QStringLiteral("Import Products"), body);
    QFont tf = title->font();
    tf.setPixelSize(27);
    tf.setBold(true);
    title->setFont(tf);
    title->setStyleSheet(QStringLiteral("color: #0D6646;"));
    layout->addWidget(title);
    auto* intro = new QLabel(QStringLiteral("Upload an Excel file, review and import the products in one-click. "
                                            "Supported file format: .xlsx"),
                             body);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    fieldsToggle_ = new QToolButton(body);
    fieldsToggle_->setText(QStringLiteral("Supported fields"));
    fieldsToggle_->setCheckable(true);
    fieldsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fieldsToggle_->setArrowType(Qt::RightArrow);
    fieldsToggle_->setStyleSheet(QStringLiteral("QToolButton { border: none; font-weight: 600; }"));
    layout->addWidget(fieldsToggle_);
    auto* fieldsLine = new QLabel(QStringLiteral("Required: Name, Price. Optional columns can be added in any order."), body);
    fieldsLine->setWordWrap(true);
    fieldsLine->setStyleSheet(QStringLiteral("color: #616161;"));
    layout->addWidget(fieldsLine);
    fieldsPanel_ = new QWidget(body);
    auto* grid = new QGridLayout(fieldsPanel_);
    grid->setContentsMargins(8, 0, 8, 0);
    int row = 0;
    for (const FieldRow& f : kFields) {
        auto* name = new QLabel(QString::fromUtf8(f.name), fieldsPanel_);
        QFont bf = name->font();
        bf.setBold(true);
        name->setFont(bf);
        auto* need = new QLabel(f.required ? QStringLiteral("Required") : QStringLiteral("Optional"), fieldsPanel_);
        need->setStyleSheet(f.required ? QStringLiteral("color: #388E3C;") : QStringLiteral("color: #9E9E9E;"));
        grid->addWidget(name, row, 0);
        grid->addWidget(need, row, 1);
        grid->addWidget(new QLabel(QString::fromUtf8(f.description), fieldsPanel_), row, 2);
        ++row;
    }
    // The panel starts folded, matching the unchecked toggle and its right-pointing arrow. The
    // toggled handler changes the panel and the arrow together to keep them in step.
    fieldsPanel_->hide();
    layout->addWidget(fieldsPanel_);
    connect(fieldsToggle_, &QToolButton::toggled, this, [this](bool open) {
        fieldsPanel_->setVisible(open);
        fieldsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });

    fileTile_ = new ClickTile([this] { pickFile(); }, body);
    fileTile_->setObjectName(QStringLiteral("fileTile"));
    fileTile_->setStyleSheet(QStringLiteral("#fileTile { border: 1px dashed #9E9E9E; border-radius: 12px; background: #FAFAFA; }"));
    auto* tileLayout = new QHBoxLayout(fileTile_);
    tileLayout->setContentsMargins(14, 12, 14, 12);
    auto* docIcon = new QLabel(fileTile_);
    docIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(28, 28));
    tileLayout->addWidget(docIcon);
    auto* texts = new QVBoxLayout;
    fileTitle_ = new QLabel(fileTile_);
    QFont ff = fileTitle_->font();
    ff.setBold(true);
    fileTitle_->setFont(ff);
    fileDetail_ = new QLabel(fileTile_);
    fileDetail_->setStyleSheet(QStringLiteral("color: #757575; font-size: 11px;"));
    texts->addWidget(fileTitle_);
    texts->addWidget(fileDetail_);
    tileLayout->addLayout(texts, 1);
    auto* upIcon = new QLabel(fileTile_);
    upIcon->setPixmap(style()->standardIcon(QStyle::SP_ArrowUp).pixmap(22, 22));
    tileLayout->addWidget(upIcon);
    layout->addWidget(fileTile_);

    progressPanel_ = new QWidget(body);
    progressPanel_->setObjectName(QStringLiteral("progressPanel"));
    progressPanel_->setAttribute(Qt::WA_StyledBackground);
    auto* pl = new QVBoxLayout(progressPanel_);
    pl->setContentsMargins(14, 12, 14, 12);
    auto* head = new QHBoxLayout;
    stageIcon_ = new QLabel(progressPanel_);
    stageIcon_->setFixedSize(36, 36);
    stageIcon_->setAlignment(Qt::AlignCenter);
    head->addWidget(stageIcon_);
    auto* st = new QVBoxLayout;
    stageTitle_ = new QLabel(progressPanel_);
    stageTitle_->setFont(ff);
    stageDetail_ = new QLabel(progressPanel_);
    stageDetail_->setWordWrap(true);
    stageDetail_->setStyleSheet(QStringLiteral("color: #757575; font-size: 11px;"));
    st->addWidget(stageTitle_);
    st->addWidget(stageDetail_);
    head->addLayout(st, 1);
    pl->addLayout(head);
    bar_ = new QProgressBar(progressPanel_);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    bar_->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 4px; background: #E0E0E0; }"
                                       "QProgressBar::chunk { border-radius: 4px; background: #0D6646; }"));
    pl->addWidget(bar_);
    layout->addWidget(progressPanel_);

    upload_ = new GlossyButton(QStringLiteral("Upload & Import"), body);
    upload_->setExpand(true);
    layout->addWidget(upload_);

    resultBox_ = new QLabel(body);
    resultBox_->setWordWrap(true);
    layout->addWidget(resultBox_);
    layout->addStretch(1);

    // The height limit is 82% of the parent's window, or 720 without a parent: a window 1000
    // pixels high allows 820. The starting height is the content's size hint plus 40, cut to that
    // limit.
    int maxHeight = 720;
    if (QWidget* w = parentWidget() ? parentWidget()->window() : nullptr) maxHeight = static_cast<int>(w->height() * 0.82);
    setMaximumHeight(maxHeight);
    resize(540, std::min(maxHeight, body->sizeHint().height() + 40));
    // Has to come last, since refresh() writes to the tile, the progress panel, the button and the
    // result box, which must all exist by then.
    refresh();
}

// Milliseconds for measuring spans only. The fallback clock starts at the first call and is shared
// by all dialogs, so a single value means nothing without an earlier one to subtract.
qint64 ImportProductsDialog::now() const {
    if (deps_.nowMs) return deps_.nowMs();
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// A zero or negative time returns at once. Without the timer hook the current task scope does the
// sleeping; with it, the coroutine waits on a key in that scope until the hook's callback wakes
// the same key.
QCoro::Task<void> ImportProductsDialog::wait(std::chrono::milliseconds ms) {
    if (ms.count() <= 0) co_return;
    TaskScope& scope = TaskScope::current();
    if (!deps_.after) {
        co_await scope.sleep(ms);
        co_return;
    }
    // The key's object outlives the call-back, so that no later wait can share its address.
    auto token = std::make_shared<const char>(0);
    deps_.after(ms, [token, &scope, alive = scope.watch()] {
        // The callback holds the scope by reference and may fire late, so the watch is tested
        // before the scope is touched.
        if (alive) scope.wake({token.get(), 0});
    });
    co_await scope.waitFor({token.get(), 0}, std::nullopt, {});
}

// Choosing a file wipes the outcome and progress of an earlier import, so an old result is not
// shown beside a new workbook. Clearing the stage is what hides the progress panel.
void ImportProductsDialog::setFile(const QString& path) {
    const QFileInfo info(path);
    file_ = PickedFile{info.fileName(), info.size(), path};
    result_.reset();
    resultFailed_ = false;
    complete_ = false;
    progress_.reset();
    stage_.reset();
    detail_.reset();
    refresh();
}

// Returns quietly while an import runs or when the platform offers no file dialogs. If no path
// comes back, the earlier file and its result stay as they were; an exception is only logged.
QCoro::Task<void> ImportProductsDialog::pickFile() {
    if (importing_ || !deps_.fileDialogs) co_return;
    QPointer<ImportProductsDialog> self(this);
    platform::FileDialogs* dialogs = deps_.fileDialogs;
    try {
        platform::FileDialogRequest request;
        request.title = QStringLiteral("Choose an Excel file");
        request.nameFilters = {QStringLiteral("Excel workbooks (*.xlsx)")};
        const auto path = co_await dialogs->openFile(this, request);
        // The dialog may have been closed while the picker was open, so the guard is tested
        // together with the path.
        if (self && path) self->setFile(*path);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("File pick failed: ") + QString::fromUtf8(e.what());
    }
}

// An empty progress means the amount is unknown, which refresh() shows as a moving bar and a
// loading button. Otherwise the value is a fraction from 0 to 1.
void ImportProductsDialog::setStage(std::optional<double> progress, const QString& title, const QString& detail) {
    progress_ = progress;
    stage_ = title;
    detail_ = detail;
    refresh();
}

// Needs a file with a path and no import under way. importing_ is set before the first wait, so a
// second call is refused; it is cleared near the end, once the outcome has been stored.
QCoro::Task<void> ImportProductsDialog::startImport() {
    if (importing_ || !file_ || file_->path.isEmpty()) co_return;
    QPointer<ImportProductsDialog> self(this);
    importing_ = true;
    complete_ = false;
    result_.reset();
    resultFailed_ = false;
    setStage(0.08, QStringLiteral("Preparing your data"),
             QStringLiteral("Sending your workbook to the server for validation and import."));
    // Taken before the two short waits, so their 520 ms count towards the minimum duration applied
    // after the upload.
    const qint64 started = now();
    co_await wait(std::chrono::milliseconds(280));
    if (!self) co_return;
    setStage(0.16, QStringLiteral("Preparing upload"),
             QStringLiteral("The POS server will inspect sheets, rows, and supported fields."));
    co_await wait(std::chrono::milliseconds(240));
    if (!self) co_return;

    // The copies of the deps and the path belong to the coroutine and stay valid if the dialog is
    // deleted during the upload.
    CatalogueDeps deps = deps_;
    const QString path = file_->path;
    JsonReply reply;
    std::optional<QString> uploadError;
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        // Named before the awaited call: GCC 12 destroys a lambda made inside a co_await
        // expression twice, and this one holds a guard on the dialog.
        std::function<void(qint64, qint64)> onProgress = [self](qint64 sent, qint64 total) {
            // Progress can still arrive after the dialog has gone, so the callback holds a guarded
            // pointer instead of relying on this.
            if (!self) return;
            // A known total maps the upload onto the part of the bar from 0.18 to 0.74, between
            // the preparing and refreshing stages. With 512 of 1024 bytes sent, f is 0.5, the bar
            // stands at 0.18 + 0.28 = 0.46 and the text says 50%. The clamp keeps a sent count
            // above the total from passing 0.74, and a total of zero or less would make the
            // division meaningless, so it takes the other branch.
            if (total > 0) {
                const double f = std::clamp(static_cast<double>(sent) / static_cast<double>(total), 0.0, 1.0);
                self->setStage(0.18 + 0.56 * f, QStringLiteral("Uploading workbook"),
                               QStringLiteral("Uploading ") + QString::number(std::lround(f * 100)) +
                                   QStringLiteral("% of your file."));
            } else {
                self->setStage(std::nullopt, QStringLiteral("Uploading workbook"),
                               QStringLiteral("Sending your product file to the server."));
            }
        };
        reply = co_await client.importProducts(path, std::move(onProgress), deps.uploadStallTimeout);
    } catch (const std::exception& e) {
        // Stored instead of handled here, because the dialog's existence has to be checked before
        // its members are changed. A set value means the upload threw; a refusal by the server
        // arrives in reply instead.
        uploadError = QString::fromUtf8(e.what());
    }
    if (!self) co_return;

    if (uploadError) {
        setStage(0, QStringLiteral("Import failed"),
                 QStringLiteral("The upload stopped before the server could finish processing the workbook."));
        result_ = QStringLiteral("Error uploading file: ") + *uploadError;
        resultFailed_ = true;
    } else {
        const qint64 elapsed = now() - started;
        // Stretches a quick import to at least 1600 ms from the start, so the stages can be read.
        // If 920 ms have passed, it waits another 680; a slower upload adds no delay.
        if (elapsed < 1600) co_await wait(std::chrono::milliseconds(1600 - elapsed));
        if (!self) co_return;
        setStage(0.84, QStringLiteral("Refreshing catalog"), QStringLiteral("Applying imported products to your local cache."));
        if (ProductPermissions::isSuccessResponse(reply)) {
            const QJsonObject data = reply->toObject().value(QStringLiteral("data")).toObject();
            // Missing or non-integer counts become 0, so a successful reply without them reports 0
            // products imported.
            const qint64 s = data.value(QStringLiteral("success")).toInteger(0);
            const qint64 f = data.value(QStringLiteral("failed")).toInteger(0);
            if (onImported_) {
                try {
                    // The catalogue is reloaded before completion is announced. A failing reload
                    // is only logged, because the server has already taken the products and the
                    // import still counts as done.
                    co_await onImported_();
                } catch (const std::exception& e) {
                    qDebug().noquote() << QStringLiteral("Reload after import failed: ") + QString::fromUtf8(e.what());
                }
            }
            // The reload was another wait during which the dialog could be closed.
            if (!self) co_return;
            complete_ = true;
            const QString sText = QString::number(s);
            const QString fText = QString::number(f);
            // This already refreshes the dialog, but the result text is set afterwards, so the
            // result box appears only with the final refresh() below.
            setStage(1.0, QStringLiteral("Import complete"),
                     f > 0 ? sText + QStringLiteral(" products imported, ") + fText + QStringLiteral(" rows need attention.")
                           : sText + QStringLiteral(" products imported successfully."));
            result_ = f > 0 ? QStringLiteral("Imported ") + sText + QStringLiteral(" products. ") + fText +
                                  QStringLiteral(" rows could not be imported.")
                            : QStringLiteral("Imported ") + sText + QStringLiteral(" products successfully.");
            resultFailed_ = false;
            // Shown over the parent where there is one, since this dialog closes itself shortly
            // afterwards.
            snack(QStringLiteral("Import Complete"), std::nullopt, std::nullopt, parentWidget() ? parentWidget() : this);
            // The dialog is the timer's context object, so the call is dropped if the dialog is
            // destroyed first. The visibility test skips one that is already closed.
            QTimer::singleShot(900, this, [this] {
                if (isVisible()) close();
            });
        } else {
            setStage(0, QStringLiteral("Import failed"),
                     QStringLiteral("The workbook was uploaded, but the import did not complete."));
            result_ = ProductPermissions::extractErrorMessage(reply, QStringLiteral("Import failed. Please try again."));
            resultFailed_ = true;
        }
    }
    // Both outcomes meet here. The flag is cleared before the refresh so that the tile and the
    // upload button become usable again, and listeners of importFinished see the final state. A
    // dialog deleted midway never gets here and sends no signal.
    importing_ = false;
    refresh();
    emit importFinished();
}

// Redraws the whole dialog from its state members and changes none of them, so it can be called
// after any change, however small. It ends with stateChanged, which therefore fires for each
// progress step too.
void ImportProductsDialog::refresh() {
    if (file_) {
        fileTitle_->setText(file_->name);
        // 1048576 is 1024 times 1024, so a file of 1572864 bytes is shown as 1.50 MB.
        fileDetail_->setText(QString::number(static_cast<double>(file_->size) / 1048576.0, 'f', 2) +
                             QStringLiteral(" MB workbook ready for import."));
    } else {
        fileTitle_->setText(QStringLiteral("Choose an Excel file"));
        fileDetail_->setText(QStringLiteral("Supports .xlsx files exported from your catalog template."));
    }
    fileTile_->setEnabled(!importing_);

    progressPanel_->setVisible(stage_.has_value());
    stageTitle_->setText(stageTitle());
    stageDetail_->setText(stageDetail());
    stageDetail_->setVisible(detail_.has_value());
    if (progress_) {
        // The bar counts in thousandths to move smoothly: a progress of 0.46 becomes 460. The
        // range is set again each time because the other branch may have replaced it.
        bar_->setRange(0, 1000);
        bar_->setValue(static_cast<int>(std::lround(*progress_ * 1000)));
    } else {
        bar_->setRange(0, 0);  // indeterminate
    }
    stageIcon_->setPixmap(style()->standardIcon(complete_ ? QStyle::SP_DialogApplyButton : QStyle::SP_ArrowUp).pixmap(22, 22));
    progressPanel_->setStyleSheet(complete_ ? QStringLiteral("#progressPanel { background: #E8F5E9; border-radius: 12px; }")
                                            : QStringLiteral("#progressPanel { background: #F5F5F5; border-radius: 12px; }"));

    upload_->setLabel(importing_ ? QStringLiteral("Importing...") : QStringLiteral("Upload & Import"));
    // The button shows its loading state only while the amount is unknown; otherwise the bar
    // already tells how far the import is.
    upload_->setLoading(importing_ && !progress_);
    // Without a file, or during an import, the button is given an empty action. startImport()
    // repeats both checks for callers that do not come through the button.
    if (file_ && !importing_) upload_->setAction([this] { startImport(); });
    else upload_->setAction({});

    resultBox_->setVisible(result_.has_value());
    resultBox_->setText(result_.value_or(QString()));
    resultBox_->setStyleSheet(resultFailed_
                                  ? QStringLiteral("background: #FFEBEE; color: #C62828; border-radius: 10px; padding: 10px;")
                                  : QStringLiteral("background: #E8F5E9; color: #2E7D32; border-radius: 10px; padding: 10px;"));
    emit stateChanged();
}

// Checks the user's permission before building anything. Without it a warning is shown and null is
// returned, so callers must test the pointer; otherwise it is valid until the dialog closes and
// deletes itself.
ImportProductsDialog* showImportProductsDialog(QWidget* parent, CatalogueDeps deps,
                                               std::function<QCoro::Task<void>()> onImported) {
    if (!ProductPermissions::canImportProducts(deps.auth)) {
        snack(QStringLiteral("You do not have permission to import products."), theme::kWarning, std::nullopt, parent);
        return nullptr;
    }
    auto* dialog = new ImportProductsDialog(std::move(deps), std::move(onImported), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

}  // namespace kelvora::app
