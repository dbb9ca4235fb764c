/*
 * Shows the current shift, or the lack of one, and starts what can be done with it: cash
 * movements, refresh, closing and opening. ShiftSheet keeps one body widget and replaces it
 * whenever the service signals a change, so actions do not update figures themselves. Closing runs
 * through CloseShiftDialog, which calls the service and keeps the closed shift, and the sheet then
 * shows its summary. The actions are coroutines, and the widgets they started from can be gone
 * when they resume, so they hold QPointers and test them before touching members.
 */
#include "screens/shift/shift_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "components/common/form_helpers.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/report_forms/report_builders.h"
#include "core/storage/box.h"
#include "screens/shift/cash_movement_dialog.h"
#include "screens/shift/shift_rows.h"
#include "services/app_user_db.h"
#include "services/pos_shifts.h"
#include "services/shift_service.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// The main box holds the id of the current user under this key; the two lookups below and
// openShift() start from it.
const QString kCurrentUserIdKey = QStringLiteral("currentUserId");

QLabel* text(const QString& value, int size, int weight, const QColor& color) {
    auto* l = new QLabel(value);
    l->setWordWrap(true);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return l;
}

QToolButton* closeIconButton(QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QStringLiteral("sheetClose"));
    b->setAccessibleName(QStringLiteral("Close"));
    b->setIcon(lineIcon(LineIcon::Close, theme::kGrey700, 20));
    b->setIconSize(QSize(20, 20));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 6px; border-radius: 16px; }"
                                    "QToolButton:hover { background: #EEEEEE; }"));
    return b;
}

// A primary button uses the colour as its fill only; outline and ghost buttons use it for the
// foreground as well.
GlossyButton* actionButton(const QString& label, const QIcon& icon, GlossyButtonVariant variant, const QColor& colour,
                           std::function<void()> action, QWidget* parent) {
    auto* b = new GlossyButton(label, parent);
    b->setIcon(icon);
    b->setVariant(variant);
    b->setBackgroundColor(colour);
    if (variant != GlossyButtonVariant::primary) b->setForegroundColor(colour);
    b->setButtonHeight(42);
    b->setHorizontalInset(7);
    b->setAction(std::move(action));
    return b;
}

}  // namespace

// The id in the main box decides who is meant. The signed-in user is taken only if the ids agree:
// with "7" in the box and a signed-in user "3", the staff store is asked for "7". Without an id,
// or without a store to ask, there is no result.
std::optional<AppUser> currentStaffMember(const ShiftViewDeps& deps) {
    const QString id = deps.shifts.mainBox().getString(kCurrentUserIdKey).value_or(QString());
    if (id.isEmpty()) return std::nullopt;
    if (deps.signedInUser) {
        if (std::optional<AppUser> user = deps.signedInUser(); user && user->id == id) return user;
    }
    return deps.staff ? deps.staff->get(id) : std::nullopt;
}

// There are three outcomes: "N/A" when no user id is stored, nothing when the id leads to no staff
// member, and the name otherwise. Callers choose their own fallback for the second case.
std::optional<QString> currentUserName(const ShiftViewDeps& deps) {
    if (deps.shifts.mainBox().getString(kCurrentUserIdKey).value_or(QString()).isEmpty()) return QStringLiteral("N/A");
    const std::optional<AppUser> user = currentStaffMember(deps);
    if (!user) return std::nullopt;
    return user->name;
}

// ---------------------------------------------------------------------------
// Close-shift dialog

CloseShiftDialog::CloseShiftDialog(QWidget* anyWidgetOfWindow, const ShiftModel& shift, ShiftViewDeps deps)
    : ModalCard(anyWidgetOfWindow, 420, /*dismissible=*/true), shift_(shift), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("closeShiftDialog"));
    // Read through deps_, since the parameter was moved from in the initialiser list.
    const Box* configs = deps_.shifts.configsBox();
    content()->addWidget(shift_rows::header(shift_rows::iconBadge(LineIcon::Lock, shades::kRed700),
                                            QStringLiteral("Close Shift"), {}));
    content()->addWidget(shift_rows::box({
        shift_rows::infoRow(QStringLiteral("Opening Cash"), shift.openingCash, false, configs),
        shift_rows::infoRow(QStringLiteral("Expected Cash"), shift.expectedCash, false, configs),
        shift_rows::infoRow(QStringLiteral("Sales"), shift.totalSales, true, configs),
    }));
    // Empty until the drawer is counted: a pre-filled expected amount would "balance" an uncounted
    // drawer at one click.
    counted_ = new QLineEdit;
    counted_->setObjectName(QStringLiteral("countedCash"));
    counted_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    content()->addWidget(inputFieldDecoration(counted_, QStringLiteral("Counted Cash")));
    notes_ = new QPlainTextEdit;
    notes_->setObjectName(QStringLiteral("closingNotes"));
    content()->addWidget(shift_rows::notesField(notes_, QStringLiteral("Closing Notes")));
    auto* buttons = new QHBoxLayout;
    cancel_ = textButton(QStringLiteral("Cancel"), this);
    close_ = primaryButton(lineIcon(LineIcon::Lock, Qt::white, 20), QStringLiteral("Close Shift"), [this] { submit(); },
                           shades::kRed700, this);
    close_->setButtonHeight(48);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(close_);
    content()->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!busy_) reject();
    });
}

