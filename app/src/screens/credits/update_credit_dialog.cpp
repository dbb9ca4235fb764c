/*
 * Builds a modal card that shows a customer's balance and sends one change to it. The constructor
 * wires the widgets, setAddMode() picks the direction, and follow() copies addMode_ and busy_ into
 * the buttons, so state changes go through those two fields. submit() is a coroutine that checks
 * the typed amount, sends it, then reports through a toast. While it runs busy_ is true, which
 * blocks a second submit and holds back deletion. Both the finished signal and the end of submit()
 * call closeIfIdle(), and whichever finds the dialog closed and idle deletes it.
 */
#include "screens/credits/update_credit_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <cmath>

#include "components/common/form_helpers.h"
#include "components/common/glossy_button.h"
#include "components/common/line_icons.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "screens/customers/customer_view_parts.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

using customers_ui::Glyph;

bool owes(const POSCustomer& c) { return c.creditBalance < 0; }  // NaN: not owing

// Auto-exclusive buttons act as a radio group among siblings of one parent, so both tiles must end
// up under the same parent. A click on the checked tile then cannot uncheck it.
QPushButton* choiceTile(const QString& objectName, LineIcon icon, QWidget* parent) {
    auto* tile = new QPushButton(parent);
    tile->setObjectName(objectName);
    tile->setCheckable(true);
    tile->setAutoExclusive(true);
    tile->setMinimumHeight(52);
    tile->setIconSize(QSize(20, 20));
    tile->setProperty("lineIcon", static_cast<int>(icon));
    tile->setFont(theme::appFont(14, QFont::DemiBold));
    tile->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; border: 1px solid #D6D9D7; border-radius: 12px; color: #1A1C1B; padding: 0 12px; }"
        "QPushButton:checked { background: rgba(13,102,70,0.10); border: 2px solid #0D6646; color: #0D6646; }"));
    return tile;
}

void failToast(const QString& message, QWidget* from) {
    snack(message, customers_ui::kFailureToast, customers_ui::glyphIcon(Glyph::Error, Qt::white), from);
}

}  // namespace

