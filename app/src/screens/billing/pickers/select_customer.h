#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/customer_model.h"

class QAbstractButton;
class QLineEdit;
class QListWidget;
class QStackedLayout;
class QLabel;

namespace kelvora::app {

class AppCacheService;
class ModalSheet;
class PosCustomers;

// The customer picker: "Select Customer" with "Add", a search over name, customer number, phone
// and e-mail (case and surrounding blanks ignored), and the list of customers; the one with the
// selected id is marked. A tap hands the customer to onSelect; closing is the caller's.
class SelectCustomer : public QWidget {
    Q_OBJECT
public:
    using AddCustomer = std::function<void(std::function<void(POSCustomer)>)>;

    SelectCustomer(AppCacheService& cache, std::function<void(POSCustomer)> onSelect, std::optional<QString> selectedId,
                   AddCustomer addCustomer, QWidget* parent = nullptr);

    QCoro::Task<void> fetchCustomers();

    // The customers whose name, number, phone or e-mail holds the query (lower case, trimmed).
    static QList<POSCustomer> filter(const QList<POSCustomer>& all, const QString& query);

    QLineEdit* searchField() const { return search_; }
    QListWidget* list() const { return list_; }
    QAbstractButton* addButton() const { return add_; }
    QAbstractButton* retryButton() const { return retry_; }
    const QList<POSCustomer>& filtered() const { return filtered_; }
    bool isLoading() const { return loading_; }
    QString errorText() const { return error_; }
    // Picks the shown customer at that row, as a tap does.
    void pick(int row);

private:
    void applyFilter();
    void showState();

    AppCacheService& cache_;
    std::function<void(POSCustomer)> onSelect_;
    std::optional<QString> selectedId_;
    AddCustomer addCustomer_;
    QList<POSCustomer> all_;
    QList<POSCustomer> filtered_;
    bool loading_ = true;
    QString error_;
    QLineEdit* search_;
    QStackedLayout* body_;
    QListWidget* list_;
    QLabel* errorLabel_;
    QAbstractButton* add_;
    QAbstractButton* retry_;
};

// Opens the picker in a sheet. onPick gets the chosen or added customer and the picker's sheet
// (to close it when done).
ModalSheet* selectCustomer(QWidget* from, AppCacheService& cache, PosCustomers* customers,
                           std::function<void(POSCustomer, ModalSheet*)> onPick,
                           std::optional<QString> selectedId = std::nullopt);

}  // namespace kelvora::app
