/*
 * Builds the widgets of the checkout: the money summary, the amount field with its quick amounts,
 * the keypad, the selectors for method and status, the wallet figures and the action buttons. The
 * owner pushes values in through setInputs or setSelected, and a tap goes back out through a
 * callback given at construction. A tap on a selector therefore doesn't move the highlight by
 * itself; that waits for the owner's setSelected. The summary and the wallet panel throw their
 * rows away and build them again on every setInputs, while the other widgets stay and are only
 * updated. Both also keep the texts they show in lists, so that a figure can be read back by its
 * label.
 */
#include "screens/billing/checkout/checkout_controls.h"

#include <QAccessible>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "services/main_db.h"
#include "theme/text_styles.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {
namespace {

const QColor kNearBlack{0x21, 0x21, 0x21};
const QColor kGreen{0x2E, 0x7D, 0x32};
const QColor kRed{0xC6, 0x28, 0x28};

// Empties a layout for a rebuild. takeAt hands the item over, so it is deleted here. Widgets go
// through deleteLater, because a rebuild may come from within a click on one of them, whose signal
// is then still running. Inner layouts are emptied first, since deleting a layout leaves its
// widgets alive.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

// An amount with the branch currency's sign.
Currency* amountView(const Box& configs, const QVariant& amount, const QColor& color, int size, int signSize,
                     int weight = QFont::Bold) {
    // Made without a parent: the layout the caller adds it to provides one, so a view that is
    // never added would leak.
    auto* view = new Currency(&configs);
    view->setColor(color);
    view->setFontSize(size);
    view->setSignSize(signSize);
    view->setFontWeight(weight);
    view->setAmount(amount);
    return view;
}

// The text the row lists keep for an amount. The price multiplier is fetched from the box on each
// call, not stored.
QString display(const Box& configs, double amount) { return displayAmount(amount, MainDB(configs).priceMultiplier()); }

// The highlight is fixed at creation and the button isn't checkable, so a change of state means
// making a new chip.
QPushButton* chip(const QString& label, bool highlighted) {
    auto* b = new QPushButton(label);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(highlighted
                         ? QStringLiteral("QPushButton { background: #E3F1EA; color: #0D6646; border: 1px solid #0D6646;"
                                          " border-radius: 12px; padding: 4px 14px; min-height: 24px; font-weight: 600; }")
                         : QStringLiteral("QPushButton { background: #F5F5F5; color: #616161; border: 1px solid #E0E0E0;"
                                          " border-radius: 12px; padding: 4px 14px; min-height: 24px; font-weight: 600; }"));
    return b;
}

QLabel* heading(const QString& textValue) { return title(textValue, kNearBlack, 700, 16); }

}  // namespace

// ---- CheckoutSummary -------------------------------------------------------------------------

