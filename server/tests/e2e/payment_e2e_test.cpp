// A sale at the till against the real server binary: an order created with its cash payment, a
// wallet credit payment on another order, the drawer the shift expects, and a creation whose
// payment is refused leaving nothing behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_session.h"
#include "store_seed.h"

using nlohmann::json;

namespace {

const std::vector<std::string> kOwnerRights = {"orders.read", "orders.write",     "products.write",
                                                "customers.write", "shifts.read", "shifts.open.self"};
const std::string kCatalog = kelvora::test::PermissionCatalog(kOwnerRights);
const std::string kRoleDefaults = kelvora::test::RoleAllows({{"owner", kOwnerRights}});
constexpr const char* kPin = "271828";

using Reply = kelvora::test::ApiReply;

TEST(PaymentE2E, CashAndWalletPaymentsSettleOrdersAndTheDrawer) {
    kelvora::test::ApiServer server;
    std::string why;
    ASSERT_TRUE(server.Start({kCatalog, kRoleDefaults, {kelvora::test::PinStaff("owner-1", "Ola", "owner", kPin)}}, &why))
        << why;
    ASSERT_FALSE(server.SignIn("owner-1", kPin).empty());

    const std::string product = kelvora::test::CreateProduct(
        server, {{"name", "Bun"}, {"price", 80}, {"inventoryMode", "track"}, {"stock", 10}});
    ASSERT_FALSE(product.empty());
    const std::string shiftId = kelvora::test::OpenShift(server, "owner-1", 1000);
    ASSERT_FALSE(shiftId.empty());
    auto order = [&](json payments, json customer = nullptr) {
        json body = kelvora::test::CounterOrder("owner-1", shiftId, product);
        body["payments"] = std::move(payments);
        body["customerId"] = std::move(customer);
        return server.Post("/v1/orders", body);
    };

    Reply sale = order(json::array({{{"paymentMethod", "cash"}, {"amount", 80}, {"tenderAmount", 100}}}));
    ASSERT_EQ(sale.status, 201) << sale.body.dump();
    EXPECT_EQ(sale.data()["status"], "completed");
    EXPECT_EQ(sale.data()["paymentStatus"], "paid");
    EXPECT_EQ(sale.data()["changeAmount"], 20);

    Reply refused = order(json::array({{{"paymentMethod", "card"}, {"amount", 81}}}));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.message(), "non-cash payment amount cannot exceed the remaining balance");
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM orders"), "1");

    Reply carla = server.Post("/v1/customers", {{"name", "Carla"}});
    ASSERT_EQ(carla.status, 201) << carla.body.dump();
    const std::string customer = carla.data()["id"];
    ASSERT_EQ(server.Post("/v1/customers/" + customer + "/balance", {{"type", "credit"}, {"amount", 500}}).status, 200);
    Reply open = order(json::array(), customer);
    ASSERT_EQ(open.status, 201) << open.body.dump();
    EXPECT_EQ(open.data()["orderNumber"], 2) << "the refused creation used no number";
    const std::string pay = "/v1/orders/" + open.data()["id"].get<std::string>() + "/payments";
    Reply credit = server.Post(pay, {{"paymentMethod", "credit"}, {"amount", 80}, {"shiftId", shiftId}});
    ASSERT_EQ(credit.status, 200) << credit.body.dump();
    EXPECT_EQ(credit.data()["status"], "completed");
    EXPECT_EQ(server.Scalar("SELECT balance FROM customers WHERE id = '" + customer + "'"), "420");

    Reply drawer = server.Get("/v1/shifts/" + shiftId);
    ASSERT_EQ(drawer.status, 200) << drawer.body.dump();
    EXPECT_EQ(drawer.data()["expectedCash"], 1080);
    EXPECT_EQ(drawer.data()["totalSales"], 160);
    EXPECT_EQ(server.Scalar("SELECT stock FROM inventories i JOIN product_variants v ON v.id = i.variant_id "
                            "WHERE v.product_id = '" + product + "'"),
              "8");
}

}  // namespace
