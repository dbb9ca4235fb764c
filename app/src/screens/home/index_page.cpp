/*
 * Builds the main window: a top bar with status chips and the staff member, a side menu, and one
 * content page at a time. The session controller's signals drive the chips and the list of tabs,
 * which is compared by label so that the menu is rebuilt only when it really changes. A click
 * passes through selectTab(), which may ask about a cart with lines in it, then switchTab(), then
 * showSelectedPage(), which deletes the old page before it creates the next. Orders opened from
 * elsewhere are stored first and then lead to the first tab. The first show starts the background
 * work and the shift check.
 */
#include "screens/home/index_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app_assets.h"
#include "components/common/toast.h"
#include "controllers/session_controller.h"
#include "core/storage/box.h"
#include "screens/home/leave_sale_prompt.h"
#include "screens/shift/shift_rows.h"
#include "screens/shift/shift_status_banner.h"
#include "services/shift_service.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

const QColor kGround{0xEE, 0xF2, 0xEF};

// The app's logo in the top bar, 35 high.
class TopLogo : public QWidget {
  public:
    explicit TopLogo(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("topLogo"));
        setFixedSize(105, 35);
        setAccessibleName(QStringLiteral("Kelvora POS"));
    }

  protected:
    // Fits the image into 105 by 35, left-aligned and centred vertically. A 420 by 84 logo is
    // drawn 105 by 21, starting 7 down.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QImage& logo = appLogo();
        if (logo.isNull()) return;
        const QSize shown = logo.size().scaled(size(), Qt::KeepAspectRatio);
        p.drawImage(QRect(QPoint(0, (height() - shown.height()) / 2), shown), logo);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Side menu item and chips

SideMenuItem::SideMenuItem(const QString& label, LineIcon icon, QWidget* parent) : QAbstractButton(parent), icon_(icon) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("sideMenuItem"));
    setFixedSize(88, 72);
}

void SideMenuItem::setSelected(bool selected) {
    selected_ = selected;
    update();
}

// Selection wins over hover: a selected item is solid brand colour with white ink, a hovered one
// gets only an 8% tint. The icon takes 12 to 38 from the top and the label 42 to 62, within the
// fixed height of 72.
void SideMenuItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = selected_ ? Qt::white : theme::kGrey700;
    if (selected_ || underMouse()) {
        QPainterPath body;
        body.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 16, 16);
        p.fillPath(body, selected_ ? theme::kBrand : theme::withOpacity(theme::kBrand, 0.08));
    }
    p.drawPixmap(QPointF((width() - 26) / 2.0, 12), lineIconPixmap(icon_, ink, 26));
    p.setPen(ink);
    p.setFont(theme::appFont(12, selected_ ? QFont::Bold : QFont::DemiBold));
    p.drawText(QRect(0, 42, width(), 20), Qt::AlignCenter, text());
}

StatusChip::StatusChip(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A click is passed on only while the chip is reactive, so listeners connect to
        // activated() and not to clicked().
        if (reactive_) emit activated();
    });
}

void StatusChip::setLook(LineIcon icon, const QColor& iconColor, const QString& label) {
    icon_ = icon;
    iconColor_ = iconColor;
    setText(label);
    setAccessibleName(label);
    // The label decides the width in sizeHint(), so the layout has to ask for it again.
    updateGeometry();
    update();
}

// Left padding 14, icon 20, gap 8, label, right padding 14. A label 100 wide gives 156. Longer
// labels stop counting at kMaxLabelWidth, and paintEvent() elides them at the same limit, so the
// two must change together.
QSize StatusChip::sizeHint() const {
    const QFontMetrics fm(theme::appFont(13, QFont::DemiBold));
    return {14 + 20 + 8 + std::min(fm.horizontalAdvance(text()), kMaxLabelWidth) + 14, 40};
}

void StatusChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    p.fillPath(body, underMouse() && reactive_ ? QColor(0xF3, 0xF6, 0xF4) : Qt::white);
    p.setPen(QPen(QColor(0xE0, 0xE4, 0xE1), 1));
    p.drawPath(body);
    p.drawPixmap(QPointF(14, (height() - 20) / 2.0), lineIconPixmap(icon_, iconColor_, 20));
    p.setPen(theme::kInk);
    p.setFont(theme::appFont(13, QFont::DemiBold));
    const QString shown = p.fontMetrics().elidedText(text(), Qt::ElideRight, kMaxLabelWidth);
    // 42 is the 14 + 20 + 8 from sizeHint(). Taking off 12 on the right instead of 14 leaves the
    // text 2 more than its measured width.
    p.drawText(QRect(42, 0, width() - 42 - 12, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---------------------------------------------------------------------------
// The window

const QStringList& IndexPage::reportKeys() {
    static const QStringList keys{QStringLiteral("reports.daily.read"), QStringLiteral("reports.monthly.read"),
                                  QStringLiteral("reports.dashboard.read"), QStringLiteral("reports.profit.read"),
                                  QStringLiteral("purchases.read")};
    return keys;
}

// The order matters: the shift and tab dependencies come first, then the widgets, then the
// connections. refreshChips() and rebuildTabs() run last because they use all of these, and
// rebuildTabs() already creates the first page.
IndexPage::IndexPage(IndexPageDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("indexPage"));
    // The shift views name the signed-in staff member as the session knows them.
    if (!deps_.shift.signedInUser) {
        // The lambda captures the session and not the page, so it doesn't depend on the page's
        // lifetime. It is set before the banner below receives deps_.shift.
        SessionController* session = &deps_.session;
        deps_.shift.signedInUser = [session] { return session->currentUser(); };
    }
    // When deps_.tabs is called, the bar, menu and content widgets have not been created yet.
    tabs_ = deps_.tabs ? deps_.tabs(*this) : placeholderTabs(&deps_.configs);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Top bar
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(68);
    auto* top = new QHBoxLayout(bar);
    top->setContentsMargins(20, 10, 16, 10);
    top->setSpacing(12);
    top->addWidget(new TopLogo(bar));
    top->addSpacing(8);
    banner_ = new ShiftStatusBanner(deps_.shift, bar);
    top->addWidget(banner_);
    top->addStretch();
    sync_ = new StatusChip(bar);
    sync_->setObjectName(QStringLiteral("syncChip"));
    backup_ = new StatusChip(bar);
    backup_->setObjectName(QStringLiteral("backupChip"));
    top->addWidget(sync_);
    top->addWidget(backup_);

    staff_ = new QWidget(bar);
    staff_->setObjectName(QStringLiteral("staffChip"));
    staff_->setAttribute(Qt::WA_StyledBackground, true);
    staff_->setStyleSheet(QStringLiteral("#staffChip { background: white; border: 1px solid #E0E4E1; border-radius: 20px; }"));
    staff_->setFixedHeight(44);
    auto* staffRow = new QHBoxLayout(staff_);
    staffRow->setContentsMargins(16, 2, 6, 2);
    staffRow->setSpacing(10);
    auto* who = new QVBoxLayout;
    who->setSpacing(0);
    auto* name = new QLabel(staff_);
    name->setObjectName(QStringLiteral("staffName"));
    name->setFont(theme::appFont(13, QFont::Bold));
    auto* role = new QLabel(staff_);
    role->setObjectName(QStringLiteral("staffRole"));
    role->setFont(theme::appFont(10, QFont::DemiBold));
    role->setStyleSheet(QStringLiteral("color: #9E9E9E; letter-spacing: 1px;"));
    who->addWidget(name);
    who->addWidget(role);
    staffRow->addLayout(who);
    auto* logout = new QToolButton(staff_);
    logout->setObjectName(QStringLiteral("logoutButton"));
    logout->setAccessibleName(QStringLiteral("Sign out"));
    logout->setToolTip(QStringLiteral("Sign out"));
    logout->setIconSize(QSize(20, 20));
    logout->setAutoRaise(true);
    logout->setCursor(Qt::PointingHandCursor);
    logout->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 7px; border-radius: 17px; }"
                                         "QToolButton:hover { background: #FDECEA; }"));
    logout_ = logout;
    staffRow->addWidget(logout);
    top->addWidget(staff_);
    root->addWidget(bar);

    // Side menu and content
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sideMenu"));
    scroll->setFixedWidth(kSideMenuWidth);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* menuBody = new QWidget;
    menuBody->setObjectName(QStringLiteral("sideMenuBody"));
    menuBody->setStyleSheet(QStringLiteral("#sideMenuBody { background: transparent; }"));
    menu_ = new QVBoxLayout(menuBody);
    menu_->setContentsMargins(8, 8, 8, 16);
    menu_->setSpacing(10);
    menu_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    scroll->setWidget(menuBody);
    // With the viewport unfilled, the ground colour painted by the page shows behind the menu.
    scroll->viewport()->setAutoFillBackground(false);
    body->addWidget(scroll);

    contentFrame_ = new QWidget(this);
    contentMargin_ = new QHBoxLayout(contentFrame_);
    content_ = new QWidget(contentFrame_);
    content_->setObjectName(QStringLiteral("contentArea"));
    content_->setAttribute(Qt::WA_StyledBackground, true);
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentMargin_->addWidget(content_);
    body->addWidget(contentFrame_, 1);
    root->addLayout(body, 1);

    // The chips follow the session controller.
    SessionController& session = deps_.session;
    // The list works only because these signals all have the same signature; one with other
    // parameters would not fit and needs its own connect().
    for (auto signal : {&SessionController::syncStatusChanged, &SessionController::isRefreshingConfigsChanged,
                        &SessionController::backupStateChanged, &SessionController::currentUserChanged,
                        &SessionController::isLoggingOutChanged}) {
        connect(&session, signal, this, &IndexPage::refreshChips);
    }
    // Permissions decide whether Reports is shown, so a change of user has to recompute the tabs
    // as well as the chips.
    connect(&session, &SessionController::currentUserChanged, this, &IndexPage::rebuildTabs);
    connect(sync_, &StatusChip::activated, this, [this] { deps_.session.manualRefreshConfigs(); });
    connect(backup_, &StatusChip::activated, this, [this] { deps_.session.runManualBackup(); });
    connect(logout, &QToolButton::clicked, this, [this] {
        if (deps_.session.isLoggingOut()) return;
        QPointer<IndexPage> self(this);
        // This may run much later, from the prompt. By then the page can be gone or a sign-out
        // already under way, so both are checked again.
        auto signOut = [self] {
            if (!self || self->deps_.session.isLoggingOut()) return;
            // The coroutine lambda has no captures and takes the controller as a parameter.
            // Captures would live in the temporary closure, which is gone once the coroutine
            // suspends; the parameter is kept in its frame. The session therefore has to outlive
            // the sign-out, but the page doesn't.
            [](SessionController& s) -> QCoro::Task<void> {
                try {
                    co_await s.logout();
                } catch (const std::exception& e) {
                    qWarning().noquote() << "Sign-out failed:" << e.what();
                }
            }(self->deps_.session);
        };
        // A sale rung up is not thrown away without a word.
        if (const int lines = cartLineCount(page_); lines > 0) {
            askLeaveSale(this, lines, QStringLiteral("Sign out?"), QStringLiteral("Signing out clears it."),
                         QStringLiteral("Clear and sign out"), signOut);
            return;
        }
        signOut();
    });
    refreshChips();
    rebuildTabs();
}