CheckoutSummary::CheckoutSummary(const Box& configs, Handlers handlers, QWidget* parent)
    : QWidget(parent), configs_(configs), handlers_(std::move(handlers)) {
    setObjectName(QStringLiteral("checkoutSummary"));
    // A plain QWidget subclass paints a style sheet background only with this attribute. The id
    // selector in the sheet keeps the style from spreading to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#checkoutSummary { background: #F3F6F4; border-top-left-radius: 12px;"
                                 " border-bottom-left-radius: 12px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->addWidget(title(QStringLiteral("Checkout"), kNearBlack, 800, 24));
    head->addStretch(1);
    column->addLayout(head);
    column->addSpacing(6);
    // rows_ and info_ are the two parts that setInputs empties and refills; the heading and the
    // total card around them are built once. The stretch between the two keeps the info lines down
    // by the card.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(8);
    column->addLayout(rows_);
    column->addStretch(1);
    info_ = new QVBoxLayout;
    info_->setSpacing(6);
    column->addLayout(info_);
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("totalCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#totalCard { background: white; border-radius: 12px; border: 1px solid #E0E0E0; }"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(18, 14, 18, 14);
    cardColumn->addWidget(text(QStringLiteral("Total payable"), TextStyle::of(theme::kGrey700, 14)));
    // The total with the currency's sign, as the rows above show theirs.
    total_ = amountView(configs_, 0, theme::kBrand, 42, 30, QFont::Black);
    total_->setObjectName(QStringLiteral("totalPayable"));
    cardColumn->addWidget(total_);
    column->addWidget(card);
}

// Rebuilds both lists from the given figures and then sets the total. Nothing is added up here:
// the total is shown as given, so it is up to the caller that it fits the rows. The chips and the
// customer button are new objects after each call, so a pointer fetched earlier must not be kept.
void CheckoutSummary::setInputs(const Inputs& in) {
    clearLayout(rows_);
    clearLayout(info_);
    rowTexts_.clear();
    infoTexts_.clear();
    // These still point at widgets just handed to deleteLater. The discount chip and the customer
    // button aren't made in every case below, so without the reset they could be left dangling.
    discountChip_ = nullptr;
    roundingChip_ = nullptr;
    customerButton_ = nullptr;

    // Adds one row and records its label and amount text for rowLabels and rowAmount. With
    // `negative` the sign is turned, so a discount of 500 is shown as the amount -500. Without an
    // onTap the row is a plain widget, which is also what a discount row becomes when no
    // openDiscount handler was given.
    auto addRow = [&](const QString& label, double amount, const QColor& color, bool negative,
                      std::function<void()> onTap = {}) {
        const double shown = negative ? -amount : amount;
        // A tappable row is a flat button holding the label and the amount.
        QWidget* row = nullptr;
        if (onTap) {
            auto* button = new QPushButton;
            button->setObjectName(QStringLiteral("discountRow"));
            button->setCursor(Qt::PointingHandCursor);
            button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
            button->setMinimumHeight(28);
            // onTap is copied into the slot, because the parameter is gone once addRow returns,
            // long before a click.
            QObject::connect(button, &QPushButton::clicked, this, [onTap] { onTap(); });
            row = button;
        } else {
            row = new QWidget;
        }
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = text(label, TextStyle::of(theme::kGrey700, 17));
        // The label and the amount lie on top of the button, so both let mouse events through to
        // it.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(name);
        line->addStretch(1);
        auto* value = amountView(configs_, shown, color, 17, 14);
        value->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(value);
        rowTexts_.append({label, display(configs_, shown)});
        rows_->addWidget(row);
    };

    addRow(QStringLiteral("Subtotal"), in.subtotal, kNearBlack, false);
    // Separate tax lines replace the single tax row altogether. If there are lines but all of them
    // are 0, no tax row appears, whatever in.tax holds.
    if (in.taxLines.isEmpty()) {
        if (in.tax > 0) addRow(in.taxDisplayLabel, in.tax, kNearBlack, false);
    } else {
        for (const CheckoutTaxLine& t : in.taxLines) {
            if (t.amount > 0) addRow(checkoutTaxLineLabel(t), t.amount, kNearBlack, false);
        }
    }
    // Paid and Still Owed appear as soon as they hold a value, even 0; an unset value is what
    // hides them. Change Due must also be above 0.
    if (in.paid) addRow(QStringLiteral("Paid"), *in.paid, kNearBlack, false);
    if (in.owed) addRow(QStringLiteral("Still Owed"), *in.owed, kRed, false);
    if (in.change && *in.change > 0) addRow(QStringLiteral("Change Due"), *in.change, kGreen, false);
    // A discount above 0 gets a tappable row here, a discount of 0 gets the chip further down.
    // Both lead to the same handler.
    if (in.discount > 0) addRow(QStringLiteral("Discount"), in.discount, kRed, true, handlers_.openDiscount);
    // Rounding can go either way and keeps its own sign: 3 gives a green row, -3 a red one and 0
    // none.
    if (in.roundingAmount != 0) {
        addRow(QStringLiteral("Rounding"), in.roundingAmount, in.roundingAmount > 0 ? kGreen : kRed, false);
    }

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    if (in.discount == 0) {
        auto* add = chip(QStringLiteral("% Add Discount"), false);
        add->setObjectName(QStringLiteral("addDiscountChip"));
        QObject::connect(add, &QPushButton::clicked, this, [this] {
            if (handlers_.openDiscount) handlers_.openDiscount();
        });
        discountChip_ = add;
        chips->addWidget(add);
    }
    auto* round = chip(in.rounding ? QStringLiteral("Rounding On") : QStringLiteral("Apply Rounding"), in.rounding);
    round->setObjectName(QStringLiteral("roundingChip"));
    // The value to ask for is fixed when the chip is built, so the chip requests a definite state
    // and not a toggle. Two quick clicks before the next setInputs both ask for the same one.
    const bool next = !in.rounding;
    QObject::connect(round, &QPushButton::clicked, this, [this, next] {
        if (handlers_.setRounding) handlers_.setRounding(next);
    });
    roundingChip_ = round;
    chips->addWidget(round);
    chips->addStretch(1);
    rows_->addSpacing(4);
    // The chips sit in a layout nested inside rows_, so the next rebuild reaches them only because
    // clearLayout goes down into inner layouts.
    rows_->addLayout(chips);

    // Adds a glyph with a wrapped text beside it. An empty value adds nothing, which spares the
    // calls below a check for each optional field.
    auto addInfo = [&](const QString& icon, const QString& value, int lines) {
        if (value.isEmpty()) return;
        infoTexts_ << value;
        auto* row = new QHBoxLayout;
        auto* glyph = text(icon, TextStyle::of(theme::kBrand, 16));
        glyph->setFixedWidth(22);
        glyph->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        row->addWidget(glyph, 0, Qt::AlignTop);
        auto* label = new QLabel;
        // With the automatic format a note that holds markup would be rendered as rich text in the
        // label instead of shown as typed.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: #1A1C1B; font-size: 13px;"));
        label->setToolTip(value);
        const QFontMetrics fm(label->font());
        // Caps the height at the given number of lines: with a line spacing of 16 and 2 lines that
        // is 34 pixels. Longer text is cut off there, and the tooltip carries all of it.
        label->setMaximumHeight(fm.lineSpacing() * lines + 2);
        label->setText(value);
        row->addWidget(label, 1);
        info_->addLayout(row);
    };
    addInfo(QStringLiteral("\u2630"), in.onlineTitle, 2);
    addInfo(QStringLiteral("\u25C9"), in.orderTypeLabel, 2);
    // Where the customer may be chosen the line is a button, which stays without a customer and
    // then asks for one. Otherwise an empty label leaves no line at all. infoTexts_ gets the text
    // without the glyph in both cases.
    if (in.canChooseCustomer) {
        auto* b = new QPushButton(QStringLiteral("\u263A  ") +
                                  (in.customerLabel.isEmpty() ? QStringLiteral("Select customer") : in.customerLabel));
        b->setObjectName(QStringLiteral("customerButton"));
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(in.customerLabel);
        b->setStyleSheet(QStringLiteral("QPushButton { color: #0D6646; background: transparent; border: none;"
                                        " text-align: left; font-size: 13px; font-weight: 700; padding: 2px 0; }"));
        QObject::connect(b, &QPushButton::clicked, this, [this] {
            if (handlers_.chooseCustomer) handlers_.chooseCustomer();
        });
        customerButton_ = b;
        infoTexts_ << (in.customerLabel.isEmpty() ? QStringLiteral("Select customer") : in.customerLabel);
        info_->addWidget(b);
    } else {
        addInfo(QStringLiteral("\u263A"), in.customerLabel, 2);
    }
    addInfo(QStringLiteral("\u25A6"), in.tableName, 2);
    addInfo(QStringLiteral("\u270E"), in.notes, 6);
    addInfo(QStringLiteral("\u2316"), in.deliveryAddress, 6);

    total_->setAmount(in.total);
}

QStringList CheckoutSummary::rowLabels() const {
    QStringList out;
    for (const auto& [label, amount] : rowTexts_) out << label;
    return out;
}

// Gives the amount of the first row with this label, so of two tax lines labelled alike only the
// upper one can be read. An empty string means there is no such row.
QString CheckoutSummary::rowAmount(const QString& label) const {
    for (const auto& [l, amount] : rowTexts_) {
        if (l == label) return amount;
    }
    return {};
}

QString CheckoutSummary::totalText() const { return total_->amountText(); }

QStringList CheckoutSummary::infoTexts() const { return infoTexts_; }

// ---- AmountReceivedInput ---------------------------------------------------------------------

AmountReceivedInput::AmountReceivedInput(const Box& configs, std::function<void(QString)> onText,
                                         std::function<void()> toggleKeypad, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(heading(QStringLiteral("Amount received")));
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("amountBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#amountBox { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }"));
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(14, 6, 8, 6);
    auto* sign = new CurrencySign;
    sign->setCode(MainDB(configs).currency());
    sign->setSignSize(24);
    sign->setColor(kNearBlack);
    line->addWidget(sign);
    field_ = new QLineEdit;
    field_->setObjectName(QStringLiteral("amountReceived"));
    // Lets digits and at most one point through. An empty field and a lone point also pass, so the
    // receiver of onText must cope with both. Text put in by setInputs isn't held back by the
    // validator.
    field_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*\\.?[0-9]*")), field_));
    field_->setStyleSheet(QStringLiteral("QLineEdit { font-size: 32px; font-weight: 700; border: none; background: transparent; }"));
    field_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    line->addWidget(field_, 1);
    toggle_ = new QPushButton(QStringLiteral("\u2328"));
    toggle_->setObjectName(QStringLiteral("keypadToggle"));
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setFixedSize(44, 44);
    toggle_->setStyleSheet(QStringLiteral("QPushButton { font-size: 22px; border: none; border-radius: 8px; background: #F5F5F5; }"));
    connect(toggle_, &QPushButton::clicked, this, [toggleKeypad] {
        if (toggleKeypad) toggleKeypad();
    });
    line->addWidget(toggle_);
    column->addWidget(box);
    // textEdited fires for the user's edits and not for setText, so a text pushed in by setInputs
    // isn't reported back. With textChanged the two would call each other.
    connect(field_, &QLineEdit::textEdited, this, [onText](const QString& t) {
        if (onText) onText(t);
    });
    auto* quick = new QHBoxLayout;
    quick->setSpacing(8);
    for (const char* amount : {"5", "10", "20", "50", "100"}) {
        auto* b = chip(QString::fromLatin1(amount), false);
        b->setObjectName(QStringLiteral("quick-%1").arg(QString::fromLatin1(amount)));
        b->setMinimumWidth(64);
        // A quick amount replaces the whole text and isn't added to it: 10 and then 20 reports
        // "20". The field itself isn't touched here; it follows with the owner's next setInputs.
        const QString value = QString::fromLatin1(amount);
        connect(b, &QPushButton::clicked, this, [onText, value] {
            if (onText) onText(value);
        });
        quick_ << b;
        quick->addWidget(b);
    }
    quick->addStretch(1);
    column->addLayout(quick);
}

