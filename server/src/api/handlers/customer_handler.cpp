#include "api/handlers/customer_handler.h"

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/page_query.h"
#include "api/response.h"
#include "db/sql_messages.h"
#include "util/error.h"
#include "util/log.h"
#include "util/stored_time.h"
#include "util/text.h"
#include "util/json_parse.h"

namespace kelvora::server::api {
namespace {

// A refused customer write: the database's refusal of a phone or e-mail another customer holds keeps
// its own text, which the app reads ("UNIQUE constraint failed: customers.phone"); a write the disk
// refused is the server's failure, and other refusals are worded as AnswerRefusal words them.
void RefusedCustomer(Context& ctx, const std::exception& e) {
    if (db::ExplainSqlFailure(e.what()).kind == db::SqlFailure::Constraint) {
        return response::Error(ctx, 400, e.what());
    }
    AnswerRefusal(ctx, e);
}

using nlohmann::json;

constexpr size_t kMaxSearchBytes = 200;

// A string member, or nothing when absent or null; false when it has another type.
bool OptionalText(const json& object, const char* name, std::optional<std::string>& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// The customer fields of a create or update body. Nothing when the body is not such an object.
struct CustomerFields {
    std::optional<std::string> customerId, name, address, phone, email, taxNumber, customerType, tags;
};

std::optional<CustomerFields> ReadCustomerFields(const std::string& body) {
    json doc = jsonparse::Parse(body);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    CustomerFields f;
    if (!OptionalText(doc, "customerId", f.customerId) || !OptionalText(doc, "name", f.name) ||
        !OptionalText(doc, "address", f.address) || !OptionalText(doc, "phone", f.phone) ||
        !OptionalText(doc, "email", f.email) || !OptionalText(doc, "taxNumber", f.taxNumber) ||
        !OptionalText(doc, "customerType", f.customerType) || !OptionalText(doc, "tags", f.tags)) {
        return std::nullopt;
    }
    return f;
}

// Present keys overwrite the record's fields.
void Apply(const CustomerFields& f, model::Customer& c) {
    if (f.customerId) c.customerCode = *f.customerId;
    if (f.name) c.name = *f.name;
    if (f.address) c.address = *f.address;
    if (f.phone) c.phone = *f.phone;
    if (f.email) c.email = *f.email;
    if (f.taxNumber) c.taxNumber = *f.taxNumber;
    if (f.customerType) c.customerType = *f.customerType;
    if (f.tags) c.tags = *f.tags;
}

// An RFC 3339 date-time with a zone offset.
std::optional<repository::TimePoint> ParseRfc3339(const std::string& text) {
    if (text.size() < 20 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
    return timetext::ParseStoredTime(text);
}

// 00:00 today and 00:00 tomorrow in the server's local zone.
std::pair<repository::TimePoint, repository::TimePoint> LocalToday() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::tm next = tm;
    next.tm_mday += 1;
    return {std::chrono::system_clock::from_time_t(std::mktime(&tm)),
            std::chrono::system_clock::from_time_t(std::mktime(&next))};
}

json BalanceEntryRowToJson(const repository::BalanceEntryRow& r) {
    return {{"id", r.id},
            {"customerId", r.customerId},
            {"customerName", r.customerName},
            {"phone", r.phone},
            {"amount", r.amount},
            {"kind", r.kind},
            {"balanceAfter", r.balanceAfter},
            {"createdAt", timetext::StoredTimeToRfc3339(r.createdAt)}};
}

json CustomerList(const std::vector<model::Customer>& customers) {
    json items = json::array();
    for (const auto& c : customers) items.push_back(model::ToJson(c));
    return items;
}

}  // namespace

json CustomerPageToJson(const repository::CustomerPage& page) {
    return {{"items", CustomerList(page.items)}, {"total", page.total}, {"page", page.page}, {"pageSize", page.pageSize}};
}

json BalanceEntriesPageToJson(const repository::BalanceEntriesPage& page) {
    json items = json::array();
    for (const auto& r : page.items) items.push_back(BalanceEntryRowToJson(r));
    return {{"items", std::move(items)}, {"total", page.total}, {"page", page.page}, {"pageSize", page.pageSize}};
}

json BalanceSummaryToJson(const repository::CustomerBalanceSummary& s) {
    return {{"addedToday", s.addedToday}, {"collectedToday", s.collectedToday}};
}

json CustomerImportToJson(const service::CustomerImportResponse& reply) {
    json errors = json::array();
    for (const auto& e : reply.errors) errors.push_back({{"row", e.row}, {"message", e.message}});
    return {{"success", reply.success}, {"failed", reply.failed}, {"errors", std::move(errors)}};
}

void CustomerHandler::ListCustomers(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    try {
        response::JSON(ctx, 200, CustomerList(customers_.GetAll(*store)));
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "listing customers failed", e);
    }
}

void CustomerHandler::ListCustomersPage(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    auto paging = ReadPageQuery(ctx, 25);
    if (!paging) return response::Error(ctx, 400, kPagingMessage);
    repository::CustomerPageQuery q;
    q.search = text::Trim(ctx.Query("search"));
    if (q.search.size() > kMaxSearchBytes) return response::Error(ctx, 400, "Search is too long");
    q.customerType = ctx.Query("type");
    if (!q.customerType.empty() && q.customerType != model::kCustomerIndividual &&
        q.customerType != model::kCustomerBusiness) {
        return response::Error(ctx, 400, "Invalid customer type");
    }
    q.balance = ctx.Query("balance");
    if (!q.balance.empty() && q.balance != "outstanding" && q.balance != "clear" && q.balance != "credit") {
        return response::Error(ctx, 400, "Invalid balance filter");
    }
    q.page = paging->page;
    q.pageSize = paging->pageSize;
    try {
        response::JSON(ctx, 200, CustomerPageToJson(customers_.ListPage(*store, q)));
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "listing the customer page failed", e);
    }
}