// The callback runs while the page's members and child widgets still exist; those are destroyed
// after this body.
IndexPage::~IndexPage() {
    if (deps_.onGone) deps_.onGone();
}

// Billing must stay first, because openTableOrder() and openOrder() select index 0. Reports is the
// only optional tab: with it there are nine and Settings has index 8, without it there are eight
// and Settings has index 7. The factory pointers refer into tabs_, so a Tab is valid only as long
// as this page.
QList<IndexPage::Tab> IndexPage::visibleTabs() {
    QList<Tab> tabs{{QStringLiteral("Billing"), LineIcon::TableChart, &tabs_.billing},
                    {QStringLiteral("Tables"), LineIcon::Restaurant, &tabs_.tables},
                    {QStringLiteral("Orders"), LineIcon::Checklist, &tabs_.orders},
                    {QStringLiteral("Products"), LineIcon::Category, &tabs_.products},
                    {QStringLiteral("Customers"), LineIcon::People, &tabs_.customers},
                    {QStringLiteral("Wallet"), LineIcon::Wallet, &tabs_.wallet}};
    bool reports = false;
    for (const QString& key : reportKeys()) reports = reports || deps_.session.hasPermission(key);
    if (reports) tabs.append({QStringLiteral("Reports"), LineIcon::BarChart, &tabs_.reports});
    tabs.append({QStringLiteral("More"), LineIcon::Apps, &tabs_.more});
    tabs.append({QStringLiteral("Settings"), LineIcon::Settings, &tabs_.settings});
    return tabs;
}

