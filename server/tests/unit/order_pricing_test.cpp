// Line pricing from the catalogue, tax resolution and split, and the order totals rule.
#include "service/order_pricing.h"

#include <gtest/gtest.h>

#include "order_fixture.h"

namespace kelvora::test {
namespace {

using srv::service::ComputeItemTax;
using srv::service::ResolvedTax;

TEST(ItemTax, RoundsHalfUpAndSplitsWithoutNegativeShares) {
    struct Case {
        const char* name;
        int64_t total;
        const char* method;
        std::vector<double> rates;
        int64_t tax;
        std::vector<int64_t> shares;
    };
    const Case cases[] = {
        {"exclusive 5% of 1050", 1050, "exclusive", {5}, 53, {53}},
        {"inclusive 5% of 1050", 1050, "inclusive", {5}, 50, {50}},
        {"exclusive half rounds up", 10, "exclusive", {5}, 1, {1}},
        {"inclusive rounds to no tax", 10, "inclusive", {5}, 0, {}},
        {"two rates on 999", 999, "exclusive", {3, 2}, 50, {30, 20}},
        {"three rates share 2", 67, "exclusive", {1, 1, 1}, 2, {1, 1, 0}},
        {"shares capped at what is left", 50, "exclusive", {1, 1, 1, 1}, 2, {1, 1, 0, 0}},
        {"negative rate share is 0", 100, "exclusive", {-5, 10}, 5, {0, 5}},
        {"no tax on a zero total", 0, "exclusive", {5}, 0, {}},
        {"no tax when rates sum to 0", 100, "exclusive", {5, -5}, 0, {}},
        {"any other method is exclusive", 1050, "Inclusive", {5}, 53, {53}},
    };
    for (const auto& c : cases) {
        std::vector<ResolvedTax> taxes;
        for (double r : c.rates) taxes.push_back({"t", "T", r, 0});
        auto got = ComputeItemTax("i-1", 7, c.total, c.method, taxes);
        EXPECT_EQ(got.amount, c.tax) << c.name;
        std::vector<int64_t> shares;
        for (const auto& l : got.lines) {
            shares.push_back(l.amount);
            EXPECT_EQ(l.orderItemId, "i-1") << c.name;
        }
        EXPECT_EQ(shares, c.shares) << c.name;
    }
}

TEST(ItemTax, AbsurdRateIsRefusedNotOverflowed) {
    EXPECT_THROW(ComputeItemTax("i", 7, INT64_MAX / 2, "exclusive", {{"t", "T", 1e6, 0}}), srv::InvalidError);
}

TEST(OrderTotals, DiscountsRoundingAndFloor) {
    struct Case {
        const char* method;
        int64_t discount, lineDiscount, rounding, fee;
        int64_t grand;
    };
    // One line: 2 x 500 plus an add-on of 100, tax 55.
    const Case cases[] = {
        {"exclusive", 0, 0, 0, 0, 1155},   {"inclusive", 0, 0, 0, 0, 1100}, {"exclusive", 100, 50, -5, 200, 1200},
        {"exclusive", 1155, 0, 0, 0, 0},   {"inclusive", 1000, 100, 0, 0, 0},
    };
    for (const auto& c : cases) {
        srv::model::Order o;
        srv::model::OrderItem i;
        i.price = 500;
        i.quantity = 2;
        i.taxAmount = 55;
        i.discountAmount = c.lineDiscount;
        srv::model::OrderItemAddon a;
        a.total = 100;
        i.addons.push_back(a);
        o.items.push_back(i);
        o.discountAmount = c.discount;
        o.roundingAmount = c.rounding;
        o.deliveryFee = c.fee;
        srv::service::ApplyOrderTotals(o, c.method);
        EXPECT_EQ(o.subtotalAmount, 1100);
        EXPECT_EQ(o.taxAmount, 55);
        EXPECT_EQ(o.grandTotal, c.grand) << c.method << " " << c.discount;
    }
    // A discount above what the lines cost (with the tax on top, or the tax within) is refused.
    for (const auto& [method, discount, lineDiscount] :
         std::vector<std::tuple<const char*, int64_t, int64_t>>{{"exclusive", 1156, 0}, {"inclusive", 1101, 0},
                                                                {"exclusive", 1000, 156}}) {
        srv::model::Order o;
        srv::model::OrderItem i;
        i.price = 500;
        i.quantity = 2;
        i.taxAmount = 55;
        i.discountAmount = lineDiscount;
        srv::model::OrderItemAddon a;
        a.total = 100;
        i.addons.push_back(a);
        o.items.push_back(i);
        o.discountAmount = discount;
        try {
            srv::service::ApplyOrderTotals(o, method);
            ADD_FAILURE() << method << " " << discount;
        } catch (const srv::InvalidError& e) {
            EXPECT_STREQ(e.what(), "discount cannot exceed the order total");
        }
    }
    srv::model::Order huge;
    srv::model::OrderItem big;
    big.price = INT64_MAX / 2;
    big.quantity = 3;
    huge.items.push_back(big);
    EXPECT_THROW(srv::service::ApplyOrderTotals(huge, "exclusive"), srv::InvalidError);
}

class LinePricing : public OrderFixture {
  protected:
    srv::model::OrderItem Priced(srv::model::OrderItem item) {
        std::vector<srv::model::OrderItem> items{std::move(item)};
        srv::service::OrderPricer(*db, *productStore, *taxStore).PrepareItems(7, "o-1", items);
        return items.front();
    }
    static srv::model::OrderItem Line(const std::string& product, std::optional<std::string> variant = {},
                                      int64_t price = 0, int64_t quantity = 1) {
        srv::model::OrderItem i;
        i.productId = product;
        i.variantId = std::move(variant);
        i.price = price;
        i.quantity = quantity;
        return i;
    }
    std::string Refusal(srv::model::OrderItem item) {
        try {
            Priced(std::move(item));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(LinePricing, VariantsDefaultsAndAddons) {
    auto def = Priced(Line("p-coffee"));
    EXPECT_EQ(def.price, 300);
    EXPECT_EQ(def.variantName, "Small");
    EXPECT_EQ(def.unitCost, 120);
    EXPECT_FALSE(def.variantId.has_value());

    auto large = Line("p-coffee", "v-large", 450, 3);
    srv::model::OrderItemAddon milk;
    milk.addonId = "a-milk";
    milk.quantity = 2;
    large.addons.push_back(milk);
    auto l = Priced(large);
    EXPECT_EQ(l.price, 450);
    EXPECT_EQ(l.salePrice, 450);
    EXPECT_EQ(l.variantName, "Large");
    EXPECT_FALSE(l.unitCost.has_value());  // a cost of 0 is no cost
    ASSERT_EQ(l.addons.size(), 1u);
    EXPECT_EQ(l.addons[0].addonName, "Milk");
    EXPECT_EQ(l.addons[0].total, 100);  // per line, not per unit
    EXPECT_EQ(l.total, 450 * 3 + 100);
    EXPECT_EQ(l.productName, "Coffee");
    EXPECT_EQ(l.orderId, "o-1");
}

TEST_F(LinePricing, RefusalsAndBounds) {
    struct Case {
        srv::model::OrderItem item;
        std::string message;
    };
    auto withAddon = [](srv::model::OrderItem i, std::string id, int64_t qty) {
        srv::model::OrderItemAddon a;
        a.addonId = std::move(id);
        a.quantity = qty;
        i.addons.push_back(a);
        return i;
    };
    const std::vector<Case> cases = {
        {Line(""), "product ID is required for all items"},
        {Line("p-vat", {}, 0, 0), "item quantity must be greater than zero"},
        {Line("p-vat", {}, 0, 1000001), "quantity must be at most 1000000"},
        {Line("p-vat", {}, -1), "item price must be between 0 and 1000000000000"},
        {Line("p-nope"), "failed to fetch product p-nope: record not found"},
        {Line("p-coffee", "v-nope"), "failed to fetch variant v-nope: record not found"},
        {Line("p-vat", "v-small"), "variant does not belong to this product"},
        {Line("p-vat", {}, 999), "Manual price change is not allowed"},
        {withAddon(Line("p-coffee"), "a-milk", 0), "addon quantity must be greater than zero"},
        {withAddon(Line("p-coffee"), "a-nope", 1), "failed to fetch addon a-nope: record not found"},
        {Line("p-vat", {}, 1000000000000, 1000000), "Manual price change is not allowed"},
    };
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.item), c.message);

    Setting("allow_manual_price_change", "YES");
    EXPECT_EQ(Priced(Line("p-vat", {}, 999)).price, 999);
    EXPECT_EQ(Refusal(Line("p-vat", {}, 1000000000000, 1000000)), "");  // 10^18 still fits
    EXPECT_EQ(Refusal(withAddon(Line("p-vat", {}, 1000000000000, 1000000), "a-milk", 1000000)), "");
    db->exec("UPDATE product_addons SET price = 9000000000000000000");
    EXPECT_EQ(Refusal(withAddon(Line("p-vat", {}, 1000000000000, 1000000), "a-milk", 1)),
              "order amount is out of range");
}

TEST_F(LinePricing, TaxSourcesInOrder) {
    auto taxOf = [this](const std::string& product) { return Priced(Line(product)).taxAmount; };
    EXPECT_EQ(taxOf("p-vat"), 53);
    EXPECT_EQ(taxOf("p-coffee"), 0);  // nothing configured
    EXPECT_EQ(taxOf("p-off"), 0);

    auto split = Priced(Line("p-split"));
    ASSERT_EQ(split.taxLines.size(), 2u);
    EXPECT_EQ(split.taxLines[0].taxName, "City");  // by link order
    EXPECT_EQ(split.taxLines[0].amount, 30);
    EXPECT_EQ(split.taxLines[1].amount, 20);

    Setting("default_tax_group_id", " g-5 ");
    EXPECT_EQ(taxOf("p-coffee"), 15);
    EXPECT_EQ(taxOf("p-off"), 25);   // inactive own group falls back
    EXPECT_EQ(taxOf("p-dead"), 0);   // active own group without an active tax bears none

    Setting("default_tax_group_id", "g-dead");
    Setting("enable_tax", "TRUE");
    Setting("tax_rate", "10");
    auto legacy = Priced(Line("p-coffee"));
    EXPECT_EQ(legacy.taxAmount, 30);
    ASSERT_EQ(legacy.taxLines.size(), 1u);
    EXPECT_EQ(legacy.taxLines[0].taxName, "Tax");
    EXPECT_EQ(legacy.taxLines[0].taxId, "");

    struct Legacy {
        const char* enable;
        const char* rate;
        int64_t tax;
    };
    for (const auto& c : {Legacy{"yes", "10", 0}, Legacy{"1", "10", 30}, Legacy{"true", " 10", 0},
                          Legacy{"true", "abc", 0}, Legacy{"true", "inf", 0}, Legacy{"true", "-3", 0}}) {
        Setting("enable_tax", c.enable);
        Setting("tax_rate", c.rate);
        EXPECT_EQ(taxOf("p-coffee"), c.tax) << c.enable << " / " << c.rate;
    }

    Setting("tax_method", "Inclusive");
    EXPECT_EQ(taxOf("p-vat"), 50);
    Setting("tax_method", " inclusive");
    EXPECT_EQ(taxOf("p-vat"), 53);
}

}  // namespace
}  // namespace kelvora::test
