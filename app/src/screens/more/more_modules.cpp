/*
 * Wraps the dependencies of two screens in factories; each holds its own copy and builds a new
 * screen at every call.
 */
#include "screens/more/more_modules.h"

#include "screens/more/delivery/delivery_index.h"

namespace kelvora::app {

ModuleFactory expensesModule(ExpensesDeps deps) {
    return [deps](QWidget* parent) -> QWidget* { return new ExpensesIndex(deps, parent); };
}

ModuleFactory deliveryModule(DeliveryDeps deps) {
    return [deps](QWidget* parent) -> QWidget* { return new DeliveryIndex(deps, parent); };
}

}  // namespace kelvora::app
