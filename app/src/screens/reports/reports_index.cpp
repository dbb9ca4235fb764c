/*
 * Shows the row of report tabs a staff member may use and the content of the selected one. A
 * session change, a click on a tab and selectTab all lead to rebuild, which works out the tabs
 * anew, drops pages that no longer belong, refreshes the tab bar and shows the current page,
 * building it when needed. selectedKey_ records the wanted tab, contents_ holds the built pages,
 * and rebuilding_ holds off the tab bar's own signals meanwhile. Without tabs, a single section
 * page takes their place.
 */
#include "screens/reports/reports_index.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "core/session/auth_repository.h"
#include "screens/reports/dashboard_overview_tab.h"
#include "screens/reports/profit_loss_tab.h"
#include "screens/reports/sales_breakdown_tab.h"
#include "screens/reports/sales_dashboard_controller.h"
#include "screens/reports/stock_report_tab.h"
#include "services/pos_reports.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

// The printable tab has no case of its own: it gets the Print icon from the fallback, as would a
// new key.
LineIcon iconOf(const QString& key) {
    if (key == QLatin1String("overview")) return LineIcon::BarChart;
    if (key == QLatin1String("sales")) return LineIcon::Checklist;
    if (key == QLatin1String("profit")) return LineIcon::Wallet;
    if (key == QLatin1String("stock")) return LineIcon::Category;
    return LineIcon::Print;
}

// The content is part of the id because the key "overview" can stand for "dashboard" or "local".
// When rights change between the two, "overview/dashboard" becomes "overview/local", and rebuild
// replaces the page though the key stays the same.
QString slotId(const ReportsIndex::Tab& tab) { return tab.key + QLatin1Char('/') + tab.content; }

}  // namespace

// Used when no salesReports function is given. With a null parent the page has no owner until
// rebuild adds it to the stacked widget.
QWidget* reportSectionPlaceholder(ReportsSection section, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("reportSectionPlaceholder"));
    auto* column = new QVBoxLayout(page);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(8);
    const QString title = section == ReportsSection::all        ? QStringLiteral("Reports Locked")
                          : section == ReportsSection::overview ? QStringLiteral("Overview")
                                                                : QStringLiteral("Printable");
    auto* heading = new QLabel(title, page);
    heading->setObjectName(QStringLiteral("reportSectionTitle"));
    heading->setFont(theme::appFont(22, QFont::Bold));
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* line = new QLabel(section == ReportsSection::all ? QStringLiteral("Your role has no access to reports.")
                                                           : QStringLiteral("This report is on its way."),
                            page);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: #757575;"));
    column->addWidget(line);
    return page;
}

QList<ReportsIndex::Tab> ReportsIndex::tabsFor(const std::optional<AppUser>& staff) {
    // With nobody signed in each test fails, so the list comes out empty.
    auto has = [&](const char* key) { return staff && staff->hasPermission(QString::fromLatin1(key)); };
    const bool managerOrOwner = staff && (staff->role == QLatin1String("manager") || staff->role == QLatin1String("owner"));
    QList<Tab> tabs;
    const bool dashboard = has("reports.dashboard.read");
    const bool daily = has("reports.daily.read"), monthly = has("reports.monthly.read");
    // The dashboard right wins over the daily and monthly ones, so there is at most one overview
    // tab.
    if (dashboard) tabs << Tab{QStringLiteral("overview"), QStringLiteral("Overview"), QStringLiteral("dashboard")};
    else if (daily || monthly) tabs << Tab{QStringLiteral("overview"), QStringLiteral("Overview"), QStringLiteral("local")};
    if (dashboard) tabs << Tab{QStringLiteral("sales"), QStringLiteral("Sales"), QStringLiteral("sales")};
    if (has("reports.profit.read")) tabs << Tab{QStringLiteral("profit"), QStringLiteral("Profit & Loss"), QStringLiteral("profit")};
    if (has("purchases.read")) tabs << Tab{QStringLiteral("stock"), QStringLiteral("Stock"), QStringLiteral("stock")};
    // A daily, monthly or expenses right is enough alone, for any role. The products and audit
    // rights open the tab only together, and only for a manager or owner.
    if (daily || monthly || has("expenses.read") || (managerOrOwner && has("products.read") && has("reports.audit.read")))
        tabs << Tab{QStringLiteral("printable"), QStringLiteral("Printable"), QStringLiteral("printable")};
    return tabs;
}

ReportsIndex::ReportsIndex(ReportsDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("reportsIndex"));
    // Reads deps_ because the parameter has been moved from. PosReports has to exist first, as the
    // controller is made from it.
    reports_ = std::make_unique<PosReports>(deps_.server);
    controller_ = SalesDashboardController::withClient(*reports_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabBar_ = new QTabBar(this);
    tabBar_->setObjectName(QStringLiteral("reportsTabBar"));
    tabBar_->setExpanding(false);
    tabBar_->setUsesScrollButtons(true);
    tabBar_->setDrawBase(false);
    tabBar_->setIconSize(QSize(18, 18));
    tabBar_->setFont(theme::appFont(14, QFont::DemiBold));
    tabBar_->setStyleSheet(QStringLiteral(
        "QTabBar::tab { padding: 10px 18px; color: #616161; border: none; border-bottom: 2px solid transparent; }"
        "QTabBar::tab:selected { color: #0D6646; border-bottom: 2px solid #0D6646; }"));
    column->addWidget(tabBar_);
    body_ = new QStackedWidget(this);
    column->addWidget(body_, 1);
    connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) {
        // Filling the bar in rebuild also changes its current tab. Without the flag, those signals
        // would overwrite selectedKey_ with whichever tab was current for a moment.
        if (rebuilding_ || index < 0 || index >= tabs_.size()) return;
        selectedKey_ = tabs_[index].key;
        rebuild();
    });
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, &ReportsIndex::rebuild);
    // selectedKey_ is still empty here, so the first tab is chosen.
    rebuild();
}

