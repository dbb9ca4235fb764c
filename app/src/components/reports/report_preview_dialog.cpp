/*
 * Lays out a printable report on a modal card: titles and a close button, optional chips, a
 * scrolling column of section cards, and the download buttons with Print. The constructor creates
 * the widgets from the stored report, after which only heights and button states change. fitBody()
 * sizes the scrolling part, first at construction and then on every resize. Two flags, one for
 * printing and one for downloading, meet in refresh(), which works out from them what can be
 * pressed. The download flag is driven by the buttons' busy callback, while the printing flag
 * waits for the caller to set it.
 */
#include "components/reports/report_preview_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "components/common/line_icons.h"
#include "components/reports/flow_layout.h"
#include "components/reports/report_download_buttons.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

// Plain text format keeps a "<" or "&" in report data from being read as markup. Wrapping is on by
// default, so callers that need a single line switch it off afterwards.
QLabel* label(const QString& text, int pixelSize, int weight, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(theme::appFont(pixelSize, weight));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// QColor::name() gives #RRGGBB, so an alpha in either colour is lost on the way into the style
// sheet.
QWidget* chip(const QString& text, const QColor& fill, const QColor& ink, QWidget* parent) {
    auto* c = new QLabel(text, parent);
    c->setFont(theme::appFont(12, QFont::Medium));
    c->setTextFormat(Qt::PlainText);
    c->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 12px; padding: 4px 10px; }")
                         .arg(fill.name(), ink.name()));
    return c;
}

// The test is for presence, not for the value: a stock of 0 prints "0", and a missing figure
// prints "Unavailable".
QString stockText(const std::optional<qint64>& figure) {
    return figure ? QString::number(*figure) : QStringLiteral("Unavailable");
}

QWidget* inventoryRow(const PrintableReportRow& row, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(2);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    // Stretch 1 hands the spare width to the label, so a long name wraps and the chip keeps its
    // own width at the right.
    top->addWidget(label(row.label, 14, QFont::DemiBold, theme::kInk, box), 1);
    if (row.lowStock) top->addWidget(chip(QStringLiteral("Low stock alert"), QColor(0xFF, 0xF3, 0xE0), QColor(0xE6, 0x51, 0x00), box));
    column->addLayout(top);
    column->addWidget(label(QStringLiteral("Opening stock: ") + stockText(row.openingStock) + QStringLiteral("    ") +
                                QStringLiteral("Closing stock: ") + stockText(row.closingStock),
                            12, QFont::Normal, theme::kInk, box));
    column->addWidget(label(row.value, 12, QFont::Normal, theme::kGrey700, box));
    auto* rule = new QFrame(box);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: #EEEEEE;"));
    column->addSpacing(6);
    column->addWidget(rule);
    return box;
}

QWidget* plainRow(const PrintableReportRow& row, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);
    const int weight = row.bold ? QFont::Bold : QFont::Normal;
    line->addWidget(label(row.label, 14, weight, theme::kInk, box), 1);
    QLabel* value = label(row.value, 14, row.bold ? QFont::Bold : QFont::Medium, theme::kInk, box);
    value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The value stays on one line and the label, which has the stretch, gives way and wraps. Top
    // alignment then keeps the value level with the label's first line.
    value->setWordWrap(false);
    line->addWidget(value, 0, Qt::AlignTop);
    return box;
}

QWidget* sectionCard(const PrintableReportSection& section, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("reportSectionCard"));
    // The rule is tied to the object name because a bare border or background would also be
    // applied to the labels inside the card.
    card->setStyleSheet(QStringLiteral("#reportSectionCard { background: white; border: 1px solid #E0E0E0; border-radius: 14px; }"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    column->addWidget(label(section.title, 16, QFont::Bold, theme::kBrand, card));
    // The trimmed text decides whether there is a note, but the note is shown untrimmed.
    if (section.note && !section.note->trimmed().isEmpty())
        column->addWidget(label(*section.note, 12, QFont::Normal, theme::kGrey700, card));
    if (section.rows.isEmpty()) {
        column->addWidget(label(QStringLiteral("No data available"), 13, QFont::Normal, theme::kGrey700, card));
    } else {
        // The layout is chosen row by row, so one section can mix stock rows and plain rows.
        for (const PrintableReportRow& row : section.rows)
            column->addWidget(row.isInventory() ? inventoryRow(row, card) : plainRow(row, card));
    }
    return card;
}

}  // namespace

