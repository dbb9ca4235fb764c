/*
 * Draws the expense ledger and the breakdown dialog. The ledger keeps its header in place and
 * refills one body layout: loading, error and rows each empty it first, so they replace one
 * another. A row takes its wording from expense_texts and shows its amount in a Currency widget.
 * The header and the rows share margins, spacing and stretch factors, which is what lines the
 * columns up.
 */
#include "screens/more/expenses/expense_views.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "components/common/spinner.h"
#include "components/widgets/currency.h"
#include "screens/customers/customer_view_parts.h"
#include "theme/theme.h"
#include "utils/expense_categories.h"

namespace kelvora::app {

namespace {

const QLocale kUs(QLocale::English, QLocale::UnitedStates);
// Width shares of the seven columns, 18 in all: of 1800 free pixels the description gets 400, the
// shift 300 and the staff 200. The count and order must match the titles in headerRow() and the
// cells in rowOf().
const int kStretch[] = {4, 2, 2, 3, 2, 3, 2};
const QColor kCreditBlue{0x19, 0x76, 0xD2};

QLabel* textCell(const QString& text, int size, int weight, const QColor& colour, bool wrap) {
    auto* l = new QLabel(text);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    l->setWordWrap(wrap);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

// A column of one or two lines in its ledger cell.
QWidget* stackCell(QLabel* top, QLabel* below = nullptr) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(top);
    if (below) v->addWidget(below);
    // Takes up the spare height, so the text stays at the top when another cell makes the row
    // taller.
    v->addStretch();
    return w;
}

// Used for the header and for each row; different margins or spacing in one of them would shift
// its columns against the other.
QHBoxLayout* columnsRow(QWidget* row) {
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(16, 10, 16, 10);
    h->setSpacing(12);
    return h;
}

// "credit" is blue, and any other source gets the brand colour.
QWidget* paymentTag(const QString& source) {
    const QColor colour = source == QLatin1String("credit") ? kCreditBlue : theme::kBrand;
    auto* tag = new QLabel(expenseCategoryLabel(source));
    tag->setObjectName(QStringLiteral("paymentTag"));
    tag->setFont(theme::appFont(12, QFont::DemiBold));
    tag->setStyleSheet(QStringLiteral("QLabel#paymentTag { color: %1; background: %2; border-radius: 8px; padding: 2px 8px; }")
                           .arg(colour.name(), theme::withOpacity(colour, 0.12).name(QColor::HexArgb)));
    // The wrapper fills the column while the tag keeps its own size at the top left; without it
    // the tinted background would stretch with the cell.
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(tag, 0, Qt::AlignLeft | Qt::AlignTop);
    v->addStretch();
    return w;
}

QWidget* rowOf(const ExpenseModel& e, const Box& configs) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("expenseRow"));
    row->setMinimumHeight(64);
    auto* h = columnsRow(row);

