#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace kelvora::app {

// The app's small line icons, drawn with the painter (no icon font is installed): one stroke
// weight, drawn on a square of the asked size in one colour.
enum class LineIcon {
    TableChart,   // billing
    Restaurant,   // tables
    Checklist,    // orders
    Category,     // products
    People,       // customers
    Wallet,
    BarChart,     // reports
    Apps,         // more
    Settings,
    Sync,
    CloudUpload,
    Logout,
    Lock,
    LockOpen,
    Badge,
    ArrowDown,
    Plus,
    Minus,
    Refresh,
    Close,
    CheckCircle,
    Print,
    Play,
    // the cafeteria cart and its dialogs
    Bag,
    Scooter,
    Tune,
    EditNote,
    Split,
    Sparkle,
    PersonAdd,
    Table,
    DeleteSweep,
    Save,
    ArrowForward,
    Cart,
    Check,
    // the More tab's modules
    Percent,       // VAT report
    MenuBook,      // digital menu
    FileUpload,    // export
    BarcodeReader,
    Kitchen,       // kitchen display
    Receipt,       // expenses
    // product pictures and their stand-ins
    Inventory,     // a closed carton
    Image,         // a framed picture
    ImageOff,      // a framed picture struck through: one that cannot be shown
};

QPixmap lineIconPixmap(LineIcon icon, const QColor& color, int size = 24, qreal devicePixelRatio = 2);
QIcon lineIcon(LineIcon icon, const QColor& color, int size = 24);

}  // namespace kelvora::app
