#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/order_model.h"

class QAbstractButton;
class QLabel;
class QPainter;
class QVBoxLayout;

namespace kelvora::app {

class Box;
class Currency;

// A small pill: the label in upper case in the colour, on a 12 % tint of it, the icon in front.
class OrderChip : public QWidget {
    Q_OBJECT
public:
    OrderChip(const QString& label, const QColor& color, const QIcon& icon = {}, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QColor color() const { return color_; }
    QSize sizeHint() const override;
    // Paints a chip with its left edge at `left`, centred on the row of `row`; answers its width.
    static int paint(QPainter& painter, int left, const QRect& row, const QString& label, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
    QIcon icon_;
};

// A centred message of at most 360 px: a large grey icon, a bold title, a grey message and, when
// an action is given, an outlined button.
class OrdersMessageState : public QWidget {
    Q_OBJECT
public:
    OrdersMessageState(const QIcon& icon, const QString& title, const QString& message,
                       const QString& actionLabel = {}, std::function<void()> action = {}, QWidget* parent = nullptr);
    QString title() const;
    QString message() const;
    QAbstractButton* actionButton() const { return button_; }

private:
    QLabel* title_;
    QLabel* message_;
    QAbstractButton* button_ = nullptr;
};

// A full-width red strip with a message.
QWidget* inlineNotice(const QString& message, QWidget* parent = nullptr);
// A titled grey card around a column; `body` receives the rows.
QFrame* detailsSection(const QString& title, QVBoxLayout** body, QWidget* parent = nullptr);
// A 92 px grey label and a bold value.
QWidget* detailRow(const QString& label, const QString& value, QWidget* parent = nullptr);
// A label on the left and an amount on the right; the emphasised form is larger and bold.
QWidget* currencyDetailRow(const Box& configs, const QString& label, double amount, bool emphasis = false,
                           std::optional<QColor> color = std::nullopt, const QString& signPrefix = {},
                           QWidget* parent = nullptr);
// A small pill with its text in upper case.
QLabel* tinyBadge(const QString& text, const QColor& color, QWidget* parent = nullptr);

// Icons drawn for the orders screens (order types and the message states).
QIcon orderTypeIcon(DeliveryType type);
QIcon inboxIcon();
QIcon errorIcon();

}  // namespace kelvora::app
