/*
 * Talks to the server's customer and wallet routes and turns the JSON replies into records. A call
 * builds its path with the small helpers, awaits the reply, then checks in order for a refusal,
 * for a payload of the right shape, and for the members it needs before it builds a result.
 * Changes that succeed drop the cached customer list, and that happens after the reply has been
 * accepted, so a failed change leaves the cache alone. Paging can also run in the app: when the
 * server does not answer the page route, the full list is filtered and sliced here instead.
 */
#include "services/pos_customers.h"

#include <QJsonArray>
#include <cmath>
#include <QtDebug>

#include "core/net/api_reply.h"
#include "core/formats/json_reader.h"
#include "core/formats/strict_json_reader.h"

namespace kelvora::app {
namespace {

const QString kLoadFailed = QStringLiteral("Unable to load customers. Try again.");

// Builds the path of one customer, with any further arguments added as segments of their own:
// customerPath("7", "balance") gives apiPath the list customers, 7, balance. The id goes in as a
// list element instead of being joined in by hand.
template <typename... Tail>
QString customerPath(const QString& id, const Tail&... tail) {
    QStringList s{QStringLiteral("customers"), id};
    ((s << QString(tail)), ...);
    return apiPath(s);
}

// The search is trimmed and left out when blank, so "  ann " is sent as "ann" and "   " is not
// sent. The type and balance are tested for presence alone: an empty string that is present still
// goes into the query.
QString pagePath(int page, int pageSize, const QString& search, const std::optional<QString>& customerType,
                 const std::optional<QString>& balance) {
    QList<std::pair<QString, QString>> query{{QStringLiteral("page"), QString::number(page)},
                                             {QStringLiteral("pageSize"), QString::number(pageSize)}};
    if (!search.trimmed().isEmpty()) query.append({QStringLiteral("search"), search.trimmed()});
    if (customerType) query.append({QStringLiteral("type"), *customerType});
    if (balance) query.append({QStringLiteral("balance"), *balance});
    return apiPath({QStringLiteral("customers"), QStringLiteral("page")}, query);
}

// Matches the exact message, so other refusals go on to the normal error handling. The path
// customers/page has the same shape as that of a customer whose id is "page", so a server that
// looks for such a customer can give this answer. The dereference relies on a refusal being a JSON
// object.
bool isCustomerNotFound(const JsonReply& r) {
    if (!reply::isRefusal(r)) return false;
    const QJsonValue error = reply::object(r)->value(QStringLiteral("error"));
    return error.isObject() && error.toObject().value(QStringLiteral("message")) == QJsonValue(QStringLiteral("Customer not found"));
}

// The direction lies in the type, not in the sign: a payment of 500 is sent as type "payment" with
// amount 500, and a credit of 500 as type "credit" with the same amount. adjustBalance lets only
// amounts above zero get here.
QJsonObject balanceBody(qint64 amount, bool isPayment) {
    return {{QStringLiteral("type"), isPayment ? QStringLiteral("payment") : QStringLiteral("credit")},
            {QStringLiteral("amount"), amount}};
}

}  // namespace

// Looks for a text at error.message and returns the fallback as soon as a step is missing, has
// another type or is blank. Known technical texts are replaced by wording for the user; what
// matches none of them is returned unchanged, so new server messages reach the screen as they are.
QString PosCustomers::errorMessage(const JsonReply& r, const QString& fallback) {
    const auto root = reply::object(r);
    if (!root) return fallback;
    const QJsonValue error = root->value(QStringLiteral("error"));
    if (!error.isObject()) return fallback;
    const QJsonValue message = error.toObject().value(QStringLiteral("message"));
    if (!message.isString() || message.toString().trimmed().isEmpty()) return fallback;
    const QString text = message.toString();
    // The server's two answers to a request made before the store's account number is known.
    if (text.contains(QStringLiteral("License ID not found in context")) || text.contains(QStringLiteral("license id is required")))
        return QStringLiteral("This device is not set up for a store yet. Finish the set-up and try again.");
    // This is SQLite's wording for a duplicate value, found anywhere in the text so that a prefix
    // from the server does not matter. It depends on the table and column names: a renamed column
    // would bring the raw database text to the user.
    if (text.contains(QStringLiteral("UNIQUE constraint failed: customers.phone")))
        return QStringLiteral("This phone number is already used by another customer.");
    if (text.contains(QStringLiteral("UNIQUE constraint failed: customers.email")))
        return QStringLiteral("This email is already used by another customer.");
    return text;
}

// Shared by the calls that save a customer. A refusal throws with the server's message, while a
// reply that is no refusal but holds no usable customer throws with the fallback. Callers drop the
// cache after this returns, so an exception here skips that step.
POSCustomer PosCustomers::parseSavedCustomer(const JsonReply& r, const QString& fallback, std::optional<qint64> license) {
    if (reply::isRefusal(r)) throw CustomerApiException(errorMessage(r, fallback));
    const auto payload = reply::payload(r);
    if (payload && payload->isObject()) {
        const QJsonObject m = payload->toObject();
        const QJsonValue id = m.value(QStringLiteral("id"));
        const QJsonValue name = m.value(QStringLiteral("name"));
        // Both members must be texts, and a name of blanks counts as missing. Without this check
        // an incomplete reply would be passed on as a saved customer.
        if (id.isString() && !id.toString().isEmpty() && name.isString() && !name.toString().trimmed().isEmpty())
            return POSCustomer::fromJson(m, license);
    }
    throw CustomerApiException(fallback);
}

QCoro::Task<QList<POSCustomer>> PosCustomers::getAllCustomers() {
    const std::optional<qint64> license = license_;
    const JsonReply r = co_await server_.get(QStringLiteral("customers"));
    if (reply::isRefusal(r)) throw CustomerApiException(errorMessage(r, kLoadFailed));
    const auto payload = reply::payload(r);
    QList<POSCustomer> out;
    // A null payload means an empty list, but just in a successful reply. This has to come before
    // the array check, which would turn the null into a load error.
    if (payload && payload->isNull() && reply::isSuccess(r)) co_return out;
    if (!payload || !payload->isArray()) throw CustomerApiException(kLoadFailed);
    for (const QJsonValue& e : payload->toArray()) {
        // One entry of the wrong type fails the whole list, so the caller does not take a
        // shortened list for the complete one.
        if (!e.isObject()) throw CustomerApiException(kLoadFailed);
        out << POSCustomer::fromJson(e.toObject(), license);
    }
    co_return out;
}

// Needs all four members with the right types, although page and pageSize are checked and then not
// kept. A reply without them is treated as something other than a customer page.
CustomerPageResult PosCustomers::parseCustomerPageResponse(const JsonReply& r, std::optional<qint64> license) {
    if (reply::isRefusal(r)) throw CustomerApiException(errorMessage(r, kLoadFailed));
    const auto payload = reply::payload(r);
    if (!payload || !payload->isObject()) throw CustomerApiException(kLoadFailed);
    const QJsonObject m = payload->toObject();
    if (!m.value(QStringLiteral("items")).isArray() || !m.value(QStringLiteral("total")).isDouble() ||
        !m.value(QStringLiteral("page")).isDouble() || !m.value(QStringLiteral("pageSize")).isDouble())
        throw CustomerApiException(kLoadFailed);
    CustomerPageResult out;
    // JSON numbers are read as doubles, and the cast cuts off any fraction: 12.9 would become 12.
    out.total = static_cast<qint64>(m.value(QStringLiteral("total")).toDouble());
    for (const QJsonValue& e : m.value(QStringLiteral("items")).toArray()) {
        if (!e.isObject()) throw CustomerApiException(kLoadFailed);
        out.items << POSCustomer::fromJson(e.toObject(), license);
    }
    return out;
}

// Stands in for the server's paging on a list already in memory. A customer must pass the text,
// type and balance tests together, and the order of the input is kept.
CustomerPageResult CustomerPageResult::fromCustomers(const QList<POSCustomer>& all, int page, int pageSize, const QString& search,
                                                     const std::optional<QString>& type, const std::optional<QString>& balance) {
    // The needle and the fields are both lower-cased, which makes the search ignore case. Just the
    // needle is trimmed; an empty one matches all customers.
    const QString needle = search.trimmed().toLower();
    QList<POSCustomer> kept;
    for (const auto& c : all) {
        const bool textOk = needle.isEmpty() || c.fullName.toLower().contains(needle) || c.customerId.toLower().contains(needle) ||
                            c.phone.toLower().contains(needle) || c.email.toLower().contains(needle);
        const bool typeOk = !type || customerTypeName(c.customerType) == *type;
        // The sign of creditBalance decides: above zero is outstanding, zero is clear, below zero
        // is credit. With no filter or an unknown filter value, none of the comparisons holds and
        // the customer stays in.
        bool balanceOk = true;
        if (balance == QStringLiteral("outstanding")) balanceOk = c.creditBalance > 0;
        else if (balance == QStringLiteral("clear")) balanceOk = c.creditBalance == 0;
        else if (balance == QStringLiteral("credit")) balanceOk = c.creditBalance < 0;
        if (textOk && typeOk && balanceOk) kept << c;
    }
    CustomerPageResult out;
    // Counted before the slice is taken, so the total covers all matches and not just those on
    // this page.
    out.total = kept.size();
    // Pages count from 1, and a page below 1 is treated as the first. Page 3 with 20 per page
    // starts at 2 * 20 = 40; of 45 matches, mid then returns the last 5. The cast comes before the
    // multiplication so that the product is not computed as an int.
    const qsizetype from = static_cast<qsizetype>(pageSize) * std::max(0, page - 1);
    // A page past the end, or a page size of zero or less, gives no items but still reports the
    // total.
    if (from < kept.size() && pageSize > 0) out.items = kept.mid(from, pageSize);
    return out;
}

// Asks the server for one page and falls back to paging in the app when the answer is "Customer
// not found". The same filters are used on both ways, so fromCustomers must understand the values
// that pagePath sends.
QCoro::Task<CustomerPageResult> PosCustomers::getCustomerPage(int page, int pageSize, QString search,
                                                              std::optional<QString> customerType, std::optional<QString> balance) {
    AppCacheService* const cache = cache_;
    const std::optional<qint64> license = license_;
    GetOptions options;
    // A not-found answer is expected here and has its own fallback below.
    options.silentStatusCodes.insert(404);
    const JsonReply r = co_await server_.get(pagePath(page, pageSize, search, customerType, balance), options);
    if (isCustomerNotFound(r)) {
        QList<POSCustomer> all;
        // The cache, when there is one, is preferred as the source of the full list; otherwise the
        // list is requested from the server.
        if (cache) all = co_await cache->getCustomers();
        else all = co_await getAllCustomers();
        co_return CustomerPageResult::fromCustomers(all, page, pageSize, search, customerType, balance);
    }
    co_return parseCustomerPageResponse(r, license);
}

// Gives no customer for a refusal as well as for a payload without a text id, so the caller cannot
// tell an unknown id from another refusal. Unlike parseSavedCustomer, it does not check the name.
QCoro::Task<std::optional<POSCustomer>> PosCustomers::getCustomer(QString customerId) {
    const std::optional<qint64> license = license_;
    const JsonReply r = co_await server_.get(customerPath(customerId));
    if (reply::isRefusal(r)) co_return std::nullopt;
    const auto payload = reply::payload(r);
    if (!payload || !payload->isObject() || !payload->toObject().value(QStringLiteral("id")).isString()) co_return std::nullopt;
    co_return POSCustomer::fromJson(payload->toObject(), license);
}

QCoro::Task<POSCustomer> PosCustomers::addCustomer(QJsonObject body) {
    AppCacheService* const cache = cache_;
    const std::optional<qint64> license = license_;
    const JsonReply r = co_await server_.post(QStringLiteral("customers"), body);
    // Must stay ahead of dropCustomers: when the reply is refused or unusable this throws, and the
    // cached list is kept.
    POSCustomer saved = parseSavedCustomer(r, QStringLiteral("Unable to add customer. Try again."), license);
    dropCustomers(cache);
    co_return saved;
}

QCoro::Task<POSCustomer> PosCustomers::updateCustomer(QString customerId, QJsonObject body) {
    AppCacheService* const cache = cache_;
    const std::optional<qint64> license = license_;
    const JsonReply r = co_await server_.put(customerPath(customerId), body);
    POSCustomer saved = parseSavedCustomer(r, QStringLiteral("Unable to update customer. Try again."), license);
    dropCustomers(cache);
    co_return saved;
}

// Reports failure as false, without the server's message, and leaves the cache as it is in that
// case.
QCoro::Task<bool> PosCustomers::deleteCustomer(QString customerId) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.del(customerPath(customerId));
    if (!reply::isSuccess(r)) co_return false;
    dropCustomers(cache);
    co_return true;
}

