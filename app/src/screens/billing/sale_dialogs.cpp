/*
 * Builds two small billing dialogs, one to pick a variant of a product and one to edit the notes
 * of an order, and shows each in a modal sheet over the caller's window. The widgets only emit
 * signals; chooseVariant and editOrderNotes wire them to the sheet. A choice or a save first
 * stores its value in a shared OnceResult and then closes the sheet, and the sheet's closed signal
 * hands that result to the caller's callback. Since the callback runs from that signal alone, a
 * sheet closed in some other way reports an empty result.
 */
#include "screens/billing/sale_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "components/common/line_icons.h"
#include "components/common/modal_sheet.h"
#include "core/storage/box.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

QLabel* plainLabel(const QString& text, int size, int weight, const QString& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Keeps Qt from guessing at rich text, so a product or variant name that holds tags is shown
    // as it was typed.
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    return l;
}

// Calls `done` once: with the result the sheet's owner set, or with none when the sheet closed
// without one.
template <typename T>
struct OnceResult {
    std::function<void(std::optional<T>)> done;
    std::optional<T> result;
    bool called = false;
    void finish() {
        if (called) return;
        // Set before the call, so that a second finish, even one started from inside `done`,
        // returns at the check above.
        called = true;
        if (done) done(result);
    }
};

}  // namespace

// The chooser reports the index of a row, not the variant, so the rows must stay in the order of
// product.productVariants. `maxHeight` bounds the whole widget; rows that don't fit are reached by
// scrolling.
VariantChooser::VariantChooser(const POSProduct& product, const Box& configs, int maxHeight, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("variantChooser"));
    setFixedWidth(400);
    setMaximumHeight(maxHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 16, 16);
    column->setSpacing(10);

    auto* head = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(plainLabel(product.name, 18, QFont::Bold, theme::kInk.name(), this));
    titles->addWidget(plainLabel(QStringLiteral("Select a variant"), 13, QFont::Normal, theme::kGrey700.name(), this));
    head->addLayout(titles, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("variantChooserClose"));
    close->setIcon(lineIcon(LineIcon::Close, theme::kGrey700, 20));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close_ = close;
    head->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(head);
    connect(close, &QToolButton::clicked, this, &VariantChooser::dismissed);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    // Read once, so that the prices of all rows are formatted with the same multiplier.
    const qint64 multiplier = MainDB(configs).priceMultiplier();
    for (int i = 0; i < product.productVariants.size(); ++i) {
        const POSProductVariant& v = product.productVariants.at(i);
        auto* row = new QPushButton(list);
        row->setObjectName(QStringLiteral("variantRow"));
        row->setCursor(Qt::PointingHandCursor);
        // The taller row makes room for the unit line; the condition must match the one that adds
        // the unit label below.
        row->setMinimumHeight(v.unit && !v.unit->isEmpty() ? 64 : 52);
        row->setStyleSheet(QStringLiteral("#variantRow { background: #F5F5F5; border: 1px solid #E0E0E0; border-radius: 10px; }"
                                          " #variantRow:hover { background: #E8F1EC; }"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 14, 8);
        auto* icon = new QLabel(row);
        icon->setPixmap(lineIconPixmap(LineIcon::Category, theme::kBrand, 22));
        // The icon and the labels lie on top of the button, so they let mouse events through;
        // otherwise a click on the text would not press the row.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(icon);
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(8);
        QLabel* name = plainLabel(v.name, 15, QFont::DemiBold, theme::kInk.name(), row);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        nameRow->addWidget(name);
        if (v.isDefault) {
            QLabel* badge = plainLabel(QStringLiteral("Default"), 11, QFont::Bold, QStringLiteral("white"), row);
            badge->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 8px; padding: 1px 8px;")
                                     .arg(theme::kSuccess.name()));
            badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            nameRow->addWidget(badge);
        }
        nameRow->addStretch(1);
        names->addLayout(nameRow);
        if (v.unit && !v.unit->isEmpty()) {
            QLabel* unit = plainLabel(*v.unit, 12, QFont::Normal, theme::kGrey700.name(), row);
            unit->setAttribute(Qt::WA_TransparentForMouseEvents);
            names->addWidget(unit);
        }
        line->addLayout(names, 1);
        // A variant without a selling price is shown with an amount of 0 and can still be chosen.
        QLabel* price = plainLabel(displayAmount(v.sellingPrice.value_or(0), multiplier), 15, QFont::Bold,
                                   theme::kBrand.name(), row);
        price->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(price);
        rows->addWidget(row);
        rows_ << row;
        // `i` is captured by value: the handler runs long after the loop has ended.
        connect(row, &QPushButton::clicked, this, [this, i] { emit chosen(i); });
    }
    // Takes up the spare height, so that a few rows stay together at the top instead of spreading
    // out.
    rows->addStretch(1);
    scroll->setWidget(list);
    // As tall as the rows need, within the chooser's own limit.
    const int wanted = list->sizeHint().height() + 2;
    // The 110 is kept back for what surrounds the list, and 60 is the least the limit can be. With
    // maxHeight 400 the limit is 290: a wanted height of 174 is used as it is, while 500 is cut to
    // 290 and the rest scrolls.
    scroll->setMinimumHeight(std::min(wanted, std::max(60, maxHeight - 110)));
    column->addWidget(scroll, 1);
}