// The steps at the end depend on their order: the body needs a fixed height before fitBody() can
// subtract it, and refresh() uses the close, print and download buttons without null checks, so it
// must come after all three exist.
ReportPreviewDialog::ReportPreviewDialog(QWidget* anyWidgetOfWindow, ReportExportService service,
                                         PrintableReportData report)
    : ModalCard(anyWidgetOfWindow, kMaxWidth, false), report_(std::move(report)) {
    setObjectName(QStringLiteral("reportPreviewDialog"));
    QVBoxLayout* outer = content();
    outer->setSpacing(12);

    // Head.
    auto* head = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    // One line each: wrapping texts here would make the card's scrolling body taller than it is.
    QLabel* title = label(report_.title, 22, QFont::Bold, theme::kInk, card());
    title->setWordWrap(false);
    titles->addWidget(title);
    if (!report_.subtitle.isEmpty()) {
        QLabel* subtitle = label(report_.subtitle, 14, QFont::Normal, theme::kGrey700, card());
        subtitle->setWordWrap(false);
        titles->addWidget(subtitle);
    }
    head->addLayout(titles, 1);
    auto* close = new QToolButton(card());
    close->setIcon(lineIcon(LineIcon::Close, theme::kInk, 22));
    close->setIconSize(QSize(22, 22));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Close report"));
    close->setAccessibleName(QStringLiteral("Close report"));
    close->setCursor(Qt::PointingHandCursor);
    // The flags are read at the moment of the click, so closing here is refused during a print or
    // download whatever the button's enabled state.
    connect(close, &QToolButton::clicked, this, [this] {
        if (!printing_ && !downloading_) reject();
    });
    close_ = close;
    head->addWidget(close, 0, Qt::AlignTop);
    outer->addLayout(head);

    QStringList chips;
    // Blank header lines are dropped. If none remain, no chip row is created, and fitBody() simply
    // finds none to measure.
    for (const QString& line : report_.headerLines)
        if (!line.trimmed().isEmpty()) chips << line;
    if (!chips.isEmpty()) {
        auto* chipRow = new QWidget(card());
        // fitBody() looks the row up by this name, so the two strings must stay equal.
        chipRow->setObjectName(QStringLiteral("reportHeaderChips"));
        auto* flow = new FlowLayout(chipRow, 8);
        for (const QString& line : chips) flow->addWidget(chip(line, theme::kGrey100, theme::kGrey700, chipRow));
        outer->addWidget(chipRow);
    }

    // Body.
    body_ = new QScrollArea(card());
    // The sections follow the viewport's width, which lets their labels wrap. That matters because
    // the horizontal scroll bar is switched off.
    body_->setWidgetResizable(true);
    body_->setFrameShape(QFrame::NoFrame);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget() below hands ownership to the scroll area.
    auto* sections = new QWidget();
    sections->setObjectName(QStringLiteral("reportSections"));
    sections->setStyleSheet(QStringLiteral("#reportSections { background: #FAFAFA; }"));
    auto* sectionColumn = new QVBoxLayout(sections);
    sectionColumn->setContentsMargins(2, 2, 2, 2);
    sectionColumn->setSpacing(12);
    for (const PrintableReportSection& section : report_.sections) sectionColumn->addWidget(sectionCard(section, sections));
    // Takes up spare height so that a few short cards stay together at the top.
    sectionColumn->addStretch(1);
    body_->setWidget(sections);
    outer->addWidget(body_, 1);

    // Foot.
    auto* print = new GlossyButton(QStringLiteral("Print"));
    print->setVariant(GlossyButtonVariant::primary);
    print->setBackgroundColor(theme::kBrand);
    print->setForegroundColor(Qt::white);
    // Shares the download buttons' height so that the three line up when they stand in one row.
    print->setButtonHeight(ReportDownloadButtons::kButtonHeight);
    print->setExpand(true);
    print->setIcon(lineIcon(LineIcon::Print, Qt::white, 20));
    print_ = print;
    // The report is copied, not moved, because report() keeps handing out the dialog's own.
    buttons_ = new ReportDownloadButtons(std::move(service), report_, card());
    buttons_->setTrailing(print);
    // The dialog's own flag changes first, so isDownloading() already gives the new value when the
    // caller's callback runs. The callback is looked up at that time and may be set after
    // construction.
    buttons_->setOnBusyChanged([this](bool busy) {
        setDownloading(busy);
        if (onDownloadBusyChanged_) onDownloadBusyChanged_(busy);
    });
    outer->addWidget(buttons_);

    // The natural height of all sections, with 8 to spare, is the most that fitBody() will ever
    // give the body, apart from its minimum of 120.
    sectionsHeight_ = sections->sizeHint().height() + 8;
    // A provisional height, at most 400. It sets the minimum height that fitBody() subtracts in
    // its first measurement.
    body_->setFixedHeight(std::min(sectionsHeight_, 400));
    fitBody();
    refresh();
}

