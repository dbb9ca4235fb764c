#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

#include "core/records/stock_adjust.h"
#include "core/records/table_records.h"

namespace kelvora::app {

class Box;

// The kind of a cart or held order as the settings screens name it.
QString enumText(OrderType type);  // "OrderType.dineIn"

// The words the app uses for order kinds, by shop kind (configuration "shop_type", default
// "grocery"). Eateries ("cafe", "restaurant", exactly) say "Table", "Takeaway", "Dine In" where
// other shops say "Area", "Pickup", "In-Shop".
struct BusinessTerms {
    static constexpr const char* kShopTypeKey = "shop_type";
    static constexpr const char* kDefaultShopType = "grocery";

    static QString shopType(const Box& configs);
    static bool isEateryType(const QString& shopType);

    static QString tableFor(const QString& shopType);
    static QString pickupFor(const QString& shopType);
    static QString inShopFor(const QString& shopType);
    static QString orderTypeLabel(OrderType type, const QString& shopType);

    static QString tableFor(const Box& configs) { return tableFor(shopType(configs)); }
    static QString pickupFor(const Box& configs) { return pickupFor(shopType(configs)); }
    static QString inShopFor(const Box& configs) { return inShopFor(shopType(configs)); }
    static QString orderTypeLabel(OrderType type, const Box& configs) { return orderTypeLabel(type, shopType(configs)); }
};

bool isEatery(const Box& configs);
// Retail shops ("retail", "grocery" or "supermarket"; the default "grocery" counts) get bulk
// actions and barcode labels.
bool isRetail(const Box& configs);

// Opening and closing hours ("branch_opening_time", "branch_closing_time") and the business day
// of a moment. A time that is not hours 0-23 and minutes 0-59 around a colon reads as its
// default ("09:00", "21:00"), so a bad setting never shifts or breaks the day lists.
struct StoreHours {
    static constexpr const char* kOpeningKey = "branch_opening_time";
    static constexpr const char* kClosingKey = "branch_closing_time";
    static constexpr const char* kDefaultOpening = "09:00";
    static constexpr const char* kDefaultClosing = "21:00";

    static QString openingTime(const Box& configs);
    static QString closingTime(const Box& configs);

    // The business date of a local moment, as local midnight of that date. Only hours are
    // compared: when the closing hour is below the opening hour (the store closes after
    // midnight), a moment before the closing time of its own day belongs to the previous day;
    // otherwise, equal hours included, to its own day.
    static QDateTime workingTime(const QDateTime& moment, const QString& opening, const QString& closing);
    static QDateTime workingTime(const Box& configs, const QDateTime& moment);
};

// "allow_manual_price_change" is exactly "true".
struct PriceDiscountConfigs {
    static bool allowManualPriceChange(const Box& configs);
};


// Derived texts of an order, from the record's fields.
// The table's name trimmed; "Deleted table" when the order names a table whose record is gone.
std::optional<QString> orderTableLabel(const std::optional<QString>& tableName, const QString& tableId);
// A staff member's name trimmed; none when missing or blank (cashier, delivery person).
std::optional<QString> orderActorName(const std::optional<QString>& name);
// The server's balance when above 0, else net total minus paid (may be 0 or negative).
double orderBalanceDue(double reportedBalance, double netTotal, double paid);

}  // namespace kelvora::app
