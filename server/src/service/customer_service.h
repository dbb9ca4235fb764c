#pragma once
// The rules in front of the customer store: required fields, trimming of codes, phones and
// e-mails, and the customer import. Errors are InvalidError with the texts the routes pass on,
// the store's own errors (NotFoundError, the wallet errors, database errors) unchanged.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "model/customer.h"
#include "repository/customer_repository.h"
#include "service/customer_import.h"

namespace kelvora::server::service {

class CustomerService {
  public:
    virtual ~CustomerService() = default;

    // "customer ID is required", "amount must be greater than zero"; then the store's change.
    virtual model::Customer AdjustBalance(const std::string& id, int64_t store, int64_t amount) = 0;
    virtual repository::CustomerBalanceSummary BalanceSummary(int64_t store, repository::TimePoint from,
                                                              repository::TimePoint to) = 0;
    // "customer name is required" (a name of spaces passes); normalised; a new id when it has none.
    virtual void Create(model::Customer& customer) = 0;
    virtual void Delete(const std::string& id, int64_t store) = 0;
    virtual std::vector<model::Customer> GetAll(int64_t store) = 0;
    virtual model::Customer GetByID(const std::string& id) = 0;
    // A refused file throws InvalidError with the reason; refused rows are counted and listed.
    virtual CustomerImportResponse ImportCustomers(int64_t store, const std::string& fileName,
                                                   const std::string& content) = 0;
    virtual repository::BalanceEntriesPage ListBalanceEntries(int64_t store,
                                                              const repository::BalanceEntriesQuery& query) = 0;
    virtual repository::CustomerPage ListPage(int64_t store, const repository::CustomerPageQuery& query) = 0;
    virtual model::Customer SearchByEmail(const std::string& email) = 0;    // "email is required"
    virtual model::Customer SearchByPhone(const std::string& phone) = 0;    // "phone number is required"
    // "customer ID is required", "customer name is required"; normalised; the balance never changes.
    virtual void Update(model::Customer& customer) = 0;
};

class CustomerServiceImpl final : public CustomerService {
  public:
    // The store must outlive the service.
    explicit CustomerServiceImpl(repository::CustomerRepository& customers) : customers_(customers) {}

    model::Customer AdjustBalance(const std::string& id, int64_t store, int64_t amount) override;
    repository::CustomerBalanceSummary BalanceSummary(int64_t store, repository::TimePoint from,
                                                      repository::TimePoint to) override;
    void Create(model::Customer& customer) override;
    void Delete(const std::string& id, int64_t store) override;
    std::vector<model::Customer> GetAll(int64_t store) override;
    model::Customer GetByID(const std::string& id) override;
    CustomerImportResponse ImportCustomers(int64_t store, const std::string& fileName,
                                           const std::string& content) override;
    repository::BalanceEntriesPage ListBalanceEntries(int64_t store,
                                                      const repository::BalanceEntriesQuery& query) override;
    repository::CustomerPage ListPage(int64_t store, const repository::CustomerPageQuery& query) override;
    model::Customer SearchByEmail(const std::string& email) override;
    model::Customer SearchByPhone(const std::string& phone) override;
    void Update(model::Customer& customer) override;

  private:
    repository::CustomerRepository& customers_;
};

// Trims the customer code, phone and e-mail; one that is then empty becomes absent. A text past its
// column's width or a balance past its bound is refused with InvalidError.
void NormalizeCustomer(model::Customer& customer);

}  // namespace kelvora::server::service
