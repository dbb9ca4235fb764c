#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "core/records/app_user.h"
#include "core/async/task_scope.h"

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace kelvora::app {

class AppUserDB;
class Box;
class LoginMessage;
class PinField;
class PinKeypad;
class POSServerService;
class SessionController;
class Spinner;
class StaffAvatar;

// What the login page works with; all of it outlives the page.
struct LoginDeps {
    SessionController& session;
    POSServerService& server;
    AppUserDB& staff;
    Box& mainBox;
    const Box& configsBox;
};

// The sign-in page: the staff panel (store, clock, "Who’s billing?", the staff cards) beside or
// above the PIN panel (the chosen member, the masked PIN, the keypad, "Sign in"). It owns the
// state of the screen and its three operations: load the staff, select one, sign in.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(LoginDeps deps, QWidget* parent = nullptr);
    ~LoginPage() override;

    QCoro::Task<void> loadUsers(bool forceRefresh = false);
    void selectUser(const AppUser& user);
    QCoro::Task<void> submit();

    const QList<AppUser>& users() const { return users_; }
    const std::optional<AppUser>& selectedUser() const { return selectedUser_; }
    bool isLoading() const { return isLoading_; }
    bool isRefreshing() const { return isRefreshing_; }
    const std::optional<QString>& pinError() const { return pinError_; }
    const std::optional<QString>& loadError() const { return loadError_; }
    bool isCompact() const { return compact_; }
    bool isDense() const { return dense_; }

    PinField* pinField() const { return pin_; }
    PinKeypad* keypad() const { return keypad_; }
    QPushButton* signInButton() const { return signIn_; }
    // The staff cards on show, in list order.
    QList<QAbstractButton*> staffCards() const;
    // The title of the empty state, or empty when the grid or the spinner shows.
    QString emptyStateTitle() const;

signals:
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildStaffPanel();
    QWidget* buildPinPanel();
    void arrange();
    void refreshStaffPanel();
    void refreshStaffBody();
    void refreshPinPanel();
    void focusPin();
    void showHelp(bool forgotPin);
    bool signingIn() const;
    // The lock-out after repeated wrong PINs counts down in the PIN message, second by second.
    void startLockout(int seconds);
    void tickLockout();
    void clearPinError();

    LoginDeps deps_;
    QList<AppUser> users_;
    std::optional<AppUser> selectedUser_;
    bool isLoading_ = true;
    bool isRefreshing_ = false;
    std::optional<QString> pinError_;
    std::optional<QString> loadError_;
    int loadGeneration_ = 0;
    QDateTime now_;
    QTimer clock_;
    QTimer lockout_;
    QDeadlineTimer lockoutEnds_;
    bool compact_ = false;
    bool dense_ = false;
    bool arranged_ = false;

    // Staff panel
    QWidget* staffPanel_ = nullptr;
    QLabel* storeLabel_ = nullptr;
    QLabel* clockLabel_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* refresh_ = nullptr;
    Spinner* refreshSpinner_ = nullptr;
    LoginMessage* staffMessage_ = nullptr;
    QScrollArea* staffScroll_ = nullptr;
    QWidget* staffBody_ = nullptr;
    QWidget* staffBodyHost_ = nullptr;
    QList<QAbstractButton*> cards_;
    QString emptyTitle_;
    // PIN panel
    QWidget* pinPanel_ = nullptr;
    StaffAvatar* pinAvatar_ = nullptr;
    QLabel* pinTitle_ = nullptr;
    QLabel* pinSubtitle_ = nullptr;
    PinField* pin_ = nullptr;
    PinKeypad* keypad_ = nullptr;
    QPushButton* signIn_ = nullptr;
    LoginMessage* pinMessage_ = nullptr;
    QLabel* expiredLine_ = nullptr;
    QPushButton* forgotPin_ = nullptr;
    // Arrangement
    QScrollArea* stackScroll_ = nullptr;
    QWidget* content_ = nullptr;
    // The staff list's loads: they end with the page.
    TaskScope scope_;
};

}  // namespace kelvora::app