QCoro::Task<POSCustomer> PosCustomers::adjustBalance(QString customerId, qint64 amount, bool isPayment) {
    AppCacheService* const cache = cache_;
    const std::optional<qint64> license = license_;
    // As this is a coroutine, the exception reaches the caller when the task is awaited, not at
    // the call itself.
    if (customerId.isEmpty() || amount <= 0) throw CustomerApiException(QStringLiteral("Enter a positive amount."));
    const JsonReply r = co_await server_.post(customerPath(customerId, "balance"), balanceBody(amount, isPayment));
    POSCustomer saved = parseSavedCustomer(r, QStringLiteral("Unable to update balance. Try again."), license);
    dropCustomers(cache);
    co_return saved;
}

// Uploads the file and reports how many rows were taken and how many failed. Failed rows are part
// of a normal result; an exception means that the request was refused or the reply had the wrong
// shape.
QCoro::Task<CustomerImportResult> PosCustomers::importCustomers(QString filePath) {
    AppCacheService* const cache = cache_;
    const QString fallback = QStringLiteral("Unable to import customers. Try again.");
    const JsonReply r = co_await server_.multipartPost(QStringLiteral("customers/import"), filePath);
    if (reply::isRefusal(r)) throw CustomerApiException(errorMessage(r, fallback));
    const auto payload = reply::payload(r);
    if (!payload || !payload->isObject()) throw CustomerApiException(fallback);
    const QJsonObject m = payload->toObject();
    if (!m.value(QStringLiteral("success")).isDouble() || !m.value(QStringLiteral("failed")).isDouble() ||
        !m.value(QStringLiteral("errors")).isArray())
        throw CustomerApiException(fallback);
    CustomerImportResult out;
    out.success = static_cast<qint64>(m.value(QStringLiteral("success")).toDouble());
    out.failed = static_cast<qint64>(m.value(QStringLiteral("failed")).toDouble());
    for (const QJsonValue& e : m.value(QStringLiteral("errors")).toArray()) {
        // An entry that is no object becomes an empty one here and is then skipped, like an entry
        // without a numeric row or a text message. The counts are still returned, so errors can
        // hold fewer entries than failed says.
        const QJsonObject row = e.toObject();
        if (row.value(QStringLiteral("row")).isDouble() && row.value(QStringLiteral("message")).isString())
            out.errors << CustomerImportRowError{static_cast<qint64>(row.value(QStringLiteral("row")).toDouble()),
                                                 row.value(QStringLiteral("message")).toString()};
    }
    // An import that took no rows changed nothing, so the cached list can stay.
    if (out.success > 0) dropCustomers(cache);
    co_return out;
}

