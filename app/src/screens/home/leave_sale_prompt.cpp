/*
 * Guards a sale in progress: one function counts what the cart of the page on show holds, one puts
 * that count into words, and the last offers the choice on a modal sheet. The answer comes back
 * only through the proceed callback. askLeaveSale does not check the count itself, so the caller
 * decides whether a prompt is needed at all.
 */
#include "screens/home/leave_sale_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/common/modal_sheet.h"
#include "screens/billing/billing.h"
#include "theme/theme.h"

namespace kelvora::app {

// The page may be the sale screen itself or a widget around it, so a cast is tried first and then
// a search through its descendants. The result is the number of entries in items().
int cartLineCount(const QWidget* page) {
    if (!page) return 0;
    const auto* billing = qobject_cast<const Billing*>(page);
    if (!billing) billing = page->findChild<Billing*>();
    return billing ? int(billing->items().size()) : 0;
}

QString cartHoldsText(int lines) {
    return QStringLiteral("The cart holds %1 %2.").arg(lines).arg(lines == 1 ? QStringLiteral("item") : QStringLiteral("items"));
}

ModalSheet* askLeaveSale(QWidget* from, int lines, const QString& title, const QString& consequence,
                         const QString& confirmLabel, std::function<void()> proceed) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("leaveSalePrompt"));
    content->setFixedWidth(420);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(12);
    auto* heading = new QLabel(title, content);
    heading->setFont(theme::appFont(18, QFont::Bold));
    auto* text = new QLabel(cartHoldsText(lines) + QLatin1Char(' ') + consequence, content);
    text->setObjectName(QStringLiteral("leaveSaleText"));
    text->setWordWrap(true);
    text->setFont(theme::appFont(14));
    column->addWidget(heading);
    column->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* keep = new QPushButton(QStringLiteral("Keep the sale"), content);
    keep->setObjectName(QStringLiteral("keepSale"));
    auto* leave = new QPushButton(confirmLabel, content);
    leave->setObjectName(QStringLiteral("leaveSale"));
    leave->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; padding: 8px 16px; }")
                             .arg(theme::kFailure.name()));
    row->addWidget(keep);
    row->addWidget(leave);
    column->addLayout(row);
    ModalSheet* sheet = showModalSheet(content, from);
    // Without a sheet nothing gets connected, so proceed never runs in this case.
    if (!sheet) return nullptr;
    QPointer<ModalSheet> guard(sheet);
    QObject::connect(keep, &QPushButton::clicked, sheet, [guard] {
        if (guard) guard->close();
    });
    // The sheet is closed before proceed runs, and an empty proceed is skipped because calling it
    // would throw.
    QObject::connect(leave, &QPushButton::clicked, sheet, [guard, proceed = std::move(proceed)] {
        if (guard) guard->close(QStringLiteral("leave"));
        if (proceed) proceed();
    });
    // The default goes to the choice that loses nothing.
    keep->setDefault(true);
    return sheet;
}

}  // namespace kelvora::app