QStringList IndexPage::tabLabels() const {
    QStringList labels;
    for (const Tab& t : shown_) labels << t.label;
    return labels;
}

// Leaves the menu alone when the labels are unchanged, so a change of user with the same tabs
// keeps the items and the open page.
void IndexPage::rebuildTabs() {
    const QList<Tab> tabs = visibleTabs();
    QStringList labels;
    for (const Tab& t : tabs) labels << t.label;
    if (labels != tabLabels() || items_.isEmpty()) {
        shown_ = tabs;
        // Deletion is deferred to the event loop, so an item whose click is still being handled is
        // not destroyed under its own handler.
        for (SideMenuItem* item : items_) item->deleteLater();
        items_.clear();
        for (int i = 0; i < shown_.size(); ++i) {
            auto* item = new SideMenuItem(shown_[i].label, shown_[i].icon);
            // The captured index stays right because the items are never changed singly: shown_
            // and items_ are replaced together.
            connect(item, &QAbstractButton::clicked, this, [this, i] { selectTab(i); });
            menu_->addWidget(item);
            items_ << item;
        }
    }
    // A selection past the end moves to the last tab after the frame.
    if (selectedTab_ >= shown_.size()) {
        QTimer::singleShot(0, this, [this] {
            // Checked again because the selection or the tabs may have changed before the timer
            // fired.
            if (selectedTab_ >= shown_.size()) switchTab(int(shown_.size()) - 1);
        });
    }
    // For a selection past the end this only clears the highlight; the old page stays up until the
    // timer has run.
    showSelectedPage();
}

// The entry point for clicks, with the question about the cart. Selecting the current tab again
// never asks, and builds a page only if none exists.
void IndexPage::selectTab(int index) {
    if (index < 0 || index >= shown_.size()) return;
    // Leaving the sale screen clears its cart: with lines rung up the cashier is asked first.
    if (index != selectedTab_) {
        if (const int lines = cartLineCount(page_); lines > 0) {
            QPointer<IndexPage> self(this);
            askLeaveSale(this, lines, QStringLiteral("Leave this sale?"), QStringLiteral("Leaving the sale screen clears it."),
                         QStringLiteral("Clear and leave"), [self, index] {
                             if (self) self->switchTab(index);
                         });
            return;
        }
    }
    switchTab(index);
}

// Switches without asking. tabChanged is emitted after the new page is in place, and not when the
// index stays the same.
void IndexPage::switchTab(int index) {
    if (index < 0 || index >= shown_.size()) return;
    const bool changed = index != selectedTab_;
    selectedTab_ = index;
    showSelectedPage();
    if (changed) emit tabChanged(index);
}

// Makes the content match selectedTab_. Calling it again for the tab already shown changes nothing
// but the highlight.
void IndexPage::showSelectedPage() {
    for (int i = 0; i < items_.size(); ++i) items_[i]->setSelected(i == selectedTab_);
    if (selectedTab_ >= shown_.size()) return;
    const Tab& tab = shown_[selectedTab_];
    // Compared by label and not by index, because indexes shift when Reports comes or goes. page_
    // turns null when its widget is deleted elsewhere, which forces a new page here.
    if (page_ && pageLabel_ == tab.label) return;
    if (page_) {
        // Leaving a tab discards its screen with everything it held.
        page_->hide();
        delete page_.data();
    }
    pageLabel_ = tab.label;
    const bool billing = tab.label == QLatin1String("Billing");
    // Asked only when a page is built, so a changed answer shows the next time Billing is opened.
    const bool edgeToEdge = billing && tabs_.billingFillsArea && tabs_.billingFillsArea();
    // Billing that fills the area gets 0, More gets 8, the other pages get 16. The top margin is 0
    // for all of them.
    const int margin = edgeToEdge ? 0 : (tab.label == QLatin1String("More") ? 8 : 16);
    contentMargin_->setContentsMargins(margin, 0, margin, margin);
    content_->setStyleSheet(edgeToEdge ? QStringLiteral("#contentArea { background: white; }")
                                       : QStringLiteral("#contentArea { background: white; border-radius: 24px; }"));
    // A tab whose factory is empty gets a placeholder page with its label.
    page_ = *tab.factory ? (*tab.factory)(content_) : new PlaceholderPage(tab.label, content_);
    content_->layout()->addWidget(page_);
    page_->show();
}