namespace {

// The format's final Z is plain text, which makes the conversion to UTC necessary: local midnight
// at UTC+2 becomes 22:00:00.000Z of the day before.
QString utcText(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")); }

const QString kWalletTotalsFailed = QStringLiteral("Unable to load wallet totals. Try again.");
const QString kWalletEntriesFailed = QStringLiteral("Unable to load wallet transactions.");

// With nullAllowed, a null and a missing member both become an empty text. A value of another
// type, such as a number, throws in either case.
QString requiredEntryText(const QJsonObject& m, const QString& key, bool nullAllowed) {
    const QJsonValue v = m.value(key);
    if (v.isString()) return v.toString();
    if (nullAllowed && (v.isNull() || v.isUndefined())) return {};
    throw JsonReadError(QStringLiteral("wallet entry"), key, QStringLiteral("a text"));
}

// The fraction is cut off towards zero before the conversion, so 12.9 becomes 12 and -12.9 becomes
// -12; rounding alone would give 13 and -13.
qint64 requiredEntryNumber(const QJsonObject& m, const QString& key) {
    const QJsonValue v = m.value(key);
    if (!v.isDouble()) throw JsonReadError(QStringLiteral("wallet entry"), key, QStringLiteral("a number"));
    return roundHalfAway(std::trunc(v.toDouble()));
}

}  // namespace

CustomerBalanceEntry CustomerBalanceEntry::fromMap(const QJsonObject& m) {
    CustomerBalanceEntry e;
    e.id = requiredEntryText(m, QStringLiteral("id"), false);
    // This and the phone are read just for their type check and the results are dropped: an entry
    // without a customerId is rejected even though the record does not keep it.
    requiredEntryText(m, QStringLiteral("customerId"), false);
    requiredEntryText(m, QStringLiteral("phone"), true);
    e.customerName = requiredEntryText(m, QStringLiteral("customerName"), true);
    e.amount = requiredEntryNumber(m, QStringLiteral("amount"));
    e.balanceAfter = requiredEntryNumber(m, QStringLiteral("balanceAfter"));
    e.kind = requiredEntryText(m, QStringLiteral("kind"), true);
    const auto created = json::parseIsoDateTime(requiredEntryText(m, QStringLiteral("createdAt"), false));
    if (!created) throw JsonReadError(QStringLiteral("wallet entry"), QStringLiteral("createdAt"), QStringLiteral("an ISO 8601 date-time"));
    // Converted once here, so that code using the entry can show the time without knowing the
    // server's zone.
    e.createdAt = created->toLocalTime();
    return e;
}

QString PosCustomers::creditSummaryPath(const QDate& day) {
    const QDateTime from(day, QTime(0, 0), Qt::LocalTime);
    // Adding a calendar day instead of 24 hours keeps the end at midnight when the clocks change:
    // on a day that loses an hour the range spans 23 hours.
    const QDateTime to(day.addDays(1), QTime(0, 0), Qt::LocalTime);
    return apiPath({QStringLiteral("customers"), QStringLiteral("credit-summary")},
                   {{QStringLiteral("from"), utcText(from)}, {QStringLiteral("to"), utcText(to)}});
}

QCoro::Task<CustomerCreditSummary> PosCustomers::getCreditSummary(std::optional<QDate> day) {
    const JsonReply r = co_await server_.get(creditSummaryPath(day.value_or(QDate::currentDate())));
    if (reply::isRefusal(r)) throw CustomerApiException(errorMessage(r, kWalletTotalsFailed));
    const auto payload = reply::payload(r);
    if (!payload || !payload->isObject()) throw CustomerApiException(kWalletTotalsFailed);
    const QJsonObject m = payload->toObject();
    const QJsonValue added = m.value(QStringLiteral("addedToday"));
    const QJsonValue collected = m.value(QStringLiteral("collectedToday"));
    // A missing total is an error and not a zero, which would look like a day without wallet
    // activity.
    if (!added.isDouble() || !collected.isDouble()) throw CustomerApiException(kWalletTotalsFailed);
    co_return CustomerCreditSummary{added.toDouble(), collected.toDouble()};
}

// Reads one page of the ledger, with the page number passed on unchanged. A refusal or a wrong
// page shape is a CustomerApiException, but a malformed entry leaves as a JsonReadError from here
// or from fromMap, so callers have to expect both.
QCoro::Task<CustomerBalanceEntriesPage> PosCustomers::getBalanceEntries(std::optional<QString> customerId,
                                                                        std::optional<QString> kind, int page) {
    QList<std::pair<QString, QString>> query{{QStringLiteral("page"), QString::number(page)}, {QStringLiteral("pageSize"), QStringLiteral("30")}};
    if (customerId) query.append({QStringLiteral("customerId"), *customerId});
    if (kind) query.append({QStringLiteral("kind"), *kind});
    GetOptions options;
    options.silentStatusCodes.insert(404);
    const QString path = apiPath({QStringLiteral("customers"), QStringLiteral("balance-entries")}, query);
    const JsonReply r = co_await server_.get(path, options);
    if (reply::isRefusal(r)) throw CustomerApiException(errorMessage(r, kWalletEntriesFailed));
    const auto payload = reply::payload(r);
    if (!payload || !payload->isObject()) throw CustomerApiException(kWalletEntriesFailed);
    const QJsonObject m = payload->toObject();
    if (!m.value(QStringLiteral("items")).isArray() || !m.value(QStringLiteral("total")).isDouble() ||
        !m.value(QStringLiteral("page")).isDouble() || !m.value(QStringLiteral("pageSize")).isDouble())
        throw CustomerApiException(kWalletEntriesFailed);
    CustomerBalanceEntriesPage out;
    out.total = static_cast<qint64>(m.value(QStringLiteral("total")).toDouble());
    for (const QJsonValue& e : m.value(QStringLiteral("items")).toArray()) {
        if (!e.isObject()) throw JsonReadError(QStringLiteral("wallet entries"), QStringLiteral("items"), QStringLiteral("a list of objects"));
        out.items << CustomerBalanceEntry::fromMap(e.toObject());
    }
    co_return out;
}

}  // namespace kelvora::app
