// The monthly product sales report with opening and closing stock, and the stock and reorder
// report.
#include <algorithm>
#include <compare>

#include <cmath>
#include <unordered_map>

#include "repository/report_sql.h"
#include "repository/stock_report_repository.h"
#include "service/report_read.h"
#include "service/stock_ledger.h"
#include "util/money_share.h"
#include "util/stored_time.h"
#include "util/wire_time.h"

namespace kelvora::server::service {
namespace {

namespace r = reports;
using repository::reportsql::Narrow;

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct ProductSold {
    __int128 quantity = 0;
    __int128 sales = 0;
};

// Units and sales (line total less line discount) per product over completed orders, net of what
// was given back: the units and line amounts of returned lines, and an amount-only refund shared
// over the order's lines by what they still hold. A void is no return (a voided order is not
// completed); a fully returned sale leaves nothing sold.
std::unordered_map<std::string, ProductSold> NetSalesByProduct(const std::vector<repository::StatsOrder>& orders) {
    std::unordered_map<std::string, ProductSold> out;
    for (const auto& order : orders) {
        const size_t n = order.items.size();
        std::unordered_map<std::string, size_t> indexOf;
        std::vector<int64_t> value(n), returned(n, 0), refunded(n, 0);
        __int128 whole = 0;
        for (size_t i = 0; i < n; ++i) {
            indexOf[order.items[i].id] = i;
            value[i] = Narrow(std::max<__int128>(0, __int128(order.items[i].total) - order.items[i].discountAmount));
            whole += value[i];
        }
        __int128 unassigned = 0;
        for (const auto& refund : order.refunds) {
            if (refund.mode == "order_void") continue;
            if (refund.lines.empty()) {
                if (order.grandTotal > 0) unassigned += whole * refund.totalAmount / order.grandTotal;
                continue;
            }
            for (const auto& line : refund.lines) {
                auto it = indexOf.find(line.orderItemId);
                if (line.orderItemId.empty() || it == indexOf.end()) continue;
                returned[it->second] = Narrow(__int128(returned[it->second]) + line.quantity);
                refunded[it->second] = Narrow(__int128(refunded[it->second]) +
                                              std::max<__int128>(0, __int128(line.subtotalAmount) - line.discountAmount));
            }
        }
        std::vector<int64_t> kept(n);
        for (size_t i = 0; i < n; ++i) kept[i] = std::max<int64_t>(0, value[i] - refunded[i]);
        const std::vector<int64_t> shares = money::ShareOut(Narrow(unassigned), kept);
        for (size_t i = 0; i < n; ++i) {
            const auto& item = order.items[i];
            ProductSold& sold = out[item.productId];
            sold.quantity += item.quantity - std::min(returned[i], item.quantity);
            sold.sales += std::max<int64_t>(0, kept[i] - shares[i]);
        }
    }
    return out;
}

// Whether a catalogue product's stock is tracked; the store's default for products that inherit
// it is read once.
auto TrackingRule(db::Transaction& tx) {
    const bool inherited = TracksInventory(tx, model::kInventoryModeInherit, false);
    return [&tx, inherited](const repository::CatalogProductRow& p) {
        if (p.inventoryMode == model::kInventoryModeInherit) return inherited;
        return TracksInventory(tx, p.inventoryMode, p.trackInventory);
    };
}

int StatusRank(const std::string& status) { return status == "out" ? 0 : status == "low" ? 1 : 2; }

}  // namespace

// Rate, days left, status and suggested reorder of one stock item.
void FillReorder(model::StockReportItem& item, int64_t periodDays, int64_t coverDays) {
    item.dailyAverage = static_cast<double>(item.soldInPeriod) / static_cast<double>(periodDays);
    const int64_t stock = std::max<int64_t>(0, item.stock);
    if (item.dailyAverage > 0) {
        item.daysLeft = std::round(static_cast<double>(stock) / item.dailyAverage * 10.0) / 10.0;
    }
    if (item.stock <= 0) {
        item.status = "out";
    } else if (item.minStockAlert > 0 && item.stock <= item.minStockAlert) {
        item.status = "low";
    } else {
        item.status = "ok";
    }
    int64_t target =
        static_cast<int64_t>(std::ceil(static_cast<double>(coverDays) * item.dailyAverage)) + item.minStockAlert;
    if (item.status != "ok" && target == 0) target = std::max<int64_t>(1, item.minStockAlert + 1);
    item.suggestedReorder = std::max<int64_t>(0, target - item.onOrder - stock);
}

// The first sixteen bytes of a text as two numbers, so that most comparisons of two texts are
// comparisons of numbers (a tie goes on to the whole texts).
struct TextPrefix {
    uint64_t high = 0, low = 0;
    explicit TextPrefix(std::string_view s) {
        for (size_t i = 0; i < 16; ++i) {
            uint64_t& part = i < 8 ? high : low;
            part = part << 8 | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
        }
    }
    auto operator<=>(const TextPrefix&) const = default;
};

bool TextLess(const TextPrefix& prefixA, std::string_view a, const TextPrefix& prefixB, std::string_view b) {
    if (prefixA != prefixB) return prefixA < prefixB;
    return a < b;
}

// The items in the order of their sorted keys: each item is moved once, into its place.
template <class Item, class Key>
void PutInOrder(std::vector<Item>& items, const std::vector<Key>& keys) {
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const Key& k : keys) sorted.push_back(std::move(items[k.at]));
    items = std::move(sorted);
}

