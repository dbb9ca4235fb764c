/*
 * Stores, lists and deletes the parts of a product: a dialog base sends one part to the server,
 * and a tab base shows the cards and removes parts. Subclasses supply the request body, the card
 * contents and the dialog to open. After a successful change the whole product is read again and
 * handed to a callback, rather than being patched locally. Server calls are coroutines, and a
 * widget may be closed while one waits, so they hold a QPointer and test it before touching the
 * widget again. A tab fills its list in order: clearList(), then showEmptyState(), or addCard()
 * for the cards and endList().
 */
#include "screens/products/product_parts_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/common/toast.h"
#include "components/widgets/decimal_input.h"
#include "core/session/product_permissions.h"
#include "screens/products/product_editor_kit.h"
#include "services/main_db.h"
#include "utils/price.h"

namespace kelvora::app {

// The callback runs outside the try block, so an exception it throws is not taken for a failed
// request. After a failed request fresh is empty and the callback is skipped.
QCoro::Task<void> refreshProduct(CatalogueDeps deps, QString productId, std::function<void(const POSProduct&)> onChanged) {
    std::optional<POSProduct> fresh;
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        auto request = client.getProduct(productId);
        fresh = co_await std::move(request);
    } catch (const std::exception&) {
        fresh.reset();  // the list stays as it was
    }
    if (fresh && onChanged) onChanged(*fresh);
}

// The parameters are taken by value and so live in the coroutine frame until the end. This matters
// for send and refresh: a lambda coroutine reads its captures through its closure, which has to
// outlive the wait on it.
QCoro::Task<void> deleteAndRefresh(QPointer<QWidget> owner, CatalogueDeps deps,
                                   std::function<QCoro::Task<JsonReply>(PosProducts&)> send, QString failure, QString done,
                                   std::function<QCoro::Task<void>()> refresh) {
    JsonReply reply;
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        auto request = send(client);
        reply = co_await std::move(request);
    } catch (const std::exception& e) {
        reply = failureReply(e);
    }
    if (!owner) co_return;
    if (!ProductPermissions::isSuccessResponse(reply)) {
        showFailureSnack(ProductPermissions::extractErrorMessage(reply, failure), owner);
        co_return;
    }
    auto task = refresh();
    co_await std::move(task);
    // The message confirms the delete alone; refresh() returns no result, so a failed read of the
    // product does not hold it back.
    if (owner) snack(done, std::nullopt, std::nullopt, owner);
}

// --- dialog --------------------------------------------------------------------------------------

ProductPartDialog::ProductPartDialog(CatalogueDeps deps, QString productId, std::function<void()> refresh,
                                     const QString& objectName, const QString& title, QWidget* parent)
    : QDialog(parent), deps_(std::move(deps)), productId_(std::move(productId)), refresh_(std::move(refresh)) {
    setObjectName(objectName);
    setWindowTitle(title);
    setModal(true);
    setFixedWidth(400);
    form_ = new QVBoxLayout(this);
    form_->setContentsMargins(20, 20, 20, 20);
    form_->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 800;"));
    form_->addWidget(heading);
}

qint64 ProductPartDialog::priceMultiplier() const { return MainDB(deps_.configs).priceMultiplier(); }

void ProductPartDialog::addNameField(const QString& label, const QString& name) {
    name_ = new QLineEdit(name, this);
    form_->addWidget(labelledField(label, name_, this, &nameError_));
}

// price_ and priceError_ are null until this has run, and checkRequired() uses both, so it must be
// called while the dialog is being built.
QWidget* ProductPartDialog::makePriceField(const QString& label, const QString& price) {
    price_ = new QLineEdit(price, this);
    price_->setValidator(priceFormatter(priceMultiplier(), price_));
    return labelledField(label, price_, this, &priceError_);
}

void ProductPartDialog::addButtons() {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = outlineButton(QStringLiteral("Cancel"), this);
    save_ = brandButton(QStringLiteral("Save"), this);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    form_->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
}

// isHidden() reports the label's own flag, not whether the dialog is on screen, so an error can be
// read even before the dialog is shown.
QString ProductPartDialog::nameError() const { return nameError_->isHidden() ? QString() : nameError_->text(); }
QString ProductPartDialog::priceError() const { return priceError_->isHidden() ? QString() : priceError_->text(); }

// Both fields are judged before returning, so two empty fields show two errors at once, and a
// filled field loses its error on the next check. The text is not trimmed: a single space counts
// as filled.
bool ProductPartDialog::checkRequired() {
    const bool nameBad = name_->text().isEmpty();
    const bool priceBad = price_->text().isEmpty();
    nameError_->setText(QStringLiteral("Required"));
    nameError_->setVisible(nameBad);
    priceError_->setText(QStringLiteral("Required"));
    priceError_->setVisible(priceBad);
    return !nameBad && !priceBad;
}

