// A review window of the shared view kit, not a feature of the app: every button variant in its
// normal, disabled and loading state, a toast, the keypad, the side panel with a form, the month
// picker and the money display for a few currencies. Saves a screenshot and exits.
//   view_kit_gallery <output.png>
#include <QAccessible>
#include <QApplication>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "components/common/form_helpers.h"
#include "components/common/glossy_button.h"
#include "components/common/month_picker.h"
#include "components/common/numeric_keypad.h"
#include "components/common/side_panel.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "components/widgets/decimal_input.h"
#include "components/widgets/submit_button.h"
#include "theme/text_styles.h"
#include "theme/theme.h"

using namespace kelvora::app;

namespace {

// Builds a table with the states across and the variants down. Row 0 and column 0 hold the
// headings, so the button for variant r and state c sits at r + 1, c + 1.
QWidget* buttonGrid() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(10);
    const QStringList states{QStringLiteral("Normal"), QStringLiteral("Disabled"), QStringLiteral("Loading")};
    for (int c = 0; c < states.size(); ++c) grid->addWidget(title(states[c], theme::kGrey700, 700, 13), 0, c + 1);
    const QList<std::pair<GlossyButtonVariant, QString>> variants{
        {GlossyButtonVariant::primary, QStringLiteral("Primary")},
        {GlossyButtonVariant::secondary, QStringLiteral("Secondary")},
        {GlossyButtonVariant::outline, QStringLiteral("Outline")},
        {GlossyButtonVariant::ghost, QStringLiteral("Ghost")}};
    const QIcon icon = checkCircleIcon();
    for (int r = 0; r < variants.size(); ++r) {
        grid->addWidget(title(variants[r].second, theme::kInk, 600, 13), r + 1, 0);
        // Primary and secondary get white text on the brand colour; outline and ghost get the
        // reverse, brand text on white.
        const bool filled = variants[r].first == GlossyButtonVariant::primary || variants[r].first == GlossyButtonVariant::secondary;
        for (int c = 0; c < 3; ++c) {
            auto* b = new GlossyButton(QStringLiteral("Save"));
            b->setVariant(variants[r].first);
            b->setBackgroundColor(filled ? theme::kBrand : QColor(Qt::white));
            b->setForegroundColor(filled ? QColor(Qt::white) : theme::kBrand);
            b->setButtonHeight(44);
            b->setHorizontalInset(22);
            b->setCornerRadius(10);
            // The icon goes on the whole Primary row, so it can be seen in the three states.
            if (r == 0) b->setIcon(icon);
            // The Disabled column differs from Normal just in having no action set. The Loading
            // column has an action as well as the loading flag.
            if (c != 1) b->setAction([] {});
            if (c == 2) b->setLoading(true);
            // Names follow row and column, as in button_0_2 for Primary while loading. main looks
            // that one up by name, so a change of pattern or order has to be made there too.
            b->setObjectName(QStringLiteral("button_%1_%2").arg(r).arg(c));
            grid->addWidget(b, r + 1, c + 1);
        }
    }
    return box;
}

QWidget* currencies() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(8);
    column->addWidget(title(QStringLiteral("Currency"), theme::kGrey700, 700, 13));
    // Code, amount in the smallest unit, and how many of those make one whole unit. 125050 with
    // 100 stands for AED 1250.50, and 12345 with 1000 for OMR 12.345, the row with three decimals.
    const QList<std::tuple<QString, qint64, qint64>> rows{{QStringLiteral("AED"), 125050, 100},
                                                          {QStringLiteral("OMR"), 12345, 1000},
                                                          {QStringLiteral("SAR"), 9900, 100},
                                                          {QStringLiteral("USD"), 1999, 100}};
    for (const auto& [code, amount, multiplier] : rows) {
        auto* row = new QHBoxLayout;
        row->addWidget(text(code, TextStyle::of(theme::kGrey700, 13)), 0);
        row->addSpacing(12);
        auto* money = new Currency;
        money->setCurrencyCode(code);
        money->setMultiplier(multiplier);
        money->setAmount(amount);
        money->setFontSize(22);
        money->setSignSize(18);
        money->setColor(theme::kInk);
        row->addWidget(money, 1);
        column->addLayout(row);
    }
    return box;
}