// The customer is a snapshot: the captions, the colour and the balance check in submit() read this
// copy, and nothing here updates it.
UpdateCreditDialog::UpdateCreditDialog(QWidget* anyWidgetOfWindow, CustomersContext context, POSCustomer customer,
                                       std::function<QCoro::Task<void>()> onUpdated, std::function<void()> onViewHistory)
    : ModalCard(anyWidgetOfWindow, 440, /*dismissible=*/true),
      context_(std::move(context)),
      customer_(std::move(customer)),
      onUpdated_(std::move(onUpdated)),
      onViewHistory_(std::move(onViewHistory)) {
    setObjectName(QStringLiteral("updateCreditDialog"));
    content()->setSpacing(14);

    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Update wallet"));
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(theme::appFont(20, QFont::Bold));
    titleRow->addWidget(title, 1);
    auto* close = customers_ui::iconButton(Glyph::Close, QStringLiteral("Close"), this);
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    titleRow->addWidget(close);
    content()->addLayout(titleRow);

    auto* name = new QLabel(customer_.fullName);
    name->setObjectName(QStringLiteral("customerName"));
    name->setFont(theme::appFont(15, QFont::DemiBold));
    content()->addWidget(name);

    auto* balanceBox = new QFrame;
    balanceBox->setObjectName(QStringLiteral("balanceBox"));
    balanceBox->setStyleSheet(QStringLiteral("#balanceBox { background: #F7F8F7; border: 1px solid #E6E8E6; border-radius: 14px; }"));
    auto* balanceRow = new QHBoxLayout(balanceBox);
    balanceRow->setContentsMargins(16, 12, 16, 12);
    auto* balanceText = new QLabel(balanceLabel(), balanceBox);
    balanceText->setObjectName(QStringLiteral("balanceLabel"));
    balanceText->setFont(theme::appFont(13));
    balanceRow->addWidget(balanceText, 1);
    auto* money = new Currency(context_.configs, balanceBox);
    money->setObjectName(QStringLiteral("balanceAmount"));
    money->setFontSize(24);
    money->setSignSize(22);
    money->setFontWeight(QFont::Bold);
    // Debt is shown as a magnitude, with the caption and colour carrying the sign: -1250 shows
    // 1250 under "Credit owed". A NaN balance is passed as an empty QVariant instead of a number.
    money->setAmount(std::isnan(customer_.creditBalance) ? QVariant() : QVariant(std::fabs(customer_.creditBalance)));
    if (owes(customer_)) money->setColor(QColor(0xC9, 0x55, 0x55));
    balanceRow->addWidget(money);
    content()->addWidget(balanceBox);

    auto* heading = new QLabel(QStringLiteral("Transaction"));
    heading->setFont(theme::appFont(14, QFont::DemiBold));
    content()->addWidget(heading);
    auto* choices = new QHBoxLayout;
    choices->setSpacing(10);
    addChoice_ = choiceTile(QStringLiteral("addChoice"), LineIcon::Plus, this);
    addChoice_->setText(addChoiceLabel());
    addChoice_->setIcon(lineIcon(LineIcon::Plus, theme::kBrand, 20));
    useChoice_ = choiceTile(QStringLiteral("useChoice"), LineIcon::ArrowDown, this);
    useChoice_->setText(QStringLiteral("Use wallet"));
    useChoice_->setIcon(lineIcon(LineIcon::ArrowDown, theme::kGrey700, 20));
    // clicked comes from a click and not from setChecked(), so follow() can set the tiles without
    // calling back into setAddMode().
    connect(addChoice_, &QPushButton::clicked, this, [this] { setAddMode(true); });
    connect(useChoice_, &QPushButton::clicked, this, [this] { setAddMode(false); });
    choices->addWidget(addChoice_, 1);
    choices->addWidget(useChoice_, 1);
    content()->addLayout(choices);

    amount_ = new QLineEdit;
    amount_->setObjectName(QStringLiteral("amount"));
    amount_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    connect(amount_, &QLineEdit::returnPressed, this, [this] {
        if (!busy_) submit();
    });
    content()->addWidget(inputFieldDecoration(amount_, QStringLiteral("Amount"), QStringLiteral("0")));

    history_ = textButton(QStringLiteral("View previous transactions"), this);
    history_->setObjectName(QStringLiteral("viewHistory"));
    connect(history_, &QPushButton::clicked, this, [this] {
        // Copied first, so the call does not rely on the dialog's member once reject() has closed
        // it. The dialog closes before the history opens.
        auto show = onViewHistory_;
        reject();
        if (show) show();
    });
    content()->addWidget(history_, 0, Qt::AlignLeft);

    auto* buttons = new QHBoxLayout;
    cancel_ = textButton(QStringLiteral("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    primary_ = primaryButton({}, actionLabel(), [this] { submit(); }, {}, this);
    primary_->setObjectName(QStringLiteral("updateCreditSubmit"));
    primary_->setButtonHeight(48);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(primary_);
    content()->addLayout(buttons);

    // Closing during a running change does nothing here, because busy_ is still true; submit()
    // repeats the call when it ends.
    connect(this, &ModalCard::finished, this, [this] { closeIfIdle(); });
    // Needs the tiles, cancel_ and primary_ to exist, since it dereferences all four.
    follow();
    amount_->setFocus();
}

QString UpdateCreditDialog::balanceLabel() const {
    return owes(customer_) ? QStringLiteral("Credit owed") : QStringLiteral("Wallet balance");
}

QString UpdateCreditDialog::addChoiceLabel() const {
    return owes(customer_) ? QStringLiteral("Receive payment") : QStringLiteral("Add funds");
}

QString UpdateCreditDialog::actionLabel() const { return addMode_ ? addChoiceLabel() : QStringLiteral("Use wallet"); }

// A switch during a running change alters only the tiles and the label: submit() has already
// passed on its direction.
void UpdateCreditDialog::setAddMode(bool add) {
    addMode_ = add;
    follow();
}

void UpdateCreditDialog::follow() {
    addChoice_->setChecked(addMode_);
    useChoice_->setChecked(!addMode_);
    primary_->setLabel(actionLabel());
    primary_->setLoading(busy_);
    cancel_->setEnabled(!busy_);
}

// Return and Enter are swallowed during a change so the base class cannot act on them; other keys
// still reach it.
void UpdateCreditDialog::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && busy_) return;
    ModalCard::keyPressEvent(event);
}

