/*
 * Builds the sales reports page from the session's permissions and the chosen section: date
 * header, summary cards, report tiles, charts and the day's transactions. rebuild() creates the
 * widgets and then starts loadOverview(), which stores each answer in a member and has
 * refreshFigures() or refreshTransactions() show it. A tile click runs through openReport(),
 * runReport(), buildReport() and presentPreview(), and printing starts from the open preview.
 * These coroutines outlast the calls that start them, so they check a QPointer to the screen after
 * waiting, and the overview load checks a generation number too.
 */
#include "screens/reports/sales_reports.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <exception>

#include "components/common/glossy_button.h"
#include "components/common/line_icons.h"
#include "components/common/modal_card.h"
#include "components/reports/report_preview_dialog.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "core/session/auth_repository.h"
#include "core/report_forms/report_builders.h"
#include "core/report_forms/sales_report_builders.h"
#include "screens/reports/report_frame.h"
#include "screens/reports/sales_charts.h"
#include "services/pos_orders.h"
#include "services/pos_reports.h"
#include "services/receipt_configs.h"
#include "services/report_printing.h"
#include "theme/theme.h"
#include "utils/number_format.h"
#include "utils/price.h"
#include "services/main_db.h"

namespace kelvora::app {
namespace {

const QColor kFailRed{0xD3, 0x2F, 0x2F};
const QColor kDoneGreen{0x38, 0x8E, 0x3C};
const QColor kCardBlue{0x19, 0x76, 0xD2};
const QColor kCardOrange{0xEF, 0x6C, 0x00};
const QColor kCardGreen{0x38, 0x8E, 0x3C};
const QColor kText{0x1A, 0x1C, 0x1B};
const QColor kGrey{0x75, 0x75, 0x75};

// A fixed locale keeps day and month names in English whatever language the system uses.
const QLocale& english() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

QString longDate(QDate d) { return english().toString(d, QStringLiteral("dddd, d MMMM yyyy")); }
QString shortDay(QDate d) { return english().toString(d, QStringLiteral("MMM d")); }

QLabel* label(const QString& text, int size, int weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(theme::appFont(size, weight));
    // The transparent background lets the card or tile behind the text show through.
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    return l;
}

QFrame* card(QWidget* parent, const QString& name) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    // The rule names this one object, so the border and radius do not spread to the labels inside.
    // The name must therefore stay as it is, or the card loses its look.
    f->setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid #E6E8E6; border-radius: 14px; }").arg(name));
    return f;
}

// A small calendar: a rounded page with a header band and two rings.
QIcon calendarGlyph(const QColor& colour) {
    // 36 pixels at a ratio of 2 make a drawing area of 18 by 18 units, which the coordinates below
    // refer to.
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 4, 13, 12), 2, 2);
    p.drawLine(QPointF(2.5, 8), QPointF(15.5, 8));
    p.drawLine(QPointF(6, 2), QPointF(6, 5.5));
    p.drawLine(QPointF(12, 2), QPointF(12, 5.5));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // Two rows of three day dots, at x 5.5, 9 and 12.5 and at y 10.8 and 13.6.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) p.drawEllipse(QPointF(5.5 + c * 3.5, 10.8 + r * 2.8), 0.9, 0.9);
    return QIcon(pixmap);
}

// A report tile: the whole tile reacts to a click, like its "Preview" button.
class ReportTileFrame : public QFrame {
  public:
    ReportTileFrame(std::function<void()> onClick, QWidget* parent) : QFrame(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QFrame::mouseReleaseEvent(event);
        // The release must happen inside the tile, so pressing and then dragging off cancels the
        // click. An empty callback is allowed.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
    }

  private:
    std::function<void()> onClick_;
};

// The date picker: the dates from 1 January 2020 to today, starting at the selected date; a
// click on a day picks it.
class DatePickerDialog : public QDialog {
  public:
    DatePickerDialog(QDate selected, QDate today, QWidget* parent) : QDialog(parent) {
        setWindowTitle(QStringLiteral("Select date"));
        setModal(true);
        auto* column = new QVBoxLayout(this);
        calendar_ = new QCalendarWidget(this);
        // The bounds come before the selection, because the selected date has to lie within them.
        calendar_->setMinimumDate(QDate(2020, 1, 1));
        calendar_->setMaximumDate(today);
        calendar_->setSelectedDate(selected);
        calendar_->setGridVisible(false);
        column->addWidget(calendar_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        column->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate d) {
            // Stored before accept(), whose accepted signal makes the screen read picked(). After
            // Cancel the date stays invalid and accepted is not sent.
            picked_ = d;
            accept();
        });
    }
    QDate picked() const { return picked_; }

  private:
    QCalendarWidget* calendar_;
    QDate picked_;
};

}  // namespace

