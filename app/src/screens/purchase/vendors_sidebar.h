#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

#include "core/records/vendor_model.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;

namespace kelvora::app {

class GlossyButton;
class SubmitButton;
class VendorDB;

// The add and edit form of one vendor. Checks run when it is saved; a failing one shows its
// message under its field. A save sends the vendor through the store and reports `saved`; the
// submit button is busy while it runs, so one press makes one vendor. A failure stays in the form
// with everything typed and shows a red toast.
class VendorForm : public QWidget {
    Q_OBJECT
  public:
    VendorForm(VendorDB& vendors, std::optional<Vendor> editing, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* contactField() const { return contact_; }
    QLineEdit* phoneField() const { return phone_; }
    QLineEdit* emailField() const { return email_; }
    QPlainTextEdit* addressField() const { return address_; }
    QLineEdit* taxNumberField() const { return taxNumber_; }
    SubmitButton* submitButton() const { return submit_; }
    QString title() const;
    QString nameError() const;
    QString phoneError() const;
    bool isSaving() const { return saving_; }

    QCoro::Task<void> save();

  signals:
    void saved();
    void cancelled();

  private:
    bool validate();

    VendorDB& vendors_;
    std::optional<Vendor> editing_;
    QLabel* title_;
    QLineEdit* name_;
    QLineEdit* contact_;
    QLineEdit* phone_;
    QLineEdit* email_;
    QPlainTextEdit* address_;
    QLineEdit* taxNumber_;
    SubmitButton* submit_;
    bool saving_ = false;
};

// The "Vendors" side panel: the list (sorted by name, or the search's matches in store order)
// with an "Add" button, or the form of the vendor being edited. Every change of the search text
// reloads from the server; only the newest load is shown.
class VendorsSidebarContent : public QWidget {
    Q_OBJECT
  public:
    explicit VendorsSidebarContent(VendorDB& vendors, QWidget* parent = nullptr);

    QCoro::Task<void> load();
    QLineEdit* searchField() const { return search_; }
    GlossyButton* addButton() const { return add_; }
    bool isEditing() const { return form_ != nullptr; }
    VendorForm* form() const { return form_; }
    const QList<Vendor>& shown() const { return shown_; }
    // The empty list's text ("No vendors yet", "No vendors found"), empty when vendors are shown.
    QString emptyText() const;
    // The second line of each shown row (phone, else e-mail, else nothing).
    QStringList subtitles() const;
    bool isLoading() const { return loads_ > 0; }

    void openForm(std::optional<Vendor> vendor);
    // Asks "Delete Vendor" and, when confirmed, deletes, reloads and tells.
    QCoro::Task<void> confirmDelete(Vendor vendor);

  private:
    void showList();
    void closeForm(bool reload);

    VendorDB& vendors_;
    QStackedWidget* pages_;
    QLineEdit* search_;
    GlossyButton* add_;
    QVBoxLayout* rows_;
    QLabel* empty_;
    VendorForm* form_ = nullptr;
    QList<Vendor> shown_;
    quint64 loadSeq_ = 0;
    int loads_ = 0;
};

// Opens the vendors panel (40 % of the window wide) on the window of `from`; completes when it
// closes.
QCoro::Task<void> showVendorsSidebar(QWidget* from, VendorDB& vendors);

}  // namespace kelvora::app
