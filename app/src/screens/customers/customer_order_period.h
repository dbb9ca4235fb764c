#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace kelvora::app {

// The periods a customer's order history can be narrowed to, in the order they are offered.
enum class CustomerOrderPeriod { all, today, thisWeek, thisMonth, lastMonth };

struct CustomerOrderPeriodDetails {
    static QList<CustomerOrderPeriod> values();
    static QString label(CustomerOrderPeriod period);
    // [from, to) in local time for the local time `now` (weeks begin on Monday); none for `all`.
    static std::pair<std::optional<QDateTime>, std::optional<QDateTime>> bounds(CustomerOrderPeriod period,
                                                                                const QDateTime& now);
};

}  // namespace kelvora::app