// What the signed-in staff member may see. The manager flag is left out of any(), because the role
// alone opens no report.
struct SalesReports::Access {
    bool signedIn = false, daily = false, monthly = false, expenses = false, manager = false, product = false;
    bool any() const { return daily || monthly || expenses || product; }
};

SalesReports::SalesReports(ReportsSection section, SalesReportsDeps deps, QWidget* parent)
    : QWidget(parent), section_(section), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("salesReports"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("salesReportsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    // Set before rebuild(), which uses the date in the header, the card title and the first load.
    selectedDate_ = businessDateOf(deps_.configs, deps_.zone, now());
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, [this] {
        const auto& session = deps_.auth.currentSession();
        const QString id = session ? session->staff.id : QString();
        const Access a = access();
        const QString role = session ? session->staff.role : QString();
        // Has to be put together exactly as in rebuild(), or the comparison would fail on each
        // signal and the page would be rebuilt each time. A cashier with id "u1" who may read
        // daily reports only gives "u1|cashier|1000".
        const QString signature = id + u'|' + role + u'|' + QString::number(a.daily) + QString::number(a.monthly) +
                                  QString::number(a.expenses) + QString::number(a.product);
        if (signature == property("staffSignature").toString()) return;  // a token refresh
        rebuild();
    });
    rebuild();
}

SalesReports::~SalesReports() = default;

// The clock can be supplied through the deps; without one the system time is used.
QDateTime SalesReports::now() const { return deps_.now ? deps_.now() : QDateTime::currentDateTime(); }

// Worked out afresh from the current session at each call. With nobody signed in each flag stays
// false, which leads to the locked page.
SalesReports::Access SalesReports::access() const {
    Access a;
    const auto& session = deps_.auth.currentSession();
    if (!session) return a;
    const AppUser& staff = session->staff;
    a.signedIn = true;
    a.daily = staff.hasPermission(QStringLiteral("reports.daily.read"));
    a.monthly = staff.hasPermission(QStringLiteral("reports.monthly.read"));
    a.expenses = staff.hasPermission(QStringLiteral("expenses.read"));
    a.manager = staff.role == QLatin1String("manager") || staff.role == QLatin1String("owner");
    // The product report asks for a manager or owner role and for both permissions; one of these
    // alone is not enough.
    a.product = a.manager && staff.hasPermission(QStringLiteral("products.read")) &&
                staff.hasPermission(QStringLiteral("reports.audit.read"));
    return a;
}

bool SalesReports::isLocked() const { return !access().any(); }