// Deletion is deferred because this runs inside the finished signal or inside submit(), and both
// still use the object.
void UpdateCreditDialog::closeIfIdle() {
    if (isFinished() && !busy_) deleteLater();
}

QCoro::Task<void> UpdateCreditDialog::submit() {
    if (busy_) co_return;
    // Toasts are anchored to the window rather than the dialog, which may be gone by then. The
    // QPointer turns null if the window goes too.
    QPointer<QWidget> window(parentWidget() ? parentWidget()->window() : nullptr);
    if (context_.dialogParent) window = context_.dialogParent;
    const qint64 multiplier = context_.configs ? MainDB(*context_.configs).priceMultiplier() : 100;
    // Text that is no amount ("12x", "1,5") counts as none and is refused with the rest.
    const qint64 amount = parseTypedAmount(amount_->text(), multiplier).value_or(0);
    if (amount <= 0) {
        failToast(QStringLiteral("Enter a positive amount"), window);
        co_return;
    }
    const bool allowCredit = context_.configs && MainDB(*context_.configs).allowCreditSales();
    const double balance = customer_.creditBalance;
    // With a balance of 1000, using 1500 is refused unless credit sales are allowed. A customer
    // who already owes fails for every positive amount without that setting. A NaN balance skips
    // the check.
    if (!addMode_ && !std::isnan(balance) && static_cast<double>(amount) > balance && !allowCredit) {
        failToast(QStringLiteral("Insufficient wallet balance. Enable Allow Credit Sales to use credit."), window);
        co_return;
    }

    // Set before the first suspension, so a second press cannot get past the check at the top.
    busy_ = true;
    follow();
    QPointer<UpdateCreditDialog> self(this);
    // Kept here: the dialog may be closed and gone before the change completes.
    const std::function<QCoro::Task<void>()> onUpdated = onUpdated_;
    // Held in the coroutine's own frame, so it does not depend on context_ if the dialog goes away
    // meanwhile.
    PosCustomers client = context_.customers();
    std::optional<QString> failure;
    try {
        // The amount is positive both ways; the last argument gives the direction, false for
        // adding and true for using the wallet.
        QCoro::Task<POSCustomer> change = client.adjustBalance(customer_.id.value_or(QString()), amount, !addMode_);
        co_await change;
    } catch (const CustomerApiException& e) {
        failure = e.message();
    } catch (const std::exception&) {
        failure = QStringLiteral("Unable to update balance. Try again.");
    }
    if (!failure) {
        // Closes before the refresh is awaited, so the user does not wait for it. Since busy_ is
        // still true, the dialog is not deleted yet.
        if (self && !self->isFinished()) self->accept();
        if (onUpdated) {
            QCoro::Task<void> refresh = onUpdated();
            co_await refresh;
        }
        snack(QStringLiteral("Balance updated"), customers_ui::kSuccessToast, std::nullopt, window);
    } else {
        failToast(*failure, window);
    }
    if (!self) co_return;
    // busy_ must be cleared before closeIfIdle(), which otherwise does nothing. After a failure
    // the dialog is still open with the typed amount, ready for another try.
    self->busy_ = false;
    self->follow();
    self->closeIfIdle();
}

UpdateCreditDialog* showUpdateCreditDialog(QWidget* from, CustomersContext context, POSCustomer customer,
                                           std::function<QCoro::Task<void>()> onUpdated,
                                           std::function<void()> onViewHistory) {
    // Read before context is moved into the constructor call below. The returned dialog deletes
    // itself, so callers must not keep the plain pointer past its closing.
    QWidget* anchor = context.dialogParent ? context.dialogParent.data() : from;
    auto* dialog = new UpdateCreditDialog(anchor, std::move(context), std::move(customer), std::move(onUpdated),
                                          std::move(onViewHistory));
    dialog->present();
    dialog->amountField()->setFocus();
    return dialog;
}

}  // namespace kelvora::app
