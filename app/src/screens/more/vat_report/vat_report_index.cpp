/*
 * Loads one month's VAT figures from the server and shows them as a header card, a summary table
 * and download buttons. Each load starts in reload(), which runs load(); that calls showState()
 * once for the spinner and again for the outcome. The view follows from two fields: no report_ and
 * an empty failure_ means loading, no report_ with a text means failure, and a report_ means the
 * cards. Loads may overlap, and generation_ decides which one may still write these fields.
 */
#include "screens/more/vat_report/vat_report_index.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "components/common/month_picker.h"
#include "components/common/spinner.h"
#include "components/reports/report_download_buttons.h"
#include "core/report_forms/report_builders.h"
#include "services/main_db.h"
#include "services/pos_reports.h"
#include "services/tax_configs.h"
#include "theme/theme.h"
#include "utils/price.h"
#include "utils/vat_calculations.h"

namespace kelvora::app {

namespace {

// Fixed to US English, so month names do not change with the system language.
const QLocale kUs(QLocale::English, QLocale::UnitedStates);
const QColor kGreen(0x38, 0x8E, 0x3C);
const QColor kRed(0xD3, 0x2F, 0x2F);
const QColor kBlue(0x15, 0x65, 0xC0);

// Plain text keeps a "<" in a store name or an error message from being read as markup. The
// transparent background lets the row tints of the summary table show through.
QLabel* text(const QString& content, int size, int weight, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(content, parent);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// The name serves as object name and as style selector, which keeps the border off the labels
// inside: QLabel is itself a QFrame, so a rule on the type would frame them too. Names must
// therefore be valid in a "#name" selector.
QFrame* card(QWidget* parent, const QString& name) {
    auto* c = new QFrame(parent);
    c->setObjectName(name);
    c->setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid #E0E0E0; border-radius: 16px; }").arg(name));
    return c;
}

QString monthText(QDate month) { return kUs.toString(month, QStringLiteral("MMMM yyyy")); }

}  // namespace

VatReportIndex::VatReportIndex(POSServerService& server, Box& configs, const Box& main, platform::FileDialogs& fileDialogs,
                               QWidget* parent)
    : QWidget(parent), server_(server), configs_(configs), main_(main), fileDialogs_(fileDialogs),
      month_(QDate::currentDate()) {
    setObjectName(QStringLiteral("vatReportIndex"));
    setStyleSheet(QStringLiteral("#vatReportIndex { background: #F6F7F6; }"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 16);
    outer->setSpacing(12);

    auto* bar = new QHBoxLayout();
    bar->addWidget(text(QStringLiteral("VAT Report"), 22, QFont::Bold, theme::kInk, this), 1);
    chip_ = new QPushButton(this);
    chip_->setObjectName(QStringLiteral("vatMonthChip"));
    chip_->setIcon(lineIcon(LineIcon::Checklist, theme::kBrand, 18));
    chip_->setCursor(Qt::PointingHandCursor);
    chip_->setMinimumHeight(40);
    chip_->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid #E0E0E0; border-radius: 20px;"
                                        " padding: 0 16px; font-weight: 600; color: #1A1C1B; }"
                                        "QPushButton:hover { background: #EEF5F1; }"));
    connect(chip_, &QPushButton::clicked, this, [this] { pickMonth(); });
    bar->addWidget(chip_);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    body_ = new QWidget();
    body_->setObjectName(QStringLiteral("vatBody"));
    body_->setStyleSheet(QStringLiteral("#vatBody { background: transparent; }"));
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(16);
    scroll->setWidget(body_);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    // Must come last: showState() runs before load() first waits and already uses chip_, body_ and
    // bodyLayout_.
    reload();
}

// An invalid date changes nothing and starts no load. Otherwise the day is dropped, so 17 May 2024
// becomes 1 May 2024, and choosing the month already shown loads it again.
void VatReportIndex::selectMonth(QDate month) {
    if (!month.isValid()) return;
    month_ = QDate(month.year(), month.month(), 1);
    reload();
}

// The screen may be destroyed while the picker is open, so self is tested before any member is
// touched. A picker closed without a choice leaves the month and the report as they are.
QCoro::Task<void> VatReportIndex::pickMonth() {
    QPointer<VatReportIndex> self(this);
    std::optional<QDate> picked;
    if (picker_) {
        auto task = picker_(this, month_);
        picked = co_await std::move(task);
    } else {
        auto task = showMonthPicker(this, QDate(2020, 1, 1), month_, QDate::currentDate());
        picked = co_await std::move(task);
    }
    if (!self || !picked) co_return;
    selectMonth(*picked);
}

// The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
// handle, and load() reports its result through the members and settled().
void VatReportIndex::reload() { load(); }

// Each call takes a new number and compares it after the wait. If March runs as 2 and April is
// picked meanwhile, generation_ becomes 3, so March's late answer, or its error, is discarded.
// Until that check only locals may be written, since the screen itself may be gone.
QCoro::Task<void> VatReportIndex::load() {
    QPointer<VatReportIndex> self(this);
    const int generation = ++generation_;
    // Both are cleared before showState(), because only the two together make the spinner appear
    // and isLoading() true.
    report_.reset();
    failure_.clear();
    showState();
    std::optional<VATReportData> answer;
    QString failure;
    try {
        PosReports client(server_);
        auto task = VATCalculations::getMonthlyVATReport(client, month_.year(), month_.month());
        answer = co_await std::move(task);
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // A later month's request, or a closed screen, drops this answer.
    if (!self || generation != generation_) co_return;
    report_ = std::move(answer);
    // A failure must never end up with an empty text, since that state means loading and the
    // spinner would stay. The fixed message covers an error without a text and an answer that came
    // back empty without an exception.
    failure_ = report_ ? QString() : (failure.isEmpty() ? QStringLiteral("Loading VAT report failed") : failure);
    showState();
    // Sent after the redraw, so a listener finds the new widgets in place. A discarded answer
    // sends nothing.
    emit settled();
}

void VatReportIndex::showState() {
    chip_->setText(monthText(month_) + QStringLiteral("  \u25BE"));
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    buttons_ = nullptr;
    if (!report_ && failure_.isEmpty()) {
        auto* spinner = new Spinner(28, 3, body_);
        spinner->setAccessibleName(QStringLiteral("Loading VAT report"));
        bodyLayout_->addSpacing(40);
        bodyLayout_->addWidget(spinner, 0, Qt::AlignHCenter);
        bodyLayout_->addStretch(1);
        return;
    }
    if (!report_) {
        auto* box = new QWidget(body_);
        auto* col = new QVBoxLayout(box);
        col->setAlignment(Qt::AlignHCenter);
        QLabel* message = text(failure_, 14, QFont::Normal, kRed, box);
        message->setObjectName(QStringLiteral("vatFailure"));
        message->setAlignment(Qt::AlignCenter);
        col->addWidget(message);
        auto* retry = new QPushButton(lineIcon(LineIcon::Refresh, theme::kBrand, 18), QStringLiteral("Retry"), box);
        retry->setObjectName(QStringLiteral("vatRetry"));
        // The click leads straight back into showState(), which removes the box holding this
        // button; deleteLater() there keeps the button alive until its own signal has returned.
        connect(retry, &QPushButton::clicked, this, [this] { reload(); });
        col->addWidget(retry, 0, Qt::AlignHCenter);
        bodyLayout_->addSpacing(40);
        bodyLayout_->addWidget(box);
        bodyLayout_->addStretch(1);
        return;
    }

    const VATReportData& d = *report_;
    // Store details, tax number and multiplier are read at each redraw, so changed settings appear
    // with the next load.
    const MainDB store(configs_);
    const TaxConfigs tax(configs_, main_);
    const QString taxNumber = tax.businessTaxNumber();
    const qint64 multiplier = store.priceMultiplier();

    // Header card.
    QFrame* head = card(body_, QStringLiteral("vatHeaderCard"));
    auto* headCol = new QVBoxLayout(head);
    headCol->setContentsMargins(20, 18, 20, 18);
    auto* top = new QHBoxLayout();
    auto* names = new QVBoxLayout();
    names->addWidget(text(store.storeName().value_or(QString()), 22, QFont::Bold, theme::kInk, head));
    names->addWidget(text(store.storeAddress().value_or(QString()), 13, QFont::Normal, theme::kGrey700, head));
    top->addLayout(names, 1);
    if (!taxNumber.isEmpty()) {
        auto* trn = new QFrame(head);
        trn->setObjectName(QStringLiteral("vatTrnBox"));
        trn->setStyleSheet(QStringLiteral("#vatTrnBox { background: #EEF5F1; border-radius: 10px; }"));
        auto* t = new QVBoxLayout(trn);
        t->setContentsMargins(14, 8, 14, 8);
        QLabel* cap = text(QStringLiteral("TRN"), 11, QFont::DemiBold, theme::kGrey700, trn);
        cap->setAlignment(Qt::AlignCenter);
        QLabel* num = text(taxNumber, 15, QFont::Bold, theme::kBrand, trn);
        num->setAlignment(Qt::AlignCenter);
        t->addWidget(cap);
        t->addWidget(num);
        top->addWidget(trn, 0, Qt::AlignTop);
    }
    headCol->addLayout(top);
    auto* rule = new QFrame(head);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    headCol->addWidget(rule);
    headCol->addWidget(text(QStringLiteral("VAT PAYABLE REPORT FOR THE MONTH OF ") + monthText(month_).toUpper(), 14,
                            QFont::Bold, theme::kInk, head));
    bodyLayout_->addWidget(head);

    // Summary card.
    QFrame* summary = card(body_, QStringLiteral("vatSummaryCard"));
    auto* sumCol = new QVBoxLayout(summary);
    sumCol->setContentsMargins(20, 18, 20, 18);
    sumCol->setSpacing(10);
    sumCol->addWidget(text(QStringLiteral("VAT Summary"), 17, QFont::Bold, theme::kInk, summary));
    auto* tableBox = new QWidget(summary);
    auto* grid = new QGridLayout(tableBox);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(0);
    const QList<int> ratios{3, 2, 2, 2};
    // The label column gets 3 of 9 parts: a table 936 px wide, less three gaps of 12 px, splits
    // into 300, 200, 200 and 200, as long as the contents fit.
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, ratios[c]);
    const QStringList headings{QStringLiteral("Particulars"), QStringLiteral("Amount"), QStringLiteral("VAT"), QStringLiteral("Total")};
    for (int c = 0; c < 4; ++c) {
        QLabel* h = text(headings[c], 12, QFont::Bold, theme::kGrey700, tableBox);
        h->setAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
        h->setContentsMargins(10, 8, 10, 8);
        grid->addWidget(h, 0, c);
    }
    struct Line {
        QString label;
        double amount, vat, total;
        QColor tint;
        bool net;
    };
    // The net figures are taken from the report as they come and are not recomputed from the two
    // rows above.
    const QList<Line> lines{
        {QStringLiteral("Total Sales / Output VAT"), d.salesAmount, d.salesVAT, d.salesTotal, kGreen, false},
        {QStringLiteral("Total Purchases / Input VAT"), d.purchasesAmount, d.purchasesVAT, d.purchasesTotal, kRed, false},
        {QStringLiteral("Net Sales / VAT Payable"), d.netSalesAmount, d.netVAT, d.netTotal, kBlue, true}};
    for (int r = 0; r < lines.size(); ++r) {
        const Line& line = lines[r];
        auto* band = new QWidget(tableBox);
        band->setObjectName(QStringLiteral("vatRowBand%1").arg(r));
        band->setAttribute(Qt::WA_StyledBackground, true);
        // HexArgb keeps the alpha in the colour text; the default form of name() would drop it and
        // paint the band solid.
        band->setStyleSheet(QStringLiteral("#vatRowBand%1 { background: %2; border-radius: 8px; }")
                                .arg(r)
                                .arg(theme::withOpacity(line.tint, 0.08).name(QColor::HexArgb)));
        // The band spans all four columns of the row and shares its cells with the labels. It has
        // to be created before them, as later siblings are stacked on top.
        grid->addWidget(band, r + 1, 0, 1, 4);
        const int size = line.net ? 16 : 14;
        QLabel* name = text(line.label, size, QFont::DemiBold, line.tint, tableBox);
        name->setContentsMargins(10, 10, 10, 10);
        grid->addWidget(name, r + 1, 0);
        const QList<double> figures{line.amount, line.vat, line.total};
        for (int c = 0; c < 3; ++c) {
            QColor ink = theme::kInk;
            // Only the VAT cell of the net row is coloured by sign: 0 or more is green, and -200
            // would be red.
            if (line.net && c == 1) ink = line.vat >= 0 ? kGreen : kRed;
            QLabel* v = text(displayAmount(figures[c], multiplier), size, line.net ? QFont::Bold : QFont::Medium, ink, tableBox);
            // Row and column count from 0 without the headings and the label column, so
            // "vatCell_2_1" is the net VAT, placed at grid row 3, column 2.
            v->setObjectName(QStringLiteral("vatCell_%1_%2").arg(r).arg(c));
            v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            v->setContentsMargins(10, 10, 10, 10);
            grid->addWidget(v, r + 1, c + 1);
        }
    }
    sumCol->addWidget(tableBox);
    bodyLayout_->addWidget(summary);

    // Downloads of the month's printable report.
    auto* foot = new QHBoxLayout();
    foot->addStretch(1);
    // Built from the same figures, month and tax number as the cards above, so the downloaded
    // report agrees with them.
    auto* buttons = new ReportDownloadButtons(ReportExportService(fileDialogs_, configs_),
                                              buildVatReport(d, month_, taxNumber, MainDB(configs_).reportCurrency()), body_);
    buttons->setMaximumWidth(520);
    buttons->setMinimumWidth(360);
    buttons_ = buttons;
    foot->addWidget(buttons, 1);
    bodyLayout_->addLayout(foot);
    bodyLayout_->addStretch(1);
}

}  // namespace kelvora::app