// Checks the count, closes the shift through the service and ends the card: accepted on success,
// rejected on a bad amount or an error. Unlike the opening form, a blank field is not turned into
// 0 before parsing.
QCoro::Task<void> CloseShiftDialog::submit() {
    if (busy_ || isFinished()) co_return;
    const std::optional<qint64> typed = parseTypedAmount(counted_->text(), deps_.shifts.priceMultiplier());
    if (!typed) {
        snack(QStringLiteral("Please enter a valid counted cash amount."), shades::kRed700, std::nullopt, this);
        reject();
        co_return;
    }
    QPointer<CloseShiftDialog> self(this);
    QPointer<ShiftService> service(&deps_.shifts);
    // Set before the co_await, so a second press or Cancel during the wait does nothing. It is not
    // reset, because each way out of the call ends the card.
    busy_ = true;
    close_->setLoading(true);
    cancel_->setEnabled(false);
    // The values are copied into the coroutine's own frame, so they stay valid for the service
    // even if the dialog is destroyed meanwhile.
    const qint64 counted = *typed;
    const QString notes = notes_->toPlainText().trimmed();
    const QString shiftId = shift_.id;
    try {
        ShiftModel closed = co_await service->closeCurrentShift(counted, notes, shiftId);
        // Members and the parent of the toast belong to the dialog, so its existence is tested
        // first after each resume, in the handlers too.
        if (!self) co_return;
        // Stored before accept(), because that ends the wait in ShiftSheet::closeShift, which then
        // reads closedShift().
        closed_ = closed;
        snack(QStringLiteral("Shift closed successfully."), std::nullopt, std::nullopt, this);
        accept();
    } catch (const UserFacingError& e) {
        if (!self) co_return;
        snack(e.message(), shades::kRed700, std::nullopt, this);
        reject();
    } catch (const std::exception& e) {
        if (!self) co_return;
        snack(QString::fromUtf8(e.what()), shades::kRed700, std::nullopt, this);
        reject();
    }
}

// ---------------------------------------------------------------------------
// The sheet

ShiftSheet::ShiftSheet(QWidget* anyWidgetOfWindow, ShiftViewDeps deps)
    : ModalCard(anyWidgetOfWindow, 520, /*dismissible=*/true), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("shiftSheet"));
    content()->setContentsMargins(16, 20, 16, 20);
    // With the sheet as receiver, the connection ends when the sheet is destroyed. The service
    // only signals changes, so the first body needs the direct call below.
    connect(&deps_.shifts, &ShiftService::currentShiftChanged, this, &ShiftSheet::rebuild);
    rebuild();
}

// Searches the current body alone for a full match on the text or the accessible name. "Close"
// therefore finds the icon button in the corner and not "Close Shift". Null if nothing matches.
QAbstractButton* ShiftSheet::button(const QString& label) const {
    if (!body_) return nullptr;
    for (QAbstractButton* b : body_->findChildren<QAbstractButton*>()) {
        if (b->text() == label || b->accessibleName() == label) return b;
    }
    return nullptr;
}

// Swaps the whole body for one that fits the service's present state. It runs both for the first
// view and after each signalled change, so widgets inside a body must not be kept across a change.
void ShiftSheet::rebuild() {
    const std::optional<ShiftModel>& current = deps_.shifts.currentShift();
    const bool open = current && current->isOpen();
    if (body_) {
        // The old body may contain the button whose click led here, so it is deleted later, from
        // the event loop. Hiding it at once keeps it from being seen or taking layout space until
        // then.
        body_->hide();
        body_->deleteLater();
    }
    showsOpen_ = open;
    body_ = open ? openView(*current) : closedView();
    content()->addWidget(body_);
}