    auto* description = textCell(e.description, 14, QFont::Bold, theme::kInk, true);
    description->setObjectName(QStringLiteral("expenseDescription"));
    description->setToolTip(e.description);
    // Room for two lines: a line spacing of 17 gives 36 pixels. Longer text is cut off, and the
    // tooltip holds it in full. The font must be set before this, as the height comes from its
    // metrics.
    description->setMaximumHeight(description->fontMetrics().lineSpacing() * 2 + 2);
    QLabel* ref = nullptr;
    // A missing and an empty reference are treated alike: ref stays null and stackCell() leaves
    // the second line out.
    const QString reference = e.invoiceRef.value_or(QString());
    if (!reference.isEmpty()) {
        ref = textCell(QStringLiteral("Ref: ") + reference, 12, QFont::Normal, theme::kGrey700, false);
        ref->setToolTip(reference);
    }
    auto* category = textCell(expense_texts::category(e), 13, QFont::Normal, theme::kInk, true);
    category->setObjectName(QStringLiteral("expenseCategory"));
    category->setMaximumHeight(category->fontMetrics().lineSpacing() * 2 + 2);
    auto* date = textCell(expense_texts::date(e.expenseDate), 13, QFont::DemiBold, theme::kInk, false);
    auto* time = textCell(expense_texts::time(e.expenseDate), 12, QFont::Normal, theme::kGrey700, false);
    time->setObjectName(QStringLiteral("expenseTime"));
    const QString staffText = expense_texts::staff(e);
    auto* staff = textCell(staffText, 13, QFont::Normal, theme::kInk, false);
    staff->setObjectName(QStringLiteral("expenseStaff"));
    staff->setToolTip(staffText);
    auto* shift = textCell(expense_texts::shift(e), 13, QFont::Normal, theme::kInk, false);
    shift->setObjectName(QStringLiteral("expenseShift"));
    // The second line needs both a shift record and its opening time; a row with just a shift id
    // has one line.
    QLabel* opened = nullptr;
    if (e.shift && e.shift->openedAt) {
        opened = textCell(kUs.toString(*e.shift->openedAt, QStringLiteral("dd MMM, h:mm AP")), 12, QFont::Normal,
                          theme::kGrey700, false);
    }
    QWidget* shiftCell = stackCell(shift, opened);
    // The cell may show a staff name, so the tooltip gives the shift's id. It is set on the whole
    // cell and covers both lines, as the labels have no tooltip of their own.
    shiftCell->setToolTip(expense_texts::shiftTooltip(e));
    auto* amount = new Currency(&configs);
    amount->setObjectName(QStringLiteral("expenseAmount"));
    // The whole number is handed over as it is stored, with no scaling here.
    amount->setAmount(QVariant::fromValue<qint64>(e.amount));
    auto* amountCell = new QWidget;
    auto* av = new QHBoxLayout(amountCell);
    av->setContentsMargins(0, 0, 0, 0);
    // Pushes the amount to the right edge, under the right-aligned title of the last column.
    av->addStretch();
    av->addWidget(amount, 0, Qt::AlignTop);

    // The order must follow the header titles, since the loop pairs each cell with its stretch
    // factor by index.
    QWidget* cells[] = {stackCell(description, ref), stackCell(category), paymentTag(e.paymentSource),
                        stackCell(date, time), stackCell(staff), shiftCell, amountCell};
    for (int i = 0; i < 7; ++i) {
        cells[i]->setMinimumWidth(0);
        h->addWidget(cells[i], kStretch[i]);
    }
    return row;
}

QWidget* headerRow() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ledgerHeader"));
    row->setStyleSheet(QStringLiteral("QWidget#ledgerHeader { background: #F5F7F6; border-bottom: 1px solid #E0E0E0; }"));
    auto* h = columnsRow(row);
    const char* titles[] = {"Description", "Category", "Payment", "Date & time", "Staff", "Shift", "Amount"};
    for (int i = 0; i < 7; ++i) {
        auto* l = textCell(QString::fromLatin1(titles[i]), 12, QFont::Bold, theme::kGrey700, false);
        if (i == 6) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(l, kStretch[i]);
    }
    return row;
}

}  // namespace

namespace expense_texts {

// The entry type goes first: a drawer withdrawal is named as such whatever its category says.
QString category(const ExpenseModel& row) {
    if (row.entryType == QLatin1String("drawer_withdrawal")) return QStringLiteral("Drawer Withdrawal");
    return expenseCategoryLabel(row.category);
}

// Falls back from the staff name to the stored id and then to a fixed text, so the cell is not
// left blank. A name that is present but empty counts as missing.
QString staff(const ExpenseModel& row) {
    if (row.paidByStaff && !row.paidByStaff->name.isEmpty()) return row.paidByStaff->name;
    if (row.paidBy && !row.paidBy->isEmpty()) return *row.paidBy;
    return QStringLiteral("Unknown staff");
}

// A shift is shown by the name of its staff member, then by its id, and as "No shift" when neither
// is filled.
QString shift(const ExpenseModel& row) {
    if (row.shift && row.shift->staff && !row.shift->staff->name.isEmpty()) return row.shift->staff->name;
    if (row.shiftId && !row.shiftId->isEmpty()) return *row.shiftId;
    return QStringLiteral("No shift");
}

// Joins the id and the opening time, as in "s12 · 05 Mar 2025, 2:30 PM". The two are checked
// separately, so either can be missing.
QString shiftTooltip(const ExpenseModel& row) {
    QString text = row.shiftId && !row.shiftId->isEmpty() ? *row.shiftId : QStringLiteral("No shift");
    if (row.shift && row.shift->openedAt) {
        text += QStringLiteral(" \u00b7 ") + kUs.toString(*row.shift->openedAt, QStringLiteral("dd MMM yyyy, h:mm AP"));
    }
    return text;
}

// Prints the date as it stands in t, with no change to local time; time() does the same for the
// clock part.
QString date(const QDateTime& t) { return kUs.toString(t, QStringLiteral("dd MMM yyyy")); }

QString time(const QDateTime& t) { return kUs.toString(t.time(), QLocale::ShortFormat); }

QString countLine(qsizetype rows) {
    return QString::number(rows) + (rows == 1 ? QStringLiteral(" entry") : QStringLiteral(" entries"));
}

}  // namespace expense_texts

