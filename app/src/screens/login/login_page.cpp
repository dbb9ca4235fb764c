/*
 * Runs the sign-in screen. A click, a timer tick, a session signal or a finished load changes the
 * page's fields, and refreshStaffPanel or refreshPinPanel then copies those fields into the
 * widgets; the typed digits alone live in a widget, the PIN box. Whether a sign-in is running is
 * asked of the session controller and not stored here. Loading and signing in are coroutines, and
 * after a wait they check that the page still exists before they touch a member. Both panels must
 * be built before arrange or a refresh runs, because those use the widget pointers unchecked.
 */
#include "screens/login/login_page.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include "components/common/spinner.h"
#include "controllers/session_controller.h"
#include "core/storage/box.h"
#include "core/storage/login_preferences.h"
#include "core/net/server_client.h"
#include "screens/login/login_texts.h"
#include "screens/login/login_widgets.h"
#include "screens/login/pin_field.h"
#include "screens/startup/loader_views.h"
#include "services/app_user_db.h"
#include "services/pos_staff.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

constexpr int kClockIntervalMs = 60000;
constexpr int kMaxContentWidth = 1360;
// Must stay equal to the 16 that login::staffGridColumns counts as the gap, or the column count no
// longer fits the grid that is drawn.
constexpr int kCardSpacing = 16;

// A value that is not a string reads as empty, which login::storeLabel treats as not set: it falls
// back to a default store name or drops the account part.
QString configText(const Box& configs, const char* key) {
    const QJsonValue v = configs.value(QString::fromLatin1(key));
    return v.isString() ? v.toString() : QString();
}

// QColor::name() gives #rrggbb, so an alpha value in the colour is lost here.
QLabel* label(const QString& text, int size, int weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    return l;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(theme::appFont(13, QFont::Bold));
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 4px; }"
                                    "QPushButton:disabled { color: #B0B0B0; }")
                         .arg(theme::kBrand.name()));
    return b;
}

// The rule is tied to the object name because style sheets reach down to children, and QLabel and
// QScrollArea are QFrames too. A plain QFrame rule would give each of them the white rounded
// background.
QWidget* panelFrame(const QString& name, QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    f->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border-radius: 28px; }").arg(name));
    return f;
}

}  // namespace