// Stores the order before the sale screen is created, since that is when it is read. Setting one
// kind of pending order clears the other, so at most one is waiting.
void IndexPage::openTableOrder(const TableOrder& order) {
    pendingTableOrder_ = order;
    pendingOrder_.reset();
    // Selecting a tab that is already open keeps its page, so the sale screen has to be deleted
    // for selectTab() to build a new one. From any other tab the normal switch builds it.
    if (selectedTab_ == 0 && page_) {
        delete page_.data();  // the sale screen takes the order when it is built
    }
    selectTab(0);
}

void IndexPage::openOrder(const OrderModel& order) {
    pendingOrder_ = order;
    pendingTableOrder_.reset();
    // Forces a new sale screen, for the same reason as in openTableOrder().
    if (selectedTab_ == 0 && page_) delete page_.data();
    selectTab(0);
}

// Rewrites both chips and the staff area from the session's current state, whichever signal
// arrived, so the order of the signals doesn't matter.
void IndexPage::refreshChips() {
    SessionController& s = deps_.session;
    sync_->setLook(LineIcon::Sync, s.isRefreshingConfigs() ? theme::kGrey500 : theme::kBrand, s.syncStatusLabel());
    sync_->setToolTip(s.syncStatusDetail());
    sync_->setReactive(!s.isRefreshingConfigs());

    backup_->setLook(LineIcon::CloudUpload, s.canRunBackup() ? theme::kBrand : theme::kGrey500, s.backupStatusLabel());
    QString tip;
    // The first matching case wins: backup switched off, then one in progress, then the last
    // error, then the invitation to run one. An old error is thus hidden while a new backup runs.
    if (!s.backupEnabled())
        tip = SessionController::kBackupDisabledText;
    else if (s.isBackingUp())
        tip = QStringLiteral("Backup in progress");
    else if (s.backupError() && !s.backupError()->isEmpty())
        tip = *s.backupError();
    else
        tip = QStringLiteral("Run cloud backup now");
    backup_->setToolTip(tip);
    backup_->setReactive(s.canRunBackup());

    // The constructor keeps no pointers to these labels, so their object names must match the ones
    // set there.
    auto* name = staff_->findChild<QLabel*>(QStringLiteral("staffName"));
    auto* role = staff_->findChild<QLabel*>(QStringLiteral("staffRole"));
    const std::optional<AppUser>& user = s.currentUser();
    name->setText(user ? user->name : QStringLiteral("Staff"));
    role->setText(user ? user->role.toUpper() : QString());
    role->setVisible(user.has_value());
    const bool loggingOut = s.isLoggingOut();
    logout_->setIcon(lineIcon(LineIcon::Logout, loggingOut ? theme::kGrey500 : shades::kRed700, 20));
    logout_->setEnabled(!loggingOut);
}

void IndexPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the window is hidden and shown, but the start-up work must
    // run once.
    if (shownOnce_) return;
    shownOnce_ = true;
    // After the first frame: the background work, then the shift check.
    QTimer::singleShot(0, this, [this] {
        if (deps_.onFirstShown) deps_.onFirstShown();
        if (deps_.session.currentUser()) checkShift();
    });
}

// Needs a signed-in user, which the caller checks. A failed check counts as no shift going on: the
// signal is still emitted, with false, unless the page has gone.
QCoro::Task<void> IndexPage::checkShift() {
    QPointer<IndexPage> self(this);
    // A copy, because the session's user can change or be cleared while the check is suspended.
    const AppUser user = *deps_.session.currentUser();
    bool goingOn = false;
    try {
        goingOn = co_await deps_.shift.shifts.ensureShiftStartedForUser(this, user);
    } catch (const UserFacingError& e) {
        // These errors carry text for the user, so they are shown on the page; other exceptions
        // are only logged.
        if (self) snack(e.message(), theme::kFailure, std::nullopt, this);
    } catch (const std::exception& e) {
        qWarning().noquote() << "The shift check failed:" << e.what();
    }
    if (!self) co_return;
    shiftCheck_ = goingOn;
    emit shiftCheckFinished(goingOn);
}

// Paints the ground that shows around the chips and behind the rounded corners of the content
// area.
void IndexPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kGround);
}

}  // namespace kelvora::app
