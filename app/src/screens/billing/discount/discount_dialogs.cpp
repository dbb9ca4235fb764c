/*
 * Two "Add Discount" dialogs, each opened on a modal sheet: one hands its result on as text, the
 * other as a number. In both, setPercentage switches between amount and percentage, and the typed
 * text is converted only when "Apply" is pressed, by checkoutDiscountText or billingDiscount. The
 * show functions create the dialog, open the sheet and then pass it back through setSheet, without
 * which the buttons cannot close anything. The handler runs after the sheet has been told to
 * close.
 */
#include "screens/billing/discount/discount_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include "components/common/modal_sheet.h"
#include "components/common/numeric_keypad.h"
#include "screens/billing/checkout/checkout_rules.h"
#include "services/main_db.h"
#include "theme/text_styles.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {
namespace {

// Digits with at most one point: no sign, so no negative discount can be typed.
QValidator* unsignedDecimal(QObject* parent) {
    // The validator matches the whole text, so "12.5", ".5", "5." and a lone "." can be typed
    // while "1.2.3" cannot. The conversion therefore has to cope with an empty field and with a
    // point without digits. Text placed with setText is not filtered.
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*\\.?[0-9]*")), parent);
}

// Each state is a complete style, because setStyleSheet replaces the previous one entirely.
QString outlinedTile(bool selected) {
    return selected ? QStringLiteral("QPushButton { background: #E3F1EA; color: #0D6646; border: 1.5px solid #0D6646;"
                                     " border-radius: 10px; padding: 10px; font-weight: 700; }")
                    : QStringLiteral("QPushButton { background: white; color: #757575; border: 1px solid #BDBDBD;"
                                     " border-radius: 10px; padding: 10px; }");
}

QString filledTile(bool selected) {
    return selected ? QStringLiteral("QPushButton { background: #0D6646; color: white; border: none; border-radius: 10px;"
                                     " padding: 12px; font-weight: 700; }")
                    : QStringLiteral("QPushButton { background: #EEEEEE; color: black; border: none; border-radius: 10px;"
                                     " padding: 12px; }");
}

}  // namespace

// ---- CheckoutDiscountDialog ------------------------------------------------------------------

CheckoutDiscountDialog::CheckoutDiscountDialog(const Box& configs, double gross, const QString& currentText,
                                               std::function<void(QString)> onApply, QWidget* parent)
    : QWidget(parent), configs_(configs), gross_(gross), onApply_(std::move(onApply)) {
    setObjectName(QStringLiteral("checkoutDiscountDialog"));
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(12);
    column->addWidget(title(QStringLiteral("Add Discount"), theme::kInk, 700, 22));
    auto* tiles = new QHBoxLayout;
    auto* flat = new QPushButton(QStringLiteral("Flat"));
    auto* percent = new QPushButton(QStringLiteral("Percentage"));
    flat->setObjectName(QStringLiteral("flatTile"));
    percent->setObjectName(QStringLiteral("percentageTile"));
    connect(flat, &QPushButton::clicked, this, [this] { setPercentage(false); });
    connect(percent, &QPushButton::clicked, this, [this] { setPercentage(true); });
    flat_ = flat;
    percent_ = percent;
    tiles->addWidget(flat, 1);
    tiles->addWidget(percent, 1);
    column->addLayout(tiles);
    // Left empty here; the setPercentage call at the end of the constructor writes the first
    // caption.
    label_ = text(QString(), TextStyle::of(theme::kGrey700, 13));
    column->addWidget(label_);
    auto* fieldRow = new QHBoxLayout;
    // Currency and percent sign both stay in the row for good, and setPercentage shows one of them
    // at a time.
    prefix_ = text(MainDB(configs).currency(), TextStyle::of(theme::kInk, 16));
    // The text is taken over as it is, and the dialog opens in "Flat" mode, so the caller's text
    // is read as an amount until the user switches.
    field_ = new QLineEdit(currentText);
    field_->setObjectName(QStringLiteral("discountField"));
    field_->setValidator(unsignedDecimal(field_));
    field_->setMinimumHeight(40);
    suffix_ = text(QStringLiteral("%"), TextStyle::of(theme::kInk, 16));
    fieldRow->addWidget(prefix_);
    fieldRow->addWidget(field_, 1);
    fieldRow->addWidget(suffix_);
    column->addLayout(fieldRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: #757575; border: none; padding: 8px 14px; background: transparent; }"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        // sheet_ is null until setSheet is called, so a dialog used without a sheet ignores this
        // button.
        if (sheet_) sheet_->close();
    });
    cancel_ = cancel;
    auto* apply = new QPushButton(QStringLiteral("Apply"));
    apply->setObjectName(QStringLiteral("applyDiscount"));
    apply->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #0D6646; border: none; border-radius: 8px;"
                                        " padding: 8px 20px; font-weight: 700; }"));
    connect(apply, &QPushButton::clicked, this, [this] {
        // The result and the handler are copied into locals before the sheet closes, since closing
        // may take the dialog down with it. After close() nothing here may touch a member.
        const QString written = checkoutDiscountText(percentage_, field_->text(), gross_, MainDB(configs_).priceMultiplier());
        auto apply = onApply_;
        if (sheet_) sheet_->close(QStringLiteral("applied"));
        // Calling an empty std::function would throw, so a dialog without a handler just closes.
        if (apply) apply(written);
    });
    apply_ = apply;
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    column->addLayout(buttons);
    // Has to come after the tiles, the label, the prefix and the suffix are made, as it
    // dereferences all of them.
    setPercentage(false);
    // Focus is requested from the event loop, once the caller has had the chance to put the dialog
    // on its sheet. With field_ as the context, the call is dropped if the field is gone by then.
    QTimer::singleShot(0, field_, [this] { field_->setFocus(); });
}