void AmountReceivedInput::setInputs(const QString& t, bool keypadShown) {
    // setText moves the cursor to the end and drops the selection and the undo history. Leaving an
    // equal text alone lets the cashier edit in the middle of an amount while the owner echoes
    // each change.
    if (field_->text() != t) field_->setText(t);
    toggle_->setText(keypadShown ? QStringLiteral("\u2715") : QStringLiteral("\u2328"));
    toggle_->setToolTip(keypadShown ? QStringLiteral("Hide keypad") : QStringLiteral("Show keypad"));
}

// Matches the button's exact text: "20" finds a button, "20.0" gives null.
QAbstractButton* AmountReceivedInput::quickAmount(const QString& amount) const {
    for (QAbstractButton* b : quick_) {
        if (b->text() == amount) return b;
    }
    return nullptr;
}

// ---- CheckoutKeypad --------------------------------------------------------------------------

CheckoutKeypad::CheckoutKeypad(std::function<void(QString)> onText, QWidget* parent)
    : QWidget(parent), onText_(std::move(onText)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    // In reading order, three to a row: key i goes to row i / 3 and column i % 3, so "0" at index
    // 10 lands in row 3, column 1, under the 8. The same words are passed to checkoutKeypadPress
    // and end up in the object names, so renaming one touches more than its look.
    const QStringList keys{"1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "0", "backspace"};
    for (int i = 0; i < keys.size(); ++i) {
        const QString k = keys[i];
        auto* b = new QPushButton(k == QLatin1String("backspace") ? QStringLiteral("\u232B") : k);
        b->setObjectName(QStringLiteral("key-%1").arg(k));
        b->setMinimumHeight(44);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid #E0E0E0; border-radius: 10px;"
                                        " font-size: 20px; font-weight: 700; color: #1A1C1B; }"
                                        "QPushButton:pressed { background: #E3F1EA; }"));
        connect(b, &QPushButton::clicked, this, [this, k] { press(k); });
        grid->addWidget(b, i / 3, i % 3);
        keys_ << b;
    }
}

