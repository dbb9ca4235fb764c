#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/records/app_user.h"

class QStackedWidget;
class QTabBar;

namespace kelvora::app {

class AuthRepository;
class Box;
class POSServerService;
class PosReports;
class SalesDashboardController;

// The parts of the reports screen that other screens provide: the local sales overview, the
// printable reports, and the whole of them when no tab is present (the locked state).
enum class ReportsSection { overview, printable, all };

struct ReportsDeps {
    POSServerService& server;
    AuthRepository& auth;
    const Box& configs;
    // The content of a local section; none: a placeholder page.
    std::function<QWidget*(ReportsSection, QWidget* parent)> salesReports = {};
};

// The Reports tab: a row of tabs chosen from the signed-in staff member's rights, and the
// content of the selected one. A tab's content is built the first time it is chosen and kept
// while the screen lives (and the tab stays present); the dashboard tabs share one controller,
// so one range and one cached load per range serve the Overview, Sales and Profit & Loss tabs.
class ReportsIndex : public QWidget {
    Q_OBJECT
public:
    struct Tab {
        QString key, title;
        QString content;  // which content the tab shows: "dashboard", "local", "sales", …
    };
    // The tabs a staff member (none: nobody signed in) may see, in order.
    static QList<Tab> tabsFor(const std::optional<AppUser>& staff);

    explicit ReportsIndex(ReportsDeps deps, QWidget* parent = nullptr);
    ~ReportsIndex() override;

    QStringList tabTitles() const;  // empty when the tab row is hidden
    bool tabRowVisible() const;
    void selectTab(const QString& key);
    QString selectedKey() const { return selectedKey_; }
    QWidget* currentContent() const;  // the shown tab's content, or the section page without tabs
    SalesDashboardController& dashboardController() const { return *controller_; }

private:
    void rebuild();
    QWidget* buildContent(const Tab& tab);

    ReportsDeps deps_;
    std::unique_ptr<PosReports> reports_;
    std::unique_ptr<SalesDashboardController> controller_;
    QTabBar* tabBar_;
    QStackedWidget* body_;
    QWidget* noTabsPage_ = nullptr;
    QList<Tab> tabs_;
    QString selectedKey_;
    QSet<QString> visited_;
    QHash<QString, QPointer<QWidget>> contents_;  // by "key/content"
    bool rebuilding_ = false;
};

// A stand-in page for a local report section that another screen will fill.
QWidget* reportSectionPlaceholder(ReportsSection section, QWidget* parent = nullptr);

}  // namespace kelvora::app