// Changes only how the field is read, not its text: a typed 10 turns from an amount of 10 into 10
// percent.
void CheckoutDiscountDialog::setPercentage(bool percentage) {
    percentage_ = percentage;
    // The cast holds because the constructor stores QPushButtons in these members; another button
    // class there would need a change here too.
    static_cast<QPushButton*>(flat_)->setStyleSheet(outlinedTile(!percentage));
    static_cast<QPushButton*>(percent_)->setStyleSheet(outlinedTile(percentage));
    label_->setText(percentage ? QStringLiteral("Percentage (%)") : QStringLiteral("Amount"));
    prefix_->setVisible(!percentage);
    suffix_->setVisible(percentage);
}

QString CheckoutDiscountDialog::fieldLabel() const { return label_->text(); }

ModalSheet* showCheckoutDiscountDialog(QWidget* from, const Box& configs, double gross, const QString& currentText,
                                       std::function<void(QString)> onApply) {
    auto* dialog = new CheckoutDiscountDialog(configs, gross, currentText, std::move(onApply));
    ModalSheet* sheet = showModalSheet(dialog, from, {});
    if (!sheet) {
        // The dialog was made without a parent, so when no sheet takes it, it still belongs to
        // this function and must be deleted here.
        delete dialog;
        return nullptr;
    }
    dialog->setSheet(sheet);
    return sheet;
}

// ---- BillingDiscountDialog -------------------------------------------------------------------