// Throws away the former page and builds a new one for the current session, then starts loading.
// The order matters: access, filter and options are settled first, the pointers to the old widgets
// are cleared next, and the load comes last.
void SalesReports::rebuild() {
    const Access a = access();
    const auto& session = deps_.auth.currentSession();
    staffId_ = session ? session->staff.id : QString();
    const QString role = session ? session->staff.role : QString();
    // Kept as a property so that the session handler can tell a real change of staff or rights
    // from a signal that changes nothing here.
    setProperty("staffSignature", staffId_ + u'|' + role + u'|' + QString::number(a.daily) + QString::number(a.monthly) +
                                      QString::number(a.expenses) + QString::number(a.product));
    manager_ = a.manager;
    // No value means no filter by staff, as for a manager; anyone else signed in is limited to
    // their own id. It is also empty with nobody signed in, a case loadOverview() tells apart by
    // manager_.
    staffFilter_ = (!a.signedIn || a.manager) ? std::nullopt : std::optional<QString>(staffId_);
    if (a.manager) {
        scopeLabel_ = QStringLiteral("Overall sales");
    } else {
        const QString name = session ? session->staff.name.trimmed() : QString();
        scopeLabel_ = (name.isEmpty() ? QStringLiteral("Staff") : name) + QStringLiteral(" only");
    }
    // The order of adding is the order of the tiles. runReport() looks up the title here too, so a
    // report missing from this list cannot be opened.
    options_.clear();
    if (a.daily)
        options_ << ReportOption{QStringLiteral("shift-report"), QStringLiteral("Shift Report"),
                                 QStringLiteral("Selected day sales with cash movement and expense summary.")};
    if (a.expenses)
        options_ << ReportOption{QStringLiteral("shift-expense-report"), QStringLiteral("Shift Expense Report"),
                                 QStringLiteral("Detailed expenses recorded for the selected shift day.")};
    if (a.daily && !staffId_.isEmpty())
        options_ << ReportOption{QStringLiteral("weekly-report"), QStringLiteral("Weekly Report"),
                                 QStringLiteral("Current user week summary with daily sales breakdown.")};
    if (a.monthly)
        options_ << ReportOption{QStringLiteral("monthly-report"), QStringLiteral("Monthly Report"),
                                 QStringLiteral("Selected month totals with weekly performance buckets.")};
    if (a.product)
        options_ << ReportOption{QStringLiteral("product-report"), QStringLiteral("Product Report"),
                                 QStringLiteral("Opening and closing stock, sorted by units sold.")};

    auto* scroll = findChild<QScrollArea*>(QStringLiteral("salesReportsScroll"));
    ++loadGeneration_;  // answers of a load for the former staff member are dropped
    body_ = new QWidget;  // the scroll area deletes the former page when it takes this one
    body_->setObjectName(QStringLiteral("salesReportsBody"));
    // These point into the page that is about to be deleted. The refresh methods test them for
    // null, so a part that is not built this time is simply skipped.
    headerDate_ = nullptr;
    dateButton_ = nullptr;
    cards_.clear();
    tiles_.clear();
    chartPanels_.clear();
    lineChart_ = nullptr;
    barChart_ = nullptr;
    transactions_ = nullptr;
    transactionRows_ = nullptr;
    emptyTransactions_ = nullptr;
    auto* page = new QVBoxLayout(body_);
    page->setContentsMargins(20, 16, 20, 20);
    page->setSpacing(16);

    // The locked page is finished here and starts no load. Raising loadGeneration_ above already
    // stops a load under way from writing its answers.
    if (!a.any()) {
        page->addStretch(1);
        auto* lock = new QLabel(body_);
        lock->setPixmap(lineIconPixmap(LineIcon::Lock, kGrey, 48));
        lock->setAlignment(Qt::AlignCenter);
        page->addWidget(lock);
        auto* title = label(QStringLiteral("Reports Locked"), 20, QFont::Bold, kText, body_);
        title->setObjectName(QStringLiteral("lockedTitle"));
        title->setAlignment(Qt::AlignCenter);
        page->addWidget(title);
        auto* line = label(QStringLiteral("This staff account does not have access to sales reports."), 14, QFont::Normal, kGrey, body_);
        line->setAlignment(Qt::AlignCenter);
        page->addWidget(line);
        page->addStretch(2);
        scroll->setWidget(body_);
        // Drops the figures of whoever was signed in before, so that they are not kept behind the
        // locked page.
        resetFigures();
        return;
    }

    buildHeader(page);
    // loadOverview() uses the same condition; the two must agree, or figures would be fetched with
    // nothing to show them, or widgets built that get no data.
    const bool showOverview = section_ != ReportsSection::printable && (a.daily || a.monthly);
    if (showOverview) buildCards(page);
    if (section_ != ReportsSection::overview && !options_.isEmpty()) buildPanel(page);
    if (showOverview) buildOverviewRow(page);
    page->addStretch(1);
    scroll->setWidget(body_);
    // The coroutine runs inside this call up to its first wait and may already refresh widgets, so
    // the page has to be complete here. Dropping the task does not stop it.
    auto load = loadOverview();
    Q_UNUSED(load);
}

void SalesReports::buildHeader(QVBoxLayout* page) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const QIcon calendarIcon = calendarGlyph(theme::kBrand);
    // The printable section has a bar with the date in rich text and a fixed button text; the
    // other sections have a heading and a button that shows the short date.
    if (section_ == ReportsSection::printable) {
        auto* bar = card(body_, QStringLiteral("printableDateBar"));
        auto* inner = new QHBoxLayout(bar);
        inner->setContentsMargins(16, 10, 12, 10);
        headerDate_ = new QLabel(bar);
        headerDate_->setObjectName(QStringLiteral("headerDate"));
        headerDate_->setFont(theme::appFont(14));
        headerDate_->setTextFormat(Qt::RichText);
        headerDate_->setMinimumWidth(10);
        // With the width hint ignored, a long date and scope text cannot force the bar wider than
        // the page.
        headerDate_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        inner->addWidget(headerDate_, 1);
        dateButton_ = new QPushButton(calendarIcon, QStringLiteral("Change date"), bar);
        inner->addWidget(dateButton_);
        row->addWidget(bar, 1);
    } else {
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(label(QStringLiteral("Sales Overview"), 22, QFont::Bold, kText, body_));
        headerDate_ = label(QString(), 14, QFont::Normal, kGrey, body_);
        headerDate_->setObjectName(QStringLiteral("headerDate"));
        texts->addWidget(headerDate_);
        row->addLayout(texts, 1);
        dateButton_ = new QPushButton(calendarIcon, QString(), body_);
        row->addWidget(dateButton_, 0, Qt::AlignVCenter);
    }
    dateButton_->setObjectName(QStringLiteral("dateButton"));
    dateButton_->setCursor(Qt::PointingHandCursor);
    dateButton_->setFont(theme::appFont(14, QFont::DemiBold));
    dateButton_->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid #CFD8D3; border-radius: 10px; "
                                              "padding: 8px 14px; color: #0D6646; }"));
    connect(dateButton_, &QPushButton::clicked, this, &SalesReports::openDatePicker);
    page->addLayout(row);
    // Cards, charts and transactions are not built yet, so this fills just the date label and,
    // outside the printable section, the button text.
    refreshFigures();
}

