// Orders edited, refunded and voided against the real server binary: a discount on an open order,
// a card refund sent twice under one key, an order void refused after a refund, and a cash payment
// voided back to an open order with the drawer where it started.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_session.h"
#include "store_seed.h"

using nlohmann::json;

namespace {

const std::vector<std::string> kOwnerRights = {"orders.read",    "orders.write", "orders.refund",   "orders.void",
                                                "products.write", "shifts.read",  "shifts.open.self"};
const std::string kCatalog = kelvora::test::PermissionCatalog(kOwnerRights);
const std::string kRoleDefaults = kelvora::test::RoleAllows({{"owner", kOwnerRights}});
constexpr const char* kPin = "314159";

using Reply = kelvora::test::ApiReply;

TEST(RefundE2E, EditRefundAndVoidsAtTheTill) {
    kelvora::test::ApiServer server;
    std::string why;
    ASSERT_TRUE(server.Start({kCatalog, kRoleDefaults, {kelvora::test::PinStaff("owner-1", "Ola", "owner", kPin)}}, &why))
        << why;
    ASSERT_FALSE(server.SignIn("owner-1", kPin).empty());

    const std::string product = kelvora::test::CreateProduct(server, {{"name", "Box"}, {"price", 1000}});
    ASSERT_FALSE(product.empty());
    const std::string shiftId = kelvora::test::OpenShift(server, "owner-1", 1000);
    ASSERT_FALSE(shiftId.empty());
    auto newOrder = [&] {
        Reply r = server.Post("/v1/orders", kelvora::test::CounterOrder("owner-1", shiftId, product));
        EXPECT_EQ(r.status, 201) << r.body.dump();
        return "/v1/orders/" + r.data().value("id", "");
    };

    const std::string card = newOrder();
    Reply edited = server.Put(card, {{"discountAmount", 100}});
    ASSERT_EQ(edited.status, 200) << edited.body.dump();
    EXPECT_EQ(edited.data()["grandTotal"], 900);
    ASSERT_EQ(server.Post(card + "/payments", {{"paymentMethod", "card"}, {"amount", 900}, {"shiftId", shiftId}})
                  .data()["status"],
              "completed");
    const json refund = {{"mode", "amount_only"}, {"amount", 100},     {"shiftId", shiftId},
                         {"createdByUserId", "owner-1"}, {"reason", "dent"}, {"idempotencyKey", "k1"}};
    for (int i = 0; i < 2; ++i) {
        Reply r = server.Post(card + "/refunds", refund);
        ASSERT_EQ(r.status, 200) << r.body.dump();
        EXPECT_EQ(r.data()["refundedAmount"], 100);
        EXPECT_EQ(r.data()["refundStatus"], "partial");
    }
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM order_refunds"), "1");
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM payments WHERE kind = 'refund'"), "1");
    Reply refused = server.Post(card + "/void", {{"shiftId", shiftId}, {"reason", "x"}, {"idempotencyKey", "v1"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.message(), "cannot void an order that already has refunds");

    const std::string cash = newOrder();
    Reply paid = server.Post(cash + "/payments",
                             {{"paymentMethod", "cash"}, {"amount", 1000}, {"tenderAmount", 1200}, {"shiftId", shiftId}});
    ASSERT_EQ(paid.status, 200) << paid.body.dump();
    const std::string payment = paid.data()["payments"][0]["id"];
    Reply voided = server.Post(cash + "/payments/" + payment + "/void",
                               {{"shiftId", shiftId}, {"voidedByUserId", "owner-1"}, {"reason", "wrong order"},
                                {"idempotencyKey", "pv1"}});
    ASSERT_EQ(voided.status, 200) << voided.body.dump();
    EXPECT_EQ(voided.data()["status"], "open");
    EXPECT_EQ(voided.data()["paymentStatus"], "unpaid");
    Reply drawer = server.Get("/v1/shifts/" + shiftId);
    ASSERT_EQ(drawer.status, 200) << drawer.body.dump();
    EXPECT_EQ(drawer.data()["expectedCash"], 1000);
}

}  // namespace