// The reference is good only during this call, as it points into the service's current shift.
// Whatever the buttons need later is captured by value.
QWidget* ShiftSheet::openView(const ShiftModel& shift) {
    const Box* configs = deps_.shifts.configsBox();
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("activeShiftView"));
    auto* v = new QVBoxLayout(view);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    // The name stored with the shift comes first, then that of the current user, then "Cashier".
    // Without a stored user id the second step yields "N/A", so "Cashier" appears only for an id
    // that leads to nobody.
    const QString name = shift.staffName && !shift.staffName->isEmpty()
                             ? *shift.staffName
                             : currentUserName(deps_).value_or(QStringLiteral("Cashier"));
    const QString opened =
        shift.openedAt ? shift_rows::formatTime(*shift.openedAt, QStringLiteral("dd MMM, hh:mm AP")) : QStringLiteral("--");
    QToolButton* close = closeIconButton(view);
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    v->addWidget(shift_rows::header(shift_rows::iconBadge(LineIcon::Badge, shades::kGreen700),
                                    QStringLiteral("Active Shift"), name + QStringLiteral(" • Opened ") + opened, close));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(10);
    cards->addWidget(shift_rows::statCard(QStringLiteral("Opening"), shift.openingCash, QColor(0xEE, 0xF6, 0xF1), configs));
    cards->addWidget(shift_rows::statCard(QStringLiteral("Total Received"), shift.totalSales, QColor(0xEC, 0xF3, 0xFB), configs));
    cards->addWidget(shift_rows::statCard(QStringLiteral("Expected Cash"), shift.expectedCash, QColor(0xFD, 0xF4, 0xE7), configs));
    cards->addStretch();
    v->addLayout(cards);
    QList<QWidget*> figures{shift_rows::infoRow(QStringLiteral("Cash In"), shift.displayCashIn(), false, configs),
                            shift_rows::infoRow(QStringLiteral("Cash Out"), shift.displayCashOut(), false, configs)};
    // The payment lines vary in number, so they sit in the middle, and "Expenses" stays the one
    // row flagged last. Two payment lines make six rows with five dividers.
    for (const ShiftPaymentLine& line : shiftPaymentLines(shift)) {
        figures << shift_rows::infoRow(line.label, line.amount, false, configs);
    }
    figures << shift_rows::infoRow(QStringLiteral("Refunds"), shift.totalRefunds, false, configs)
            << shift_rows::infoRow(QStringLiteral("Expenses"), shift.totalExpenses, true, configs);
    v->addWidget(shift_rows::box(figures));
    // Notes made of blanks alone would give an empty box, so they are tested trimmed; the text
    // shown is the original.
    if (!shift.openingNotes.trimmed().isEmpty()) {
        auto* notes = text(shift.openingNotes, 13, QFont::Normal, theme::kInk);
        notes->setObjectName(QStringLiteral("openingNotes"));
        v->addWidget(shift_rows::box({notes}, QColor(0xFF, 0xFB, 0xEF)));
    }
    auto* actions = new QHBoxLayout;
    actions->setSpacing(4);
    const QString shiftId = shift.id;
    // The returned task is dropped on purpose of the call's form: a QCoro task starts at once and
    // runs on without its handle. The booking reports its own outcome by toast, and new figures
    // arrive through currentShiftChanged.
    actions->addWidget(actionButton(QStringLiteral("Cash In"), lineIcon(LineIcon::Plus, shades::kGreen700, 18),
                                    GlossyButtonVariant::outline, shades::kGreen700,
                                    [this] { showCashMovementDialog(this, CashMovementType::CashIn, deps_.shifts); }, view));
    actions->addWidget(actionButton(QStringLiteral("Cash Out"), lineIcon(LineIcon::Minus, theme::kBrand, 18),
                                    GlossyButtonVariant::outline, theme::kBrand,
                                    [this] { showCashMovementDialog(this, CashMovementType::CashOut, deps_.shifts); }, view));
    actions->addWidget(actionButton(QStringLiteral("Refresh"), lineIcon(LineIcon::Refresh, theme::kGrey700, 18),
                                    GlossyButtonVariant::ghost, theme::kGrey700, [this, shiftId] { refresh(shiftId); }, view));
    actions->addStretch(1);
    // The shift is captured as a copy, so the close dialog gets the figures this view was built
    // from.
    actions->addWidget(actionButton(QStringLiteral("Close Shift"), lineIcon(LineIcon::Lock, Qt::white, 18),
                                    GlossyButtonVariant::primary, shades::kRed700, [this, shift] { closeShift(shift); }, view));
    v->addLayout(actions);
    return view;
}

