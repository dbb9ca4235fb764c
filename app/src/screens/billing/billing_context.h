#pragma once

#include <memory>

#include "screens/billing/billing.h"

namespace kelvora::app {

class AppContext;
class KitchenPrintService;
class OrderSubmissionService;
class PosOrders;
class PosProducts;

// The sale screen's clients and services for one run, made from the AppContext: the tax
// catalogue, table, customer, order and product clients, the order submission (which remembers
// the key of a create that got no reply, so keep one context for the run rather than one per
// visit of the tab) and the kitchen printing.
class BillingContext {
public:
    explicit BillingContext(AppContext& app);
    ~BillingContext();
    BillingContext(const BillingContext&) = delete;
    BillingContext& operator=(const BillingContext&) = delete;

    BillingDependencies dependencies();
    // The till's one writer of orders (the delivery screen makes its sales through it too).
    OrderSubmissionService& submission() { return *submission_; }

private:
    AppContext& app_;
    std::unique_ptr<TaxConfigs> taxes_;
    std::unique_ptr<PosTaxes> taxCatalogue_;
    std::unique_ptr<PosTables> tables_;
    std::unique_ptr<PosCustomers> customers_;
    std::unique_ptr<PosOrders> orders_;
    std::unique_ptr<PosProducts> products_;
    std::unique_ptr<OrderSubmissionService> submission_;
    std::unique_ptr<KitchenPrintService> kitchen_;
};

}  // namespace kelvora::app
