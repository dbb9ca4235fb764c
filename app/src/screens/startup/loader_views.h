#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace kelvora::app {

// The app's brand mark as the splash shows it, drawn at a scale of its full size (0.9 .. 1).
class BrandMark : public QWidget {
    Q_OBJECT
public:
    explicit BrandMark(QWidget* parent = nullptr);
    void setScale(double scale);
    double scale() const { return scale_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double scale_ = 1.0;
};

// The splash: the brand mark (growing from 90 % to full size over its first second), a thin
// indeterminate bar and the start-up status in upper case, on the warm off-white ground.
class SplashLoader : public QWidget {
    Q_OBJECT
public:
    explicit SplashLoader(QWidget* parent = nullptr);
    void setStatus(const QString& status);
    QString statusText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    BrandMark* mark_;
    QLabel* status_;
    QVariantAnimation* grow_;
};

// The start-up error: a white card with a cloud-off badge, "Startup Failed", the message and
// "Retry Connection".
class BootstrapError : public QWidget {
    Q_OBJECT
public:
    explicit BootstrapError(QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QString messageText() const;
    QPushButton* retryButton() const { return retry_; }

signals:
    void retryRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* message_;
    QPushButton* retry_;
};

// The ground both screens share.
inline constexpr unsigned kLoaderGround = 0xFAF7F2;

}  // namespace kelvora::app
