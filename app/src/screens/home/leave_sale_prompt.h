#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kelvora::app {

class ModalSheet;

// How many things the sale screen shown in `page` holds in its cart (0 when the page is no sale
// screen, or its cart is empty).
int cartLineCount(const QWidget* page);

// "The cart holds 1 item." / "The cart holds 3 items."
QString cartHoldsText(int lines);

// Asks before a step that clears a cart that is not empty: a sheet titled `title`, reading the
// cart's size and `consequence`, with "Keep the sale" (closes, nothing happens) and the red
// `confirmLabel`, which closes and runs `proceed`. Returns the sheet.
ModalSheet* askLeaveSale(QWidget* from, int lines, const QString& title, const QString& consequence,
                         const QString& confirmLabel, std::function<void()> proceed);

}  // namespace kelvora::app
