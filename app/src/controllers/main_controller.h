#pragma once

#include <QString>

#include "controllers/app_controller.h"

namespace kelvora::app {

class Box;

// The shop kind and the currency code the views follow.
class MainController : public AppController {
    Q_OBJECT
    Q_PROPERTY(QString shopType READ shopType NOTIFY shopTypeChanged)
    Q_PROPERTY(QString currency READ currency NOTIFY currencyChanged)
public:
    explicit MainController(const Box& configs, QObject* parent = nullptr);

    const QString& shopType() const { return shopType_; }
    const QString& currency() const { return currency_; }

    // Registration runs it: "shop_type" (default "grocery") and "branch_currency" (default "AED")
    // of the configuration box.
    void start() override { loadSettings(); }
    void loadSettings();

signals:
    void shopTypeChanged();
    void currencyChanged();

private:
    const Box& configs_;
    QString shopType_ = QStringLiteral("grocery");
    QString currency_ = QStringLiteral("AED");
};

}  // namespace kelvora::app
