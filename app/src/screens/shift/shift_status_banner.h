#pragma once

#include <QAbstractButton>
#include <QCoroTask>

#include "screens/shift/shift_sheet.h"

namespace kelvora::app {

// The shift strip of the top bar, one button: green "Shift Open" with the staff name and the
// opening time, or red "No Open Shift" / "Tap to open shift"; it follows the current shift. A
// tap reads the current user's active shift from the server, then shows the shift sheet.
class ShiftStatusBanner : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ShiftStatusBanner(ShiftViewDeps deps, QWidget* parent = nullptr);

    bool showsOpenShift() const { return open_; }
    QString title() const;
    QString subtitle() const;
    // The staff name, else the current user's name, else "Cashier"; then " • " and the
    // opening time ("hh:mm AP") when known.
    QString compactSummary(const ShiftModel& shift) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    void sheetClosed();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QCoro::Task<void> openSheet();
    void follow();

    ShiftViewDeps deps_;
    bool open_ = false;
    bool busy_ = false;
    QString subtitle_;
};

}  // namespace kelvora::app