// Sets the text the next key builds on. The keypad doesn't watch the amount field, so the owner
// has to call this after an amount is typed or picked elsewhere; otherwise the next key would
// carry on from the old text.
void CheckoutKeypad::setInputs(const QString& t, const QString& filledText) {
    text_ = t;
    filled_ = filledText;
}

void CheckoutKeypad::press(const QString& k) {
    const QString next = checkoutKeypadPress(text_, k, filled_);
    // A key that changes nothing isn't reported.
    if (next == text_) return;
    // Stored before the callback, since onText_ may lead straight back into setInputs. Storing it
    // afterwards would overwrite what the owner had just set.
    text_ = next;
    if (onText_) onText_(next);
}

// Looks the key up by object name and not by text, because the backspace button shows a glyph.
QAbstractButton* CheckoutKeypad::key(const QString& k) const {
    for (QAbstractButton* b : keys_) {
        if (b->objectName() == QStringLiteral("key-") + k) return b;
    }
    return nullptr;
}

// ---- PaymentMethodSelector -------------------------------------------------------------------

namespace {
// Both looks share border width, radius and padding, so moving the selection changes only the
// colours and the weight of the text.
QString tileStyle(bool selected) {
    return selected ? QStringLiteral("QPushButton { background: #0D6646; color: white; border: 1px solid #0D6646;"
                                     " border-radius: 12px; font-size: 15px; font-weight: 700; padding: 10px; }")
                    : QStringLiteral("QPushButton { background: white; color: #616161; border: 1px solid #E0E0E0;"
                                     " border-radius: 12px; font-size: 15px; padding: 10px; }");
}
}  // namespace