ExpenseLedger::ExpenseLedger(const Box& configs, QWidget* parent) : QWidget(parent), configs_(configs) {
    setObjectName(QStringLiteral("expenseLedger"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Sideways scrolling for the whole table; the rows scroll up and down inside it.
    auto* sideways = new QScrollArea(this);
    sideways->setWidgetResizable(true);
    sideways->setFrameShape(QFrame::NoFrame);
    sideways->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* table = new QWidget;
    // Below this width the outer area scrolls sideways and takes the header along with the rows,
    // so titles and columns stay together.
    table->setMinimumWidth(kMinWidth);
    auto* tv = new QVBoxLayout(table);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(0);
    tv->addWidget(headerRow());
    auto* rowsArea = new QScrollArea(table);
    rowsArea->setWidgetResizable(true);
    rowsArea->setFrameShape(QFrame::NoFrame);
    rowsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("ledgerRows"));
    // Kept as a member because the show functions swap the content of this layout while the scroll
    // areas around it stay.
    body_ = new QVBoxLayout(rows);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    rowsArea->setWidget(rows);
    // The rows take the height left under the header. The header is outside this area, so it stays
    // in view while they scroll.
    tv->addWidget(rowsArea, 1);
    sideways->setWidget(table);
    outer->addWidget(sideways);
    setStyleSheet(QStringLiteral("QWidget#expenseLedger { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }"));
}

void ExpenseLedger::clearBody() {
    while (QLayoutItem* item = body_->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so the widget is released separately.
        // It is done later because the clearing can start from a click on the retry button, which
        // is one of these widgets and is still handling its signal.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // Reset with the widgets: the row count must not outlast the rows, and message_ would
    // otherwise point to a deleted label that messageText() reads.
    rows_ = 0;
    message_ = nullptr;
}

void ExpenseLedger::showLoading() {
    clearBody();
    body_->addStretch();
    auto* spinner = new Spinner(28, 3);
    spinner->setObjectName(QStringLiteral("ledgerSpinner"));
    spinner->setColor(theme::kBrand);
    // The stretches above and below share the free height equally, which centres the spinner.
    body_->addWidget(spinner, 0, Qt::AlignCenter);
    body_->addStretch();
}

void ExpenseLedger::showError(const QString& message) {
    clearBody();
    body_->addStretch();
    auto* icon = new QLabel;
    icon->setPixmap(customers_ui::glyphIcon(customers_ui::Glyph::Error, theme::kFailure, 32).pixmap(32, 32));
    body_->addWidget(icon, 0, Qt::AlignCenter);
    message_ = textCell(message, 14, QFont::DemiBold, theme::kInk, true);
    message_->setObjectName(QStringLiteral("ledgerMessage"));
    message_->setAlignment(Qt::AlignCenter);
    body_->addWidget(message_, 0, Qt::AlignCenter);
    auto* retry = new QPushButton(QStringLiteral("Try again"));
    retry->setObjectName(QStringLiteral("ledgerRetry"));
    // The ledger only passes the request on; whoever owns it has to load again and call one of the
    // show functions.
    connect(retry, &QPushButton::clicked, this, &ExpenseLedger::retryRequested);
    body_->addWidget(retry, 0, Qt::AlignCenter);
    body_->addStretch();
}

// An empty list shows a message in place of rows and leaves the count at 0, as clearBody() set it.
void ExpenseLedger::showRows(const QList<ExpenseModel>& rows) {
    clearBody();
    if (rows.isEmpty()) {
        body_->addStretch();
        auto* icon = new QLabel;
        icon->setPixmap(customers_ui::glyphIcon(customers_ui::Glyph::File, theme::kGrey500, 32).pixmap(32, 32));
        body_->addWidget(icon, 0, Qt::AlignCenter);
        message_ = textCell(QStringLiteral("No expenses found for the selected range."), 14, QFont::DemiBold,
                            theme::kGrey700, false);
        message_->setObjectName(QStringLiteral("ledgerMessage"));
        body_->addWidget(message_, 0, Qt::AlignCenter);
        body_->addStretch();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Dividers go between rows and not before the first: three rows give two lines, so a
        // position in the layout is not a row number.
        if (i > 0) {
            auto* line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
            body_->addWidget(line);
        }
        body_->addWidget(rowOf(rows[i], configs_));
    }
    body_->addStretch();
    // Counts the expenses alone, without the dividers and the closing stretch.
    rows_ = static_cast<int>(rows.size());
}

QString ExpenseLedger::messageText() const { return message_ ? message_->text() : QString(); }

ExpenseBreakdownDialog::ExpenseBreakdownDialog(QWidget* anyWidgetOfWindow, const Box& configs,
                                               const ExpenseReportSummary& summary)
    : ModalCard(anyWidgetOfWindow, 760, /*dismissible=*/true) {
    setObjectName(QStringLiteral("expenseBreakdown"));
    auto* head = new QHBoxLayout;
    auto* title = textCell(QStringLiteral("Expense breakdown"), 20, QFont::Bold, theme::kInk, false);
    head->addWidget(title);
    head->addStretch();
    QToolButton* close = customers_ui::iconButton(customers_ui::Glyph::Close, QStringLiteral("Close"));
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    head->addWidget(close);
    content()->addLayout(head);

    // Points into the caller's summary. The sections are read only while the constructor runs, so
    // the dialog does not need the summary afterwards.
    struct Section {
        const char* title;
        const QList<ExpenseSummaryBucket>* buckets;
        bool labelled;
    };
    // Flow and category buckets carry keys that are turned into labels; staff and shift buckets
    // are shown with the text they come with.
    const Section sections[] = {{"By Flow", &summary.byEntryType, true},
                                {"By Category", &summary.byCategory, true},
                                {"By Staff", &summary.byStaff, false},
                                {"By Shift", &summary.byShift, false}};
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);
    // Two sections a line on the dialog's full width (its content is then above 520).
    const bool twoPerLine = anyWidgetOfWindow && anyWidgetOfWindow->window()->width() >= 520 + 48 + 48;
    int at = 0;
    for (const Section& s : sections) {
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("bucketSection"));
        box->setStyleSheet(QStringLiteral("QFrame#bucketSection { background: #F7F8F7; border-radius: 12px; }"));
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(14, 12, 14, 12);
        v->addWidget(textCell(QString::fromLatin1(s.title), 15, QFont::Bold, theme::kInk, false));
        if (s.buckets->isEmpty()) {
            v->addWidget(textCell(QStringLiteral("No data"), 13, QFont::Normal, theme::kGrey700, false));
        }
        // Shows the first five buckets in the order given, without sorting or a line for the rest:
        // of eight, three are left out.
        for (qsizetype i = 0; i < s.buckets->size() && i < 5; ++i) {
            const ExpenseSummaryBucket& b = s.buckets->at(i);
            const QString label = s.labelled ? expenseCategoryLabel(b.label) : b.label;
            auto* line = new QHBoxLayout;
            auto* name = new customers_ui::ElidedLabel(label);
            name->setObjectName(QStringLiteral("bucketLabel"));
            name->setFont(theme::appFont(13));
            // The name gives way to the amount in a narrow box, so the tooltip keeps the full text
            // within reach.
            name->setToolTip(label);
            line->addWidget(name, 1);
            auto* amount = new Currency(&configs);
            amount->setAmount(QVariant::fromValue<qint64>(b.amount));
            line->addWidget(amount);
            v->addLayout(line);
        }
        v->addStretch();
        // A window 616 pixels wide or more puts the four sections at (0,0), (0,1), (1,0) and
        // (1,1); a narrower one stacks them in rows 0 to 3 of the first column.
        grid->addWidget(box, twoPerLine ? at / 2 : at, twoPerLine ? at % 2 : 0);
        ++at;
    }
    content()->addLayout(grid);
}

}  // namespace kelvora::app
