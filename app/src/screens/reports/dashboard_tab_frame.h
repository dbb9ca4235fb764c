#pragma once

#include <QString>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace kelvora::app {

class Box;
class ReportRangeBar;
class SalesDashboardController;

// The frame of the Overview, Sales and Profit & Loss tabs: a scrolling column of the range bar
// and the state of the tab's cached load (progress, failure with Retry, or the content). It
// rebuilds when the controller tells of a change, but only while shown: a hidden tab catches up
// when it is shown again, so it never starts a load for a range nobody looks at.
class DashboardTabFrame : public QWidget {
    Q_OBJECT
public:
    DashboardTabFrame(SalesDashboardController& controller, const Box* configs, QWidget* parent = nullptr);

    ReportRangeBar* rangeBar() const { return rangeBar_; }
    QWidget* body() const { return body_; }
    bool isLoading() const { return state_ == 0; }
    bool hasFailed() const { return state_ == 2; }

protected:
    struct LoadStatus {
        const void* identity = nullptr;
        int state = 0;  // 0 in progress, 1 finished, 2 failed
        QString error;
    };
    // The cached load of the current range (asking the controller may start it).
    virtual LoadStatus currentLoad() = 0;
    // The content of a finished load.
    virtual QWidget* buildContent() = 0;

    void showEvent(QShowEvent* event) override;
    void rebuild();

    SalesDashboardController& controller_;
    const Box* configs_;

private:
    void onChanged();

    ReportRangeBar* rangeBar_;
    QScrollArea* scroll_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    const void* shownIdentity_ = nullptr;
    int state_ = -1;
    bool dirty_ = true;
};

}  // namespace kelvora::app
