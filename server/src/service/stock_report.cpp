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
#include "util/text_index.h"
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

namespace {

// The statuses in the order the list shows them.
constexpr const char* kStockStatus[] = {"out", "low", "ok"};

// Rate, days left, status and suggested reorder of a variant's stock.
struct Reorder {
    double dailyAverage = 0;
    std::optional<double> daysLeft;
    int rank = 2;  // of kStockStatus
    int64_t suggestedReorder = 0;
};

Reorder ReorderOf(int64_t stockHeld, int64_t alert, int64_t sold, int64_t onOrder, int64_t periodDays,
                  int64_t coverDays) {
    Reorder r;
    r.dailyAverage = static_cast<double>(sold) / static_cast<double>(periodDays);
    const int64_t stock = std::max<int64_t>(0, stockHeld);
    if (r.dailyAverage > 0) r.daysLeft = std::round(static_cast<double>(stock) / r.dailyAverage * 10.0) / 10.0;
    if (stockHeld <= 0) {
        r.rank = 0;
    } else if (alert > 0 && stockHeld <= alert) {
        r.rank = 1;
    }
    int64_t target = static_cast<int64_t>(std::ceil(static_cast<double>(coverDays) * r.dailyAverage)) + alert;
    if (r.rank != 2 && target == 0) target = std::max<int64_t>(1, alert + 1);
    r.suggestedReorder = std::max<int64_t>(0, target - onOrder - stock);
    return r;
}

}  // namespace

void FillReorder(model::StockReportItem& item, int64_t periodDays, int64_t coverDays) {
    const Reorder r = ReorderOf(item.stock, item.minStockAlert, item.soldInPeriod, item.onOrder, periodDays, coverDays);
    item.dailyAverage = r.dailyAverage;
    item.daysLeft = r.daysLeft;
    item.status = kStockStatus[r.rank];
    item.suggestedReorder = r.suggestedReorder;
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

namespace {

// The place of a stock item in the list: status ("out", "low", "ok"), then days left ascending (an
// item without a rate lasts for ever), then suggestion descending, then name in byte order; ties
// keep their order. `at` is the item's place before the sort.
struct StockSortKey {
    int rank;
    double daysLeft;
    int64_t reorder;
    TextPrefix prefix;
    std::string_view name;
    size_t at;
};

void SortStockKeys(std::vector<StockSortKey>& keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const StockSortKey& a, const StockSortKey& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.daysLeft != b.daysLeft) return a.daysLeft < b.daysLeft;
        if (a.reorder != b.reorder) return a.reorder > b.reorder;
        return TextLess(a.prefix, a.name, b.prefix, b.name);
    });
}

}  // namespace

