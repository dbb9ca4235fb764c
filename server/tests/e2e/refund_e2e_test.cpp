// Orders edited, refunded and voided against the real server binary: a discount on an open order,
// a card refund sent twice under one key, an order void refused after a refund, and a cash payment
// voided back to an open order with the drawer where it started.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "security/security.h"
#include "api_session.h"

using nlohmann::json;
namespace srv = kelvora::server;

namespace {

constexpr const char* kCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Take orders","description":""},
  {"permissionKey":"orders.refund","module":"orders","label":"Refund orders","description":""},
  {"permissionKey":"orders.void","module":"orders","label":"Void orders","description":""},
  {"permissionKey":"products.write","module":"products","label":"Edit products","description":""},
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""}
])";
constexpr const char* kRoleDefaults = R"({"owner":{"orders.read":"allow","orders.write":"allow",
  "orders.refund":"allow","orders.void":"allow","products.write":"allow","shifts.read":"allow",
  "shifts.open.self":"allow"}})";
constexpr const char* kPin = "314159";

using Reply = kelvora::test::ApiReply;

TEST(RefundE2E, EditRefundAndVoidsAtTheTill) {
    kelvora::test::ApiServer server;
    std::string why;
    ASSERT_TRUE(server.Start({kCatalog,
                              kRoleDefaults,
                              {{"owner-1", "Ola", "owner", srv::security::MakePortablePinVerifier(kPin, 10000)}}},
                             &why))
        << why;
    ASSERT_FALSE(server.SignIn("owner-1", kPin).empty());

    Reply box = server.Post("/v1/products", {{"name", "Box"}, {"price", 1000}});
    ASSERT_EQ(box.status, 201) << box.body.dump();
    const std::string product = box.data()["id"];
    Reply shift = server.Post("/v1/shifts/open", {{"staffId", "owner-1"}, {"openingCash", 1000}});
    ASSERT_EQ(shift.status, 201) << shift.body.dump();
    const std::string shiftId = shift.data()["id"];
    auto newOrder = [&] {
        json body = {{"orderType", "pickup"},       {"orderChannel", "pos"}, {"orderContext", "counter"},
                     {"openedByUserId", "owner-1"}, {"shiftId", shiftId},
                     {"items", json::array({{{"productId", product}, {"quantity", 1}}})}};
        Reply r = server.Post("/v1/orders", body);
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
