#pragma once

#include <optional>

#include "screens/home/tab_pages.h"

namespace kelvora::app::test {

// The main window's tab host, with nothing handed over: for a tab's screen built as the main window
// builds it, without the window.
class NoHandovers : public MainTabHost {
  public:
    const std::optional<TableOrder>& pendingTableOrder() const override { return table_; }
    const std::optional<OrderModel>& pendingOrder() const override { return order_; }
    void openTableOrder(const TableOrder&) override {}
    void openOrder(const OrderModel&) override {}
    void tableOrderConsumed() override {}
    void orderConsumed() override {}

  private:
    std::optional<TableOrder> table_;
    std::optional<OrderModel> order_;
};

}  // namespace kelvora::app::test
