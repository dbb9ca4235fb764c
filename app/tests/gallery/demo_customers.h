#pragma once

// The demo customers of the review programs: a few customers with wallet money or credit owed,
// and some orders for the first one. Added only when the store has no customers yet.
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>

#include "core/net/server_client.h"
#include "services/pos_customers.h"
#include "services/pos_orders.h"
#include "services/pos_products.h"
#include "services/pos_shifts.h"

namespace kelvora::app::review {

struct Demo {
    const char* name;
    const char* code;
    const char* phone;
    const char* email;
    const char* type;
    qint64 credit;   // > 0 wallet funds, < 0 owed
};

inline const Demo kDemo[] = {
    {"Amal Haddad", "CUST-001", "+971 50 123 4501", "amal.haddad@example.com", "individual", 12500},
    {"Blue Harbor Trading LLC", "CUST-002", "+971 4 555 0102", "accounts@blueharbor.example", "business", -48000},
    {"Carlos Mendes", "", "+971 55 765 2210", "", "individual", 0},
    {"Dina Farouk", "CUST-004", "+971 52 410 9931", "dina.f@example.com", "individual", -1250},
    {"Evergreen Catering", "CUST-005", "+971 4 338 7700", "orders@evergreen.example", "business", 250000},
    {"Fatima Al Suwaidi", "", "", "fatima.s@example.com", "individual", 0},
    {"George Ito", "CUST-007", "+971 56 201 4478", "", "individual", 3000},
};

// Request bodies, built outside the coroutine (GCC 12 mis-compiles string-literal initialiser
// lists inside one).
inline QJsonObject customerBody(const Demo& d) {
    return {{"name", d.name}, {"customerId", d.code}, {"phone", d.phone}, {"email", d.email},
            {"customerType", d.type}, {"address", "Al Wasl Road, Dubai"}};
}

inline QJsonObject orderBody(const POSProduct& p, int i, const QString& customerId, const QString& shiftId) {
    const QJsonObject item{{"productId", p.id.value_or(QString())}, {"quantity", 1 + i % 3}, {"price", 0}};
    return {{"orderType", "pickup"}, {"orderChannel", "pos"}, {"orderContext", "counter"},
            {"openedByUserId", "staff-owner-demo"}, {"customerId", customerId}, {"shiftId", shiftId},
            {"items", QJsonArray{item}}};
}

inline QCoro::Task<void> seed(POSServerService& server) {
    PosCustomers customers(server, nullptr, 42);
    const CustomerPageResult existing = co_await customers.getCustomerPage(1, 10);
    if (existing.total > 0) co_return;
    std::optional<QString> firstId;
    for (std::size_t i = 0; i < std::size(kDemo); ++i) {
        const Demo& d = kDemo[i];
        const POSCustomer saved = co_await customers.addCustomer(customerBody(d));
        if (!firstId) firstId = saved.id;
        if (d.credit > 0) co_await customers.adjustBalance(*saved.id, d.credit, false);
        if (d.credit < 0) co_await customers.adjustBalance(*saved.id, -d.credit, true);
    }
    // A few orders for the first customer, from the demo catalogue when it has arrived.
    PosProducts products(server);
    const QList<POSProduct> all = co_await products.getAllProducts();
    if (all.isEmpty() || !firstId) co_return;
    try {
        PosShifts shifts(server);
        const ShiftModel shift = co_await shifts.openShift(QStringLiteral("staff-owner-demo"), QStringLiteral("review"), 0, {});
        PosOrders orders(server);
        for (int i = 0; i < 14; ++i) {
            co_await orders.createOrder(orderBody(all[i % all.size()], i, *firstId, shift.id));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "customers_review: no demo orders: %s\n", e.what());
    }
}

}  // namespace kelvora::app::review