void SalesReports::buildCards(QVBoxLayout* page) {
    const Access a = access();
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto add = [&](const QString& title, const QColor& colour, LineIcon icon) {
        // The number of cards so far makes the name unique: summaryCard0, summaryCard1 and so on.
        auto* c = card(body_, QStringLiteral("summaryCard%1").arg(cards_.size()));
        c->setMinimumWidth(200);
        auto* inner = new QHBoxLayout(c);
        inner->setContentsMargins(16, 14, 16, 14);
        auto* texts = new QVBoxLayout;
        auto* t = label(title, 13, QFont::Normal, kGrey, c);
        t->setObjectName(QStringLiteral("cardTitle"));
        texts->addWidget(t);
        auto* amount = new Currency(&deps_.configs, c);
        amount->setFontSize(22);
        amount->setSignSize(20);
        amount->setFontWeight(QFont::Bold);
        amount->setColor(kText);
        texts->addWidget(amount);
        inner->addLayout(texts, 1);
        auto* glyph = new QLabel(c);
        glyph->setPixmap(lineIconPixmap(icon, colour, 28));
        // name() without a format leaves out the alpha channel, which would turn the 12 percent
        // tint into the full colour.
        glyph->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px; padding: 8px;").arg(theme::withOpacity(colour, 0.12).name(QColor::HexArgb)));
        inner->addWidget(glyph, 0, Qt::AlignVCenter);
        row->addWidget(c, 1);
        // The title stored here is more than a text: refreshFigures() picks the amount for the
        // card by it.
        cards_.append({title, amount});
    };
    // Has to be the first card added, because refreshFigures() looks for the dated title on the
    // first card alone.
    if (a.daily) add(QStringLiteral("Sales (") + shortDay(selectedDate_) + u')', kCardBlue, LineIcon::BarChart);
    if (a.daily) add(QStringLiteral("This Week"), kCardOrange, LineIcon::TableChart);
    if (a.monthly) add(QStringLiteral("This Month"), kCardGreen, LineIcon::Wallet);
    // Fills the row up to four equal places, so a single card takes about a quarter of the width
    // instead of stretching across the page.
    for (int i = static_cast<int>(cards_.size()); i < 4; ++i) row->addStretch(1);
    page->addLayout(row);
}

void SalesReports::buildPanel(QVBoxLayout* page) {
    // Three columns above 900, two from 601 to 900, one at 600 or less.
    auto* grid = new ResponsiveGrid([](int width) { return width > 900 ? 3 : width > 600 ? 2 : 1; }, 12, body_);
    grid->setObjectName(QStringLiteral("reportGrid"));
    for (const ReportOption& option : options_) {
        // Copied so that the click handlers own their key; they are called long after the loop has
        // ended.
        const QString key = option.key;
        auto* tile = new ReportTileFrame([this, key] { openReport(key); }, grid);
        tile->setObjectName(QStringLiteral("reportTile"));
        tile->setProperty("reportKey", key);
        tile->setStyleSheet(QStringLiteral("#reportTile { background: white; border: 1px solid #E6E8E6; border-radius: 14px; }"));
        auto* column = new QVBoxLayout(tile);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(6);
        auto* head = new QHBoxLayout;
        auto* icon = new QLabel(tile);
        icon->setPixmap(lineIconPixmap(option.key == QLatin1String("shift-expense-report") ? LineIcon::Wallet
                                       : option.key == QLatin1String("product-report")      ? LineIcon::Category
                                                                                           : LineIcon::Print,
                                       theme::kBrand, 24));
        head->addWidget(icon);
        head->addWidget(label(option.title, 15, QFont::Bold, kText, tile), 1);
        column->addLayout(head);
        auto* description = label(option.description, 13, QFont::Normal, kGrey, tile);
        description->setWordWrap(true);
        // Leaves room for two lines of text plus 2 pixels, which keeps the tiles at a similar
        // height.
        description->setMaximumHeight(QFontMetrics(description->font()).lineSpacing() * 2 + 2);
        column->addWidget(description);
        column->addStretch(1);
        auto* button = new GlossyButton(QStringLiteral("Preview"), tile);
        button->setObjectName(QStringLiteral("previewButton"));
        button->setVariant(GlossyButtonVariant::secondary);
        button->setButtonHeight(40);
        button->setExpand(true);
        button->setAction([this, key] { openReport(key); });
        column->addWidget(button);
        grid->addCell(tile);
        tiles_.append({key, tile});
    }
    // With all sections on one page the tiles get a titled panel to set them apart from the cards
    // and charts; on the printable page they stand alone.
    if (section_ == ReportsSection::all) {
        auto* panel = new ReportPanel(QStringLiteral("Printable Reports"),
                                      QStringLiteral("Preview each report in a dialog before sending it to the printer."), grid, body_);
        page->addWidget(panel);
    } else {
        page->addWidget(grid);
    }
}

