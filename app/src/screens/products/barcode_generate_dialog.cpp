/*
 * Lets the user choose paper and sticker sizes for a batch of product barcodes and yields those
 * options, or nothing when cancelled. Choosing a paper loads the layout stored for it, and every
 * edit runs refresh(), which recounts the included products, checks the ranges and switches the
 * Generate button. submit() repeats that check, stores the layout and sets the result before it
 * closes the dialog. showBarcodeGenerateDialog() wraps this for coroutines: it opens the dialog,
 * waits for it to finish and reads the options.
 */
#include "screens/products/barcode_generate_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QCoroSignal>

namespace kelvora::app {

namespace {

// Every paper other than A4, the custom one included, gets the one-per-page hint.
QString paperHintText(BarcodePaperSize paper) {
    return paper == BarcodePaperSize::a4 ? QStringLiteral("Stickers in rows, with cut guides") : QStringLiteral("One sticker per page");
}

// Gives the allowed range with an en dash between its ends, which refresh() shows as the error
// under a field.
QString rangeText(double low, double high) { return formatMm(low) + QChar(0x2013) + formatMm(high); }

}  // namespace

// Builds all widgets before it loads any values, because loadFields() and refresh() touch the
// fields, labels and Generate button together.
BarcodeGenerateDialog::BarcodeGenerateDialog(int selectedCount, int withBarcodeCount, Box& main, QWidget* parent)
    : QDialog(parent), main_(main), selected_(selectedCount), withBarcode_(withBarcodeCount) {
    setWindowTitle(QStringLiteral("Generate barcodes"));
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    auto* title = new QLabel(QStringLiteral("Generate barcodes"), this);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    outer->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    content->setFixedWidth(460);
    auto* c = new QVBoxLayout(content);
    c->setContentsMargins(0, 8, 0, 8);
    c->setSpacing(10);

    included_ = new QLabel(content);
    included_->setObjectName(QStringLiteral("includedLine"));
    c->addWidget(included_);

    auto* pageSize = new QLabel(QStringLiteral("Page size"), content);
    pageSize->setStyleSheet(QStringLiteral("font-weight: 700;"));
    c->addWidget(pageSize);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    papers_ = new QButtonGroup(this);
    papers_->setExclusive(true);
    for (BarcodePaperSize p : barcodePaperSizes()) {
        auto* b = new QPushButton(paperLabel(p), content);
        b->setCheckable(true);
        b->setMinimumHeight(36);
        b->setStyleSheet(QStringLiteral(
            "QPushButton { border: 1px solid #BDBDBD; background: white; padding: 6px 10px; }"
            "QPushButton:checked { background: #D7EDE4; color: #0D6646; font-weight: 600; border-color: #0D6646; }"));
        // The button's id is the enum value itself, so choosePaper(), paperButton() and the
        // idClicked handler can convert between the two with a plain cast.
        papers_->addButton(b, int(p));
        segments->addWidget(b, 1);
    }
    c->addLayout(segments);
    paperHint_ = new QLabel(content);
    paperHint_->setStyleSheet(QStringLiteral("color: #757575; font-size: 12px;"));
    c->addWidget(paperHint_);

    // The row is built for every paper, but loadFields() shows it just for the custom one.
    pageRow_ = lengthField(QStringLiteral("Page width"), page_, 200);
    c->addWidget(pageRow_);

    // With 10 products selected and 7 having a barcode, the line reads "3 without a barcode". When
    // none lacks one, the box is not created and missing_ stays null, so other methods test the
    // pointer first.
    if (withBarcode_ < selected_) {
        missing_ = new QCheckBox(QStringLiteral("Generate missing barcodes"), content);
        missing_->setObjectName(QStringLiteral("generateMissing"));
        c->addWidget(missing_);
        auto* sub = new QLabel(QString::number(selected_ - withBarcode_) + QStringLiteral(" without a barcode"), content);
        sub->setStyleSheet(QStringLiteral("color: #757575; font-size: 12px; margin-left: 24px;"));
        c->addWidget(sub);
        connect(missing_, &QCheckBox::toggled, this, [this] { refresh(); });
    }

    stickerToggle_ = new QToolButton(content);
    stickerToggle_->setText(QStringLiteral("Sticker size"));
    stickerToggle_->setCheckable(true);
    stickerToggle_->setChecked(false);
    stickerToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    stickerToggle_->setArrowType(Qt::RightArrow);
    stickerToggle_->setAutoRaise(true);
    stickerToggle_->setStyleSheet(QStringLiteral("font-weight: 700;"));
    c->addWidget(stickerToggle_);
    // The size fields start folded away, yet refresh() checks them whether they are shown or not.
    stickerBody_ = new QWidget(content);
    auto* sizes = new QHBoxLayout(stickerBody_);
    sizes->setContentsMargins(0, 0, 0, 0);
    sizes->setSpacing(10);
    sizes->addWidget(lengthField(QStringLiteral("Width"), width_, 0), 1);
    sizes->addWidget(lengthField(QStringLiteral("Height"), height_, 0), 1);
    sizes->addWidget(lengthField(QStringLiteral("Gap"), gap_, 0), 1);
    stickerBody_->setVisible(false);
    c->addWidget(stickerBody_);
    connect(stickerToggle_, &QToolButton::toggled, this, [this](bool open) {
        stickerBody_->setVisible(open);
        stickerToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    c->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    generate_ = new QPushButton(QStringLiteral("Generate"), this);
    generate_->setDefault(true);
    generate_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #0D6646; color: white; border-radius: 8px; padding: 8px 18px; font-weight: 600; }"
        "QPushButton:disabled { background: #BDBDBD; color: #F5F5F5; }"));
    buttons->addWidget(cancel_);
    buttons->addWidget(generate_);
    outer->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(generate_, &QPushButton::clicked, this, &BarcodeGenerateDialog::submit);

    // setChecked() does not emit idClicked, so the first load needs the explicit loadFields() call
    // below.
    paper_ = BarcodeLayoutDB(main_).lastPaper();
    papers_->button(int(paper_))->setChecked(true);
    connect(papers_, &QButtonGroup::idClicked, this, [this](int id) { choosePaper(BarcodePaperSize(id)); });
    loadFields();
    resize(520, 560);
}

// Creates the caption, input, unit and error label as one block and stores the new input in the
// caller's pointer through edit. A positive width fixes the input at 30 pixels less than that, so
// 200 gives 170; 0 lets it stretch.
QWidget* BarcodeGenerateDialog::lengthField(const QString& label, QLineEdit*& edit, int width) {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto* caption = new QLabel(label, box);
    caption->setStyleSheet(QStringLiteral("color: #616161; font-size: 12px;"));
    v->addWidget(caption);
    auto* row = new QHBoxLayout;
    edit = new QLineEdit(box);
    edit->setAccessibleName(label);
    // Allows up to three digits and one decimal, so 100 and 7.5 can be typed but 1000 and 7.25
    // cannot. Empty text and a lone dot also match, which is why valueIn() still has to check the
    // number.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^\\d{0,3}(\\.\\d?)?$")), edit));
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    if (width > 0) edit->setFixedWidth(width - 30);
    row->addWidget(edit, width > 0 ? 0 : 1);
    row->addWidget(new QLabel(QStringLiteral("mm"), box));
    if (width > 0) row->addStretch(1);
    v->addLayout(row);
    auto* error = new QLabel(box);
    error->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 12px;"));
    error->setVisible(false);
    v->addWidget(error);
    // Keyed by the input itself, so refresh() and errorOf() find the label that belongs to a
    // field.
    errors_.insert(edit, error);
    // No text is set while the constructor is still building, so this cannot run refresh() before
    // the other fields exist.
    connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    return box;
}

QLabel* BarcodeGenerateDialog::errorOf(QLineEdit* field) const { return errors_.value(field); }

QPushButton* BarcodeGenerateDialog::paperButton(BarcodePaperSize paper) const {
    return qobject_cast<QPushButton*>(papers_->button(int(paper)));
}

// Sizes typed for the previous paper are dropped unless they were submitted, since loadFields()
// overwrites them. Checking the button matters when this is called from code; after a click it is
// already checked.
void BarcodeGenerateDialog::choosePaper(BarcodePaperSize paper) {
    paper_ = paper;
    papers_->button(int(paper))->setChecked(true);
    loadFields();
}

void BarcodeGenerateDialog::loadFields() {
    stored_ = BarcodeLayoutDB(main_).layoutFor(paper_);
    // Without the blockers each setText() would run refresh() on a mix of the old and new paper's
    // values. One refresh() at the end covers all four fields.
    const QSignalBlocker a(page_), b(width_), c(height_), d(gap_);
    page_->setText(formatMm(stored_.pageWidthMm));
    width_->setText(formatMm(stored_.labelWidthMm));
    height_->setText(formatMm(stored_.labelHeightMm));
    gap_->setText(formatMm(stored_.gapMm));
    paperHint_->setText(paperHintText(paper_));
    pageRow_->setVisible(paper_ == BarcodePaperSize::custom);
    refresh();
}

// Both limits are included: for 20 to 60, "60" passes, while "60.1", an empty field and a lone dot
// give nullopt.
std::optional<double> BarcodeGenerateDialog::valueIn(const QLineEdit* field, double low, double high) {
    bool ok = false;
    const double v = field->text().trimmed().toDouble(&ok);
    if (!ok || v < low || v > high) return std::nullopt;
    return v;
}

// A4 has a sticker limit of its own; other fixed papers allow a sticker as wide as the page. On
// custom paper the typed page width is the limit, so 80 allows up to 80 mm. While that width is
// invalid, the largest page width stands in.
double BarcodeGenerateDialog::maxLabelWidth() const {
    if (paper_ == BarcodePaperSize::a4) return BarcodeSheetLayout::kA4LabelWidth;
    if (const auto fixed = fixedPageWidthMm(paper_)) return *fixed;
    return valueIn(page_, BarcodeSheetLayout::kMinPage, BarcodeSheetLayout::kMaxPage).value_or(BarcodeSheetLayout::kMaxPage);
}

void BarcodeGenerateDialog::refresh() {
    const bool generating = missing_ && missing_->isChecked();
    // With 7 of 10 products having a barcode, the line says "7 of 10", and "10 of 10" once the
    // missing ones are to be generated.
    const int included = generating ? selected_ : withBarcode_;
    included_->setText(QString::number(included) + QStringLiteral(" of ") + QString::number(selected_) +
                       QStringLiteral(" products included"));
    struct Check {
        QLineEdit* field;
        double low, high;
    };
    // The upper limit for the width is worked out on each run, so editing the page width can make
    // an unchanged sticker width invalid.
    const QList<Check> checks{{page_, BarcodeSheetLayout::kMinPage, BarcodeSheetLayout::kMaxPage},
                              {width_, BarcodeSheetLayout::kMinWidth, maxLabelWidth()},
                              {height_, BarcodeSheetLayout::kMinHeight, BarcodeSheetLayout::kMaxHeight},
                              {gap_, BarcodeSheetLayout::kMinGap, BarcodeSheetLayout::kMaxGap}};
    // With no product included there is nothing to generate, so the button stays off even when all
    // sizes are valid.
    bool valid = included > 0;
    for (const Check& check : checks) {
        const bool ok = valueIn(check.field, check.low, check.high).has_value();
        QLabel* error = errors_.value(check.field);
        error->setText(ok ? QString() : rangeText(check.low, check.high));
        error->setVisible(!ok);
        // A bad page width counts just for custom paper, since its row is hidden otherwise. The
        // loop goes on after a failure so that every field's error is brought up to date.
        if (!ok && (check.field != page_ || paper_ == BarcodePaperSize::custom)) valid = false;
    }
    generate_->setEnabled(valid);
}

void BarcodeGenerateDialog::submit() {
    refresh();
    if (!generate_->isEnabled()) return;
    BarcodeSheetLayout layout;
    layout.paper = paper_;
    // Once the check has passed, the sticker sizes and gap are known to be valid. The page width
    // may still be invalid on paper other than custom, and then the stored value is kept.
    layout.pageWidthMm = valueIn(page_, BarcodeSheetLayout::kMinPage, BarcodeSheetLayout::kMaxPage).value_or(stored_.pageWidthMm);
    layout.labelWidthMm = valueIn(width_, BarcodeSheetLayout::kMinWidth, maxLabelWidth()).value_or(stored_.labelWidthMm);
    layout.labelHeightMm =
        valueIn(height_, BarcodeSheetLayout::kMinHeight, BarcodeSheetLayout::kMaxHeight).value_or(stored_.labelHeightMm);
    layout.gapMm = valueIn(gap_, BarcodeSheetLayout::kMinGap, BarcodeSheetLayout::kMaxGap).value_or(stored_.gapMm);
    BarcodeLayoutDB(main_).save(layout);
    // Must be set before accept(), which emits finished, the signal the waiting coroutine resumes
    // on to read the options.
    result_ = BarcodeGenerateOptions{missing_ && missing_->isChecked(), layout};
    accept();
}

QCoro::Task<std::optional<BarcodeGenerateOptions>> showBarcodeGenerateDialog(QWidget* parent, int selectedCount,
                                                                            int withBarcodeCount, Box& main) {
    // The parent may destroy the dialog during the wait, so a QPointer is held and tested before
    // the options are read.
    QPointer<BarcodeGenerateDialog> dialog = new BarcodeGenerateDialog(selectedCount, withBarcodeCount, main, parent);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog) co_return std::nullopt;
    // The options are copied out before the dialog is released. deleteLater() is used because the
    // coroutine may be resumed from within the dialog's own signal, where deleting it directly
    // would be too early.
    const auto result = dialog->options();
    dialog->deleteLater();
    co_return result;
}

}  // namespace kelvora::app
