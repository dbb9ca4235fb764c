#pragma once

#include <QString>
#include <optional>

namespace kelvora::app {

// The parts of an online order's notes text, as the relay writes them: either one line
// "Online order #<n> · <customer> · Deliver to <address> · <area> · <note>…" or several lines
// with "Customer: ", "Delivery: " and "Note: " prefixes.
struct OnlineOrderCheckoutDetails {
    QString title;
    QString customerName;
    QString deliveryAddress;
    QString note;

    // None when the text does not begin with "Online order #" and a digit.
    static std::optional<OnlineOrderCheckoutDetails> parse(const std::optional<QString>& text);
};

}  // namespace kelvora::app