// The X and "Later" both reject the sheet. "Open Shift" leaves it up until openShift() knows the
// result.
QWidget* ShiftSheet::closedView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("noOpenShiftView"));
    auto* v = new QVBoxLayout(view);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    QToolButton* close = closeIconButton(view);
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    v->addWidget(shift_rows::header(shift_rows::iconBadge(LineIcon::Lock, shades::kRed700), QStringLiteral("No Open Shift"),
                                    QStringLiteral("Open a shift before creating or updating orders."), close));
    auto* info = text(QStringLiteral("Once opened, the shift will be used automatically for order creation, payment "
                                     "collection, and cash movement tracking."),
                      13, QFont::Normal, theme::kGrey700);
    v->addWidget(shift_rows::box({info}));
    auto* buttons = new QHBoxLayout;
    QPushButton* later = textButton(QStringLiteral("Later"), view);
    connect(later, &QPushButton::clicked, this, [this] { reject(); });
    GlossyButton* open =
        primaryButton(lineIcon(LineIcon::LockOpen, Qt::white, 20), QStringLiteral("Open Shift"), [this] { openShift(); }, {}, view);
    open->setButtonHeight(48);
    buttons->addStretch();
    buttons->addWidget(later);
    buttons->addWidget(open);
    v->addLayout(buttons);
    return view;
}

// The id is taken by value: the button's lambda holds the original, and a rebuild during the wait
// can delete that button.
QCoro::Task<void> ShiftSheet::refresh(QString shiftId) {
    QPointer<ShiftSheet> self(this);
    try {
        co_await deps_.shifts.refreshShiftById(shiftId);
        if (self) snack(QStringLiteral("Shift refreshed"), std::nullopt, std::nullopt, self);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Refreshing the shift failed:" << e.what();  // no toast
    }
}

// Runs the close dialog, then the summary. The shift is a by-value parameter for the same reason
// as in refresh(): the button that passed it may be deleted while the dialog is up.
QCoro::Task<void> ShiftSheet::closeShift(ShiftModel shift) {
    QPointer<ShiftSheet> self(this);
    auto* dialog = new CloseShiftDialog(this, shift, deps_);
    QPointer<CloseShiftDialog> form(dialog);
    const int answer = co_await openAndWait(dialog);
    // Accepted alone is not enough, since the result lives in the form; it must still exist and
    // hold the closed shift.
    if (answer != ModalCard::Accepted || !form || !form->closedShift()) co_return;
    // Copied out of the form, so the summary does not depend on the dialog's lifetime.
    const ShiftModel closed = *form->closedShift();
    // The sheet may have been dismissed while the close was under way.
    if (!self || !self->isVisible()) co_return;
    co_await showShiftSummaryDialog(self, closed, deps_.summary);
}

// Builds the user to open for and leaves the rest to the service. The sheet is accepted once a
// shift is open; on a refusal or a UserFacingError it stays up with a red toast. Without a stored
// user id nothing happens.
QCoro::Task<void> ShiftSheet::openShift() {
    const QString userId = deps_.shifts.mainBox().getString(kCurrentUserIdKey).value_or(QString());
    if (userId.isEmpty()) co_return;
    // The one who opens it, by name and role (a manager is named, not called "Cashier").
    AppUser user = currentStaffMember(deps_).value_or(AppUser{});
    if (user.id.isEmpty()) {
        user.id = userId;
        user.name = QStringLiteral("Cashier");
        user.role = QStringLiteral("cashier");
        user.status = QStringLiteral("active");
    }
    QPointer<ShiftSheet> self(this);
    bool opened = false;
    try {
        opened = co_await deps_.shifts.ensureShiftStartedForUser(this, user);
    } catch (const UserFacingError& e) {
        if (self) snack(e.message(), shades::kRed700, std::nullopt, self);
        co_return;
    }
    // If the sheet was dismissed during the wait, there is nothing left to accept and no toast is
    // shown.
    if (!self || !self->isVisible()) co_return;
    if (opened)
        accept();
    else
        snack(QStringLiteral("Shift was not opened"), shades::kRed700, std::nullopt, self);
}

// Completes when the sheet is finished, however it was closed; the answer is not passed on. The
// deps are taken by value and moved into the sheet, so the caller's copy need not outlive the
// call.
QCoro::Task<void> showShiftSheet(QWidget* context, ShiftViewDeps deps) {
    co_await openAndWait(new ShiftSheet(context, std::move(deps)));
}

}  // namespace kelvora::app