void CustomerHandler::CustomerBalanceSummary(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    const std::string fromText = ctx.Query("from"), toText = ctx.Query("to");
    auto [from, to] = LocalToday();
    if (!fromText.empty() || !toText.empty()) {
        auto f = ParseRfc3339(fromText);
        if (!f) return response::Error(ctx, 400, "Invalid from time");
        auto t = ParseRfc3339(toText);
        if (!t || *t <= *f) return response::Error(ctx, 400, "Invalid to time");
        from = *f;
        to = *t;
    }
    try {
        response::JSON(ctx, 200, BalanceSummaryToJson(customers_.BalanceSummary(*store, from, to)));
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "reading the wallet totals failed", e);
    }
}

void CustomerHandler::ListBalanceEntries(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    auto paging = ReadPageQuery(ctx, 20);
    if (!paging) return response::Error(ctx, 400, kPagingMessage);
    repository::BalanceEntriesQuery q;
    q.kind = ctx.Query("kind");
    if (!q.kind.empty() && q.kind != model::kBalanceOpening && q.kind != model::kBalanceCredit &&
        q.kind != model::kBalancePayment) {
        return response::Error(ctx, 400, "Invalid transaction type");
    }
    q.customerId = text::Trim(ctx.Query("customerId"));
    q.page = paging->page;
    q.pageSize = paging->pageSize;
    try {
        response::JSON(ctx, 200, BalanceEntriesPageToJson(customers_.ListBalanceEntries(*store, q)));
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "listing wallet entries failed", e);
    }
}

void CustomerHandler::SearchCustomer(Context& ctx) {
    const std::string phoneText = ctx.Query("phone"), email = ctx.Query("email");
    if (phoneText.empty() && email.empty()) return response::Error(ctx, 400, "Either phone or email is required");
    std::string phone;
    for (char c : text::Trim(phoneText)) {
        if (c != ' ') phone += c;
    }
    if (!phone.empty() && phone[0] != '+') phone.insert(phone.begin(), '+');
    try {
        model::Customer found = phone.empty() ? customers_.SearchByEmail(email) : customers_.SearchByPhone(phone);
        response::JSON(ctx, 200, model::ToJson(found));
    } catch (const NotFoundError&) {
        response::NotFound(ctx, "Customer");
    } catch (const InvalidError& e) {
        // A phone of spaces only and no e-mail: nothing to look up.
        response::Error(ctx, 400, e.what());
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "searching customers failed", e);
    }
}

void CustomerHandler::GetCustomer(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Customer ID is required");
    try {
        response::JSON(ctx, 200, model::ToJson(customers_.GetByID(id)));
    } catch (const NotFoundError&) {
        response::NotFound(ctx, "Customer");
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "reading a customer failed", e);
    }
}

void CustomerHandler::CreateCustomer(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    auto fields = ReadCustomerFields(ctx.Body());
    if (!fields) return response::Error(ctx, 400, kInvalidBodyText);
    model::Customer c;
    c.licenseId = *store;
    Apply(*fields, c);
    c.balance = 0;  // no opening balance on this route
    try {
        customers_.Create(c);
    } catch (const std::exception& e) {
        return RefusedCustomer(ctx, e);
    }
    response::JSON(ctx, 201, model::ToJson(c));
}