PaymentMethodSelector::PaymentMethodSelector(std::function<void(PaymentMethod)> onSelect, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(heading(QStringLiteral("Payment method")));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    const QList<std::pair<PaymentMethod, QString>> methods{{PaymentMethod::Cash, QStringLiteral("\U0001F4B5")},
                                                           {PaymentMethod::Card, QStringLiteral("\U0001F4B3")},
                                                           {PaymentMethod::Online, QStringLiteral("\u25CE")},
                                                           {PaymentMethod::Credit, QStringLiteral("\u25A3")}};
    for (const auto& [method, icon] : methods) {
        auto* b = new QPushButton(paymentMethodLabel(method));
        b->setObjectName(QStringLiteral("method-") + paymentMethodLabel(method));
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(52);
        // A lambda can't capture a structured binding before C++20, hence the named copy.
        const PaymentMethod m = method;
        connect(b, &QPushButton::clicked, this, [onSelect, m] {
            if (onSelect) onSelect(m);
        });
        tiles_.append({method, b});
        row->addWidget(b, 1);
    }
    column->addLayout(row);
    // Shows cash as chosen from the start without calling onSelect, so an owner that begins with
    // another method has to call setSelected itself.
    setSelected(PaymentMethod::Cash);
}

// Restyles every tile, so the previous choice loses its highlight in the same pass. The look comes
// from the replaced style sheet; the "selected" property only makes the state readable from
// outside.
void PaymentMethodSelector::setSelected(PaymentMethod method) {
    for (const auto& [m, b] : tiles_) {
        b->setStyleSheet(tileStyle(m == method));
        b->setProperty("selected", m == method);
    }
}

QAbstractButton* PaymentMethodSelector::tile(PaymentMethod method) const {
    for (const auto& [m, b] : tiles_) {
        if (m == method) return b;
    }
    return nullptr;
}

// ---- PaymentStatusSelector -------------------------------------------------------------------

