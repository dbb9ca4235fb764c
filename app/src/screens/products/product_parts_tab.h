#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "components/common/line_icons.h"
#include "core/records/product_model.h"
#include "screens/products/catalogue_deps.h"
#include "services/pos_products.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kelvora::app {

// What the add-on and the variant dialogs share: the heading, the name and price fields with their
// errors, the Cancel and Save row, and the save that adds or updates the part, then reads the
// product again.
class ProductPartDialog : public QDialog {
    Q_OBJECT
public:
    QLineEdit* nameField() const { return name_; }
    QLineEdit* priceField() const { return price_; }
    QPushButton* saveButton() const { return save_; }
    QString nameError() const;
    QString priceError() const;
    bool isBusy() const { return busy_; }

    virtual QJsonObject body() const = 0;
    virtual QCoro::Task<void> save() = 0;

signals:
    void saveFinished();

protected:
    // How one part is stored: `send` adds it to the product (or updates it when editing) with
    // `body`; a refusal is told with the server's message or `failure`, a success with `added` or
    // `updated`.
    struct PartSave {
        bool editing = false;
        QString target;
        std::function<QCoro::Task<JsonReply>(PosProducts&, QString target, QJsonObject body)> send;
        QString failure;
        QString added;
        QString updated;
    };

    ProductPartDialog(CatalogueDeps deps, QString productId, std::function<void()> refresh, const QString& objectName,
                      const QString& title, QWidget* parent);

    QVBoxLayout* form() const { return form_; }
    qint64 priceMultiplier() const;
    // The name field under `label`, and the price field (with its validator) for the caller to place.
    void addNameField(const QString& label, const QString& name);
    QWidget* makePriceField(const QString& label, const QString& price);
    // The Cancel and Save row, last in the form.
    void addButtons();
    // Shows "Required" under an empty name or price; false when either is empty.
    bool checkRequired();
    // Stores the part as `save` says. With `lockSave` the Save button is off while the server answers.
    QCoro::Task<void> storePart(PartSave save, bool lockSave);

    CatalogueDeps deps_;
    QString productId_;
    QLineEdit* name_ = nullptr;
    QLineEdit* price_ = nullptr;
    QPushButton* save_ = nullptr;

private:
    std::function<void()> refresh_;
    bool busy_ = false;
    QVBoxLayout* form_;
    QLabel* nameError_ = nullptr;
    QLabel* priceError_ = nullptr;
};

// What the add-ons and the variants tabs share: the surface with its title and add button, the list
// of cards (or the empty state), deleting one part and reading the product again after a change.
class ProductPartsTab : public QWidget {
    Q_OBJECT
public:
    void setProduct(const POSProduct& product);
    QPushButton* addButton() const { return add_; }
    // The card widgets in order.
    QList<QWidget*> cards() const { return cards_; }
    QCoro::Task<void> refresh();

signals:
    void refreshed();
    void deleteFinished();

protected:
    struct Surface {
        QString objectName;
        QString addText;
        QString title;
        QString subtitle;
    };
    struct EmptyState {
        QString buttonName;
        QString buttonText;
        LineIcon icon;
        QString title;
        QString message;
    };

    ProductPartsTab(CatalogueDeps deps, POSProduct product, std::function<void(const POSProduct&)> onChanged,
                    const Surface& surface, QWidget* parent);

    virtual void rebuild() = 0;
    // Opens the dialog for a new part (the add button and the empty state's button).
    virtual void openNew() = 0;

    // Empties the list; then either the empty state or the cards, one by one, and the list's end.
    void clearList();
    QPushButton* showEmptyState(const EmptyState& empty);
    // A card with its icon tile and a column for its texts; `addCard` puts it in the list.
    QWidget* newCard(const QString& objectName, LineIcon icon, const QColor& iconColor, const QString& tileStyle,
                     QHBoxLayout** row, QVBoxLayout** texts);
    QLabel* cardTitle(const QString& text, const QString& objectName, QWidget* card);
    void addCard(QWidget* card);
    void endList();
    // Deletes one part with `send`, reads the product again and tells deleteFinished.
    QCoro::Task<void> deletePart(std::function<QCoro::Task<JsonReply>(PosProducts&)> send, QString failure, QString done);

    CatalogueDeps deps_;
    POSProduct product_;

private:
    std::function<void(const POSProduct&)> onChanged_;
    QPushButton* add_;
    QVBoxLayout* list_;
    QList<QWidget*> cards_;
};

// Reads the product again and hands it on; nothing when no product comes back.
QCoro::Task<void> refreshProduct(CatalogueDeps deps, QString productId, std::function<void(const POSProduct&)> onChanged);

// Deletes one part of a product (an add-on, a variant) with `send`, then has `refresh` read the
// product again and tells `done`. A refusal is told with the server's message or `failure`.
// Nothing of `owner` is touched once it is gone.
QCoro::Task<void> deleteAndRefresh(QPointer<QWidget> owner, CatalogueDeps deps,
                                   std::function<QCoro::Task<JsonReply>(PosProducts&)> send, QString failure, QString done,
                                   std::function<QCoro::Task<void>()> refresh);

}  // namespace kelvora::app
