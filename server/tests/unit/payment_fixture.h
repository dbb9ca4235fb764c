#pragma once
// The order fixture with what payments need besides: a second cashier "s-2", products priced for
// the cases ("p-bun" 80 with 10 in stock, "p-box" 1000 without stock, "p-free" 0 with 10 in
// stock), customer "c-1" with 500 in the wallet, an opening cash of 1000 in "sh-open", and
// kitchen tickets written to their table inside the order's transaction.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "order_fixture.h"

namespace kelvora::test {

// Writes one kitchen ticket per line inside the order's transaction, as the kitchen display does,
// so that a rolled-back change shows in the tickets table.
struct TicketWritingKitchen : srv::service::KitchenTicketHook {
    explicit TicketWritingKitchen(srv::db::Database& db) : db(db) {}
    void SyncOrderTicketsTx(int64_t store, const srv::model::Order& order) override {
        for (const auto& item : order.items) {
            db.execute("INSERT OR IGNORE INTO kitchen_tickets (id, license_id, station_id, order_id, order_item_id, "
                       "status, quantity, product_id, product_name) VALUES (?, ?, 'ks-1', ?, ?, 'pending', ?, ?, ?)",
                       {"kt-" + item.id, store, order.id, item.id, item.quantity, item.productId, item.productName});
        }
    }
    srv::db::Database& db;
};

class PaymentFixture : public OrderFixture {
  protected:
    void SetUp() override {
        OrderFixture::SetUp();
        db->exec(R"sql(
INSERT INTO staffs (id, license_id, name, password, role, status) VALUES ('s-2', 7, 'Ben', '', 'cashier', 'active');
INSERT INTO products (id, license_id, name, base_price, inventory_mode) VALUES
  ('p-bun', 7, 'Bun', 80, 'track'), ('p-box', 7, 'Box', 1000, 'ignore'), ('p-free', 7, 'Sample', 0, 'track');
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default) VALUES
  ('v-bun', 7, 'p-bun', 'Bun', 80, 1), ('v-box', 7, 'p-box', 'Box', 1000, 1), ('v-free', 7, 'p-free', 'Sample', 0, 1);
INSERT INTO inventories (id, license_id, variant_id, stock) VALUES ('i-bun', 7, 'v-bun', 10), ('i-free', 7, 'v-free', 10);
INSERT INTO customers (id, license_id, name, balance) VALUES ('c-1', 7, 'Carla', 500);
INSERT INTO kitchen_stations (id, license_id, name) VALUES ('ks-1', 7, 'Grill');
UPDATE shifts SET opening_cash = 1000 WHERE id = 'sh-open';
)sql");
        tickets = std::make_unique<TicketWritingKitchen>(*db);
        orders->SetKitchenTickets(tickets.get());
        payments->SetKitchenTickets(tickets.get());
        edits->SetKitchenTickets(tickets.get());
        refunds->SetKitchenTickets(tickets.get());
    }

    // A new pickup order of `quantity` units of the product, with an optional customer.
    std::string NewOrder(const std::string& product, int64_t quantity = 1, const std::string& customer = "") {
        nlohmann::json body = Pickup(nlohmann::json::array({Item(product, quantity)}));
        if (!customer.empty()) body["customerId"] = customer;
        OrderReply r = Post(body);
        EXPECT_EQ(r.status, 201) << r.body.dump();
        return r.data().value("id", "");
    }
    OrderReply Pay(const std::string& orderId, const nlohmann::json& body) {
        return Call("POST", "/v1/orders/" + orderId + "/payments", body.dump());
    }
    static nlohmann::json Payment(const std::string& method, int64_t amount, std::optional<int64_t> tender = std::nullopt) {
        nlohmann::json p = {{"paymentMethod", method}, {"amount", amount}, {"shiftId", "sh-open"}};
        if (tender) p["tenderAmount"] = *tender;
        return p;
    }
    std::string Text(const std::string& sql) {
        auto v = db->scalar(sql);
        if (!v || std::holds_alternative<std::nullptr_t>(*v)) return "";
        if (auto* i = std::get_if<int64_t>(&*v)) return std::to_string(*i);
        return std::get<std::string>(*v);
    }
    // The shift's drawer movements as "type purpose amount", oldest first.
    std::vector<std::string> Drawer(const std::string& shift = "sh-open") {
        std::vector<std::string> out;
        for (const auto& m : shiftStore->GetCashMovements(shift)) {
            out.push_back(m.type + " " + m.purpose + " " + std::to_string(m.amount));
        }
        return out;
    }
    srv::model::Shift StoredShift(const std::string& id = "sh-open") { return shiftStore->GetByID(7, id); }

    std::unique_ptr<TicketWritingKitchen> tickets;
};

}  // namespace kelvora::test
