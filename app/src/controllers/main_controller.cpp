#include "controllers/main_controller.h"

#include "core/storage/box.h"

namespace kelvora::app {

namespace {

QString textOr(const Box& box, const QString& key, const QString& fallback) {
    const QJsonValue value = box.value(key);
    if (!value.isString() || value.toString().isEmpty()) return fallback;
    return value.toString();
}

}  // namespace

MainController::MainController(const Box& configs, QObject* parent) : AppController(parent), configs_(configs) {}

void MainController::loadSettings() {
    const QString shop = textOr(configs_, QStringLiteral("shop_type"), QStringLiteral("grocery"));
    const QString currency = textOr(configs_, QStringLiteral("branch_currency"), QStringLiteral("AED"));
    if (shop != shopType_) {
        shopType_ = shop;
        emit shopTypeChanged();
    }
    if (currency != currency_) {
        currency_ = currency;
        emit currencyChanged();
    }
}

}  // namespace kelvora::app
