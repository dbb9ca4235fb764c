#pragma once

#include <QJsonObject>
#include <QObject>
#include <optional>

namespace kelvora::app {

// The signed-in staff member's open shift. Start-up clears it; the stored shift in "bMain" is
// only validated with the server after sign-in.
class ShiftService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<QJsonObject>& currentShift() const { return current_; }

    // Sets the current shift to none; reads nothing from the boxes.
    void bootstrapFromStorage();

signals:
    void currentShiftChanged();

private:
    std::optional<QJsonObject> current_;
};

}  // namespace kelvora::app