QCoro::Task<void> ProductPartDialog::storePart(PartSave part, bool lockSave) {
    busy_ = true;
    if (lockSave) save_->setEnabled(false);
    QPointer<ProductPartDialog> self(this);
    CatalogueDeps deps = deps_;
    // The fields are read once, before the wait, so edits made while the server answers are not
    // part of this request.
    const QJsonObject sent = body();
    JsonReply reply;
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        auto request = part.send(client, part.target, sent);
        reply = co_await std::move(request);
    } catch (const std::exception& e) {
        reply = failureReply(e);
    }
    if (!self) co_return;
    busy_ = false;
    if (lockSave) save_->setEnabled(true);
    if (!ProductPermissions::isSuccessResponse(reply)) {
        // The part was not stored: the dialog keeps the input for another try.
        showFailureSnack(ProductPermissions::extractErrorMessage(reply, part.failure), this);
        emit saveFinished();
        co_return;
    }
    // The callback and the window are fetched before accept(), since closing may lead to the
    // dialog's deletion. What follows accept() uses these locals and the part in the coroutine
    // frame, not members. The snack goes to the parent's window because the dialog itself is
    // closing.
    auto refresh = refresh_;
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    emit saveFinished();
    accept();
    if (refresh) refresh();
    snack(part.editing ? part.updated : part.added, std::nullopt, std::nullopt, window);
}

// --- tab -----------------------------------------------------------------------------------------

ProductPartsTab::ProductPartsTab(CatalogueDeps deps, POSProduct product, std::function<void(const POSProduct&)> onChanged,
                                 const Surface& surface, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), product_(std::move(product)), onChanged_(std::move(onChanged)) {
    setObjectName(surface.objectName);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 12, 4, 4);
    auto* card = new EditorSurface(this);
    add_ = brandButton(surface.addText, nullptr);
    add_->setIcon(lineIcon(LineIcon::Plus, Qt::white, 18));
    card->layout()->addWidget(editorSectionTitle(surface.title, surface.subtitle, add_, card));
    auto* scroll = new QScrollArea(card);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget(scroll);
    // The list starts empty: rebuild() is pure virtual in this class, so it cannot be called from
    // this constructor and has to run later.
    list_ = new QVBoxLayout(holder);
    list_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(holder);
    whiteScrollArea(scroll, holder);
    card->layout()->addWidget(scroll);
    outer->addWidget(card, 1);
    connect(add_, &QPushButton::clicked, this, [this] { openNew(); });
}

void ProductPartsTab::setProduct(const POSProduct& product) {
    product_ = product;
    rebuild();
}

// cards_ holds plain pointers to widgets in the list, so both are emptied together. An empty
// cards_ also makes the next addCard() the first one, with no rule above it.
void ProductPartsTab::clearList() {
    clearEditorList(list_);
    cards_.clear();
}

// Ends the list itself, so no endList() is needed after it.
QPushButton* ProductPartsTab::showEmptyState(const EmptyState& empty) {
    auto* first = brandButton(empty.buttonText, nullptr);
    first->setObjectName(empty.buttonName);
    connect(first, &QPushButton::clicked, this, [this] { openNew(); });
    list_->addWidget(editorEmptyState(empty.icon, empty.title, empty.message, first, this));
    endList();
    return first;
}

// The card is not in the list yet, and the texts column belongs to no layout: the caller has to
// put the column into the row.
QWidget* ProductPartsTab::newCard(const QString& objectName, LineIcon icon, const QColor& iconColor,
                                  const QString& tileStyle, QHBoxLayout** row, QVBoxLayout** texts) {
    auto* card = new QWidget(this);
    card->setObjectName(objectName);
    *row = editorCardRow(card, icon, iconColor, tileStyle);
    *texts = new QVBoxLayout;
    return card;
}

QLabel* ProductPartsTab::cardTitle(const QString& text, const QString& objectName, QWidget* card) {
    auto* name = new QLabel(text, card);
    name->setObjectName(objectName);
    name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 800;"));
    return name;
}

void ProductPartsTab::addCard(QWidget* card) {
    if (!cards_.isEmpty()) addEditorListRule(list_, this);
    list_->addWidget(card);
    cards_ << card;
}

void ProductPartsTab::endList() { list_->addStretch(1); }

// deleteFinished is emitted after a refused delete too, as long as the tab still exists; it marks
// the end of the attempt, not its success.
QCoro::Task<void> ProductPartsTab::deletePart(std::function<QCoro::Task<JsonReply>(PosProducts&)> send, QString failure,
                                              QString done) {
    QPointer<ProductPartsTab> self(this);
    auto task = deleteAndRefresh(this, deps_, std::move(send), failure, done, [self]() -> QCoro::Task<void> {
        if (self) co_await self->refresh();
    });
    co_await std::move(task);
    if (self) emit self->deleteFinished();
}

// The new product goes to onChanged_ and not into product_; the tab shows it once setProduct() is
// called. refreshed is emitted even when no product came back.
QCoro::Task<void> ProductPartsTab::refresh() {
    QPointer<ProductPartsTab> self(this);
    auto onChanged = [self](const POSProduct& p) {
        if (self && self->onChanged_) self->onChanged_(p);
    };
    auto task = refreshProduct(deps_, product_.id.value_or(QString()), onChanged);
    co_await std::move(task);
    if (self) emit self->refreshed();
}

}  // namespace kelvora::app
