/*
 * Generates a store's history in a database and, beside it, the totals that reports over that
 * history should give. Staff, vendor and catalogue are written first, because the daily orders,
 * shifts and purchases refer to their ids. Each day then runs in its own transaction, with running
 * totals kept in the day's tally and in the shifts' expected cash. Random choices come from one
 * seeded engine, so adding, removing or reordering a draw changes the data generated after it.
 */
#include "store_fixture.h"

#include <random>

#include "db/database.h"
#include "model/catalog.h"
#include "model/expense.h"
#include "model/order.h"
#include "model/purchase.h"
#include "model/shift.h"
#include "model/staff.h"
#include "repository/category_repository.h"
#include "repository/expense_repository.h"
#include "repository/order_repository.h"
#include "repository/product_repository.h"
#include "repository/purchase_repository.h"
#include "repository/shift_repository.h"
#include "repository/staff_repository.h"
#include "repository/vendor_repository.h"
#include "service/stock_ledger.h"
#include "util/report_periods.h"
#include "util/time_text.h"

namespace kelvora::test {
namespace {

namespace srv = kelvora::server;
namespace model = kelvora::server::model;
namespace r = kelvora::server::reports;

// A flat copy of one variant with its product's name, so that orders and purchases can pick by
// index without reading the store again. The 24 products give 30 entries, as six of them have two
// variants.
struct CatalogEntry {
    std::string productId, variantId, name, variantName;
    int64_t price = 0, cost = 0;
};

// Storage text for a time given in minutes from the start of the business day: 8 * 60 + 30 is 510
// minutes after DayStart. Orders, shifts and expenses share this base, so their times can be
// compared within a day.
std::string At(r::Date day, int minutes) {
    return srv::timetext::ToStorage(r::DayStart(day, r::BusinessDay{}) + std::chrono::minutes(minutes));
}

}  // namespace

// Ids set here and barcodes carry the store number, so fixtures with different store numbers can
// share a database. Days are committed one by one: an exception on a later day leaves the earlier
// ones in place, and no tally is returned.
StoreFixture BuildStoreFixture(srv::db::Database& db, const StoreFixtureOptions& opt) {
    StoreFixture out;
    std::mt19937 rng(opt.seed);
    // Both bounds are included. A new distribution per call keeps no state between draws, so the
    // result depends on the engine alone. The standard leaves the distribution's algorithm open,
    // so another standard library may give other data for the same seed.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    srv::repository::SqlStaffRepository staffStore(db);
    srv::repository::SqlCategoryRepository categoryStore(db);
    srv::repository::SqlProductRepository productStore(db);
    srv::repository::SqlShiftRepository shiftStore(db);
    srv::repository::SqlOrderRepository orderStore(db);
    srv::repository::SqlExpenseRepository expenseStore(db);
    srv::repository::SqlPurchaseRepository purchaseStore(db);
    srv::repository::SqlVendorRepository vendorStore(db);
    const std::string prefix = "fx" + std::to_string(opt.store) + "-";

    {
        srv::db::Transaction tx(db);
        const char* names[] = {"Olivia Owner", "Carl Cashier", "Dana Cashier"};
        const char* roles[] = {model::kRoleOwner, "cashier", "cashier"};
        // The order matters: later code takes index 0 as the owner and indexes 1 and 2 as the
        // cashiers who run the shifts.
        for (int i = 0; i < 3; ++i) {
            model::Staff s;
            s.id = prefix + "staff-" + std::to_string(i + 1);
            s.licenseId = opt.store;
            s.name = names[i];
            s.role = roles[i];
            s.status = model::kStaffActive;
            staffStore.Upsert(s);
            out.staffIds.push_back(s.id);
        }
        tx.commit();
    }

    model::Supplier vendor;
    vendor.licenseId = opt.store;
    vendor.name = "Wholesale Co";
    vendor.phone = "555-0100";
    // Purchases below read vendor.id, which is not set here, so they rely on Create to fill it in.
    vendorStore.Create(vendor);

    std::vector<CatalogEntry> catalog;
    {
        srv::db::Transaction tx(db);
        const char* categories[] = {"Drinks", "Bakery", "Grocery"};
        std::vector<std::string> categoryIds;
        for (const char* name : categories) {
            model::Category c;
            c.licenseId = opt.store;
            c.name = name;
            categoryStore.Create(c);
            categoryIds.push_back(c.id);
        }
        for (int i = 0; i < 24; ++i) {
            model::Product p;
            p.licenseId = opt.store;
            // Products rotate through the three categories, eight in each.
            p.categoryId = categoryIds[static_cast<size_t>(i % 3)];
            p.name = "Product " + std::to_string(i + 1);
            // Prices run from 200 to 1350 in steps of 50, in whole numbers.
            p.basePrice = 200 + 50 * i;
            // Products 6, 12, 18 and 24 ignore stock; the others track it.
            p.inventoryMode = i % 6 == 5 ? model::kInventoryModeIgnore : model::kInventoryModeTrack;
            const int variants = i % 4 == 0 ? 2 : 1;
            for (int v = 0; v < variants; ++v) {
                model::ProductVariant pv;
                pv.licenseId = opt.store;
                pv.name = variants == 1 ? model::kDefaultVariantName : (v == 0 ? "Small" : "Large");
                // The second variant costs 100 more, so Product 1 sells at 200 as Small and 300 as
                // Large. The cost is 60 percent of the price, here 120 and 180, and comes out
                // whole because prices are multiples of 50.
                pv.sellingPrice = p.basePrice + 100 * v;
                pv.costPrice = pv.sellingPrice * 6 / 10;
                pv.isDefault = v == 0;
                pv.barcode = prefix + "bc-" + std::to_string(i) + "-" + std::to_string(v);
                model::Inventory inv;
                inv.licenseId = opt.store;
                // Large enough not to run out: an order takes at most three lines of three units,
                // so even 100,000 orders of a single variant would use 900,000.
                inv.stock = 1000000;
                inv.minStockAlert = 10;
                pv.inventory = inv;
                p.productVariants.push_back(pv);
            }
            productStore.Create(p);
            out.productIds.push_back(p.id);
            // The ids are read back from p after Create, so this loop cannot move above it.
            for (const auto& pv : p.productVariants) {
                out.variantIds.push_back(pv.id);
                catalog.push_back({p.id, pv.id, p.name, pv.name, pv.sellingPrice, pv.costPrice});
            }
        }
        tx.commit();
    }

    // Runs on across days, while the token number restarts at 1 each day.
    int64_t orderNumber = 0;
    const char* methods[] = {model::kPaymentCash, model::kPaymentCard};
    for (int dayIndex = 0; dayIndex < opt.days; ++dayIndex) {
        const r::Date day = r::AddDays(opt.firstDay, dayIndex);
        const std::string dateText = r::DateText(day);
        // Creates the day's entry even when ordersPerDay is 0, since expenses are tallied too.
        FixtureDay& tally = out.days[dateText];
        // The day's rows commit together, and the stock ledger calls below take this same
        // transaction.
        srv::db::Transaction tx(db);

        // One shift per cashier, 08:30 to 21:30.
        std::vector<model::Shift> shifts;
        // Starts at 1 to skip the owner; the shift of cashier c sits at shifts[c - 1].
        for (int c = 1; c <= 2; ++c) {
            model::Shift s;
            s.id = prefix + "shift-" + dateText + "-" + std::to_string(c);
            s.staffId = out.staffIds[static_cast<size_t>(c)];
            s.licenseId = opt.store;
            s.openedAt = s.createdAt = At(day, 8 * 60 + 30);
            s.closedAt = At(day, 21 * 60 + 30);
            s.openingCash = 10000;
            // Starts at the opening cash and is adjusted in memory as cash payments, refunds and
            // drawer movements are made.
            s.expectedCash = 10000;
            s.status = model::kShiftClosed;
            shifts.push_back(s);
        }

        for (int n = 0; n < opt.ordersPerDay; ++n) {
            // Cashiers take turns: even n goes to the first, odd n to the second. The reference
            // below stays valid because shifts does not grow after this point.
            const int cashier = 1 + n % 2;
            model::Shift& shift = shifts[static_cast<size_t>(cashier - 1)];
            // Spread over 09:00 to 21:00.
            const int minute = 9 * 60 + (n * 720) / std::max(1, opt.ordersPerDay) + pick(0, 1);
            model::Order o;
            o.orderNumber = ++orderNumber;
            o.tokenNumber = n + 1;
            o.tokenId = dateText + "-" + std::to_string(n + 1);
            o.businessDate = dateText;
            // The test for 5 comes first, so n = 15 is a delivery although it also divides by 3.
            // Of the first ten orders, 0 and 5 are deliveries, 3, 6 and 9 pickups, and the rest
            // in-shop.
            o.orderType = n % 5 == 0 ? model::kOrderTypeDelivery : n % 3 == 0 ? model::kOrderTypePickup
                                                                               : model::kOrderTypeInShop;
            o.orderChannel = model::kChannelPOS;
            o.orderContext = model::kContextCounter;
            o.licenseId = opt.store;
            o.shiftId = shift.id;
            o.openedByUserId = shift.staffId;
            // With 12 orders a day, n = 1 falls at minute 540 + 60, plus the drawn 0 or 1. The
            // latest possible minute is 1260, so even a refund five minutes later comes before the
            // shift closes at 1290.
            o.createdAt = o.startTime = At(day, minute);
            const int lines = pick(1, 3);
            for (int l = 0; l < lines; ++l) {
                // Draws are independent, so one order may hold the same variant on two lines.
                const auto& entry = catalog[static_cast<size_t>(pick(0, static_cast<int>(catalog.size()) - 1))];
                model::OrderItem item;
                item.productId = entry.productId;
                item.variantId = entry.variantId;
                item.quantity = pick(1, 3);
                item.price = item.salePrice = entry.price;
                item.unitCost = entry.cost;
                item.total = entry.price * item.quantity;
                item.productName = entry.name;
                item.variantName = entry.variantName;
                item.licenseId = opt.store;
                item.createdAt = o.createdAt;
                o.subtotalAmount += item.total;
                o.items.push_back(item);
            }
            // Orders 3, 10, 17 and so on get 10 percent off.
            o.discountAmount = n % 7 == 3 ? o.subtotalAmount / 10 : 0;
            // Tax is 5 percent of the discounted amount, rounded down: 250 without discount gives
            // 12, and a grand total of 262.
            o.taxAmount = (o.subtotalAmount - o.discountAmount) * 5 / 100;
            o.grandTotal = o.subtotalAmount - o.discountAmount + o.taxAmount;
            // Out of 100 values, 0 and 1 cancel the order, 2 voids it, 3 and 4 leave it open, and
            // the rest pay it in full. From 97 up, the paid order also gets a refund.
            const int fate = pick(0, 99);
            // Drawn before the branches, so unpaid orders use up as many random numbers as paid
            // ones.
            const std::string method = methods[pick(0, 1)];
            if (fate < 2) {
                o.status = model::kOrderCancelled;
                o.paymentStatus = model::kOrderUnpaid;
                o.cancelledAt = o.createdAt;
            } else if (fate < 3) {
                o.status = model::kOrderVoided;
                o.paymentStatus = model::kOrderPaymentVoided;
                o.voidedAt = o.createdAt;
            } else if (fate < 5) {
                o.status = model::kOrderOpen;
                o.paymentStatus = model::kOrderUnpaid;
            } else {
                o.status = model::kOrderCompleted;
                o.paymentStatus = model::kOrderPaid;
                o.closedByUserId = shift.staffId;
                o.endTime = o.createdAt;
                o.paidAmount = o.grandTotal;
                model::Payment p;
                p.amount = o.grandTotal;
                p.paymentMethod = method;
                p.status = model::kPaymentCompleted;
                p.kind = model::kPaymentKindPayment;
                p.paidAt = p.createdAt = o.createdAt;
                p.licenseId = opt.store;
                p.shiftId = shift.id;
                p.takenByUserId = shift.staffId;
                o.payments.push_back(p);
                tally.paidByMethod[method] += p.amount;
                // Card payments do not touch the drawer.
                if (method == model::kPaymentCash) *shift.expectedCash += p.amount;
                if (fate >= 97 && o.grandTotal > 0) {
                    // One unit of the first line returned, with its tax share.
                    const auto& first = o.items.front();
                    const int64_t base = first.price;
                    const int64_t tax = base * 5 / 100;
                    model::OrderRefund refund;
                    refund.licenseId = opt.store;
                    refund.shiftId = shift.id;
                    refund.createdByUserId = shift.staffId;
                    refund.mode = model::kRefundModeItemReturn;
                    refund.status = model::kRefundCompleted;
                    refund.reason = "customer return";
                    refund.idempotencyKey = prefix + "refund-" + std::to_string(o.orderNumber);
                    refund.subtotalAmount = base + tax;
                    refund.taxAmount = tax;
                    // The unit is priced without the order's discount, so the refund is capped at
                    // what was paid. For one unit at 200 with 10 percent off, base and tax make
                    // 210 but the grand total is 189, so 189 is returned.
                    refund.totalAmount = std::min(base + tax, o.grandTotal);
                    refund.createdAt = At(day, minute + 5);
                    model::OrderRefundLine line;
                    line.licenseId = opt.store;
                    line.quantity = 1;
                    line.subtotalAmount = base;
                    line.taxAmount = tax;
                    line.totalAmount = refund.totalAmount;
                    line.productName = first.productName;
                    line.createdAt = refund.createdAt;
                    refund.lines.push_back(line);
                    o.refunds.push_back(refund);
                    // The refund is a second payment entry with a positive amount; its kind marks
                    // the direction. It is tallied apart, so paidByMethod keeps the full payment.
                    model::Payment back;
                    back.amount = refund.totalAmount;
                    back.paymentMethod = method;
                    back.status = model::kPaymentCompleted;
                    back.kind = model::kPaymentKindRefund;
                    back.paidAt = back.createdAt = refund.createdAt;
                    back.licenseId = opt.store;
                    back.shiftId = shift.id;
                    o.payments.push_back(back);
                    o.refundedAmount = refund.totalAmount;
                    o.refundStatus = model::kRefundPartial;
                    o.paymentStatus = model::kOrderPaid;
                    tally.refundedByMethod[method] += back.amount;
                    if (method == model::kPaymentCash) *shift.expectedCash -= back.amount;
                }
            }
            o.netTotalAmount = o.grandTotal - o.refundedAmount;
            // Open orders count as sales although nothing is paid, so a day's gross sales can
            // exceed the sum of its payments.
            const bool sales = o.status != model::kOrderCancelled && o.status != model::kOrderVoided;
            // Must come before the stock booking, which builds its reference from o.id and
            // item.id, neither of them set in this function.
            orderStore.Create(o);
            ++out.orders;
            if (sales) {
                tally.orderCount += 1;
                tally.grossSales += o.grandTotal;
                tally.netSales += o.netTotalAmount > 0 ? o.netTotalAmount : o.grandTotal - o.refundedAmount;
                tally.taxAmount += o.taxAmount;
                tally.discountAmount += o.discountAmount;
                tally.refundAmount += o.refundedAmount;
            }
            if (opt.bookStock && sales) {
                for (const auto& item : o.items) {
                    auto row = srv::service::EnsureInventoryRecordTx(tx, opt.store, *item.variantId);
                    // The delta is negative for a sale: three units sold book -3.
                    srv::service::ApplyInventoryDeltaTx(tx, row, -item.quantity, model::kStockSale,
                                                        srv::service::kReferenceOrderItem + o.id + ":" + item.id, "");
                }
            }
        }

        // Drawer movements on the first shift, expenses, purchases.
        auto movement = [&](const char* type, int64_t amount, int minute) {
            // Records the movement but leaves expectedCash alone; the sum after the calls does
            // that and must change with their amounts. Amounts are positive, and the type tells
            // whether cash goes in or out.
            model::CashMovement m;
            m.licenseId = opt.store;
            m.type = type;
            m.amount = amount;
            m.createdById = shifts[0].staffId;
            m.createdAt = At(day, minute);
            shifts[0].cashMovements.push_back(m);
        };
        movement(model::kMovementCashIn, 2000, 12 * 60);
        movement(model::kMovementCashOut, 1000, 18 * 60);
        movement(model::kMovementExpense, 500, 15 * 60);
        *shifts[0].expectedCash += 2000 - 1000 - 500;
        // Shifts are saved after the orders and movements, when expectedCash has its final value.
        for (auto& s : shifts) shiftStore.Create(s);

        // The expense record for the 500 taken from the drawer at 15:00 by the movement above; it
        // is not deducted from expectedCash again.
        model::Expense supplies;
        supplies.licenseId = opt.store;
        supplies.shiftId = shifts[0].id;
        supplies.category = "supplies";
        supplies.description = "Cleaning supplies";
        supplies.amount = 500;
        supplies.paymentSource = model::kExpenseCash;
        // emplace returns the stored value, so both fields get the same time.
        supplies.expenseDate = supplies.paidAt.emplace(At(day, 15 * 60));
        supplies.paidBy = shifts[0].staffId;
        expenseStore.Create(supplies);
        tally.expenses += supplies.amount;
        // Days 0, 7, 14 and so on get rent and a purchase, so a three-day fixture has one of each.
        // Rent is on credit with no shift, so it leaves the drawer alone.
        if (dayIndex % 7 == 0) {
            model::Expense rent;
            rent.licenseId = opt.store;
            rent.category = "rent";
            rent.description = "Weekly rent";
            rent.amount = 10000;
            rent.paymentSource = model::kExpenseCredit;
            rent.expenseDate = At(day, 10 * 60);
            rent.paidBy = out.staffIds[0];
            expenseStore.Create(rent);
            tally.expenses += rent.amount;

            model::Purchase purchase;
            purchase.licenseId = opt.store;
            purchase.purchaseNo = prefix + "PO-" + dateText;
            purchase.vendorId = vendor.id;
            purchase.vendorName = vendor.name;
            // Within this block dayIndex is a multiple of 7, so day 0 is pending, days 7, 14 and
            // 21 are received, and day 28 is pending again.
            purchase.status = dayIndex % 28 == 0 ? model::kPurchasePending : model::kPurchaseReceived;
            purchase.createdAt = At(day, 11 * 60);
            if (purchase.status == model::kPurchaseReceived) purchase.receivedAt = purchase.createdAt;
            model::PurchaseItem item;
            // Wraps round the 30 entries: day 35 buys entry 5.
            const auto& entry = catalog[static_cast<size_t>(dayIndex % static_cast<int>(catalog.size()))];
            item.productId = entry.productId;
            item.productName = entry.name;
            item.quantity = 50;
            item.unitPrice = entry.cost;
            // On day 0 the cost is 120, so 50 units make 6000, with 300 tax and a total of 6300.
            // The tally has no figure for purchases.
            item.taxAmount = entry.cost * 50 * 5 / 100;
            item.total = entry.cost * 50 + item.taxAmount;
            purchase.items.push_back(item);
            purchase.subtotal = entry.cost * 50;
            purchase.taxAmount = item.taxAmount;
            purchase.totalAmount = item.total;
            purchaseStore.Create(purchase);
        }
        tx.commit();
    }
    return out;
}

}  // namespace kelvora::test
