#pragma once

#include <QCoroTask>
#include <QList>

#include "core/server_client.h"
#include "core/tax_records.h"
#include "core/task_scope.h"

namespace kelvora::app {

class TaxConfigs;

// The tax catalogue client. A good reply replaces the copy in the configs box; any other
// answer falls back to that copy, so prices can be taxed while the server's lists are
// unavailable. Never raises for a bad reply.
class PosTaxes {
  public:
    PosTaxes(POSServerService& server, TaxConfigs& configs) : server_(server), configs_(configs) {}

    QCoro::Task<QList<Tax>> listTaxes();            // GET taxes
    QCoro::Task<QList<TaxGroup>> listTaxGroups();   // GET tax-groups
    // POST configs/refresh {} with the staff token (when signed in); true when the server answers success.
    QCoro::Task<bool> refreshFromCloud();

  private:
    POSServerService& server_;
    TaxConfigs& configs_;
    // The client and its configs go with the sale context (at sign-out), maybe while a list is out.
    TaskScope scope_;
};

}  // namespace kelvora::app
