#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/app_user.h"

class QPushButton;
class QToolButton;
class QVBoxLayout;
class QGridLayout;

namespace kelvora::app {

class PinField;
class Spinner;

// A circle in the primary colour at 12 % holding the initials; hidden from accessibility.
class StaffAvatar : public QWidget {
    Q_OBJECT
public:
    StaffAvatar(int radius, QWidget* parent = nullptr);
    void setName(const std::optional<QString>& name);
    void setRadius(int radius);
    QString initials() const { return initials_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int radius_;
    QString initials_ = QStringLiteral("?");
};

// One staff member on the login grid: avatar (and a check when selected), name, role.
class StaffCard : public QAbstractButton {
    Q_OBJECT
public:
    StaffCard(const AppUser& user, bool selected, QWidget* parent = nullptr);
    const AppUser& user() const { return user_; }
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppUser user_;
    bool selected_;
    QLabel* name_;
    QLabel* role_;
    StaffAvatar* avatar_;
};

// The full-width light red message box of the login screen.
class LoginMessage : public QLabel {
    Q_OBJECT
public:
    explicit LoginMessage(QWidget* parent = nullptr);
};

// 1-9, "Clear", 0, delete: edits the PIN field (at most six digits) and never signs in.
class PinKeypad : public QWidget {
    Q_OBJECT
public:
    PinKeypad(PinField* field, QWidget* parent = nullptr);
    void setDense(bool dense);
    // "0".."9", "Clear" or "delete".
    QAbstractButton* key(const QString& label) const;
    void press(const QString& label);

signals:
    void changed();

private:
    PinField* field_;
    QList<QAbstractButton*> keys_;
};

}  // namespace kelvora::app
