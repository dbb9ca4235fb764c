#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <optional>

#include "core/storage/app_cache_service.h"
#include "core/records/customer_model.h"
#include "core/net/server_client.h"
#include "core/errors/user_facing_error.h"

namespace kelvora::app {

class CustomerApiException : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

struct CustomerPageResult {
    QList<POSCustomer> items;
    qint64 total = 0;

    // Pages a full list in the app: search over name, code, phone and e-mail (any case), type
    // and balance filters, then the page's slice.
    static CustomerPageResult fromCustomers(const QList<POSCustomer>& all, int page, int pageSize, const QString& search,
                                            const std::optional<QString>& type, const std::optional<QString>& balance);
};

// Today's wallet totals, minor units.
struct CustomerCreditSummary {
    double addedToday = 0;
    double collectedToday = 0;
};

// One wallet ledger entry; a member of the wrong JSON type is a JsonReadError naming it.
struct CustomerBalanceEntry {
    QString id;
    QString customerName;
    qint64 amount = 0;
    QString kind;
    qint64 balanceAfter = 0;
    QDateTime createdAt;  // local time
    static CustomerBalanceEntry fromMap(const QJsonObject& map);
};

struct CustomerBalanceEntriesPage {
    QList<CustomerBalanceEntry> items;
    qint64 total = 0;
};

struct CustomerImportRowError {
    qint64 row = 0;
    QString message;
};

struct CustomerImportResult {
    qint64 success = 0;
    qint64 failed = 0;
    QList<CustomerImportRowError> errors;
};

// The client of the server's customer routes; every failure is a CustomerApiException with a
// message fit for the user. Successful changes drop the customer cache.
class PosCustomers {
  public:
    PosCustomers(POSServerService& server, AppCacheService* cache = nullptr, std::optional<qint64> licenseNumber = std::nullopt)
        : server_(server), cache_(cache), license_(licenseNumber) {}

    QCoro::Task<QList<POSCustomer>> getAllCustomers();
    QCoro::Task<CustomerPageResult> getCustomerPage(int page, int pageSize, QString search = {},
                                                    std::optional<QString> customerType = std::nullopt,
                                                    std::optional<QString> balance = std::nullopt);
    QCoro::Task<std::optional<POSCustomer>> getCustomer(QString customerId);
    QCoro::Task<POSCustomer> addCustomer(QJsonObject body);
    QCoro::Task<POSCustomer> updateCustomer(QString customerId, QJsonObject body);
    QCoro::Task<bool> deleteCustomer(QString customerId);
    // "Enter a positive amount." before any request for an empty id or an amount of 0 or less.
    QCoro::Task<POSCustomer> adjustBalance(QString customerId, qint64 amount, bool isPayment);
    QCoro::Task<CustomerImportResult> importCustomers(QString filePath);
    // The totals of the local calendar day `day` (today when none).
    QCoro::Task<CustomerCreditSummary> getCreditSummary(std::optional<QDate> day = std::nullopt);
    // Pages of 30, newest first; a customer and a kind narrow the ledger when given.
    QCoro::Task<CustomerBalanceEntriesPage> getBalanceEntries(std::optional<QString> customerId, std::optional<QString> kind,
                                                             int page);

    // From the day's local midnight to the next calendar day's (not 24 hours later), as UTC.
    static QString creditSummaryPath(const QDate& day);

    // The server's message mapped for the user, else the fallback.
    static QString errorMessage(const JsonReply& reply, const QString& fallback);
    static POSCustomer parseSavedCustomer(const JsonReply& reply, const QString& fallback, std::optional<qint64> license);
    static CustomerPageResult parseCustomerPageResponse(const JsonReply& reply, std::optional<qint64> license);

  private:
    // Coroutines take the cache (and the licence) before they wait: the client (a screen's or the
    // sale context's) may be gone when the reply comes, the cache is not.
    static void dropCustomers(AppCacheService* cache) {
        if (cache) cache->invalidateCustomers();
    }
    POSServerService& server_;
    AppCacheService* cache_;
    std::optional<qint64> license_;
};

}  // namespace kelvora::app