void CustomerHandler::ImportCustomers(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    const UploadedFile* file = ctx.File("file");
    if (!file) return response::Error(ctx, 400, "File is required");
    const std::string ext = service::ImportFileExtension(file->filename);
    if (ext != ".xlsx" && ext != ".csv") return response::Error(ctx, 400, "Upload an .xlsx or .csv file");
    try {
        response::JSON(ctx, 200, CustomerImportToJson(customers_.ImportCustomers(*store, file->filename, file->content)));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void CustomerHandler::UpdateCustomer(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Customer ID is required");
    auto fields = ReadCustomerFields(ctx.Body());
    if (!fields) return response::Error(ctx, 400, kInvalidBodyText);
    model::Customer c;
    try {
        c = customers_.GetByID(id);
    } catch (const std::exception& e) {
        if (IsServerFailure(e)) return AnswerInternalFailure(ctx, "reading a customer failed", e);
        return response::NotFound(ctx, "Customer");
    }
    Apply(*fields, c);
    try {
        customers_.Update(c);
    } catch (const std::exception& e) {
        return RefusedCustomer(ctx, e);
    }
    response::JSON(ctx, 200, model::ToJson(c));
}

void CustomerHandler::AdjustCustomerBalance(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    json doc = jsonparse::Parse(ctx.Body());
    if (doc.is_discarded() || !doc.is_object()) return response::Error(ctx, 400, kInvalidBodyText);
    std::optional<std::string> type;
    if (!OptionalText(doc, "type", type)) return response::Error(ctx, 400, kInvalidBodyText);
    int64_t amount = 0;
    if (auto it = doc.find("amount"); it != doc.end() && !it->is_null()) {
        if (it->is_number_integer() && (!it->is_number_unsigned() || it->get<uint64_t>() <= INT64_MAX)) {
            amount = it->get<int64_t>();
        } else {
            return response::Error(ctx, 400, kInvalidBodyText);
        }
    }
    if (amount <= 0 || (type != "credit" && type != "payment")) {
        return response::Error(ctx, 400, "Enter a positive amount and choose credit or payment");
    }
    const int64_t signedAmount = *type == "payment" ? -amount : amount;
    try {
        response::JSON(ctx, 200, model::ToJson(customers_.AdjustBalance(ctx.Param("id"), *store, signedAmount)));
    } catch (const NotFoundError&) {
        response::NotFound(ctx, "Customer");
    } catch (const InvalidError& e) {
        response::Error(ctx, 400, e.what());
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "changing a wallet balance failed", e);
    }
}

void CustomerHandler::DeleteCustomer(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Customer ID is required");
    try {
        customers_.Delete(id, *store);
    } catch (const NotFoundError&) {
        return response::NotFound(ctx, "Customer");
    } catch (const std::exception& e) {
        return AnswerInternalFailure(ctx, "deleting a customer failed", e);
    }
    response::JSON(ctx, 200, {{"message", "Customer deleted successfully"}});
}

void RegisterCustomerRoutes(RouteGroup& group, std::shared_ptr<CustomerHandler> handler,
                            service::PermissionService& permissions) {
    auto read = [&permissions] { return RequirePermission(permissions, kCustomersReadKey); };
    auto write = [&permissions] { return RequirePermission(permissions, kCustomersWriteKey); };
    // Each route holds the handler.
    auto to = [handler](void (CustomerHandler::*fn)(Context&)) {
        return [handler, fn](Context& ctx) { ((*handler).*fn)(ctx); };
    };
    group.Get("/customers", read(), to(&CustomerHandler::ListCustomers));
    group.Get("/customers/page", read(), to(&CustomerHandler::ListCustomersPage));
    group.Get("/customers/credit-summary", read(), to(&CustomerHandler::CustomerBalanceSummary));
    group.Get("/customers/balance-entries", read(), to(&CustomerHandler::ListBalanceEntries));
    group.Get("/customers/search", read(), to(&CustomerHandler::SearchCustomer));
    group.Get("/customers/:id", read(), to(&CustomerHandler::GetCustomer));
    group.Post("/customers", write(), to(&CustomerHandler::CreateCustomer)).Answers(201);
    group.Post("/customers/import", write(), to(&CustomerHandler::ImportCustomers)).Upload("file");
    group.Put("/customers/:id", write(), to(&CustomerHandler::UpdateCustomer));
    group.Post("/customers/:id/balance", write(), to(&CustomerHandler::AdjustCustomerBalance));
    group.Delete("/customers/:id", write(), to(&CustomerHandler::DeleteCustomer));
}

RouteRegistrar CustomerRoutes(db::Database& db, service::PermissionService& permissions) {
    return [&db, &permissions](RouteGroup& group) {
        struct Parts {
            explicit Parts(db::Database& d) : store(d), service(store), handler(service) {}
            repository::SqlCustomerRepository store;
            service::CustomerServiceImpl service;
            CustomerHandler handler;
        };
        auto parts = std::make_shared<Parts>(db);
        // The handler pointer keeps the store and service it works on alive with it.
        RegisterCustomerRoutes(group, std::shared_ptr<CustomerHandler>(parts, &parts->handler), permissions);
    };
}

}  // namespace kelvora::server::api
