// One product's sales statistics over a period: units sold and returned, orders, net sales (each
// line's share of its order's net sale, after refunds), cost of goods and margin, for the product,
// per variant and per day or month.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "repository/report_sql.h"
#include "repository/stock_report_repository.h"
#include "service/report_read.h"
#include "util/error.h"
#include "util/money_share.h"

namespace kelvora::server::service {
namespace {

namespace r = reports;
using repository::reportsql::Narrow;
using Wide = __int128;
using money::ShareOut;

constexpr int64_t kDailyTrendLimit = 92;  // days; a longer period has a monthly trend

// One row of the report while it is being summed. Orders are kept as a set of ids, so an order
// with two lines of the product counts once.
struct Accumulator {
    model::ProductStatsTotals totals;
    __int128 cost = 0;
    std::set<std::string> orders;

    // Cost is charged on the units kept: 5 sold, 2 returned at a unit cost of 300 adds 3 net units
    // and 900 of cost. Without a unit cost those 3 units count as missing instead.
    void Add(const std::string& orderId, int64_t quantity, int64_t returned, int64_t sale,
             std::optional<int64_t> unitCost, bool estimated) {
        const int64_t net = Narrow(Wide(quantity) - returned);
        totals.unitsSold = Narrow(Wide(totals.unitsSold) + quantity);
        totals.returnedUnits = Narrow(Wide(totals.returnedUnits) + returned);
        totals.netUnits = Narrow(Wide(totals.netUnits) + net);
        totals.netSales = Narrow(Wide(totals.netSales) + sale);
        orders.insert(orderId);
        if (unitCost) {
            cost += Wide(net) * *unitCost;
            if (estimated) totals.estimatedCostUnits = Narrow(Wide(totals.estimatedCostUnits) + net);
        } else {
            totals.missingCostUnits = Narrow(Wide(totals.missingCostUnits) + net);
        }
    }