void SalesReports::buildOverviewRow(QVBoxLayout* page) {
    const Access a = access();
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* charts = new QVBoxLayout;
    charts->setSpacing(16);
    if (a.daily) {
        lineChart_ = new DailySalesLineChart(&deps_.configs, body_);
        lineChart_->setFixedHeight(300);
        auto* panel = new ReportPanel(QStringLiteral("Weekly Sales Trend"),
                                      manager_ ? QStringLiteral("Overall last 7 days ending selected date")
                                               : QStringLiteral("Current staff last 7 days ending selected date"),
                                      lineChart_, body_);
        charts->addWidget(panel);
        chartPanels_ << panel;
    }
    if (a.monthly) {
        barChart_ = new MonthlySalesBarChart(&deps_.configs, body_);
        barChart_->setFixedHeight(300);
        auto* panel = new ReportPanel(QStringLiteral("Monthly Comparison"),
                                      manager_ ? QStringLiteral("Selected month vs previous month")
                                               : QStringLiteral("Your selected month vs previous month"),
                                      barChart_, body_);
        charts->addWidget(panel);
        chartPanels_ << panel;
    }
    // Charts and transactions share the width 3 to 2. Without the daily permission there is no
    // transactions panel and the monthly chart has the row to itself.
    row->addLayout(charts, 3);
    if (a.daily) {
        auto* list = new QWidget(body_);
        transactionRows_ = new QVBoxLayout(list);
        transactionRows_->setContentsMargins(0, 6, 0, 0);
        transactionRows_->setSpacing(0);
        auto* panel = new ReportPanel(QStringLiteral("Transactions for Selected Day"), scopeLabel_, list, body_);
        panel->setObjectName(QStringLiteral("transactionsPanel"));
        transactions_ = panel;
        row->addWidget(panel, 2, Qt::AlignTop);
    }
    page->addLayout(row);
    refreshTransactions();
}

// Puts the stored figures into whatever widgets exist. It is called after each partial answer and
// also before the page is complete, so it must cope with missing parts.
void SalesReports::refreshFigures() {
    if (headerDate_) {
        if (section_ == ReportsSection::printable)
            headerDate_->setText(QStringLiteral("Reports for <b>") + longDate(selectedDate_).toHtmlEscaped() +
                                 QStringLiteral("</b>&nbsp; \u00B7 &nbsp;") + scopeLabel_.toHtmlEscaped());
        else
            headerDate_->setText(longDate(selectedDate_) + QStringLiteral(" \u2022 ") + scopeLabel_);
    }
    if (dateButton_ && section_ != ReportsSection::printable) dateButton_->setText(shortDay(selectedDate_));
    for (auto& [title, amount] : cards_) {
        // Titles other than the week's and the month's belong to the dated card, which gets the
        // day's sales.
        double value = title == QLatin1String("This Week") ? weekSales_ : title == QLatin1String("This Month") ? monthSales_ : daySales_;
        amount->setAmount(formatNumberToFixed(value));
    }
    // This title contains the day and goes out of date when another one is picked. It is
    // recognised by its beginning, and both the stored title and the label on the card are
    // replaced.
    if (!cards_.isEmpty() && cards_.first().first.startsWith(QLatin1String("Sales ("))) {
        const QString title = QStringLiteral("Sales (") + shortDay(selectedDate_) + u')';
        cards_.first().first = title;
        if (auto* t = cards_.first().second->parentWidget()->findChild<QLabel*>(QStringLiteral("cardTitle"))) t->setText(title);
    }
    if (lineChart_) lineChart_->setSales(lastSeven_);
    if (barChart_) barChart_->setWeeks(thisMonthWeeks_, lastMonthWeeks_);
}

