#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "components/common/line_icons.h"
#include "screens/home/tab_pages.h"
#include "screens/shift/shift_sheet.h"

class QHBoxLayout;
class QVBoxLayout;

namespace kelvora::app {

class Box;
class SessionController;
class ShiftStatusBanner;

// One entry of the side menu: the tab's icon above its label, highlighted when selected.
class SideMenuItem : public QAbstractButton {
    Q_OBJECT
  public:
    SideMenuItem(const QString& label, LineIcon icon, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override { return {88, 72}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    LineIcon icon_;
    bool selected_ = false;
};

// A chip of the top bar: an icon and a label of at most 160 pixels (cut with an ellipsis). A
// chip that does not react takes presses without acting.
class StatusChip : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int kMaxLabelWidth = 160;
    explicit StatusChip(QWidget* parent = nullptr);
    void setLook(LineIcon icon, const QColor& iconColor, const QString& label);
    void setReactive(bool reactive) { reactive_ = reactive; }
    bool isReactive() const { return reactive_; }
    QColor iconColor() const { return iconColor_; }
    QString label() const { return text(); }
    QSize sizeHint() const override;

  signals:
    void activated();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    LineIcon icon_ = LineIcon::Sync;
    QColor iconColor_;
    bool reactive_ = true;
};

// What the main window works with; all of it outlives the window.
struct IndexPageDeps {
    SessionController& session;
    ShiftViewDeps shift;
    const Box& configs;
    // The tab screens, given the window as their host (placeholderTabs when none).
    std::function<MainTabs(MainTabHost&)> tabs;
    // Started once when the window is first shown, and when it goes (the background work of a
    // signed-in cashier: the receipt pre-render, the online-order notifier).
    std::function<void()> onFirstShown;
    std::function<void()> onGone;
};

// The main window of a signed-in staff member: the top bar (logo, shift banner, sync, backup
// and staff chips), the side menu of tabs (104 wide) and the selected tab's screen. Only the
// selected tab's screen exists; it is made when chosen and destroyed when left. When first
// shown it asks the cashier to open or resume a shift.
class IndexPage : public QWidget, public MainTabHost {
    Q_OBJECT
  public:
    static constexpr int kSideMenuWidth = 104;
    static const QStringList& reportKeys();

    explicit IndexPage(IndexPageDeps deps, QWidget* parent = nullptr);
    ~IndexPage() override;

    // The labels of the tabs shown, in order.
    QStringList tabLabels() const;
    int selectedTab() const { return selectedTab_; }
    // Shows the tab; leaving a sale screen with lines in its cart asks first (the tab changes only
    // when the cashier agrees).
    void selectTab(int index);
    QWidget* currentPage() const { return page_; }
    QWidget* contentArea() const { return content_; }
    QList<SideMenuItem*> menuItems() const { return items_; }
    ShiftStatusBanner* shiftBanner() const { return banner_; }
    StatusChip* syncChip() const { return sync_; }
    StatusChip* backupChip() const { return backup_; }
    QAbstractButton* logoutButton() const { return logout_; }
    // The task of the shift check started at the first showing (true: going on with a shift).
    std::optional<bool> shiftCheckResult() const { return shiftCheck_; }

    // MainTabHost
    const std::optional<TableOrder>& pendingTableOrder() const override { return pendingTableOrder_; }
    const std::optional<OrderModel>& pendingOrder() const override { return pendingOrder_; }
    void openTableOrder(const TableOrder& order) override;
    void openOrder(const OrderModel& order) override;
    void tableOrderConsumed() override { pendingTableOrder_.reset(); }
    void orderConsumed() override { pendingOrder_.reset(); }

  signals:
    void tabChanged(int index);
    void shiftCheckFinished(bool goingOn);

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Tab {
        QString label;
        LineIcon icon;
        TabPageFactory* factory;
    };
    QList<Tab> visibleTabs();
    void switchTab(int index);  // without asking about the sale on show
    void rebuildTabs();
    void showSelectedPage();
    void refreshChips();
    QCoro::Task<void> checkShift();

    IndexPageDeps deps_;
    MainTabs tabs_;
    QList<Tab> shown_;
    int selectedTab_ = 0;
    QString pageLabel_;
    std::optional<TableOrder> pendingTableOrder_;
    std::optional<OrderModel> pendingOrder_;
    QVBoxLayout* menu_ = nullptr;
    QList<SideMenuItem*> items_;
    QWidget* contentFrame_ = nullptr;
    QHBoxLayout* contentMargin_ = nullptr;
    QWidget* content_ = nullptr;
    QPointer<QWidget> page_;
    ShiftStatusBanner* banner_ = nullptr;
    StatusChip* sync_ = nullptr;
    StatusChip* backup_ = nullptr;
    QWidget* staff_ = nullptr;
    QAbstractButton* logout_ = nullptr;
    bool shownOnce_ = false;
    std::optional<bool> shiftCheck_;
};

}  // namespace kelvora::app
