#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <QCoroTask>

class QLabel;
class QNetworkAccessManager;
class QProgressBar;

namespace kelvora::app {

class SessionController;

struct LoaderInfo {
    QString healthUrl;       // the local server's GET /health
    QString appVersion;
    QString carriedServerVersion;
};

// The app loader's splash: the brand, a thin progress bar, the start-up status, and a line that
// follows the local server's health (probed every second) with the app and server versions.
class LoaderScreen : public QWidget {
    Q_OBJECT
public:
    LoaderScreen(SessionController& session, LoaderInfo info, QWidget* parent = nullptr);
    ~LoaderScreen() override;

    bool isServerHealthy() const { return healthy_; }
    QString healthText() const;

signals:
    void serverHealthChanged(bool healthy);

private:
    QCoro::Task<void> probe();
    void refreshStatus();
    void setHealth(bool healthy, const QString& runningVersion);

    SessionController& session_;
    LoaderInfo info_;
    QNetworkAccessManager* network_;
    QTimer pollTimer_;
    bool probing_ = false;
    bool healthy_ = false;
    bool probedOnce_ = false;
    QString runningVersion_;

    QLabel* status_;
    QLabel* health_;
    QLabel* versions_;
    QProgressBar* progress_;
};

}  // namespace kelvora::app
