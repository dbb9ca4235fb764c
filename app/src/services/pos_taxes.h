#pragma once

#include <QCoroTask>
#include <QList>

#include "core/net/server_client.h"
#include "core/records/tax_records.h"
#include "core/async/task_scope.h"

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
    // Both lists again; true when both came from the server (and are kept in the configs).
    QCoro::Task<bool> reload();
    // Whether the last read of each list came from the server; false before the first read and
    // after a read that fell back to the cache, so that the till knows to read them again.
    bool loaded() const { return taxesLoaded_ && groupsLoaded_; }
    // POST configs/refresh {} with the staff token (when signed in); true when the server answers success.
    QCoro::Task<bool> refreshFromCloud();

  private:
    POSServerService& server_;
    TaxConfigs& configs_;
    bool taxesLoaded_ = false;
    bool groupsLoaded_ = false;
    // The client and its configs go with the sale context (at sign-out), maybe while a list is out.
    TaskScope scope_;
};

}  // namespace kelvora::app
