#include "service/customer_service.h"

#include "config/config_store.h"
#include "util/error.h"
#include "util/money_limits.h"
#include "util/text_limits.h"
#include "util/text.h"
#include "util/uuid.h"

namespace kelvora::server::service {
namespace {

void TrimToAbsent(std::optional<std::string>& value) {
    if (!value) return;
    *value = text::Trim(*value);
    if (value->empty()) value.reset();
}

void RequireID(const std::string& id) {
    if (id.empty()) throw InvalidError("customer ID is required");
}

}  // namespace

void NormalizeCustomer(model::Customer& customer) {
    TrimToAbsent(customer.customerCode);
    TrimToAbsent(customer.phone);
    TrimToAbsent(customer.email);
    textlimits::RequireFits(customer.customerCode, 100, "customerId");
    textlimits::RequireFits(customer.name, 100, "name");
    textlimits::RequireFits(customer.phone, 20, "phone");
    textlimits::RequireFits(customer.email, 100, "email");
    textlimits::RequireFits(customer.taxNumber, 100, "taxNumber");
    textlimits::RequireFits(customer.customerType, 20, "customerType");
    money::RequireAmount(customer.balance, "balance");
}

model::Customer CustomerServiceImpl::AdjustBalance(const std::string& id, int64_t store, int64_t amount) {
    RequireID(id);
    if (amount == 0) throw InvalidError("amount must be greater than zero");
    money::RequireAmount(amount, "amount");
    return customers_.AdjustBalance(id, store, amount);
}

repository::CustomerBalanceSummary CustomerServiceImpl::BalanceSummary(int64_t store, repository::TimePoint from,
                                                                       repository::TimePoint to) {
    return customers_.BalanceSummary(store, from, to);
}

void CustomerServiceImpl::Create(model::Customer& customer) {
    if (customer.name.empty()) throw InvalidError("customer name is required");
    NormalizeCustomer(customer);
    if (customer.id.empty()) customer.id = util::NewUUIDv4();
    customers_.Create(customer);
}

void CustomerServiceImpl::Delete(const std::string& id, int64_t store) {
    RequireID(id);
    customers_.Delete(id, store);
}

std::vector<model::Customer> CustomerServiceImpl::GetAll(int64_t store) { return customers_.GetAll(store); }

model::Customer CustomerServiceImpl::GetByID(const std::string& id) {
    RequireID(id);
    return customers_.GetByID(id);
}

CustomerImportResponse CustomerServiceImpl::ImportCustomers(int64_t store, const std::string& fileName,
                                                            const std::string& content) {
    return ImportCustomerFile(customers_, store, fileName, content, config::GetCurrencyMultiplier());
}

repository::BalanceEntriesPage CustomerServiceImpl::ListBalanceEntries(int64_t store,
                                                                       const repository::BalanceEntriesQuery& query) {
    return customers_.ListBalanceEntries(store, query);
}

repository::CustomerPage CustomerServiceImpl::ListPage(int64_t store, const repository::CustomerPageQuery& query) {
    return customers_.ListPage(store, query);
}

model::Customer CustomerServiceImpl::SearchByEmail(const std::string& email) {
    if (email.empty()) throw InvalidError("email is required");
    return customers_.SearchByEmail(email);
}

model::Customer CustomerServiceImpl::SearchByPhone(const std::string& phone) {
    if (phone.empty()) throw InvalidError("phone number is required");
    return customers_.SearchByPhone(phone);
}

void CustomerServiceImpl::Update(model::Customer& customer) {
    RequireID(customer.id);
    if (customer.name.empty()) throw InvalidError("customer name is required");
    NormalizeCustomer(customer);
    customers_.Update(customer);
}

}  // namespace kelvora::server::service