void ReportPreviewDialog::fitBody() {
    // The whole card stays within 82% of the screen's height and inside the window; the body
    // takes what the head and the foot leave.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // With no screen to ask, 720 serves as the limit. A screen with 1000 available gives 820.
    int limit = screen ? static_cast<int>(screen->availableGeometry().height() * kMaxScreenHeightShare) : 720;
    if (QWidget* w = window(); w && w != this) limit = std::min(limit, w->height() - 2 * kWindowMargin);
    // What the head, the chips and the foot take at the card's width, beside the body.
    const int width = std::min(kMaxWidth, std::max(320, (window() ? window()->width() : kMaxWidth) - 2 * kWindowMargin));
    // The chips wrap, so their height depends on the width. It must be fixed before the total
    // below is taken, or the measurement would count the wrong number of chip lines.
    if (QWidget* chips = findChild<QWidget*>(QStringLiteral("reportHeaderChips")))
        chips->setFixedHeight(chips->layout()->heightForWidth(width - 48));
    // The total includes the body at its current fixed height, so subtracting that leaves the
    // share of everything else. With a total of 760 and a body of 400, the rest takes 360.
    const int chrome = content()->totalHeightForWidth(width) - body_->minimumHeight();
    // With a limit of 820 and 360 taken by the rest, sections of 1500 get 460 and scroll, while
    // sections of 200 get 200. The floor of 120 wins over the limit: a limit of 400 would leave
    // 40, yet the body gets 120.
    const int body = std::max(120, std::min(sectionsHeight_, limit - chrome));
    body_->setFixedHeight(body);
}

// A new body height can resize the card and lead back here. This settles once fitBody() arrives at
// the height already set.
void ReportPreviewDialog::resizeEvent(QResizeEvent* event) {
    ModalCard::resizeEvent(event);
    fitBody();
}

void ReportPreviewDialog::setPrinting(bool printing) {
    if (printing_ == printing) return;
    printing_ = printing;
    refresh();
}

// Setting the same value twice does nothing, so a caller that echoes the busy callback back causes
// no second refresh.
void ReportPreviewDialog::setDownloading(bool downloading) {
    if (downloading_ == downloading) return;
    downloading_ = downloading;
    refresh();
}

// While printing, Print shows its loading state and the download buttons are inactive. While
// downloading, Print merely loses its action. Close is disabled in both cases.
void ReportPreviewDialog::refresh() {
    const bool idle = !printing_ && !downloading_;
    close_->setEnabled(idle);
    print_->setLoading(printing_);
    if (idle) {
        print_->setAction([this] {
            // Both flags and the callback are checked again at press time, so setOnPrint() may be
            // called after construction.
            if (!printing_ && !downloading_ && onPrint_) onPrint_();
        });
    } else {
        print_->setAction({});
    }
    // Downloading is not passed on, because the buttons themselves refuse a second export while
    // one runs.
    buttons_->setButtonsDisabled(printing_);
}

}  // namespace kelvora::app
