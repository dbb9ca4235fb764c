// Money and quantity texts read into minor units, exactly.
#include <gtest/gtest.h>

#include <limits>

#include "util/money_text.h"

using namespace kelvora::server::money;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(MoneyText, StrictGroupedDecimalsScaleWithHalfUp) {
    struct Case {
        const char* text;
        int64_t multiplier;
        std::optional<int64_t> want;  // nothing: not a plain decimal or out of range
    } cases[] = {
        {"1,234.50", 100, 123450},
        {"1234.5", 100, 123450},
        {"0.005", 100, 1},   // half rounds up
        {"0.004", 100, 0},
        {"12,345,678", 1000, 12345678000},
        {"1,23", 100, std::nullopt},      // a group of two digits
        {"1234,567", 100, std::nullopt},  // four digits before a group
        {",123", 100, std::nullopt},
        {"1.", 100, std::nullopt},
        {".5", 100, std::nullopt},
        {"-5", 100, std::nullopt},  // no sign in this syntax
        {"5$", 100, std::nullopt},
        {"1e3", 100, std::nullopt},
        {" 5", 100, std::nullopt},
        {"inf", 100, std::nullopt},
        {"0x10", 100, std::nullopt},
        {"92233720368547758.07", 100, kMax},
        {"92233720368547758.08", 100, std::nullopt},  // one past int64
        {"9223372036854775807", 1, kMax},
        {"9223372036854775807.5", 1, std::nullopt},  // rounds past int64
        {"000000000000000000000000001.25", 100000, 125000},
        {"1.5", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<int64_t> got;
        if (auto d = ParseDecimal(c.text, {.allowSign = false, .groupedThousands = true})) {
            got = ScaleToInteger(*d, c.multiplier);
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(MoneyText, MoneyCellsDropCurrencyMarksAndAcceptASign) {
    struct Case {
        const char* text;
        int64_t multiplier;
        std::optional<int64_t> want;
    } cases[] = {
        {"AED 1,250.50", 100, 125050},
        {" $12.345 ", 100, 1235},        // away from zero
        {"-12.345", 100, -1235},         // away from zero below it too
        {"\u20AC3", 1000, 3000},
        {"\u00A3 0.5", 1, 1},
        {"12.6", 1, 13},                 // a whole quantity
        {"2.5", 1, 3},
        {"-92233720368547758.08", 100, kMin},
        {"-92233720368547758.09", 100, std::nullopt},
        {"free", 100, std::nullopt},
        {"", 100, std::nullopt},
        {"AED", 100, std::nullopt},
        {"1e400", 100, std::nullopt},
        {"NaN", 100, std::nullopt},
        {"1 000", 100, std::nullopt},
        {"--1", 100, std::nullopt},
        // Commas only where they cannot be a decimal comma; one currency mark at either end.
        {"1,234,567", 1, 1234567},
        {"-$5", 100, -500},
        {"150 AED", 100, 15000},
        {"12,50 \u20AC", 100, std::nullopt},
        {"1.234,50", 100, std::nullopt},
        {"1,250", 100, std::nullopt},
        {"1AED2", 100, std::nullopt},
        {"$$5", 100, std::nullopt},
        {"-$-5", 100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseMoneyCell(c.text, c.multiplier), c.want);
    }
}

TEST(MoneyText, NumberCellsTakeABoundedExponent) {
    struct Case {
        const char* text;
        int64_t multiplier;
        std::optional<int64_t> want;
    } cases[] = {
        {"1.25E+03", 100, 125000},
        {"125e-2", 100, 125},
        {"1.5e1", 1, 15},
        {"-2.5E0", 1, -3},
        {"1E-05", 100, 0},
        {"5e-3", 100, 1},  // 0.5 of a minor unit rounds away from zero
        {"1e-400", 100, 0},
        {"9.223372036854775807E18", 1, kMax},
        {"9.223372036854775808E18", 1, std::nullopt},
        {"1.5E+20", 100, std::nullopt},
        {"1e401", 100, std::nullopt},
        {"1e-401", 100, std::nullopt},
        {"1e", 100, std::nullopt},
        {"1e+", 100, std::nullopt},
        {"e5", 100, std::nullopt},
        {"1e5.5", 100, std::nullopt},
        {"1e 5", 100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseMoneyCell(c.text, c.multiplier), c.want);
    }
}

}  // namespace