    // Cost, profit and margin stay unset while any net unit lacks a cost, since a partial cost
    // would overstate the profit. Net sales of 2000 with a cost of 900 give a profit of 1100 and a
    // margin of 55 percent. The margin also needs positive sales, which avoids dividing by zero.
    model::ProductStatsTotals Finish() const {
        model::ProductStatsTotals t = totals;
        t.orderCount = static_cast<int64_t>(orders.size());
        if (t.missingCostUnits == 0) {
            t.costOfGoods = Narrow(cost);
            t.grossProfit = Narrow(static_cast<__int128>(t.netSales) - *t.costOfGoods);
            if (t.netSales > 0) {
                t.profitMargin = static_cast<double>(*t.grossProfit) * 100.0 / static_cast<double>(t.netSales);
            }
        }
        return t;
    }
};

r::TimePoint FromNs(int64_t ns) {
    return r::TimePoint(std::chrono::duration_cast<r::TimePoint::duration>(std::chrono::nanoseconds(ns)));
}

// Gives all dates of a month the same bucket key.
r::Date FirstOfMonth(r::Date d) { return d.year() / d.month() / std::chrono::day(1); }

}  // namespace

model::ProductStatsResponse ReportService::GetProductStats(const std::string& productId,
                                                           std::optional<r::TimePoint> from, r::TimePoint to) {
    Read read(pool_, store_);
    repository::StockReportRepository repo(read.db());
    const r::BusinessDay calendar{};  // statistics use calendar days
    model::ProductStatsResponse out;
    out.productId = productId;
    const r::Date toDate = r::LocalDate(to);
    // The period's end is exclusive: if it is the midnight that opens 1 May, the last day shown is
    // 30 April.
    out.endDate = r::DateText(r::AddDays(toDate, -1));

    auto product = repo.StatsProductRow(read.store(), productId);
    if (!product) throw NotFoundError();
    out.productName = product->name;
    const auto variants = repo.StatsVariants(read.store(), productId);
    const auto orders = repo.StatsOrders(read.store(), productId, from, to);

    // The period.
    const r::TimePoint reference = from ? *from : orders.empty() ? FromNs(product->createdNs) : FromNs(orders.front().createdNs);
    r::Date startDate = r::LocalDate(reference);
    // A start at or after the end, as for a product created today, is moved to the day before the
    // end date.
    if (r::DayStart(startDate, calendar) >= to) startDate = r::AddDays(toDate, -1);
    const r::TimePoint start = r::DayStart(startDate, calendar);
    out.startDate = r::DateText(startDate);
    // A period of exactly 92 days still gets a daily trend.
    const bool monthly = to - start > std::chrono::hours(24 * kDailyTrendLimit);
    out.trendInterval = monthly ? "monthly" : "daily";

    // Variant rows: every live variant, listed even without sales.
    std::unordered_map<std::string, int64_t> currentCost;
    std::string defaultVariant;
    std::map<std::string, std::pair<std::string, Accumulator>> variantRows;  // id -> (name, row)
    for (const auto& v : variants) {
        // Deleted variants keep their cost here, so that their past sales can still be costed.
        currentCost[v.id] = v.costPrice;
        if (v.isDefault) defaultVariant = v.id;
        if (!v.deleted) variantRows[v.id] = {v.name, Accumulator{}};
    }

    Accumulator whole;
    std::map<std::string, Accumulator> buckets;  // date text -> row
    for (const auto& order : orders) {
        const size_t n = order.items.size();
        Wide itemDiscounts = 0;
        for (const auto& item : order.items) itemDiscounts += item.discountAmount;
        // Tells whether prices already contain the tax, by testing if the order adds up without
        // it. Subtotal 1100, tax 100 and grand total 1100 match, so tax is included; subtotal 1000
        // with the same tax and total does not.
        const bool taxInclusive =
            order.taxAmount > 0 && Wide(order.subtotalAmount) - itemDiscounts - order.discountAmount ==
                                       Wide(order.grandTotal) - order.roundingAmount - order.deliveryFee;
        std::vector<int64_t> bases(n);
        // Weights are built for every line of the order, not just this product's, because a line's
        // share depends on the others.
        for (size_t i = 0; i < n; ++i) {
            Wide base = std::max<Wide>(0, Wide(order.items[i].total) - order.items[i].discountAmount);
            if (taxInclusive) base = std::max<Wide>(0, base - order.items[i].taxAmount);
            bases[i] = Narrow(base);
        }
        // A grand total of 1150 with tax 100 and delivery 50 leaves 1000 to share among the lines.
        const int64_t netSale =
            Narrow(Wide(order.grandTotal) - order.taxAmount - order.roundingAmount - order.deliveryFee);
        std::vector<int64_t> sales = netSale > 0 ? ShareOut(netSale, bases) : std::vector<int64_t>(n, 0);

        std::unordered_map<std::string, size_t> indexOf;
        for (size_t i = 0; i < n; ++i) indexOf[order.items[i].id] = i;
        std::vector<int64_t> returnedQty(n, 0), refundedAmount(n, 0);
        int64_t unassigned = 0;
        for (const auto& refund : order.refunds) {
            if (refund.mode == "order_void") continue;
            if (!refund.lines.empty()) {
                for (const auto& line : refund.lines) {
                    auto it = indexOf.find(line.orderItemId);
                    // Refund lines that match no item of the order are ignored.
                    if (line.orderItemId.empty() || it == indexOf.end()) continue;
                    returnedQty[it->second] = Narrow(Wide(returnedQty[it->second]) + line.quantity);
                    refundedAmount[it->second] = Narrow(Wide(refundedAmount[it->second]) +
                                                        std::max<Wide>(0, Wide(line.totalAmount) - line.taxAmount));
                }
            } else if (order.grandTotal > 0) {
                // A refund without lines is reduced to its part of the net sale: 230 refunded of
                // 1150, with a net base of 1000, gives 200. Multiplying before dividing keeps the
                // precision, and the wide type holds the product.
                const Wide base =
                    std::max<Wide>(0, Wide(order.grandTotal) - order.taxAmount - order.deliveryFee - order.roundingAmount);
                unassigned = Narrow(Wide(unassigned) + base * refund.totalAmount / order.grandTotal);
            }
        }
        std::vector<int64_t> afterLines(n);
        for (size_t i = 0; i < n; ++i) afterLines[i] = Narrow(std::max<Wide>(0, Wide(sales[i]) - refundedAmount[i]));
        // Amounts refunded without lines are spread over what the line refunds left.
        const std::vector<int64_t> shares = ShareOut(unassigned, afterLines);

        // Sales and refunds both land on the order's date, not on the refund's.
        r::Date bucketDate = r::LocalDate(FromNs(order.createdNs));
        if (monthly) bucketDate = FirstOfMonth(bucketDate);
        const std::string bucketKey = r::DateText(bucketDate);

        for (size_t i = 0; i < n; ++i) {
            const auto& item = order.items[i];
            if (item.productId != productId) continue;
            const std::string key = !item.variantId.empty() ? item.variantId : defaultVariant;
            // A sold variant that has no live row, such as a deleted one, gets a row here, named
            // from the order line.
            auto row = variantRows.find(key);
            if (row == variantRows.end()) {
                row = variantRows.emplace(key, std::make_pair(item.variantName.empty() ? "Default" : item.variantName,
                                                              Accumulator{}))
                          .first;
            }
            std::optional<int64_t> unitCost = item.unitCost;
            bool estimated = false;
            // A cost recorded on the line wins, even if it is 0. Otherwise the variant's current
            // cost is used and marked as estimated; a current cost of 0 counts as unknown.
            if (!unitCost) {
                auto cost = currentCost.find(key);
                if (cost != currentCost.end() && cost->second >= 1) {
                    unitCost = cost->second;
                    estimated = true;
                }
            }
            // Returns are capped at the quantity sold: 3 returned of 2 counts as 2.
            const int64_t returned = std::min(returnedQty[i], item.quantity);
            const int64_t sale = std::max<int64_t>(0, afterLines[i] - shares[i]);
            whole.Add(order.id, item.quantity, returned, sale, unitCost, estimated);
            row->second.second.Add(order.id, item.quantity, returned, sale, unitCost, estimated);
            buckets[bucketKey].Add(order.id, item.quantity, returned, sale, unitCost, estimated);
        }
    }

    out.totals = whole.Finish();
    for (const auto& [id, named] : variantRows) out.variants.push_back({id, named.first, named.second.Finish()});
    // Best sellers by net units come first; name and then id settle ties, so the order is
    // repeatable.
    std::sort(out.variants.begin(), out.variants.end(), [](const auto& a, const auto& b) {
        if (a.totals.netUnits != b.totals.netUnits) return a.totals.netUnits > b.totals.netUnits;
        if (a.variantName != b.variantName) return a.variantName < b.variantName;
        return a.variantId < b.variantId;
    });

    r::Date day = monthly ? FirstOfMonth(startDate) : startDate;
    // Walks the whole period, so days or months without sales appear as zero rows. Monthly steps
    // start from day 1, because adding a month to the 31st could give a date that does not exist.
    while (r::DayStart(day, calendar) < to) {
        const std::string key = r::DateText(day);
        auto it = buckets.find(key);
        out.trend.push_back({key, it == buckets.end() ? Accumulator{}.Finish() : it->second.Finish()});
        day = monthly ? r::Date(day.year() / day.month() / std::chrono::day(1)) + std::chrono::months(1)
                      : r::AddDays(day, 1);
    }
    return out;
}

}  // namespace kelvora::server::service
