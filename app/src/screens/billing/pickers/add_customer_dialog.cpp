/*
 * Collects a name, phone and e-mail and creates the customer through PosCustomers. save is a
 * coroutine: it validates, locks the form, awaits the request, then either shows the failure in
 * the form or closes the sheet and passes the new customer to the callback. saving_ and the
 * enabled state of the Save button change together, and Cancel and the sheet's dismiss rule
 * consult them so that the form stays open during a request. The customers service is held by
 * reference and must outlive the form.
 */
#include "screens/billing/pickers/add_customer_dialog.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/common/modal_sheet.h"
#include "core/errors/user_facing_error.h"
#include "services/pos_customers.h"
#include "theme/text_styles.h"
#include "theme/theme.h"

namespace kelvora::app {

AddCustomerForm::AddCustomerForm(PosCustomers& customers, std::function<void(POSCustomer)> onCreated, QWidget* parent)
    : QWidget(parent), customers_(customers), onCreated_(std::move(onCreated)) {
    setObjectName(QStringLiteral("addCustomerForm"));
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(10);
    column->addWidget(title(QStringLiteral("Add Customer"), theme::kInk, 700, 22));
    // Adds a caption and an input to the column and returns the input. It captures by reference,
    // which works because it is used only inside this constructor.
    auto field = [&](const QString& label, const QString& name) {
        column->addWidget(text(label, TextStyle::of(theme::kGrey700, 13)));
        auto* f = new QLineEdit;
        f->setObjectName(name);
        f->setMinimumHeight(38);
        column->addWidget(f);
        return f;
    };
    name_ = field(QStringLiteral("Name"), QStringLiteral("customerName"));
    phone_ = field(QStringLiteral("Phone"), QStringLiteral("customerPhone"));
    email_ = field(QStringLiteral("Email"), QStringLiteral("customerEmail"));
    error_ = new QLabel;
    // Failure text comes from exceptions, so it is shown literally and not interpreted as rich
    // text.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #C62828; font-size: 13px;"));
    error_->hide();
    column->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: #616161; border: none; padding: 8px 14px; background: transparent; }"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (sheet_ && !saving_) sheet_->close();
    });
    buttons->addWidget(cancel);
    auto* save = new QPushButton(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("saveCustomer"));
    save->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #0D6646; border: none; border-radius: 8px;"
                                       " padding: 8px 18px; font-weight: 700; }"
                                       "QPushButton:disabled { background: #9E9E9E; }"));
    // this-> is needed because the local button named save hides the method. The returned task is
    // dropped; the coroutine carries on by itself.
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    save_ = save;
    buttons->addWidget(save);
    column->addLayout(buttons);
}

// isHidden reads the label's own hidden flag, so the text is reported even while the form itself
// is not on screen.
QString AddCustomerForm::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

QCoro::Task<void> AddCustomerForm::save() {
    // A second call during a running request returns here, which prevents creating the customer
    // twice.
    if (saving_) co_return;
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) {
        error_->setText(QStringLiteral("Enter the customer's name."));
        error_->show();
        co_return;
    }
    QJsonObject body{{QStringLiteral("name"), name}};
    // Blank optional fields are left out of the request instead of being sent as empty strings.
    if (!phone_->text().trimmed().isEmpty()) body.insert(QStringLiteral("phone"), phone_->text().trimmed());
    if (!email_->text().trimmed().isEmpty()) body.insert(QStringLiteral("email"), email_->text().trimmed());
    // The form may be destroyed while the request is pending. The guard turns null then, and it is
    // tested before members are touched again.
    QPointer<AddCustomerForm> self(this);
    saving_ = true;
    save_->setEnabled(false);
    error_->hide();
    std::optional<POSCustomer> created;
    QString failure;
    try {
        created = co_await customers_.addCustomer(body);
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    saving_ = false;
    save_->setEnabled(true);
    // created stays empty when the request threw, and failure then holds the message. The form is
    // unlocked by now, so the user can correct the input and retry.
    if (!created) {
        error_->setText(failure);
        error_->show();
        co_return;
    }
    // Closing the sheet may destroy the form, so the callback is copied first and called from the
    // local.
    auto done = onCreated_;
    if (sheet_) sheet_->close(QStringLiteral("created"));
    if (done) done(*created);
}

ModalSheet* showAddCustomerDialog(QWidget* from, PosCustomers& customers, std::function<void(POSCustomer)> callback) {
    auto* form = new AddCustomerForm(customers, std::move(callback));
    ModalSheet* sheet = showModalSheet(form, from, {});
    if (!sheet) {
        delete form;
        return nullptr;
    }
    form->setSheet(sheet);
    // Save is disabled exactly while a request runs, so the sheet refuses to be dismissed in that
    // time.
    sheet->setDismissible([form] { return form->saveButton()->isEnabled(); });
    return sheet;
}

}  // namespace kelvora::app