// As a child widget, body_ would otherwise be deleted by the QWidget destructor, which runs after
// the members of this class, the controller among them, are gone.
ReportsIndex::~ReportsIndex() {
    // The tabs hold the controller by reference: they go first.
    delete body_;
    body_ = nullptr;
}

// The key isn't checked against the tabs. An absent one shows the first tab but stays remembered,
// so its tab is selected if a later rebuild finds it.
void ReportsIndex::selectTab(const QString& key) {
    selectedKey_ = key;
    rebuild();
}

// The new widget has no parent here; rebuild adds it to the stacked widget, which takes ownership.
QWidget* ReportsIndex::buildContent(const Tab& tab) {
    const Box* configs = &deps_.configs;
    auto local = [this](ReportsSection section) {
        return deps_.salesReports ? deps_.salesReports(section, nullptr) : reportSectionPlaceholder(section);
    };
    if (tab.content == QLatin1String("dashboard")) return new DashboardOverviewTab(*controller_, configs);
    if (tab.content == QLatin1String("local")) return local(ReportsSection::overview);
    if (tab.content == QLatin1String("sales")) return new SalesBreakdownTab(*controller_, configs);
    if (tab.content == QLatin1String("profit")) return new ProfitLossTab(*controller_, configs);
    if (tab.content == QLatin1String("stock")) {
        // The lambda keeps a plain pointer. It stays valid because the destructor deletes body_
        // with its pages before reports_ goes.
        PosReports* reports = reports_.get();
        return new StockReportTab([reports](int days, int cover) { return reports->getStockReport(days, cover); }, configs);
    }
    return local(ReportsSection::printable);
}

void ReportsIndex::rebuild() {
    // A nested run would change tabs_ and contents_ under the steps below, so it returns at once.
    if (rebuilding_) return;
    rebuilding_ = true;
    const QList<Tab> tabs = tabsFor(deps_.auth.currentStaff());
    QStringList ids, keys;
    for (const Tab& t : tabs) {
        ids << slotId(t);
        keys << t.key;
    }
    // Contents of tabs that left the list start afresh when they come back.
    for (auto it = contents_.begin(); it != contents_.end();) {
        if (!ids.contains(it.key())) {
            // Deletion waits for the event loop, so a page that is still handling an event can
            // finish it. The QPointer is already null if the page was destroyed elsewhere.
            if (it.value()) it.value()->deleteLater();
            it = contents_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = visited_.begin(); it != visited_.end();) {
        if (!keys.contains(*it)) it = visited_.erase(it);
        else ++it;
    }
    // The id list is empty too, so the loop above has released the built pages. selectedKey_ is
    // left as it is, and the former tab comes back when its right does.
    if (tabs.isEmpty()) {
        tabs_.clear();
        while (tabBar_->count() > 0) tabBar_->removeTab(0);
        tabBar_->hide();
        if (!noTabsPage_) {
            noTabsPage_ = deps_.salesReports ? deps_.salesReports(ReportsSection::all, nullptr) : reportSectionPlaceholder(ReportsSection::all);
            body_->addWidget(noTabsPage_);
        }
        body_->setCurrentWidget(noTabsPage_);
        rebuilding_ = false;
        return;
    }
    // Tabs are present again, so the section page goes; it is built anew if they all disappear
    // later.
    if (noTabsPage_) {
        body_->removeWidget(noTabsPage_);
        noTabsPage_->deleteLater();
        noTabsPage_ = nullptr;
    }
    // Stays 0, the first tab, when selectedKey_ names none of the present ones.
    int selected = 0;
    for (int i = 0; i < tabs.size(); ++i) {
        if (tabs[i].key == selectedKey_) selected = i;
    }
    visited_.insert(tabs[selected].key);
    QStringList oldIds;
    for (const Tab& t : tabs_) oldIds << slotId(t);
    // A plain change of selection leaves the bar alone. The ids are compared and not the titles,
    // so a swap of the overview's content also counts as a change.
    if (oldIds != ids) {
        while (tabBar_->count() > 0) tabBar_->removeTab(0);
        for (const Tab& t : tabs) {
            // "&" would mark a shortcut letter in a tab's text.
            QString text = t.title;
            text.replace(QLatin1Char('&'), QStringLiteral("&&"));
            tabBar_->addTab(lineIcon(iconOf(t.key), QColor(0x61, 0x61, 0x61), 18), text);
        }
    }
    // Has to match the bar's order, since the signal handler uses the bar's index to look up
    // tabs_.
    tabs_ = tabs;
    tabBar_->show();
    tabBar_->setCurrentIndex(selected);
    const Tab& current = tabs[selected];
    // The first lookup adds an empty entry. The reference points into the hash, so buildContent
    // must not add to contents_ or remove from it.
    QPointer<QWidget>& content = contents_[slotId(current)];
    if (!content) {
        content = buildContent(current);
        body_->addWidget(content);
    }
    body_->setCurrentWidget(content);
    rebuilding_ = false;
}

QStringList ReportsIndex::tabTitles() const {
    QStringList out;
    // isVisibleTo asks whether the bar would show along with the screen, so titles are answered
    // even before the screen itself is shown.
    if (!tabBar_->isVisibleTo(this)) return out;
    for (const Tab& t : tabs_) out << t.title;
    return out;
}

bool ReportsIndex::tabRowVisible() const { return tabBar_->isVisibleTo(this); }

QWidget* ReportsIndex::currentContent() const { return body_->currentWidget(); }

}  // namespace kelvora::app
