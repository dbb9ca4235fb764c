// Customers and their wallets against the real server binary: the wallet rule, the ledger,
// literal searches, and spreadsheet uploads (multipart) including a hostile archive.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "security/security.h"
#include "spreadsheet_fixtures.h"
#include "api_session.h"

using nlohmann::json;
namespace srv = kelvora::server;

namespace {

// Drives the customer endpoints of a running server as a signed-in owner and checks replies
// against the rows in its database. Each test gets its own server and store, so expected counts
// start from zero. SetUp starts the server with the catalogue, role defaults and one staff member,
// then signs that person in; the request helpers depend on this.
constexpr const char* kCatalog = R"([
  {"permissionKey":"customers.read","module":"customers","label":"Read customers","description":""},
  {"permissionKey":"customers.write","module":"customers","label":"Edit customers","description":""}
])";
constexpr const char* kRoleDefaults = R"({"owner":{"customers.read":"allow","customers.write":"allow"}})";
// Used twice: SetUp derives the stored verifier from it and then signs in with the plain value.
constexpr const char* kPin = "804613";

using Reply = kelvora::test::ApiReply;

class CustomerE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server.Start({kCatalog, kRoleDefaults,
                                  {{"owner-1", "Owner", "owner", srv::security::MakePortablePinVerifier(kPin, 10000)}}},
                                 &why))
            << why;
        // The helpers below take no token, so they rely on this sign-in.
        ASSERT_FALSE(server.SignIn("owner-1", kPin).empty());
    }

    Reply Get(const std::string& path) { return server.Get(path); }
    Reply Post(const std::string& path, const json& body) { return server.Post(path, body); }
    // The file name matters: its extension decides whether the upload is accepted.
    Reply Upload(const std::string& fileName, const std::string& content) {
        return server.Upload("/v1/customers/import", fileName, content);
    }
    std::string Scalar(const std::string& sql) { return server.Scalar(sql); }

    kelvora::test::ApiServer server;
};

TEST_F(CustomerE2E, WalletLedgerAndLiteralSearch) {
    Reply ann = Post("/v1/customers", {{"name", "Ann"}, {"phone", " +97150 "}});
    ASSERT_EQ(ann.status, 201) << ann.body.dump();
    EXPECT_EQ(ann.data()["phone"], "+97150");
    const std::string balance = "/v1/customers/" + ann.data()["id"].get<std::string>() + "/balance";

    // The new wallet is empty, so a payment of 100 would take it below zero and is refused.
    Reply payment = Post(balance, {{"type", "payment"}, {"amount", 100}});
    EXPECT_EQ(payment.status, 400);
    EXPECT_EQ(payment.message(), "insufficient wallet balance; enable Allow Credit Sales to use credit");
    Reply credit = Post(balance, {{"type", "credit"}, {"amount", 500}});
    ASSERT_EQ(credit.status, 200) << credit.body.dump();
    EXPECT_EQ(credit.data()["balance"], 500);
    Reply ledger = Get("/v1/customers/balance-entries");
    // One entry, not two: the refused payment left no row. The credit took the balance from 0 to
    // 500.
    ASSERT_EQ(ledger.data()["items"].size(), 1u);
    EXPECT_EQ(ledger.data()["items"][0]["balanceAfter"], 500);
    EXPECT_EQ(ledger.data()["items"][0]["kind"], "credit");

    // 101 is the first size beyond the upper limit of 100.
    Reply big = Get("/v1/customers/page?pageSize=101");
    EXPECT_EQ(big.status, 400);
    EXPECT_EQ(big.message(), "Page must be positive and pageSize must be between 1 and 100");

    ASSERT_EQ(Post("/v1/customers", {{"name", "Sale 50% off"}}).status, 201);
    ASSERT_EQ(Post("/v1/customers", {{"name", "Room 150 guest"}}).status, 201);
    // %25 is an encoded percent sign, so the search text is "50%". Taken as an SQL LIKE wildcard
    // it would also find "Room 150 guest"; taken literally it finds one customer.
    Reply found = Get("/v1/customers/page?search=50%25");
    ASSERT_EQ(found.status, 200);
    ASSERT_EQ(found.data()["total"], 1);
    EXPECT_EQ(found.data()["items"][0]["name"], "Sale 50% off");
}

TEST_F(CustomerE2E, ImportsUploadsAndRefusesHostileOnes) {
    // The byte order mark is a literal of its own because the F of "Full" would otherwise be read
    // as part of the last hex escape. The amount is quoted since it contains a comma.
    Reply csv = Upload("customers.csv",
                       "\xEF\xBB\xBF" "Full Name,Mobile Number,Opening Balance\r\nAnn,+97150,\"1,234.50\"\r\n");
    ASSERT_EQ(csv.status, 200) << csv.body.dump();
    EXPECT_EQ(csv.data(), json::parse(R"({"success":1,"failed":0,"errors":[]})"));
    // Balances are stored in hundredths: 1,234.50 becomes 123450.
    EXPECT_EQ(Scalar("SELECT balance FROM customers WHERE phone = '+97150'"), "123450");
    // Scalar returns a single value, so count, kind and amount are joined into one string.
    EXPECT_EQ(Scalar("SELECT COUNT(*) || ' ' || MIN(kind) || ' ' || MIN(amount) FROM balance_entries"),
              "1 opening 123450");

    std::string bad = "Name,Type\n";
    for (int i = 0; i < 60; ++i) bad += "Bad,vip\n";
    Reply failed = Upload("bad.csv", bad);
    ASSERT_EQ(failed.status, 200);
    // Rejected rows do not fail the request. All 60 are counted, but the list of errors stops at
    // 50.
    EXPECT_EQ(failed.data()["failed"], 60);
    EXPECT_EQ(failed.data()["errors"].size(), 50u);

    Reply text = Upload("customers.txt", "Name\nAnn\n");
    EXPECT_EQ(text.status, 400);
    EXPECT_EQ(text.message(), "Upload an .xlsx or .csv file");

    Reply book = Upload("book.xlsx", kelvora::test::WriteXlsx({{"Sheet1", {{"Name", "Phone"}, {"Bo", "+1"}}}}));
    ASSERT_EQ(book.status, 200) << book.body.dump();
    EXPECT_EQ(book.data()["success"], 1);

    // An archive whose sheet unpacks to 40 MiB is refused, and the server goes on serving.
    std::string bomb = kelvora::test::MinimalXlsx("<c>" + std::string(40u << 20, ' ') + "</c>");
    // The archive itself must stay under 1 MiB, so that the refusal comes from the unpacked size
    // and not from the size of the upload.
    ASSERT_LT(bomb.size(), 1u << 20);
    Reply refused = Upload("bomb.xlsx", bomb);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.message(), "invalid Excel file: xl/worksheets/sheet1.xml unpacks to more than 32 MiB");
    // Ann from the CSV and Bo from the workbook; the refused uploads and rejected rows added
    // nobody.
    EXPECT_EQ(Get("/v1/customers").data().size(), 2u);
}

}  // namespace