BillingDiscountDialog::BillingDiscountDialog(const Box& configs, std::function<void(double)> onApply,
                                             double currentDiscount, double maximum, QWidget* parent)
    : QWidget(parent), configs_(configs), onApply_(std::move(onApply)), maximum_(maximum) {
    setObjectName(QStringLiteral("billingDiscountDialog"));
    setFixedWidth(450);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 18, 22, 20);
    column->setSpacing(14);
    auto* head = new QHBoxLayout;
    head->addWidget(title(QStringLiteral("Add Discount"), theme::kInk, 700, 22));
    head->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("\u2715"));
    close->setFixedSize(32, 32);
    close->setStyleSheet(QStringLiteral("QPushButton { border: none; font-size: 18px; color: #616161; background: transparent; }"));
    connect(close, &QPushButton::clicked, this, [this] {
        if (sheet_) sheet_->close();
    });
    close_ = close;
    head->addWidget(close);
    column->addLayout(head);
    auto* tiles = new QHBoxLayout;
    auto* fixed = new QPushButton(QStringLiteral("Fixed Amount"));
    auto* percent = new QPushButton(QStringLiteral("Percentage (%)"));
    connect(fixed, &QPushButton::clicked, this, [this] { setPercentage(false); });
    connect(percent, &QPushButton::clicked, this, [this] { setPercentage(true); });
    fixed_ = fixed;
    percent_ = percent;
    tiles->addWidget(fixed, 1);
    tiles->addWidget(percent, 1);
    column->addLayout(tiles);
    auto* displayBox = new QWidget;
    displayBox->setObjectName(QStringLiteral("discountDisplay"));
    displayBox->setAttribute(Qt::WA_StyledBackground);
    displayBox->setStyleSheet(QStringLiteral("#discountDisplay { background: #F5F5F5; border-radius: 12px; }"));
    auto* displayRow = new QHBoxLayout(displayBox);
    displayRow->setContentsMargins(16, 10, 16, 10);
    displayRow->addStretch(1);
    display_ = new QLabel;
    display_->setStyleSheet(QStringLiteral("font-size: 36px; font-weight: 800; color: #1A1C1B;"));
    unit_ = new QLabel;
    unit_->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700; color: #616161;"));
    displayRow->addWidget(display_);
    displayRow->addSpacing(8);
    displayRow->addWidget(unit_);
    displayRow->addStretch(1);
    column->addWidget(displayBox);
    // This field is never added to a layout, so the explicit parent is what ties its lifetime to
    // the dialog.
    field_ = new QLineEdit(this);
    field_->hide();
    field_->setValidator(unsignedDecimal(field_));
    // The stored discount is in minor units and is converted to display form for editing. With no
    // discount the field stays empty, so typing starts afresh instead of after a leading 0.
    if (currentDiscount > 0) field_->setText(toDisplayPrice(currentDiscount, MainDB(configs).priceMultiplier()));
    // Connected after the text above is set, so that text does not trigger a refresh;
    // setPercentage at the end draws it.
    connect(field_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // The keypad works on the hidden field, and whatever it changes there reaches the visible
    // display through textChanged.
    keypad_ = new NumericKeypad(field_);
    column->addWidget(keypad_, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    auto* remove = new QPushButton(QStringLiteral("Remove Discount"));
    remove->setStyleSheet(QStringLiteral("QPushButton { color: #C62828; background: #FDECEA; border: none; border-radius: 10px;"
                                         " padding: 12px; font-weight: 700; }"));
    connect(remove, &QPushButton::clicked, this, [this] {
        // Hands on 0 whatever is typed or selected. As with "Apply", the handler is copied before
        // the sheet closes.
        auto apply = onApply_;
        if (sheet_) sheet_->close(QStringLiteral("removed"));
        if (apply) apply(0);
    });
    remove_ = remove;
    auto* apply = new QPushButton(QStringLiteral("Apply"));
    apply->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #43A047; border: none; border-radius: 10px;"
                                        " padding: 12px; font-weight: 700; }"));
    connect(apply, &QPushButton::clicked, this, [this] {
        // Must be computed before closing, because it reads the field, the mode and the maximum
        // from the dialog.
        const double value = calculateDiscount();
        auto handler = onApply_;
        if (sheet_) sheet_->close(QStringLiteral("applied"));
        if (handler) handler(value);
    });
    apply_ = apply;
    buttons->addWidget(remove, 1);
    buttons->addWidget(apply, 1);
    column->addLayout(buttons);
    // Draws the display and unit for the first time as well, so it belongs after every widget it
    // uses.
    setPercentage(false);
}

// Has no side effects, so it can be called while the user is still typing. The multiplier is read
// from the box on each call. In percentage mode, 10 % of a maximum of 995 is 99.5, which is handed
// on as 100.
double BillingDiscountDialog::calculateDiscount() const {
    return billingDiscount(percentage_, field_->text(), maximum_, MainDB(configs_).priceMultiplier());
}

// The typed text is kept, so switching tiles gives the same digits a new meaning; refresh then
// exchanges the unit beside them.
void BillingDiscountDialog::setPercentage(bool percentage) {
    percentage_ = percentage;
    static_cast<QPushButton*>(fixed_)->setStyleSheet(filledTile(!percentage));
    static_cast<QPushButton*>(percent_)->setStyleSheet(filledTile(percentage));
    refresh();
}

QString BillingDiscountDialog::displayText() const { return display_->text(); }
QString BillingDiscountDialog::unitText() const { return unit_->text(); }

void BillingDiscountDialog::refresh() {
    // The "0" is only shown: the field itself stays empty, so the next digit does not follow a
    // zero.
    display_->setText(field_->text().isEmpty() ? QStringLiteral("0") : field_->text());
    unit_->setText(percentage_ ? QStringLiteral("%") : MainDB(configs_).currency());
}

ModalSheet* showDiscountDialog(QWidget* from, const Box& configs, std::function<void(double)> onApply,
                               double currentDiscount, double maximum) {
    auto* dialog = new BillingDiscountDialog(configs, std::move(onApply), currentDiscount, maximum);
    ModalSheet* sheet = showModalSheet(dialog, from, {});
    // Without a sheet nothing owns the parentless dialog, so it is deleted and the caller gets
    // null; the handler is then never called.
    if (!sheet) {
        delete dialog;
        return nullptr;
    }
    dialog->setSheet(sheet);
    return sheet;
}

}  // namespace kelvora::app