LoginPage::LoginPage(LoginDeps deps, QWidget* parent)
    : QWidget(parent), deps_(deps), now_(QDateTime::currentDateTime()) {
    setObjectName(QStringLiteral("loginPage"));
    stackScroll_ = new QScrollArea(this);
    stackScroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so arrange can work from the page's width and set
    // the side margins itself.
    stackScroll_->setWidgetResizable(true);
    stackScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    stackScroll_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    stackScroll_->setWidget(content_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(stackScroll_);

    // The panels come before arrange, which puts them into a layout and, if the page starts out
    // narrow or low, already refreshes them.
    staffPanel_ = buildStaffPanel();
    pinPanel_ = buildPinPanel();
    arrange();

    // Both panels disable their controls during a sign-in. This signal is what locks and unlocks
    // them, as submit does not refresh the page for the start of the login.
    connect(&deps_.session, &SessionController::isLoggingInChanged, this, [this] {
        refreshStaffPanel();
        refreshPinPanel();
    });
    connect(&deps_.session, &SessionController::sessionExpiredChanged, this, &LoginPage::refreshPinPanel);

    // Ticks count from the opening of the page, not from the full minute: opened at 9:00:40, the
    // page shows 9:00 until 9:01:40.
    clock_.setInterval(kClockIntervalMs);
    connect(&clock_, &QTimer::timeout, this, [this] {
        now_ = QDateTime::currentDateTime();
        refreshStaffPanel();
    });
    clock_.start();
    lockout_.setInterval(1000);
    connect(&lockout_, &QTimer::timeout, this, &LoginPage::tickLockout);
    refreshStaffPanel();
    refreshPinPanel();
    // The first load starts only after both refreshes have put the widgets in a defined state. The
    // scope is the last member of the class, so it is destroyed before the fields that the load
    // uses.
    scope_.start([this] { return loadUsers(); });
}

LoginPage::~LoginPage() = default;

bool LoginPage::signingIn() const { return deps_.session.isLoggingIn(); }

// The end time is kept as a deadline, so late or missed ticks cannot stretch the lock-out. The
// timer starts before the first tick is shown, which lets tickLockout stop it at once when the
// length is 0.
void LoginPage::startLockout(int seconds) {
    lockoutEnds_ = QDeadlineTimer(std::chrono::seconds(seconds));
    lockout_.start();
    tickLockout();
}

void LoginPage::tickLockout() {
    // Rounds up to whole seconds, so the text does not reach 0 while time is left: 29001 to 30000
    // ms show 30, 1 ms shows 1, and 0 ms ends the countdown and clears the message.
    const qint64 left = (lockoutEnds_.remainingTime() + 999) / 1000;
    if (left <= 0) {
        lockout_.stop();
        pinError_.reset();
    } else {
        pinError_ = login::lockoutText(static_cast<int>(left));
    }
    refreshPinPanel();
}

void LoginPage::clearPinError() {
    // Typing does not hide a lock-out that still runs.
    if (lockout_.isActive()) return;
    pinError_.reset();
    refreshPinPanel();
}

// ---------------------------------------------------------------------------
// Operations

QCoro::Task<void> LoginPage::loadUsers(bool forceRefresh) {
    // The list and the selection must not change under a running sign-in, so a load asked for then
    // is dropped, not queued.
    if (signingIn()) co_return;
    QPointer<LoginPage> self(this);
    // Each load takes a new number and so makes older ones stale. If load 1 still waits when a
    // refresh becomes load 2, load 1 finds 1 != 2 on its return and leaves without writing its
    // result.
    const int generation = ++loadGeneration_;
    loadError_.reset();
    // The two flags look different on screen: isLoading_ replaces the cards with a spinner, while
    // isRefreshing_ keeps the cards and spins inside the refresh button.
    if (forceRefresh)
        isRefreshing_ = true;
    else
        isLoading_ = true;
    refreshStaffPanel();
    // The page is tested first, since the generation can only be read while it exists. This has to
    // be asked again after every co_await.
    auto current = [&self, generation] { return self && self->loadGeneration_ == generation; };
    try {
        // An unhealthy server is reported by a throw into the handler below, so it takes the same
        // path to loadError_ as a failed staff request.
        const bool healthy = co_await deps_.server.checkHealth();
        if (!healthy)
            throw StaffApiException(QStringLiteral("Local POS server is unavailable. Start it and try again."));
        if (current()) {
            QList<AppUser> all;
            if (forceRefresh)
                all = co_await deps_.staff.refresh();
            else
                all = co_await deps_.staff.fetchAll();
            if (current()) {
                QList<AppUser> offered;
                // Only active staff who are not delivery persons are offered. Both tests compare
                // exactly, so a status written "Active" would not pass.
                for (const AppUser& u : all) {
                    if (u.role != QLatin1String("delivery_person") && u.status == QLatin1String("active")) offered << u;
                }
                // Case is ignored, so "amy" comes before "Bob". The sort is stable, so names that
                // differ only in case keep the order in which they arrived.
                std::stable_sort(offered.begin(), offered.end(), [](const AppUser& a, const AppUser& b) {
                    return a.name.toLower() < b.name.toLower();
                });
                const std::optional<QString> currentId =
                    selectedUser_ ? std::optional<QString>(selectedUser_->id) : std::nullopt;
                std::optional<AppUser> chosen = LoginPreferences::preferredStaff(deps_.mainBox, offered, currentId);
                // No selection counts as an empty id here. If the same member stays selected, the
                // digits typed during the load survive; if the member changes or drops out, they
                // are cleared so that they cannot be sent for someone else.
                if ((chosen ? chosen->id : QString()) != (selectedUser_ ? selectedUser_->id : QString())) pin_->clear();
                users_ = offered;
                selectedUser_ = chosen;
                // Focus has to wait for the next pass of the event loop, because focusPin ignores
                // a disabled box and the box is only enabled by refreshPinPanel at the end of this
                // load. With the page as context, the call is dropped if the page goes first.
                QTimer::singleShot(0, this, [this] {
                    if (selectedUser_ && !signingIn()) focusPin();
                });
            }
        }
    } catch (const StaffApiException& e) {
        // users_ is left as it was, so a failed refresh keeps the old cards on show with the error
        // above them.
        if (current()) loadError_ = e.message();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Loading the staff failed:" << e.what();
        if (current()) loadError_ = QStringLiteral("Unable to load staff from the local POS server.");
    }
    // A stale load must not reset the flags, as they now belong to the newer one. The load that is
    // current clears both, including a flag set by a load it overtook.
    if (!current()) co_return;
    isLoading_ = false;
    isRefreshing_ = false;
    refreshStaffPanel();
    refreshPinPanel();
}

void LoginPage::selectUser(const AppUser& user) {
    if (signingIn()) return;
    if (selectedUser_ && selectedUser_->id == user.id) {
        // The card took the focus with the click; the PIN box gets it back, with what was typed.
        focusPin();
        return;
    }
    // A new member starts afresh: the countdown, the message and the digits all belonged to the
    // previous one. The timer is stopped before the message is cleared, or its next tick would
    // write the lock-out text back.
    selectedUser_ = user;
    lockout_.stop();
    pinError_.reset();
    pin_->clear();
    refreshStaffPanel();
    refreshPinPanel();
    focusPin();
}

// Checks the input, then hands the member's id and the PIN to the session. Only a failure is
// handled here; after a success this method does nothing more to the page.
QCoro::Task<void> LoginPage::submit() {
    // Stops a second login when Enter or the button fires again while one is running.
    if (signingIn()) co_return;
    const QString pin = pin_->text().trimmed();
    if (!selectedUser_) {
        pinError_ = QStringLiteral("Select a staff member first.");
        refreshPinPanel();
        co_return;
    }
    if (!login::isValidPin(pin)) {
        pinError_ = QStringLiteral("Enter your 4\u20136 digit PIN.");
        refreshPinPanel();
        focusPin();
        co_return;
    }
    // The callers do not keep the returned task, so the login can outlast the page. This pointer
    // turns null when the page is deleted.
    QPointer<LoginPage> self(this);
    pin_->clearFocus();
    pinError_.reset();
    refreshPinPanel();
    try {
        co_await deps_.session.login(selectedUser_->id, pin);
    } catch (const std::exception& e) {
        if (!self) co_return;
        pin_->clear();
        // Errors meant for the user bring their own text. Others show what() behind a prefix, so
        // "timeout" reads "Exception: timeout".
        const auto* own = dynamic_cast<const UserFacingError*>(&e);
        pinError_ = own ? own->message() : QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
        // The lock-out is recognised from the message text alone. "Try again in 30 seconds" starts
        // a countdown of 30, which then replaces the message; a failure without such a phrase ends
        // a countdown that was still running.
        if (const auto seconds = login::lockoutSeconds(*pinError_)) {
            startLockout(*seconds);
        } else {
            lockout_.stop();
        }
        // The refresh comes before the focus, since focusPin does nothing while the box is
        // disabled.
        refreshPinPanel();
        focusPin();
    }
}

void LoginPage::focusPin() {
    if (pin_->isEnabled()) pin_->setFocus(Qt::OtherFocusReason);
}

void LoginPage::showHelp(bool forgotPin) {
    auto* dialog = new QDialog(window());
    // open() returns at once, so the dialog cannot live on the stack. It is deleted when it
    // closes, and accept() counts as closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(forgotPin ? QStringLiteral("Reset your PIN") : QStringLiteral("Join the staff list"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(28, 24, 28, 20);
    column->setSpacing(14);
    auto* title = label(dialog->windowTitle(), 20, QFont::Bold, theme::kInk, dialog);
    auto* text = label(forgotPin ? QStringLiteral("Ask your manager to reset your PIN in the manager dashboard, then "
                                                  "refresh the staff list.")
                                 : QStringLiteral("Ask a manager to add you to this branch in the manager dashboard, "
                                                  "then refresh the staff list."),
                       14, QFont::Normal, theme::kGrey700, dialog);
    text->setWordWrap(true);
    text->setMinimumWidth(340);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("Got it"), QDialogButtonBox::AcceptRole);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(title);
    column->addWidget(text);
    column->addWidget(buttons);
    dialog->open();
}