void SortStockItems(std::vector<model::StockReportItem>& items) {
    // The keys are taken once per item and the items moved once, into their sorted places.
    struct Key {
        int rank;
        double daysLeft;
        int64_t reorder;
        TextPrefix name;
        size_t at;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        keys.push_back({StatusRank(items[i].status), items[i].daysLeft.value_or(INFINITY), items[i].suggestedReorder,
                        TextPrefix(items[i].name), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [&items](const Key& a, const Key& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.daysLeft != b.daysLeft) return a.daysLeft < b.daysLeft;
        if (a.reorder != b.reorder) return a.reorder > b.reorder;
        return TextLess(a.name, items[a.at].name, b.name, items[b.at].name);
    });
    PutInOrder(items, keys);
}

model::ProductSalesReportResponse ReportService::GetProductSalesReport(std::optional<std::chrono::year_month> month) {
    Read read(pool_, store_);
    repository::StockReportRepository repo(read.db());
    const r::Date today = read.DateOr(std::nullopt);
    const std::chrono::year_month ym = month ? *month : std::chrono::year_month(today.year(), today.month());
    const r::Period period = r::MonthBounds(ym, read.day());
    const r::TimePoint monthEnd = period.end + std::chrono::nanoseconds(1);  // exclusive
    model::ProductSalesReportResponse out;
    out.month = r::MonthText(ym);

    const auto catalog = repo.Catalog(read.store());
    if (catalog.empty()) return out;
    const auto sold = NetSalesByProduct(repo.CompletedOrders(read.store(), period));
    const auto movements = repo.MovementSumsSince(read.store(), period.start, monthEnd);
    const int64_t startNs = r::Ns(period.start), endNs = r::Ns(monthEnd);

    const auto tracksOf = TrackingRule(read.tx());
    __int128 totalQuantity = 0, totalSales = 0;
    out.items.reserve(catalog.size());
    for (const auto& p : catalog) {
        model::ProductReportItem item;
        item.productId = p.id;
        item.productName = p.name;
        if (auto it = sold.find(p.id); it != sold.end()) {
            item.totalQuantity = Narrow(it->second.quantity);
            item.salesTotal = Narrow(it->second.sales);
        }
        const bool tracks = tracksOf(p);
        for (const auto& v : p.variants) {
            if (!v.inventoryId) continue;
            repository::MovementSums sums;
            if (auto it = movements.find(*v.inventoryId); it != movements.end()) sums = it->second;
            const int64_t created = v.inventoryCreatedNs.value_or(INT64_MIN);
            if (created < startNs) item.openingStock = Narrow(static_cast<__int128>(item.openingStock) + v.stock - sums.sinceStart);
            if (created < endNs) {
                const int64_t closing = Narrow(static_cast<__int128>(v.stock) - sums.sinceEnd);
                item.closingStock = Narrow(static_cast<__int128>(item.closingStock) + closing);
                if (tracks && v.minStockAlert > 0 && v.minStockAlert >= closing) item.lowStock = true;
            }
        }
        totalQuantity += item.totalQuantity;
        totalSales += item.salesTotal;
        out.items.push_back(std::move(item));
    }
    out.totalProducts = static_cast<int64_t>(out.items.size());
    out.totalQuantity = Narrow(totalQuantity);
    out.totalSales = Narrow(totalSales);
    // Most units first, then by name without regard to case, then by id; each name is lower-cased
    // once, as the sort key of its item.
    struct Key {
        int64_t quantity;
        TextPrefix name;
        size_t at;
    };
    std::vector<std::string> lowered;
    std::vector<Key> keys;
    lowered.reserve(out.items.size());
    keys.reserve(out.items.size());
    for (size_t i = 0; i < out.items.size(); ++i) {
        lowered.push_back(Lower(out.items[i].productName));
        keys.push_back({out.items[i].totalQuantity, TextPrefix(lowered.back()), i});
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.quantity != b.quantity) return a.quantity > b.quantity;
        if (a.name != b.name) return a.name < b.name;
        if (const int c = lowered[a.at].compare(lowered[b.at]); c != 0) return c < 0;
        return out.items[a.at].productId < out.items[b.at].productId;
    });
    PutInOrder(out.items, keys);
    return out;
}