// Empties the list and fills it again from dayOrders_. Without the daily permission there is no
// list, and nothing happens.
void SalesReports::refreshTransactions() {
    if (!transactionRows_) return;
    while (QLayoutItem* item = transactionRows_->takeAt(0)) {
        // takeAt() gives up the layout item but not its widget, so the two are freed separately,
        // the widget on the next turn of the event loop.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    transactionLines_.clear();
    // The former label has just been marked for deletion, so emptyTransactionsText() must not
    // reach it any more.
    emptyTransactions_ = nullptr;
    QWidget* host = transactionRows_->parentWidget();
    if (dayOrders_.isEmpty()) {
        emptyTransactions_ = label(QStringLiteral("No completed orders found for the selected day."), 13, QFont::Normal, kGrey, host);
        emptyTransactions_->setWordWrap(true);
        emptyTransactions_->setContentsMargins(0, 16, 0, 16);
        transactionRows_->addWidget(emptyTransactions_);
        return;
    }
    const ReportCurrency currency = MainDB(deps_.configs).reportCurrency();
    for (int i = 0; i < dayOrders_.size(); ++i) {
        const OrderModel& order = dayOrders_[i];
        auto* row = new QFrame(host);
        row->setObjectName(QStringLiteral("transactionRow"));
        // A dividing line goes under each row except the last.
        row->setStyleSheet(i + 1 < dayOrders_.size() ? QStringLiteral("#transactionRow { border-bottom: 1px solid #EEEEEE; }")
                                                     : QString());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 10, 0, 10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        const QString title = QStringLiteral("Order #") + order.orderLabel();
        // Converted to the zone from the deps, so the time shown does not depend on the zone the
        // order was stored in.
        const QString when = english().toString(order.createdAt.toTimeZone(deps_.zone), QStringLiteral("MMM d, h:mm AP"));
        texts->addWidget(label(title, 14, QFont::DemiBold, kText, row));
        texts->addWidget(label(when, 12, QFont::Normal, kGrey, row));
        line->addLayout(texts, 1);
        const QString amount = displayAmount(ReportsDB::amountOf(order), currency.multiplier);
        auto* sign = new CurrencySign(row);
        sign->setCode(currency.code);
        sign->setColor(kText);
        sign->setSignSize(13);
        line->addWidget(sign, 0, Qt::AlignVCenter);
        line->addWidget(label(amount, 14, QFont::DemiBold, kText, row), 0, Qt::AlignVCenter);
        auto* paid = label(QStringLiteral("Paid"), 11, QFont::DemiBold, kDoneGreen, row);
        paid->setStyleSheet(QStringLiteral("color: #388E3C; background: #E8F5E9; border-radius: 8px; padding: 2px 8px;"));
        line->addWidget(paid, 0, Qt::AlignVCenter);
        transactionRows_->addWidget(row);
        // The same three texts as the row, kept as plain text for transactionLines().
        transactionLines_ << title + QStringLiteral(" | ") + when + QStringLiteral(" | ") + amount;
    }
}

// Clears the stored figures alone; the widgets keep their old content until the refresh methods
// run.
void SalesReports::resetFigures() {
    daySales_ = weekSales_ = monthSales_ = 0;
    lastSeven_.clear();
    thisMonthWeeks_ = {0, 0, 0, 0};
    lastMonthWeeks_ = {0, 0, 0, 0};
    dayOrders_.clear();
}

// Fetches the figures one after another and shows each as soon as it arrives. A load that is
// overtaken by a newer one, or whose screen has closed, ends quietly without counting as completed
// or emitting overviewLoaded().
QCoro::Task<void> SalesReports::loadOverview() {
    // Each load takes its own number. If load 3 is waiting when another date is picked, the
    // counter goes to 4, and load 3 stops at its next check instead of mixing its figures with the
    // new day's.
    const quint64 generation = ++loadGeneration_;
    const Access a = access();
    const bool showOverview = section_ != ReportsSection::printable && (a.daily || a.monthly);
    const QString staff = staffFilter_.value_or(QString());
    // Someone who is not a manager and has no id gets zeros and no request. An empty staff text
    // therefore goes to the database only for a manager.
    if (!showOverview || !(manager_ || !staff.isEmpty())) {
        resetFigures();
        refreshFigures();
        refreshTransactions();
        ++completedLoads_;
        emit overviewLoaded();
        co_return;
    }
    QPointer<SalesReports> self(this);
    // The frame keeps its own client, so that a screen closed mid-load leaves nothing dangling.
    PosOrders orders(deps_.server);
    ReportsDB db(orders, deps_.configs, deps_.zone);
    // Copied once, so all requests of this load ask for the same date even if selectedDate_
    // changes meanwhile.
    const QDate date = selectedDate_;
    // self is tested first because loadGeneration_ is a member and may be read only while the
    // screen exists. The check has to follow each wait, before any member is written.
    auto fresh = [&] { return self && loadGeneration_ == generation; };

    auto dayTask = db.getSalesForDay(date, staff);
    const double day = co_await std::move(dayTask);
    if (!fresh()) co_return;
    daySales_ = day;
    refreshFigures();
    auto weekTask = db.getSalesForWeek(date, staff);
    const double week = co_await std::move(weekTask);
    if (!fresh()) co_return;
    weekSales_ = week;
    refreshFigures();
    auto monthTask = db.getSalesForMonth(date, staff);
    const double month = co_await std::move(monthTask);
    if (!fresh()) co_return;
    monthSales_ = month;
    refreshFigures();
    auto sevenTask = db.getLast7DaysSales(date, staff);
    DailySales seven = co_await std::move(sevenTask);
    if (!fresh()) co_return;
    lastSeven_ = std::move(seven);
    refreshFigures();
    auto weeksTask = db.getMonthlyWeeklySales(date, staff);
    const QMap<QString, QList<double>> weeks = co_await std::move(weeksTask);
    if (!fresh()) co_return;
    // A missing entry becomes four zeros, the number of weeks the bar chart draws.
    thisMonthWeeks_ = weeks.value(QStringLiteral("thisMonth"), QList<double>{0, 0, 0, 0});
    lastMonthWeeks_ = weeks.value(QStringLiteral("lastMonth"), QList<double>{0, 0, 0, 0});
    refreshFigures();
    auto ordersTask = db.getOrdersForDay(date, staff);
    QList<OrderModel> list = co_await std::move(ordersTask);
    if (!fresh()) co_return;
    dayOrders_ = std::move(list);
    refreshTransactions();
    // Counted before the signal, so a listener already sees the new number.
    ++completedLoads_;
    emit overviewLoaded();
}

void SalesReports::openDatePicker() {
    // The last day on offer is today in the zone from the deps, not in the system's zone.
    auto* dialog = new DatePickerDialog(selectedDate_, now().toTimeZone(deps_.zone).date(), this);
    // open() returns at once, so the dialog cannot be a local variable; it deletes itself when it
    // is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { pickDate(dialog->picked()); });
    dialog->open();
}

// An invalid date or the one already shown changes nothing and starts no load. Otherwise the
// header changes at once, while the amounts follow as the answers come in.
void SalesReports::pickDate(QDate date) {
    if (!date.isValid() || date == selectedDate_) return;
    selectedDate_ = date;
    refreshFigures();
    auto load = loadOverview();
    Q_UNUSED(load);
}

QStringList SalesReports::cardTitles() const {
    QStringList out;
    for (const auto& [title, amount] : cards_) out << title;
    return out;
}

QStringList SalesReports::chartTitles() const {
    QStringList out;
    for (ReportPanel* p : chartPanels_) out << p->title();
    return out;
}

QStringList SalesReports::chartSubtitles() const {
    QStringList out;
    for (ReportPanel* p : chartPanels_) out << p->subtitle();
    return out;
}

bool SalesReports::hasTransactionsPanel() const { return transactions_ != nullptr; }
QStringList SalesReports::transactionLines() const { return transactionLines_; }
QString SalesReports::emptyTransactionsText() const { return emptyTransactions_ ? emptyTransactions_->text() : QString(); }

// Gives null for a report that has no tile, either because it is not permitted or because the
// section shows no tiles; markBusy() accepts that.
QWidget* SalesReports::reportTile(const QString& key) const {
    for (const auto& [k, tile] : tiles_) {
        if (k == key) return tile;
    }
    return nullptr;
}

void SalesReports::openReport(const QString& key) {
    // One report at a time for the whole page: busyKey_ stays set from the first click until the
    // preview has closed or the report has failed.
    if (!busyKey_.isEmpty()) return;
    auto run = runReport(key);
    Q_UNUSED(run);
}

namespace {
void markBusy(QWidget* tile, bool busy) {
    if (!tile) return;
    if (auto* button = tile->findChild<GlossyButton*>(QStringLiteral("previewButton"))) button->setLoading(busy);
    // Disabling the tile also disables the button inside it, so neither of them reacts while the
    // report is open.
    tile->setEnabled(!busy);
}
}  // namespace

// The key is taken by value because the coroutine goes on using it after openReport() has
// returned.
QCoro::Task<void> SalesReports::runReport(QString key) {
    QString title;
    for (const ReportOption& o : options_) {
        if (o.key == key) title = o.title;
    }
    // A key that is not among the current options has no title and ends here, before anything is
    // marked busy.
    if (title.isEmpty()) co_return;
    QPointer<SalesReports> self(this);
    busyKey_ = key;
    markBusy(reportTile(key), true);
    try {
        auto building = buildReport(key);
        std::optional<PrintableReportData> report = co_await std::move(building);
        if (!self) co_return;
        // An empty result means there is nothing to print for that date; this is told apart from
        // an error, which arrives as an exception.
        if (!report) {
            snack(QStringLiteral("No data found for ") + title.toLower(), kFailRed, std::nullopt, this);
        } else {
            auto showing = presentPreview(title, std::move(*report));
            // Waiting for the preview here keeps the tile busy for as long as the dialog is open.
            co_await std::move(showing);
        }
    } catch (const std::exception& e) {
        // The title and the message are in the coroutine's own frame, but the toast needs the
        // screen as its parent, so a closed screen shows nothing.
        if (self) snack(QStringLiteral("Unable to load ") + title.toLower() + QStringLiteral(": ") + QString::fromUtf8(e.what()), kFailRed,
                        std::nullopt, this);
    }
    if (!self) co_return;
    busyKey_.clear();
    // The tile is looked up again because rebuild() may have replaced the page during the wait; a
    // pointer kept from before could be gone.
    markBusy(reportTile(key), false);
}

QCoro::Task<std::optional<PrintableReportData>> SalesReports::buildReport(QString key) {
    // Everything the builders need is copied first: the screen may close while the request runs.
    PosReports reports(deps_.server);
    const ReportCurrency currency = MainDB(deps_.configs).reportCurrency();
    const QDate date = selectedDate_;
    const QString scope = scopeLabel_;
    const QString staff = staffFilter_.value_or(QString());
    // The time is taken before the request, so the report is stamped with the moment it was asked
    // for and not with the arrival of the answer.
    const QDateTime at = now();
    if (key == QLatin1String("shift-report")) {
        auto request = reports.getShiftReport(date, staff);
        const ShiftSalesReportSnapshot snapshot = co_await std::move(request);
        co_return buildShiftSalesReport(snapshot, scope, currency, at);
    }
    if (key == QLatin1String("shift-expense-report")) {
        auto request = reports.getShiftExpenseReport(date, staff);
        const ShiftExpenseReportSnapshot snapshot = co_await std::move(request);
        co_return buildShiftExpenseReport(snapshot, scope, currency, at);
    }
    if (key == QLatin1String("weekly-report")) {
        // This report is about the signed-in user, so it takes neither the staff filter nor the
        // scope label.
        auto request = reports.getWeeklyCurrentUserReport(date);
        const WeeklyCurrentUserReportSnapshot snapshot = co_await std::move(request);
        co_return buildWeeklyCurrentUserReport(snapshot, currency, at);
    }
    if (key == QLatin1String("monthly-report")) {
        auto request = reports.getMonthlySalesReport(date, staff);
        const MonthlySalesReportSnapshot snapshot = co_await std::move(request);
        co_return buildMonthlyReport(snapshot, scope, currency, at);
    }
    // The remaining key is the product report; runReport() lets through just the keys listed in
    // options_.
    auto request = reports.getProductSalesReport(date);
    const ProductSalesReportSnapshot snapshot = co_await std::move(request);
    co_return buildProductReport(snapshot, currency, at);
}

void SalesReports::printFromPreview() {
    // Needs an open preview and neither a print job nor a download under way, so a second click
    // cannot print twice.
    if (!preview_ || printing_ || downloading_) return;
    auto job = printReport(previewTitle_, previewReport_);
    Q_UNUSED(job);
}

// Title and report come by value, so the job keeps its own copies even if another preview replaces
// the stored ones.
QCoro::Task<void> SalesReports::printReport(QString title, PrintableReportData report) {
    // Looked up before printing is marked as running, so without a printer there is no state to
    // undo and the preview stays open.
    const std::optional<PrinterDevice> printer = ReceiptConfigs::getDefaultPrinterDevice(deps_.main);
    if (!printer) {
        snack(QStringLiteral("No printer found"), kFailRed, std::nullopt, this);
        co_return;
    }
    QPointer<SalesReports> self(this);
    setPrinting(true);
    try {
        auto job = printReportByKind(deps_.printers, deps_.configs, deps_.main, std::move(report), *printer, deps_.receiptOptions);
        co_await std::move(job);
        if (!self) co_return;
        // Success closes the preview; after a failure it stays open and the user can try again.
        if (preview_) preview_->reject();
        snack(title + QStringLiteral(" sent to printer"), kDoneGreen, std::nullopt, this);
    } catch (const std::exception& e) {
        if (!self) co_return;
        snack(QStringLiteral("Printing failed: ") + QString::fromUtf8(e.what()), kFailRed, std::nullopt, this);
    }
    // The preview may have closed during the job. With it open, both the flag and the dialog are
    // reset; without it, the flag alone. Either way printing_ ends false and the next print is not
    // blocked.
    if (self && preview_) setPrinting(false);
    if (self && !preview_) printing_ = false;
}

// Keeps the flag and the dialog's display in step; without a preview just the flag changes.
void SalesReports::setPrinting(bool printing) {
    printing_ = printing;
    if (preview_) preview_->setPrinting(printing);
}

QCoro::Task<void> SalesReports::presentPreview(QString title, PrintableReportData report) {
    previewTitle_ = title;
    // Copied before the report is moved into the dialog below, because printFromPreview() needs it
    // later.
    previewReport_ = report;
    printing_ = false;
    downloading_ = false;
    auto* dialog = new ReportPreviewDialog(this, ReportExportService(deps_.fileDialogs, deps_.configs), std::move(report));
    preview_ = dialog;
    QPointer<SalesReports> self(this);
    // The callbacks belong to the dialog and look at self first, so they do nothing once the
    // screen is gone.
    dialog->setOnPrint([this, self] {
        if (self) printFromPreview();
    });
    dialog->setOnDownloadBusyChanged([this, self](bool busy) {
        if (self) downloading_ = busy;
    });
    auto waiting = openAndWait(dialog);
    // Sent before the wait, because what follows co_await runs only after the dialog is done.
    emit previewShown();
    co_await std::move(waiting);
    if (!self) co_return;
    // A print job still running sees that there is no preview and resets printing_ by itself, so
    // that flag is not touched here.
    preview_ = nullptr;
    downloading_ = false;
    emit previewClosed();
}

}  // namespace kelvora::app