// ---------------------------------------------------------------------------
// Staff panel

QWidget* LoginPage::buildStaffPanel() {
    QWidget* panel = panelFrame(QStringLiteral("staffPanel"), content_);
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    storeLabel_ = label(QString(), 12, QFont::Bold, theme::kGrey700, panel);
    QFont storeFont = storeLabel_->font();
    storeFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    storeLabel_->setFont(storeFont);
    clockLabel_ = label(QString(), 13, QFont::DemiBold, theme::kGrey700, panel);
    header->addWidget(storeLabel_, 1);
    header->addWidget(clockLabel_);
    column->addLayout(header);

    auto* titleRow = new QHBoxLayout;
    title_ = label(QStringLiteral("Who\u2019s billing?"), 32, QFont::ExtraBold, theme::kInk, panel);
    refresh_ = new QToolButton(panel);
    refresh_->setObjectName(QStringLiteral("refreshStaff"));
    refresh_->setToolTip(QStringLiteral("Refresh staff"));
    refresh_->setAccessibleName(QStringLiteral("Refresh staff"));
    refresh_->setText(QStringLiteral("\u21BB"));
    refresh_->setFixedSize(44, 44);
    refresh_->setCursor(Qt::PointingHandCursor);
    refresh_->setFont(theme::appFont(20, QFont::Bold));
    refresh_->setStyleSheet(QStringLiteral("QToolButton { background: #F3EEE6; color: %1; border: none; border-radius: 22px; }"
                                           "QToolButton:disabled { color: #B0B0B0; }")
                                .arg(theme::kBrand.name()));
    refreshSpinner_ = new Spinner(18, 2, refresh_);
    refreshSpinner_->setColor(theme::kBrand);
    // Centres the 18 px spinner in the 44 px button: (44 - 18) / 2 = 13.
    refreshSpinner_->move(13, 13);
    refreshSpinner_->hide();
    // The inner lambda only calls loadUsers and is no coroutine itself, so its capture does not
    // have to outlive the call. The task keeps its own copy of forceRefresh.
    connect(refresh_, &QToolButton::clicked, this, [this] { scope_.start([this] { return loadUsers(true); }); });
    titleRow->addWidget(title_, 1);
    titleRow->addWidget(refresh_);
    column->addLayout(titleRow);

    staffMessage_ = new LoginMessage(panel);
    column->addWidget(staffMessage_);

    staffScroll_ = new QScrollArea(panel);
    staffScroll_->setFrameShape(QFrame::NoFrame);
    staffScroll_->setWidgetResizable(true);
    staffScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    staffScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    staffBodyHost_ = new QWidget;
    staffBodyHost_->setStyleSheet(QStringLiteral("background: white;"));
    // The constructor installs the layout on the host, and the host keeps it for good;
    // refreshStaffBody only swaps the one widget inside.
    new QVBoxLayout(staffBodyHost_);
    staffBodyHost_->layout()->setContentsMargins(2, 2, 2, 2);
    staffScroll_->setWidget(staffBodyHost_);
    column->addWidget(staffScroll_, 1);

    auto* footer = new QHBoxLayout;
    footer->addWidget(label(QStringLiteral("Not listed?"), 13, QFont::Normal, theme::kGrey700, panel));
    QPushButton* ask = linkButton(QStringLiteral("Ask a manager to add you"), panel);
    ask->setObjectName(QStringLiteral("askManager"));
    connect(ask, &QPushButton::clicked, this, [this] { showHelp(false); });
    footer->addWidget(ask);
    footer->addStretch(1);
    column->addLayout(footer);
    return panel;
}

