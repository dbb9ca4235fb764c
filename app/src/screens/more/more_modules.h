#pragma once

#include "screens/more/delivery/delivery_tabs.h"
#include "screens/more/expenses/expenses_index.h"
#include "screens/more/more_index.h"

namespace kelvora::app {

// The module screens this area brings itself, for the More tab's factories.
ModuleFactory expensesModule(ExpensesDeps deps);  // "expenses"
ModuleFactory deliveryModule(DeliveryDeps deps);  // "addon-delivery"

}  // namespace kelvora::app