void SortStockItems(std::vector<model::StockReportItem>& items) {
    // The keys are taken once per item and the items moved once, into their sorted places.
    std::vector<StockSortKey> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        keys.push_back({StatusRank(items[i].status), items[i].daysLeft.value_or(INFINITY), items[i].suggestedReorder,
                        TextPrefix(items[i].name), items[i].name, i});
    }
    SortStockKeys(keys);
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
    // The tracked variants by number, in the catalogue's order, and an index of their ids (and, once
    // a line names no variant, of their products' ids) that the sold lines are counted through.
    const auto tracksOf = TrackingRule(read.tx());
    struct Row {
        size_t product;
        repository::CatalogVariantRow* variant;
        int64_t sold = 0;
    };
    std::vector<Row> rows;
    rows.reserve(catalog.size());
    for (size_t p = 0; p < catalog.size(); ++p) {
        if (!tracksOf(catalog[p])) continue;
        for (auto& v : catalog[p].variants) {
            rows.push_back({p, &v});
        }
    }
    // The ids are copied side by side, so that a look-up reads a few nearby bytes rather than a
    // catalogue row.
    std::string variantIdText;
    std::vector<uint32_t> variantIdEnds(rows.size());
    for (size_t n = 0; n < rows.size(); ++n) {
        variantIdText += rows[n].variant->variantId;
        variantIdEnds[n] = static_cast<uint32_t>(variantIdText.size());
    }
    const auto variantKey = [&](size_t n) {
        const uint32_t start = n ? variantIdEnds[n - 1] : 0;
        return std::string_view(variantIdText).substr(start, variantIdEnds[n] - start);
    };
    text::TextIndex variantIndex, productIndex;
    variantIndex.reserve(rows.size());
    const auto productKey = [&](size_t n) -> std::string_view { return catalog[n].id; };
    for (size_t n = 0; n < rows.size(); ++n) {
        const uint64_t h = text::TextIndex::Hash(variantKey(n));
        if (variantIndex.find(variantKey(n), h, variantKey) == text::TextIndex::kNone) variantIndex.add(h, n);
    }
    std::vector<int64_t> soldWithoutVariant;  // per product
    repo.UnitsSoldSince(read.store(), r::AddCalendarDays(now, -periodDays),
                        [&](std::string_view variant, std::string_view product, int64_t units) {
                            if (!variant.empty()) {
                                if (size_t n = variantIndex.find(variant, variantKey); n != text::TextIndex::kNone) {
                                    rows[n].sold = Narrow(static_cast<__int128>(rows[n].sold) + units);
                                }
                                return;
                            }
                            if (productIndex.empty()) {
                                productIndex.reserve(catalog.size());
                                for (size_t p = 0; p < catalog.size(); ++p) {
                                    const uint64_t h = text::TextIndex::Hash(productKey(p));
                                    if (productIndex.find(productKey(p), h, productKey) == text::TextIndex::kNone)
                                        productIndex.add(h, p);
                                }
                                soldWithoutVariant.assign(catalog.size(), 0);
                            }
                            if (size_t p = productIndex.find(product, productKey); p != text::TextIndex::kNone) {
                                soldWithoutVariant[p] = Narrow(static_cast<__int128>(soldWithoutVariant[p]) + units);
                            }
                        });
    const auto lastPurchases = repo.LastPurchases(read.store());
    const auto onOrder = repo.OnOrder(read.store());

    // The figures of each row and its place in the list, before any item is made: each item is
    // then made once, in its place.
    struct Figures {
        int64_t onOrder = 0;
        Reorder reorder;
    };
    std::vector<Figures> figures(rows.size());
    std::vector<StockSortKey> keys;
    keys.reserve(rows.size());
    __int128 stockValue = 0;
    for (size_t n = 0; n < rows.size(); ++n) {
        Row& row = rows[n];
        const auto& p = catalog[row.product];
        const auto& v = *row.variant;
        const int64_t stock = v.inventoryId ? v.stock : 0;
        const int64_t alert = v.inventoryId ? v.minStockAlert : 0;
        if (v.isDefault) {
            if (!soldWithoutVariant.empty()) row.sold = Narrow(static_cast<__int128>(row.sold) + soldWithoutVariant[row.product]);
            if (auto it = onOrder.find(p.id); it != onOrder.end()) figures[n].onOrder = std::llround(it->second);
        }
        figures[n].reorder = ReorderOf(stock, alert, row.sold, figures[n].onOrder, periodDays, coverDays);
        const Reorder& f = figures[n].reorder;
        if (stock > 0) stockValue += static_cast<__int128>(stock) * v.costPrice;
        keys.push_back({f.rank, f.daysLeft.value_or(INFINITY), f.suggestedReorder, TextPrefix(p.name), p.name, n});
    }
    SortStockKeys(keys);

    // Each item is made in its place, the rows read in the catalogue's order.
    std::vector<size_t> placeOf(rows.size());
    for (size_t i = 0; i < keys.size(); ++i) placeOf[keys[i].at] = i;
    out.items.resize(rows.size());
    for (size_t n = 0; n < rows.size(); ++n) {
        const Row& row = rows[n];
        const auto& p = catalog[row.product];
        auto& v = *row.variant;
        const Reorder& f = figures[n].reorder;
        model::StockReportItem& item = out.items[placeOf[n]];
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
        item.soldInPeriod = row.sold;
        item.onOrder = figures[n].onOrder;
        if (v.isDefault) {
            if (auto it = lastPurchases.find(p.id); it != lastPurchases.end()) {
                item.lastPurchaseCost = it->second.unitPrice;
                item.lastVendor = it->second.vendorName;
                item.lastPurchasedAt = timetext::StoredTimeToRfc3339(it->second.at);
            }
        }
        item.dailyAverage = f.dailyAverage;
        item.daysLeft = f.daysLeft;
        item.status = kStockStatus[f.rank];
        item.suggestedReorder = f.suggestedReorder;
        ++out.summary.tracked;
        if (f.rank == 0) ++out.summary.outOfStock;
        if (f.rank == 1) ++out.summary.lowStock;
        if (f.suggestedReorder > 0) ++out.summary.needsReorder;
    }
    out.summary.stockValue = Narrow(stockValue);
    return out;
}

}  // namespace kelvora::server::service
