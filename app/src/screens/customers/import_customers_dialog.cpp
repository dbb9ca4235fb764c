/*
 * Runs the customer import as three coroutines on one dialog: choosing a file, uploading it, and
 * saving a sample workbook. Each coroutine changes the shared optionals and flags, then calls
 * refresh(), which derives every label, visibility and enabled state from them, so no widget holds
 * state of its own. A chosen file enables the import button, and a result disables it again until
 * another file is chosen. Since the dialog can close or be destroyed while a coroutine is
 * suspended, each one checks a QPointer and closed_ before it touches the dialog's state again.
 * The free function at the end opens the dialog and waits for it to close.
 */
#include "screens/customers/import_customers_dialog.h"

#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include "components/common/glossy_button.h"
#include "components/common/spinner.h"
#include "components/common/toast.h"
#include "platform/file_dialogs.h"
#include "screens/customers/customer_view_parts.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

using customers_ui::Glyph;

const QString kSampleSaveFailed = QStringLiteral("Could not save the sample Excel. Try again.");

// Tells screen readers that a label's text changed.
void announce(QLabel* label) {
    // A hidden label has nothing to read out. This also keeps quiet when an error or result is
    // cleared, because refresh() hides the label before calling here.
    if (!label->isVisible()) return;
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

// The order here is the order of the chips in the dialog, filled row by row.
QStringList ImportCustomersDialog::fields() {
    return {QStringLiteral("Name (required)"), QStringLiteral("Customer ID (optional)"), QStringLiteral("Address"),
            QStringLiteral("Phone"),           QStringLiteral("Email"),                  QStringLiteral("Tax Number"),
            QStringLiteral("Customer Type"),   QStringLiteral("Opening Balance")};
}

// Builds the widgets top to bottom and calls refresh() last, because refresh() writes to nearly
// all of them and would follow uninitialised pointers if it ran earlier.
ImportCustomersDialog::ImportCustomersDialog(CustomersContext context, std::function<QCoro::Task<void>()> onImported,
                                             QWidget* parent)
    : QDialog(parent), context_(std::move(context)), onImported_(std::move(onImported)) {
    setObjectName(QStringLiteral("importCustomersDialog"));
    setWindowTitle(QStringLiteral("Import Customers"));
    setModal(true);
    setMaximumWidth(500);
    // The height limit is 85% of the parent's window, or of an assumed 800 when there is no
    // parent. 800 gives 680, and a 600 high window gives 510.
    const int windowHeight = parent ? parent->window()->height() : 800;
    setMaximumHeight(windowHeight * 85 / 100);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);

    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(content);
    icon->setPixmap(customers_ui::glyphIcon(Glyph::Upload, theme::kBrand, 24).pixmap(24, 24));
    head->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Import Customers"), content);
    title->setFont(theme::appFont(20, QFont::Bold));
    head->addWidget(title, 1);
    column->addLayout(head);
    column->addWidget(new QLabel(QStringLiteral("Add customers from an Excel or CSV file."), content));

    tile_ = new QToolButton(content);
    tile_->setObjectName(QStringLiteral("fileTile"));
    tile_->setCursor(Qt::PointingHandCursor);
    tile_->setMinimumHeight(64);
    tile_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tile_->setStyleSheet(QStringLiteral("#fileTile { border: 1px solid #E0E0E0; border-radius: 12px; background: #FAFAFA; }"
                                        "#fileTile:hover { border-color: #0D6646; }"));
    // The tile is a button with its own layout inside. The plain labels in it ignore mouse
    // presses, so a click on the icon or subtitle still reaches the button.
    auto* tileRow = new QHBoxLayout(tile_);
    tileRow->setContentsMargins(14, 8, 10, 8);
    auto* fileIcon = new QLabel(tile_);
    fileIcon->setPixmap(customers_ui::glyphIcon(Glyph::File, theme::kBrand, 24).pixmap(24, 24));
    tileRow->addWidget(fileIcon);
    auto* tileTexts = new QVBoxLayout;
    tileTitle_ = new customers_ui::ElidedLabel({}, tile_);
    tileTitle_->setFont(theme::appFont(14, QFont::DemiBold));
    tileSubtitle_ = new QLabel(tile_);
    tileSubtitle_->setStyleSheet(QStringLiteral("color: #616161;"));
    tileTexts->addWidget(tileTitle_);
    tileTexts->addWidget(tileSubtitle_);
    tileRow->addLayout(tileTexts, 1);
    auto* chevron = new QLabel(tile_);
    chevron->setPixmap(customers_ui::glyphIcon(Glyph::ChevronRight, theme::kGrey700).pixmap(18, 18));
    tileRow->addWidget(chevron);
    connect(tile_, &QToolButton::clicked, this, [this] { pickFile(); });
    column->addWidget(tile_);

    sample_ = new QPushButton(customers_ui::glyphIcon(Glyph::Download, theme::kBrand), QStringLiteral("Download sample Excel"), content);
    sample_->setFlat(true);
    sample_->setCursor(Qt::PointingHandCursor);
    sample_->setStyleSheet(QStringLiteral("QPushButton { color: #0D6646; font-weight: 600; border: none; text-align: left; }"));
    connect(sample_, &QPushButton::clicked, this, [this] { downloadSample(); });
    column->addWidget(sample_, 0, Qt::AlignLeft);

    fieldsToggle_ = new QToolButton(content);
    fieldsToggle_->setText(QStringLiteral("Supported fields"));
    fieldsToggle_->setCheckable(true);
    fieldsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fieldsToggle_->setArrowType(Qt::RightArrow);
    fieldsToggle_->setAutoRaise(true);
    column->addWidget(fieldsToggle_, 0, Qt::AlignLeft);
    chips_ = new QWidget(content);
    auto* chipGrid = new QVBoxLayout(chips_);
    chipGrid->setContentsMargins(8, 0, 0, 0);
    QHBoxLayout* chipRow = nullptr;
    const QStringList all = fields();
    for (int i = 0; i < all.size(); ++i) {
        // Three chips to a row: the eight fields make rows of 3, 3 and 2. The stretch goes in
        // after indexes 2, 5 and 7, so the short last row is left-aligned like the others.
        if (i % 3 == 0) {
            chipRow = new QHBoxLayout;
            chipGrid->addLayout(chipRow);
        }
        auto* chip = new QLabel(all[i], chips_);
        chip->setObjectName(QStringLiteral("fieldChip"));
        chip->setStyleSheet(QStringLiteral("#fieldChip { background: #EEF4F1; border-radius: 10px; padding: 4px 10px; }"));
        chipRow->addWidget(chip);
        if (i % 3 == 2 || i + 1 == all.size()) chipRow->addStretch(1);
    }
    // Starts folded, matching the unchecked toggle and its right arrow; only a toggle changes it
    // afterwards.
    chips_->setVisible(false);
    connect(fieldsToggle_, &QToolButton::toggled, this, [this](bool open) {
        chips_->setVisible(open);
        fieldsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    column->addWidget(chips_);

    errorLabel_ = new QLabel(content);
    errorLabel_->setObjectName(QStringLiteral("importError"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    column->addWidget(errorLabel_);
    resultLabel_ = new QLabel(content);
    resultLabel_->setObjectName(QStringLiteral("importResult"));
    resultLabel_->setFont(theme::appFont(14, QFont::Bold));
    column->addWidget(resultLabel_);
    rowErrors_ = new QWidget(content);
    rowErrorsLayout_ = new QVBoxLayout(rowErrors_);
    rowErrorsLayout_->setContentsMargins(0, 0, 0, 0);
    rowErrorsLayout_->setSpacing(2);
    column->addWidget(rowErrors_);
    shownNote_ = new QLabel(content);
    shownNote_->setStyleSheet(QStringLiteral("color: #616161; font-style: italic;"));
    column->addWidget(shownNote_);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 8, 24, 16);
    buttons->addStretch(1);
    // The scrolled content is only the first parent. Adding the button row to the outer layout
    // moves the button to the dialog, so it stays in view while the content scrolls.
    close_ = new QPushButton(content);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close_);
    importSpinner_ = new Spinner(16, 2, this);
    buttons->addWidget(importSpinner_);
    import_ = new GlossyButton(QStringLiteral("Import"), this);
    import_->setBackgroundColor(theme::kBrand);
    import_->setButtonHeight(42);
    buttons->addWidget(import_);
    outer->addLayout(buttons);
    // Capped by the maximum set above: a limit of 680 opens at 560, a limit of 510 opens at 510.
    resize(500, std::min(560, maximumHeight()));
    refresh();
}

// A QPointer to the dialog is cleared only later, in the base class destructors, so the flag marks
// the dialog as finished during the time in between.
ImportCustomersDialog::~ImportCustomersDialog() { closed_ = true; }

// QDialog routes accept() and reject() through here, so Cancel and Escape both set the flag before
// the dialog hides. A suspended coroutine then finds it set even though the object still exists.
void ImportCustomersDialog::done(int result) {
    closed_ = true;
    QDialog::done(result);
}

QString ImportCustomersDialog::resultText() const {
    if (!result_) return {};
    return QStringLiteral("%1 imported, %2 failed.").arg(result_->success).arg(result_->failed);
}

QStringList ImportCustomersDialog::rowErrorLines() const {
    QStringList out;
    if (!result_) return out;
    for (const auto& e : result_->errors) out << QStringLiteral("Row %1: %2").arg(e.row).arg(e.message);
    return out;
}

// Empty when each failed row has its own error line. With 120 failed rows and 100 errors in the
// list it reads "Showing the first 100 errors."
QString ImportCustomersDialog::shownNote() const {
    if (!result_ || result_->errors.size() >= result_->failed) return {};
    return QStringLiteral("Showing the first %1 errors.").arg(result_->errors.size());
}

QString ImportCustomersDialog::fileTitle() const {
    return file_ ? QFileInfo(*file_).fileName() : QStringLiteral("Choose file");
}

QString ImportCustomersDialog::fileSubtitle() const { return file_ ? QStringLiteral("Ready to import") : QStringLiteral(".xlsx or .csv"); }

// A finished upload blocks a second one of the same file; pickFile() clears the result and so
// enables the button again.
bool ImportCustomersDialog::importEnabled() const { return !importing_ && file_ && !result_; }

QString ImportCustomersDialog::importLabel() const { return importing_ ? QStringLiteral("Importing\u2026") : QStringLiteral("Import"); }

// The label changes as soon as there is a result, but the button stays disabled until importing_
// drops, which is after onImported has finished.
QString ImportCustomersDialog::closeLabel() const { return result_ ? QStringLiteral("Close") : QStringLiteral("Cancel"); }

bool ImportCustomersDialog::closeEnabled() const { return !importing_; }

// Reads the chips back from the widgets rather than from fields(), so it reports what the dialog
// really holds, folded or not.
QStringList ImportCustomersDialog::supportedFields() const {
    QStringList out;
    for (auto* chip : chips_->findChildren<QLabel*>(QStringLiteral("fieldChip"))) out << chip->text();
    return out;
}

// Brings all widgets in line with the state fields. It can run any number of times, and every
// change to file_, result_, error_ or a busy flag has to be followed by it to become visible.
void ImportCustomersDialog::refresh() {
    tileTitle_->setText(fileTitle());
    // The field is typed as a plain QLabel; the cast holds because the constructor creates an
    // ElidedLabel for it.
    static_cast<customers_ui::ElidedLabel*>(tileTitle_)->setFullText(fileTitle());
    tileSubtitle_->setText(fileSubtitle());
    tile_->setEnabled(!importing_);
    sample_->setEnabled(!savingSample_);

    const QString errorText = error_.value_or(QString());
    // Compared before the text is overwritten, so that repeated refreshes with the same error
    // don't announce it again.
    const bool errorChanged = errorLabel_->text() != errorText;
    errorLabel_->setText(errorText);
    errorLabel_->setAccessibleName(errorText);
    errorLabel_->setVisible(error_.has_value());
    // Must come after setVisible(), since announce() skips hidden labels.
    if (errorChanged) announce(errorLabel_);

    const bool resultChanged = resultLabel_->text() != resultText();
    resultLabel_->setText(resultText());
    resultLabel_->setAccessibleName(resultText());
    resultLabel_->setVisible(result_.has_value());
    if (resultChanged) announce(resultLabel_);
    // The error lines are rebuilt from nothing each time. takeAt() hands over only the layout
    // item, so the label it points to has to be deleted separately.
    while (QLayoutItem* item = rowErrorsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& line : rowErrorLines()) {
        auto* label = new QLabel(line, rowErrors_);
        label->setObjectName(QStringLiteral("rowError"));
        label->setWordWrap(true);
        // QLabel otherwise guesses the format, and a message containing tags would be rendered as
        // rich text.
        label->setTextFormat(Qt::PlainText);
        rowErrorsLayout_->addWidget(label);
    }
    rowErrors_->setVisible(result_ && !result_->errors.isEmpty());
    shownNote_->setText(shownNote());
    shownNote_->setVisible(!shownNote().isEmpty());

    close_->setText(closeLabel());
    close_->setEnabled(closeEnabled());
    import_->setLabel(importLabel());
    // An empty function takes the action away whenever importing isn't possible, so a click then
    // has nothing to run.
    import_->setAction(importEnabled() ? std::function<void()>([this] { importFile(); }) : std::function<void()>());
    importSpinner_->setVisible(importing_);
}

// Cancelling the picker leaves the previous file, result and error as they were. Choosing a file,
// even the same one, clears the old result and error.
QCoro::Task<void> ImportCustomersDialog::pickFile() {
    if (importing_) co_return;
    QPointer<ImportCustomersDialog> self(this);
    std::optional<QString> chosen;
    try {
        // Thrown so that a missing picker ends in the same message as one that fails.
        if (!context_.fileDialogs) throw std::runtime_error("no file dialogs");
        platform::FileDialogRequest request;
        request.title = QStringLiteral("Choose a customer file");
        request.nameFilters = {QStringLiteral("Excel or CSV files (*.xlsx *.csv)")};
        chosen = co_await context_.fileDialogs->openFile(this, request);
    } catch (const std::exception& e) {
        qDebug().noquote() << "The file picker failed:" << e.what();
        // Checked before error_ is written: the dialog may have gone while the picker was open.
        if (!self || self->closed_) co_return;
        error_ = QStringLiteral("Could not open the file picker. Try again.");
        refresh();
        co_return;
    }
    if (!self || self->closed_ || !chosen || chosen->isEmpty()) co_return;
    file_ = *chosen;
    result_.reset();
    error_.reset();
    refresh();
}

// Uploads the chosen file and keeps importing_ set until the list has been reloaded as well, so
// the tile, the import button and the close button stay disabled for the whole run.
QCoro::Task<void> ImportCustomersDialog::importFile() {
    if (importing_) co_return;
    if (!file_ || file_->isEmpty()) {
        error_ = QStringLiteral("Choose an Excel or CSV file first.");
        refresh();
        co_return;
    }
    QPointer<ImportCustomersDialog> self(this);
    // Set before the first suspension, so a second call returns at the guard above. refresh() then
    // shows the spinner and disables the controls while the upload runs.
    importing_ = true;
    error_.reset();
    refresh();
    try {
        PosCustomers client = context_.customers();
        const CustomerImportResult result = co_await client.importCustomers(*file_);
        // Once the dialog is closed, the result is not shown and onImported is not called.
        if (!self || self->closed_) co_return;
        result_ = result;
        // Shows the counts and row errors now, without waiting for the reload below.
        refresh();
        if (result.success > 0 && onImported_) {
            // A failed reload gets its own handler, because the customers are already in; the
            // outer one would report the import itself as failed.
            try {
                // The local copy lives in this coroutine's frame. If the callable is itself a
                // coroutine lambda, its captures must outlast the await, even when the dialog and
                // its member are destroyed meanwhile.
                auto onImported = onImported_;
                co_await onImported();
            } catch (const std::exception& e) {
                qDebug().noquote() << "Reloading after an import failed:" << e.what();
                if (self && !self->closed_) error_ = QStringLiteral("Customers imported. Refresh the list to see them.");
            }
        }
    } catch (const std::exception& e) {
        if (!self || self->closed_) co_return;
        // Only this exception type carries text meant for the user. Others are logged and replaced
        // by a general message.
        const auto* own = dynamic_cast<const CustomerApiException*>(&e);
        if (!own) qDebug().noquote() << "Importing customers failed:" << e.what();
        error_ = own ? own->message() : QStringLiteral("Unable to import customers. Try again.");
    }
    // Success, a failed upload and a failed reload all arrive here, so importing_ is reset in one
    // place.
    if (!self || self->closed_) co_return;
    importing_ = false;
    refresh();
}

// Independent of the import: it has its own busy flag, and only the sample button is disabled
// while it runs.
QCoro::Task<void> ImportCustomersDialog::downloadSample() {
    if (savingSample_) co_return;
    QPointer<ImportCustomersDialog> self(this);
    savingSample_ = true;
    refresh();
    bool failed = false;
    bool saved = false;
    try {
        if (!context_.fileDialogs) throw std::runtime_error("no file dialogs");
        platform::FileDialogRequest request;
        request.title = QStringLiteral("Save customer import sample");
        request.suggestedName = QStringLiteral("customer_import_sample.xlsx");
        request.nameFilters = {QStringLiteral("Excel workbook (*.xlsx)")};
        const std::optional<QString> chosen = co_await context_.fileDialogs->saveFile(this, request);
        // Only the dialog's existence matters here, since context_ is read below. A dialog that is
        // closed but still alive goes on to write the file the user chose, and the later check
        // skips the display.
        if (!self) co_return;
        // A cancelled dialog sets neither flag, so an error already on display stays.
        if (chosen && !chosen->isEmpty()) {
            QFile asset(context_.samplePath());
            if (!asset.open(QIODevice::ReadOnly)) throw std::runtime_error("the sample asset cannot be read");
            const QByteArray bytes = asset.readAll();
            QString path = *chosen;
            // "clients" becomes "clients.xlsx", while "Clients.XLSX" is kept because the
            // comparison ignores case.
            if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) path += QStringLiteral(".xlsx");
            QSaveFile out(path);
            // QSaveFile writes to a temporary file and replaces the target only in commit(), so a
            // failed or short write leaves an existing file untouched.
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                throw std::runtime_error("the sample cannot be written");
            saved = true;
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Saving the customer sample failed:" << e.what();
        failed = true;
    }
    if (!self || self->closed_) co_return;
    if (failed) {
        error_ = kSampleSaveFailed;
    } else if (saved) {
        error_.reset();
        // Shown on the parent where there is one, so the message doesn't depend on this dialog
        // staying open.
        snack(QStringLiteral("Sample Excel saved"), std::nullopt, std::nullopt, parentWidget() ? parentWidget() : this, 4000);
    }
    savingSample_ = false;
    refresh();
}

QCoro::Task<void> showImportCustomersDialog(QWidget* parent, CustomersContext context,
                                            std::function<QCoro::Task<void>()> onImported) {
    // The parent owns the dialog and may delete it during the wait, hence the QPointer and the
    // check before deleteLater().
    QPointer<ImportCustomersDialog> dialog = new ImportCustomersDialog(std::move(context), std::move(onImported), parent);
    // open() returns at once, unlike exec(), so the wait below suspends this coroutine without a
    // nested event loop.
    dialog->open();
    co_await customers_ui::waitForClose(dialog);
    if (dialog) dialog->deleteLater();
}

}  // namespace kelvora::app