void LoginPage::refreshStaffPanel() {
    storeLabel_->setText(login::storeLabel(configText(deps_.configsBox, "branch_name"),
                                           configText(deps_.configsBox, "license_name"))
                             .toUpper());
    // The locale is fixed, so 13:05 reads "1:05 PM" whatever the system's language is.
    clockLabel_->setText(QLocale(QLocale::English, QLocale::UnitedStates).toString(now_.time(), QStringLiteral("h:mm AP")));
    title_->setFont(theme::appFont(compact_ ? 28 : 32, QFont::ExtraBold));
    const bool enabled = !signingIn();
    refresh_->setEnabled(enabled && !isLoading_ && !isRefreshing_);
    refresh_->setText(isRefreshing_ ? QString() : QStringLiteral("\u21BB"));
    refreshSpinner_->setVisible(isRefreshing_);
    // The line above the list is for errors that come while cards are on show. With an empty list,
    // the empty state in refreshStaffBody carries the error text instead.
    staffMessage_->setVisible(loadError_.has_value() && !users_.isEmpty());
    staffMessage_->setText(loadError_.value_or(QString()));
    refreshStaffBody();
    emit stateChanged();
}

void LoginPage::refreshStaffBody() {
    // Rebuilt whole: the views hold no state of their own.
    QLayout* host = staffBodyHost_->layout();
    // Deleted later and not at once, because a rebuild can be set off by a click on a card or
    // button inside this body, and that widget is still emitting its signal.
    if (staffBody_) {
        host->removeWidget(staffBody_);
        staffBody_->deleteLater();
    }
    cards_.clear();
    emptyTitle_.clear();
    staffBody_ = new QWidget(staffBodyHost_);
    staffBody_->setObjectName(QStringLiteral("staffBody"));
    host->addWidget(staffBody_);
    const bool enabled = !signingIn();

    if (isLoading_) {
        auto* column = new QVBoxLayout(staffBody_);
        auto* spinner = new Spinner(32, 3, staffBody_);
        spinner->setColor(theme::kBrand);
        spinner->setAccessibleName(QStringLiteral("Loading staff"));
        column->addStretch(1);
        column->addWidget(spinner, 0, Qt::AlignCenter);
        column->addStretch(1);
    } else if (users_.isEmpty()) {
        auto* column = new QVBoxLayout(staffBody_);
        column->setSpacing(10);
        column->addStretch(1);
        auto* icon = label(QStringLiteral("\U0001F465"), 40, QFont::Normal, theme::kGrey500, staffBody_);
        icon->setAlignment(Qt::AlignCenter);
        emptyTitle_ = loadError_ ? QStringLiteral("Unable to load staff") : QStringLiteral("No staff listed yet");
        auto* title = label(emptyTitle_, 20, QFont::Bold, theme::kInk, staffBody_);
        title->setObjectName(QStringLiteral("staffEmptyTitle"));
        title->setAlignment(Qt::AlignCenter);
        auto* text = label(loadError_.value_or(QStringLiteral("Ask a manager to add staff, then refresh this list.")), 14,
                           QFont::Normal, theme::kGrey700, staffBody_);
        text->setObjectName(QStringLiteral("staffEmptyText"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        auto* again = new QPushButton(QStringLiteral("\u21BB  Refresh staff"), staffBody_);
        again->setObjectName(QStringLiteral("emptyRefreshStaff"));
        again->setCursor(Qt::PointingHandCursor);
        again->setMinimumHeight(44);
        again->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %1;"
                                            " border-radius: 12px; padding: 0 18px; font-weight: bold; }")
                                 .arg(theme::kBrand.name()));
        connect(again, &QPushButton::clicked, this, [this] { scope_.start([this] { return loadUsers(true); }); });
        column->addWidget(icon);
        column->addWidget(title);
        column->addWidget(text);
        column->addSpacing(8);
        column->addWidget(again, 0, Qt::AlignCenter);
        column->addStretch(1);
    } else {
        auto* grid = new QGridLayout(staffBody_);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(kCardSpacing);
        // The 4 is the host layout's margin of 2 px on the left and right.
        const int width = staffScroll_->viewport()->width() - 4;
        const int columns = login::staffGridColumns(width, 1.0);
        for (int i = 0; i < users_.size(); ++i) {
            const AppUser& user = users_[i];
            auto* card = new StaffCard(user, selectedUser_ && selectedUser_->id == user.id, staffBody_);
            card->setEnabled(enabled);
            card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            // The user is captured by value, as users_ can be replaced by a later load while the
            // card still exists.
            connect(card, &QAbstractButton::clicked, this, [this, user] { selectUser(user); });
            // Fills row by row: with 3 columns, index 4 lands in row 1, column 1.
            grid->addWidget(card, i / columns, i % columns);
            cards_ << card;
        }
        for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
        // The first row below the cards takes the spare height, which keeps the cards at the top.
        // The division rounds up: 7 cards in 3 columns fill rows 0 to 2, and (7 + 2) / 3 = 3 is
        // the stretched row.
        grid->setRowStretch(static_cast<int>((users_.size() + columns - 1) / columns), 1);
    }
    // A fixed height sets both the minimum and the maximum, so the wide layout has to undo both or
    // the list would stay at its last compact height.
    if (compact_) {
        // Its natural height: the page scrolls as a whole.
        staffBody_->layout()->activate();
        staffScroll_->setFixedHeight(staffBody_->sizeHint().height() + 8);
    } else {
        staffScroll_->setMinimumHeight(0);
        staffScroll_->setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

QList<QAbstractButton*> LoginPage::staffCards() const { return cards_; }
QString LoginPage::emptyStateTitle() const { return emptyTitle_; }

// ---------------------------------------------------------------------------
// PIN panel

QWidget* LoginPage::buildPinPanel() {
    QWidget* panel = panelFrame(QStringLiteral("pinPanel"), content_);
    auto* outer = new QHBoxLayout(panel);
    auto* inner = new QWidget(panel);
    // With stretches of 1, 100 and 1 the column takes nearly the full width until it reaches 350
    // px; beyond that the spare width goes to both sides and keeps it centred.
    inner->setMaximumWidth(350);
    outer->addStretch(1);
    outer->addWidget(inner, 100);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addStretch(1);

    pinAvatar_ = new StaffAvatar(36, inner);
    column->addWidget(pinAvatar_, 0, Qt::AlignHCenter);
    pinTitle_ = label(QString(), 24, QFont::ExtraBold, theme::kInk, inner);
    pinTitle_->setAlignment(Qt::AlignCenter);
    pinTitle_->setWordWrap(true);
    pinSubtitle_ = label(QString(), 14, QFont::Normal, theme::kGrey700, inner);
    pinSubtitle_->setAlignment(Qt::AlignCenter);
    column->addWidget(pinTitle_);
    column->addWidget(pinSubtitle_);

    pin_ = new PinField(inner);
    pin_->setObjectName(QStringLiteral("login-pin"));
    pin_->setAlignment(Qt::AlignCenter);
    pin_->setMinimumHeight(56);
    QFont pinFont = theme::appFont(24, QFont::Bold);
    pinFont.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    pin_->setFont(pinFont);
    // textEdited stays silent when code sets or clears the text, so the pin_->clear() calls in
    // this class do not wipe a message. The keypad's edits are reported by its own signal,
    // connected below.
    connect(pin_, &QLineEdit::textEdited, this, &LoginPage::clearPinError);
    connect(pin_, &QLineEdit::returnPressed, this, [this] { submit(); });
    column->addWidget(pin_);

    keypad_ = new PinKeypad(pin_, inner);
    connect(keypad_, &PinKeypad::changed, this, &LoginPage::clearPinError);
    column->addWidget(keypad_);

    signIn_ = new QPushButton(inner);
    signIn_->setObjectName(QStringLiteral("signIn"));
    signIn_->setMinimumHeight(52);
    signIn_->setCursor(Qt::PointingHandCursor);
    signIn_->setFont(theme::appFont(16, QFont::Bold));
    signIn_->setStyleSheet(theme::brandButtonStyle());
    connect(signIn_, &QPushButton::clicked, this, [this] { submit(); });
    column->addWidget(signIn_);

    pinMessage_ = new LoginMessage(inner);
    column->addWidget(pinMessage_);
    expiredLine_ = label(QStringLiteral("Your session expired. Sign in again to continue."), 13, QFont::Normal,
                         theme::kGrey700, inner);
    expiredLine_->setAlignment(Qt::AlignCenter);
    expiredLine_->setWordWrap(true);
    column->addWidget(expiredLine_);
    forgotPin_ = linkButton(QStringLiteral("Forgot PIN?"), inner);
    forgotPin_->setObjectName(QStringLiteral("forgotPin"));
    connect(forgotPin_, &QPushButton::clicked, this, [this] { showHelp(true); });
    column->addWidget(forgotPin_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return panel;
}

void LoginPage::refreshPinPanel() {
    const bool busy = signingIn();
    // Entry needs a selected member and no running login. The help link further down needs only
    // the second, so it works before anyone is chosen.
    const bool enabled = selectedUser_.has_value() && !busy;
    pinAvatar_->setRadius(dense_ ? 30 : 36);
    pinAvatar_->setName(selectedUser_ ? std::optional<QString>(selectedUser_->name) : std::nullopt);
    pinTitle_->setText(selectedUser_ ? selectedUser_->name : QStringLiteral("Choose a staff member"));
    pinSubtitle_->setText(selectedUser_ ? QStringLiteral("Enter your PIN") : QStringLiteral("Select your name to sign in."));
    pin_->setStaffName(selectedUser_ ? selectedUser_->name : QString());
    pin_->setEnabled(enabled);
    keypad_->setEnabled(enabled);
    keypad_->setDense(dense_);
    signIn_->setEnabled(enabled);
    signIn_->setText(busy ? QStringLiteral("Signing in\u2026") : QStringLiteral("Sign in  \u2192"));
    pinMessage_->setVisible(pinError_.has_value());
    pinMessage_->setText(pinError_.value_or(QString()));
    expiredLine_->setVisible(deps_.session.sessionExpired());
    forgotPin_->setEnabled(!busy);
    emit stateChanged();
}

// ---------------------------------------------------------------------------
// Arrangement

void LoginPage::arrange() {
    const int w = width();
    const int margin = w >= 720 ? 24 : 12;
    const int available = w - 2 * margin;
    // Taken from the width inside the margins: a page 928 px wide leaves 928 - 48 = 880 and stays
    // side by side, while 927 leaves 879 and stacks the panels.
    const bool compact = available < 880;  // text scale 1
    // Past the maximum width the rest is split between the sides: 1600 px gives (1600 - 1360) / 2
    // = 120 on each.
    const int side = std::max(margin, (w - kMaxContentWidth) / 2);
    const int inner = available >= 1100 ? 40 : 24;
    // Compact is dense at any height. Side by side, where the margin is 24, a page below 828 px is
    // dense.
    const bool dense = compact || (height() - 2 * margin) < 780;

    // arranged_ forces the first build, because compact_ starts as false and a wide page would
    // otherwise never differ from it and get no layout.
    if (!arranged_ || compact != compact_) {
        // A widget takes a new layout only once the old one is gone. Deleting the layout leaves
        // the panels alive as children of content_.
        delete content_->layout();
        QBoxLayout* box = compact ? static_cast<QBoxLayout*>(new QVBoxLayout(content_))
                                  : static_cast<QBoxLayout*>(new QHBoxLayout(content_));
        box->setSpacing(compact ? 16 : 24);
        box->addWidget(staffPanel_, compact ? 0 : 6);
        box->addWidget(pinPanel_, compact ? 0 : 5);
        stackScroll_->setVerticalScrollBarPolicy(compact ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        stackScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        arranged_ = true;
    }
    content_->layout()->setContentsMargins(side, margin, side, margin);
    staffPanel_->layout()->setContentsMargins(inner, inner, inner, inner);
    pinPanel_->layout()->setContentsMargins(inner, inner, inner, inner);
    // Compared before the fields are overwritten, and the fields are written before the refreshes,
    // which read them to pick fonts, sizes and heights.
    const bool changed = compact != compact_ || dense != dense_;
    compact_ = compact;
    dense_ = dense;
    if (changed) {
        refreshStaffPanel();
        refreshPinPanel();
    }
}

void LoginPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compactBefore = compact_;
    arrange();
    // The grid follows the width it gets once the layout has settled.
    QTimer::singleShot(0, this, [this, compactBefore] {
        Q_UNUSED(compactBefore);
        refreshStaffBody();
    });
}

void LoginPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Fills the whole page, not just the exposed part. fromRgb ignores an alpha value, so the
    // ground is opaque.
    p.fillRect(rect(), QColor::fromRgb(kLoaderGround));
}

}  // namespace kelvora::app
