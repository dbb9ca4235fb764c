#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace kelvora::app {

// The small marks of the cafeteria cart and its dialogs, drawn with the painter in one colour.
enum class CafeteriaMark { Bag, Scooter, Tune, EditNote, Split, Sparkle, PersonAdd, Table, DeleteSweep, Save, ArrowForward, Cart,
                           Check };

QPixmap cafeteriaMark(CafeteriaMark mark, const QColor& color, int size = 20);
QIcon cafeteriaIcon(CafeteriaMark mark, const QColor& color, int size = 20);

}  // namespace kelvora::app