ModalSheet* chooseVariant(QWidget* from, const POSProduct& product, const Box& configs,
                          std::function<void(std::optional<POSProductVariant>)> done) {
    QWidget* window = from ? from->window() : nullptr;
    if (!window) return nullptr;
    // Half the window's height but at least 200: a window 700 high allows 350, one 300 high still
    // allows 200.
    auto* chooser = new VariantChooser(product, configs, std::max(200, window->height() / 2));
    ModalSheet* sheet = showModalSheet(chooser, window, {0.5, 16, -1});
    if (!sheet) {
        // Without a sheet nobody owns the chooser, which was made without a parent, so it is
        // deleted here.
        delete chooser;
        return nullptr;
    }
    auto state = std::make_shared<OnceResult<POSProductVariant>>();
    state->done = std::move(done);
    // The handler below runs after this function has returned, when the caller's product may be
    // gone, so it keeps its own copy of the list.
    const QList<POSProductVariant> variants = product.productVariants;
    QPointer<ModalSheet> guard(sheet);
    QObject::connect(chooser, &VariantChooser::chosen, sheet, [state, variants, guard](int i) {
        // The result must be stored before the close, because the closed handler reads it. An
        // index outside the list leaves it empty, which the caller sees as no choice.
        if (i >= 0 && i < variants.size()) state->result = variants.at(i);
        if (guard) guard->close(QStringLiteral("variant"));
    });
    QObject::connect(chooser, &VariantChooser::dismissed, sheet, [guard] {
        if (guard) guard->close();
    });
    QObject::connect(sheet, &ModalSheet::closed, sheet, [state](const QString&) { state->finish(); });
    return sheet;
}

OrderNotesDialog::OrderNotesDialog(const QString& notes, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("orderNotesDialog"));
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(14);
    column->addWidget(plainLabel(QStringLiteral("Order Notes"), 19, QFont::Bold, theme::kInk.name(), this));
    field_ = new QPlainTextEdit(this);
    field_->setPlainText(notes);
    field_->setPlaceholderText(QStringLiteral("Add any order note"));
    field_->setFont(theme::appFont(15));
    field_->setTabChangesFocus(true);
    const QFontMetrics metrics(field_->font());
    // Room for four lines, the document's margin above and below, and 14 more. With a line spacing
    // of 20 and a margin of 4 that is 80 + 8 + 14 = 102.
    field_->setFixedHeight(metrics.lineSpacing() * 4 + 2 * int(field_->document()->documentMargin()) + 14);
    column->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    for (QPushButton* b : {cancel_, save_}) {
        b->setFont(theme::appFont(14, QFont::DemiBold));
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumSize(104, 40);
        buttons->addWidget(b);
    }
    save_->setStyleSheet(theme::brandButtonStyle());
    column->addLayout(buttons);
    // Trimmed here, so notes of spaces only are saved as an empty string. That still counts as a
    // save and differs from the missing value a cancel gives.
    connect(save_, &QPushButton::clicked, this, [this] { emit saved(field_->toPlainText().trimmed()); });
    connect(cancel_, &QPushButton::clicked, this, &OrderNotesDialog::cancelled);
}

ModalSheet* editOrderNotes(QWidget* from, const QString& notes, std::function<void(std::optional<QString>)> done) {
    QWidget* window = from ? from->window() : nullptr;
    if (!window) return nullptr;
    auto* dialog = new OrderNotesDialog(notes);
    ModalSheet* sheet = showModalSheet(dialog, window, {0.5, 16, -1});
    if (!sheet) {
        delete dialog;
        return nullptr;
    }
    auto state = std::make_shared<OnceResult<QString>>();
    state->done = std::move(done);
    QPointer<ModalSheet> guard(sheet);
    QObject::connect(dialog, &OrderNotesDialog::saved, sheet, [state, guard](const QString& text) {
        state->result = text;
        if (guard) guard->close(QStringLiteral("save"));
    });
    QObject::connect(dialog, &OrderNotesDialog::cancelled, sheet, [guard] {
        if (guard) guard->close();
    });
    QObject::connect(sheet, &ModalSheet::closed, sheet, [state](const QString&) { state->finish(); });
    // Focus is set once control is back in the event loop, after the sheet has been put up. With
    // the field as context, the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, dialog->field(), [field = QPointer<QPlainTextEdit>(dialog->field())] {
        if (field) field->setFocus();
    });
    return sheet;
}

}  // namespace kelvora::app