PaymentStatusSelector::PaymentStatusSelector(std::function<void(QString)> onSelect, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(heading(QStringLiteral("Payment status")));
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("statusBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#statusBar { background: #EEEEEE; border-radius: 12px; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    // The status string is the button's text, part of its object name, the value handed to
    // onSelect and what setSelected and segment compare with. Showing another wording, such as a
    // translation, would need a separate key for these.
    for (const QString& status : {kStatusPaid, kStatusUnpaid, kStatusPartial}) {
        auto* b = new QPushButton(status);
        b->setObjectName(QStringLiteral("status-") + status);
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(40);
        connect(b, &QPushButton::clicked, this, [onSelect, status] {
            if (onSelect) onSelect(status);
        });
        segments_ << b;
        row->addWidget(b, 1);
    }
    column->addWidget(bar);
    setSelected(kStatusPaid);
}

// Compares with the shown text, so a status that has no segment leaves none highlighted.
void PaymentStatusSelector::setSelected(const QString& status) {
    for (QAbstractButton* b : segments_) {
        const bool on = b->text() == status;
        b->setProperty("selected", on);
        b->setStyleSheet(on ? QStringLiteral("QPushButton { background: #0D6646; color: white; font-weight: 700;"
                                             " border: none; border-radius: 9px; font-size: 15px; }")
                            : QStringLiteral("QPushButton { background: transparent; color: #757575; border: none;"
                                             " font-size: 15px; }"));
    }
}

QAbstractButton* PaymentStatusSelector::segment(const QString& status) const {
    for (QAbstractButton* b : segments_) {
        if (b->text() == status) return b;
    }
    return nullptr;
}

// ---- WalletPaymentSummary --------------------------------------------------------------------

WalletPaymentSummary::WalletPaymentSummary(const Box& configs, QWidget* parent) : QWidget(parent), configs_(configs) {
    setObjectName(QStringLiteral("walletSummary"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#walletSummary { background: #F7FAF8; border: 1px solid #E0E0E0; border-radius: 12px; }"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 12, 16, 12);
    column_->setSpacing(6);
}

// Rebuilds the panel for one of three cases: no customer chosen, a customer but no breakdown yet,
// or the full breakdown. Each line shown is also put into lines_, which feeds figure() and the
// accessible description. The wallet's numbers are read only once a customer is chosen.
void WalletPaymentSummary::setInputs(const std::optional<POSCustomer>& customer, const WalletCheckout& wallet,
                                     bool showBreakdown) {
    clearLayout(column_);
    lines_.clear();
    auto redText = [&](const QString& message) {
        auto* l = new QLabel(message);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        l->setStyleSheet(QStringLiteral("color: #C62828; font-size: 14px; font-weight: 600;"));
        column_->addWidget(l);
        lines_ << message;
    };
    auto figureRow = [&](const QString& label, double amount) {
        auto* row = new QHBoxLayout;
        row->addWidget(text(label, TextStyle::of(theme::kGrey700, 16)));
        row->addStretch(1);
        row->addWidget(amountView(configs_, amount, kNearBlack, 18, 14));
        column_->addLayout(row);
        lines_ << label + QStringLiteral(": ") + display(configs_, amount);
    };
    // A customer counts as chosen only with an id that isn't blank; a name alone, or an id made of
    // spaces, still brings up the request to select one.
    const bool chosen = customer && customer->id && !customer->id->trimmed().isEmpty();
    if (!chosen) {
        redText(QStringLiteral("Select a customer to use their wallet"));
    } else {
        auto* head = new QLabel(customer->fullName + QStringLiteral("\u2019s wallet"));
        head->setTextFormat(Qt::PlainText);
        head->setStyleSheet(QStringLiteral("color: #1A1C1B; font-size: 16px; font-weight: 700;"));
        column_->addWidget(head);
        lines_ << head->text();
        const double balance = wallet.walletBalance;
        // The balance is signed and negative means the customer owes. The label carries the sign
        // and the row shows the bare amount: -300 becomes "Credit owed" with 300.
        figureRow(balance < 0 ? QStringLiteral("Credit owed") : QStringLiteral("Wallet balance"), std::fabs(balance));
        if (!showBreakdown) {
            redText(QStringLiteral("Enter a paid amount below the total"));
        } else {
            // The wallet gives no more than it holds and no more than is due, with both floored at
            // 0. A balance of 300 against 500 due gives 300, a balance of 800 gives 500 and a
            // balance of -200 gives 0.
            figureRow(QStringLiteral("From wallet"), std::min(std::max(balance, 0.0), std::max(wallet.amountDue, 0.0)));
            if (wallet.newCredit() > 0) figureRow(QStringLiteral("New credit"), wallet.newCredit());
            if (wallet.canPay()) {
                // fabs drops the sign of balanceAfter, so the label has to tell it, worked out
                // here from the balance less the amount due. 300 against 500 due is -200 and takes
                // the owed label; exactly 0 still reads as "Wallet after checkout".
                figureRow(balance - wallet.amountDue >= 0 ? QStringLiteral("Wallet after checkout")
                                                          : QStringLiteral("Credit owed after checkout"),
                          std::fabs(wallet.balanceAfter()));
            } else {
                redText(QStringLiteral("Insufficient wallet balance for this amount"));
            }
        }
    }
    // Gives assistive tools the whole panel as one text, a line for each row in the order shown.
    // It has to come after the last row has been added.
    setAccessibleDescription(lines_.join(QLatin1Char('\n')));
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// Gives the amount text behind a label, or an empty string when that row isn't shown. The colon in
// the prefix matters: without it "Credit owed" would also match the line "Credit owed after
// checkout".
QString WalletPaymentSummary::figure(const QString& label) const {
    const QString prefix = label + QStringLiteral(": ");
    for (const QString& l : lines_) {
        if (l.startsWith(prefix)) return l.mid(prefix.size());
    }
    return {};
}

// ---- CheckoutActionButtons -------------------------------------------------------------------

CheckoutActionButtons::CheckoutActionButtons(std::function<void()> onPrint, std::function<void()> onSave,
                                             std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), onPrint_(std::move(onPrint)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // onPrint_ is kept as a member because setInputs takes the action off this button and puts it
    // back. The save and cancel callbacks live only in their click slots.
    print_ = primaryButton(checkCircleIcon(), QStringLiteral("Mark Complete & Print"), onPrint_);
    print_->setObjectName(QStringLiteral("printButton"));
    print_->setExpand(true);
    print_->setButtonHeight(64);
    column->addWidget(print_);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    save_ = new QPushButton(QStringLiteral("Save"));
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setMinimumHeight(56);
    save_->setCursor(Qt::PointingHandCursor);
    save_->setStyleSheet(QStringLiteral("QPushButton { background: #EEEEEE; color: #212121; font-weight: 700; font-size: 16px;"
                                        " border: none; border-radius: 12px; }"
                                        "QPushButton:disabled { background: #F5F5F5; color: #BDBDBD; }"));
    connect(save_, &QPushButton::clicked, this, [onSave] {
        if (onSave) onSave();
    });
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setMinimumHeight(56);
    cancel_->setCursor(Qt::PointingHandCursor);
    cancel_->setStyleSheet(QStringLiteral("QPushButton { background: #FDECEA; color: #B71C1C; font-weight: 700; font-size: 16px;"
                                          " border: none; border-radius: 12px; }"
                                          "QPushButton:disabled { background: #F5F5F5; color: #BDBDBD; }"));
    connect(cancel_, &QPushButton::clicked, this, [onCancel] {
        if (onCancel) onCancel();
    });
    row->addWidget(save_, 1);
    row->addWidget(cancel_, 1);
    column->addLayout(row);
}

// Wallet mode changes only the wording: the same callbacks run, so the owner must tell the two
// kinds of payment apart. Cancel doesn't depend on canComplete, which lets the cashier leave an
// incomplete checkout; only a busy one holds it back.
void CheckoutActionButtons::setInputs(bool canComplete, bool walletMode, bool busy) {
    print_->setLabel(walletMode ? QStringLiteral("Pay with wallet & print") : QStringLiteral("Mark Complete & Print"));
    // This button is switched by its action and not by setEnabled: an empty function while the
    // checkout can't be completed or is busy, the stored callback otherwise.
    print_->setAction(canComplete && !busy ? onPrint_ : std::function<void()>{});
    save_->setText(walletMode ? QStringLiteral("Pay with wallet") : QStringLiteral("Save"));
    save_->setEnabled(canComplete && !busy);
    cancel_->setEnabled(!busy);
}

}  // namespace kelvora::app