model::StockReport ReportService::GetStockReport(int64_t periodDays, int64_t coverDays, r::TimePoint now) {
    Read read(pool_, store_);
    repository::StockReportRepository repo(read.db());
    model::StockReport out;
    out.days = periodDays;
    out.coverDays = coverDays;
    auto catalog = repo.Catalog(read.store());
    const auto sold = repo.UnitsSoldSince(read.store(), r::AddCalendarDays(now, -periodDays));
    const auto lastPurchases = repo.LastPurchases(read.store());
    const auto onOrder = repo.OnOrder(read.store());
    auto unitsOf = [&](const std::string& key) {
        auto it = sold.find(key);
        return it == sold.end() ? int64_t{0} : it->second;
    };

    const auto tracksOf = TrackingRule(read.tx());
    __int128 stockValue = 0;
    out.items.reserve(catalog.size());
    for (auto& p : catalog) {
        if (!tracksOf(p)) continue;
        for (auto& v : p.variants) {
            model::StockReportItem& item = out.items.emplace_back();
            item.productId = p.id;
            item.variantId = std::move(v.variantId);
            item.name = p.name;
            item.category = p.category.empty() ? "Uncategorized" : p.category;
            item.costPrice = v.costPrice;
            if (p.variants.size() > 1) item.variantName = std::move(v.variantName);
            item.barcode = std::move(v.barcode);
            if (v.inventoryId) {
                item.stock = v.stock;
                item.minStockAlert = v.minStockAlert;
            }
            item.soldInPeriod = unitsOf(item.variantId);
            if (v.isDefault) {
                item.soldInPeriod = Narrow(static_cast<__int128>(item.soldInPeriod) + unitsOf(p.id + "|"));
                if (auto it = onOrder.find(p.id); it != onOrder.end()) item.onOrder = std::llround(it->second);
                if (auto it = lastPurchases.find(p.id); it != lastPurchases.end()) {
                    item.lastPurchaseCost = it->second.unitPrice;
                    item.lastVendor = it->second.vendorName;
                    item.lastPurchasedAt = timetext::StoredTimeToRfc3339(it->second.at);
                }
            }
            FillReorder(item, periodDays, coverDays);
            if (item.stock > 0) stockValue += static_cast<__int128>(item.stock) * item.costPrice;
        }
    }
    SortStockItems(out.items);
    for (const auto& item : out.items) {
        ++out.summary.tracked;
        if (item.status == "out") ++out.summary.outOfStock;
        if (item.status == "low") ++out.summary.lowStock;
        if (item.suggestedReorder > 0) ++out.summary.needsReorder;
    }
    out.summary.stockValue = Narrow(stockValue);
    return out;
}

}  // namespace kelvora::server::service