// Shows three kinds of field: one filled in, one empty with a price validator, and one in its
// error state. main calls this when it opens the side panel, so the form does not exist before
// then.
QWidget* panelForm() {
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(inputFieldDecoration(new QLineEdit(QStringLiteral("Green tea")), QStringLiteral("Product name"),
                                           QStringLiteral("e.g. Green tea")));
    column->addWidget(br(12));
    auto* price = new QLineEdit;
    // setValidator does not take ownership of the validator, so its lifetime rests on what
    // priceFormatter does with the field passed to it.
    price->setValidator(priceFormatter(100, price));
    column->addWidget(inputFieldDecoration(price, QStringLiteral("Price"), QStringLiteral("0.00")));
    column->addWidget(br(12));
    auto* barcode = new QLineEdit(QStringLiteral("12-AB"));
    column->addWidget(inputFieldDecoration(barcode, QStringLiteral("Barcode"), QStringLiteral("Scan or type")));
    // The message is fixed sample text; nothing here looks the barcode up.
    setFieldError(barcode, QStringLiteral("Barcode already in use"));
    // The stretch takes the spare height and pushes the submit button to the bottom of the panel.
    column->addStretch(1);
    auto* submit = new SubmitButton(QStringLiteral("Save product"), [] {});
    submit->setFullWidth(true);
    column->addWidget(submit);
    return form;
}

}  // namespace

// Builds the columns, shows the window and raises the toast, then leaves the rest to two timers
// that can fire only once app.exec() runs: the side panel opens at 150 ms and the picture is taken
// at 900 ms.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    theme::apply(app);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("view-kit-gallery.png");

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kelvora view kit"));
    window.resize(1440, 900);
    auto* central = new QWidget;
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(28, 90, 28, 28);
    columns->setSpacing(36);

    auto* left = new QVBoxLayout;
    left->addWidget(title(QStringLiteral("Buttons"), theme::kBrand, 700, 20));
    left->addWidget(buttonGrid());
    left->addWidget(br(10));
    auto* helpers = new QHBoxLayout;
    helpers->addWidget(primaryButton(QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton), QStringLiteral("Checkout"), [] {}));
    helpers->addWidget(new SubmitButton(QStringLiteral("Submit"), [] {}));
    helpers->addStretch(1);
    left->addLayout(helpers);
    left->addWidget(br(10));
    left->addWidget(currencies());
    left->addStretch(1);
    columns->addLayout(left);

    auto* middle = new QVBoxLayout;
    middle->addWidget(title(QStringLiteral("Keypad"), theme::kBrand, 700, 20));
    auto* field = new QLineEdit;
    field->setMaximumWidth(NumericKeypad::kMaxWidth);
    auto* pad = new NumericKeypad(field);
    middle->addWidget(field);
    middle->addWidget(pad);
    // The text goes in through the keypad and not through setText, so the field shows what the pad
    // does with the keys for 12.5.
    for (const char* k : {"1", "2", ".", "5"}) pad->press(QLatin1String(k));
    middle->addWidget(br(10));
    middle->addWidget(title(QStringLiteral("Month picker"), theme::kBrand, 700, 20));
    // June 2024 lies between the two other dates, March 2023 and October 2024.
    auto* picker = new MonthPickerDialog(QDate(2024, 6, 1), QDate(2023, 3, 15), QDate(2024, 10, 10));
    // Takes away the dialog's window type, so the picker sits in the column as an ordinary child
    // and is part of the window's picture.
    picker->setWindowFlags(Qt::Widget);
    middle->addWidget(picker);
    middle->addStretch(1);
    columns->addLayout(middle);
    columns->addStretch(1);
    window.setCentralWidget(central);
    window.show();

    // snack() is given just a text, so the host has to know its window before the first toast.
    ToastHost::setAppWindow(&window);
    snack(QStringLiteral("Product saved"));

    // The result is null if no button has that name. The line printed below then ends in an empty
    // name instead of crashing.
    auto* loading = central->findChild<GlossyButton*>(QStringLiteral("button_0_2"));
    QAccessibleInterface* accessible = loading ? QAccessible::queryAccessibleInterface(loading) : nullptr;
    qInfo().noquote() << "Accessible name of the loading Save button:" << (accessible ? accessible->text(QAccessible::Name) : QString());

    // The window is the timer's context object, so the call is dropped if the window is gone.
    QTimer::singleShot(150, &window, [&window] { SidePanel::open(&window, panelForm(), QStringLiteral("New product"), 420); });
    // Runs 750 ms after the panel is opened, which leaves time for it to slide in. The output path
    // is captured by copy.
    QTimer::singleShot(900, &window, [&window, output] {
        // grab() draws the window with its child widgets and not the screen, so a separate
        // top-level window would be missing from the picture.
        const bool saved = window.grab().save(output);
        qInfo().noquote() << (saved ? "Saved" : "Could not save") << output;
        // The code given here is what app.exec() returns, and so the exit code of the program.
        QApplication::exit(saved ? 0 : 1);
    });
    return app.exec();
}
