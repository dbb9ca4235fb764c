// The shared view kit: toasts, the keypad, the wide-window test, form rows, the month picker,
// the button's states and the side panel.
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "await_task.h"
#include "components/common/date_range_dialog.h"
#include "components/common/form_helpers.h"
#include "components/common/glossy_button.h"
#include "components/common/modal_sheet.h"
#include "components/common/month_picker.h"
#include "components/common/numeric_keypad.h"
#include "components/common/side_panel.h"
#include "components/common/toast.h"
#include "theme/theme.h"

using namespace kelvora::app;

// Shows real widgets, drives them with simulated clicks, keys and waits, and checks what they
// report or paint. Each test builds its own widgets, but the app window for toasts is one setting
// shared by the whole program, so the test that sets it clears it again. The month picker and the
// side panel hand back a task: a test first makes the click that ends them, then awaits the task
// for the chosen value. Closed widgets may linger until the event loop deletes them, so several
// tests hold guarded pointers or look for the one still in use.
class ViewKitTest : public QObject {
    Q_OBJECT

private slots:
    void newerToastReplacesOlderAndRunsItsFullTime();
    void toastBeforeTheWindowIsShownAppearsWithIt();
    void toastDefaultsToGreenWithACheck();
    void onlyTheNewestSheetShows();
    void keypadEditsTheEndOfTheField();
    void rectangularPosAbove1420();
    void formItemTakes30PercentOfTheWindow();
    void monthPickerLimitsYearsAndMonths();
    void monthPickerCancelGivesNothing();
    void dateRangeDialogPicksStartThenEnd();
    void glossyButtonStates();
    void glossyButtonLoadingIsAnnouncedAndIgnoresPresses();
    void glossyButtonVariantsColourTheBody();
    void sidePanelClosesWithItsValue();
};

void ViewKitTest::newerToastReplacesOlderAndRunsItsFullTime() {
    QMainWindow window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Colour and icon are left to their defaults, and the window is given outright, so no app
    // window has to be set.
    snack(QStringLiteral("First"), std::nullopt, std::nullopt, &window);
    ToastHost* host = ToastHost::of(&window);
    // A guarded pointer, because the host may delete the toast while the test still holds it.
    QPointer<QWidget> first = host->current();
    QVERIFY(first);
    // Uses up part of the first toast's time. If the second took over the running timer, it would
    // have about 400 ms less than the full time and fail the check on remainingMs() below.
    QTest::qWait(400);
    QElapsedTimer sinceSecond;
    snack(QStringLiteral("Second"), theme::kFailure, std::nullopt, &window);
    sinceSecond.start();
    QPointer<QWidget> second = host->current();
    QVERIFY(second && second != first);
    // The replaced toast may be deleted already or only hidden; both are fine.
    QVERIFY(!first || !first->isVisible());
    QCOMPARE(host->currentMessage(), QStringLiteral("Second"));
    QVERIFY(host->remainingMs() > ToastHost::kDurationMs - 100);  // its own full time, not what was left of the first
    // A replaced toast waiting for deletion is still a child of the window, so it is taken off the
    // count: 2 - 1 or 1 - 0, one live toast either way.
    QCOMPARE(window.findChildren<QWidget*>(QStringLiteral("toast")).size() - (first ? 1 : 0), 1);
    // Near the top, centred, at most 520 wide, letting clicks through.
    QCOMPARE(second->y(), ToastHost::kTopOffset);
    QVERIFY(second->width() <= ToastHost::kMaxWidth);
    // One pixel of slack, since halving whole numbers can round the centre.
    QVERIFY(qAbs(second->geometry().center().x() - window.width() / 2) <= 1);
    QVERIFY(second->testAttribute(Qt::WA_TransparentForMouseEvents));

    QTest::qWait(1000);
    // On a busy machine the wait can last far longer than asked, so the toast is only expected to
    // be there while its time has clearly not run out.
    if (sinceSecond.elapsed() < ToastHost::kDurationMs - 100) QVERIFY(second && second->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!second || !second->isVisible(), 5000);
    QVERIFY(sinceSecond.elapsed() >= ToastHost::kDurationMs);
    QVERIFY(!host->current());
}

// A toast for a window not yet shown is held back: there is no current one until the window
// appears, and its message is kept until then.
void ViewKitTest::toastBeforeTheWindowIsShownAppearsWithIt() {
    QMainWindow window;
    window.resize(700, 500);
    snack(QStringLiteral("Saved early"), std::nullopt, std::nullopt, &window);
    ToastHost* host = ToastHost::of(&window);
    QVERIFY(!host->current());
    window.show();
    // Retried, because the toast need not be there as soon as show() returns.
    QTRY_VERIFY(host->current() != nullptr);
    QCOMPARE(host->currentMessage(), QStringLiteral("Saved early"));
}

void ViewKitTest::toastDefaultsToGreenWithACheck() {
    QMainWindow window;
    window.resize(700, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // With no window to show it on, a toast is dropped quietly.
    ToastHost::setAppWindow(nullptr);
    // Names no window, so it goes to the app window, which is unset at this point.
    snack(QStringLiteral("Nowhere"));
    ToastHost::setAppWindow(&window);
    // Only the colour is given. A warning is not a failure, so the icon stays the check mark.
    snack(QStringLiteral("Saved"), theme::kWarning);
    ToastHost* host = ToastHost::of(&window);
    QVERIFY(host->current());
    // Paints the toast into an image, so the checks see its real pixels.
    const QImage shot = host->current()->grab().toImage();
    // The pill's fill is the given colour; the icon (the check circle) is white.
    QCOMPARE(shot.pixelColor(shot.width() - 8, shot.height() / 2).rgb(), theme::kWarning.rgb());
    bool hasWhite = false;
    // Only the left third is searched, where the icon sits, and the search stops after the first
    // column with a white pixel.
    for (int x = 0; x < shot.width() / 3 && !hasWhite; ++x) {
        for (int y = 0; y < shot.height(); ++y) hasWhite = hasWhite || shot.pixelColor(x, y) == QColor(Qt::white);
    }
    QVERIFY(hasWhite);
    // Icons cannot be compared with each other, so both are compared as images drawn at the same
    // size.
    QCOMPARE(host->currentIcon(), checkCircleIcon().pixmap(QSize(40, 40)).toImage());
    // A failure carries no check mark: the error mark unless an icon is given.
    snack(QStringLiteral("Save failed"), theme::kFailure);
    QCOMPARE(host->currentIcon(), errorCircleIcon().pixmap(QSize(40, 40)).toImage());
    // Makes sure the two marks really look different; otherwise the icon checks here would prove
    // nothing.
    QVERIFY(host->currentIcon() != checkCircleIcon().pixmap(QSize(40, 40)).toImage());
    snack(QStringLiteral("Done"));
    QCOMPARE(host->currentIcon(), checkCircleIcon().pixmap(QSize(40, 40)).toImage());
    // Every red the screens give a failure is one ("Capacity must be at least 1" and "No printer
    // found" come in red 700); warnings, successes and other colours keep the check.
    const QImage failed = errorCircleIcon().pixmap(QSize(40, 40)).toImage();
    const QImage checked = checkCircleIcon().pixmap(QSize(40, 40)).toImage();
    const struct {
        QColor colour;
        bool failure;
    } kinds[] = {{QColor(0xE5, 0x39, 0x35), true},  {QColor(0xD3, 0x2F, 0x2F), true},  {QColor(0xC6, 0x28, 0x28), true},
                 {QColor(0xC9, 0x55, 0x55), true},  {QColor(0xB7, 0x1C, 0x1C), true},  {QColor(0xFB, 0x8C, 0x00), false},
                 {QColor(0x43, 0xA0, 0x47), false}, {QColor(0x2E, 0x7D, 0x32), false}, {QColor(0x19, 0x76, 0xD2), false},
                 {QColor(0x61, 0x61, 0x61), false}, {QColor(Qt::white), false}};
    // Each toast replaces the one before, so currentIcon() belongs to the colour being tried.
    // toastKindOf() must agree with the icon, and a failing row prints its colour.
    for (const auto& k : kinds) {
        snack(QStringLiteral("Told"), k.colour);
        QVERIFY2(host->currentIcon() == (k.failure ? failed : checked), qPrintable(k.colour.name()));
        QCOMPARE(toastKindOf(k.colour) == ToastKind::failure, k.failure);
    }
    // The window is a local, so the shared setting must not go on pointing at it after the test.
    ToastHost::setAppWindow(nullptr);
}

void ViewKitTest::onlyTheNewestSheetShows() {
    QMainWindow window;
    window.resize(700, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ModalSheet* first = showModalSheet(new QLabel(QStringLiteral("First")), &window);
    QVERIFY(first && first->isVisible());
    // Guarded, because the end of the test checks that this sheet has been deleted.
    QPointer<ModalSheet> second = showModalSheet(new QLabel(QStringLiteral("Second")), &window);
    QVERIFY(second && second->isVisible());
    QVERIFY(!first->isVisible());
    // The covered sheet is hidden but not closing, which lets it come back when the newer one
    // closes.
    QVERIFY(!first->isClosing());
    second->close();
    QVERIFY(first->isVisible());
    first->close();
    // Deletion waits for the event loop, so it is given a moment to run.
    QTest::qWait(10);
    QVERIFY(!second);
}

void ViewKitTest::keypadEditsTheEndOfTheField() {
    QLineEdit field;
    NumericKeypad pad(&field);
    QVERIFY(pad.maximumWidth() == NumericKeypad::kMaxWidth);
    // These go through the real key buttons; the later ones call press() directly.
    for (const char* k : {"1", "2", "."}) QTest::mouseClick(pad.key(QLatin1String(k)), Qt::LeftButton);
    QCOMPARE(field.text(), QStringLiteral("12."));
    // A second decimal point is refused.
    pad.press(QStringLiteral("."));
    QCOMPARE(field.text(), QStringLiteral("12."));
    pad.press(QStringLiteral("backspace"));
    QCOMPARE(field.text(), QStringLiteral("12"));
    pad.press(QStringLiteral("backspace"));
    pad.press(QStringLiteral("backspace"));
    // The two before this emptied "12", so this one finds nothing to delete and must do no harm.
    pad.press(QStringLiteral("backspace"));
    QCOMPARE(field.text(), QString());
    pad.press(QStringLiteral("0"));
    pad.press(QStringLiteral("5"));
    // A leading zero is kept: the field holds text, not a number.
    QCOMPARE(field.text(), QStringLiteral("05"));
    // A cursor placed in the middle, or a selection, does not change where keys go.
    field.setText(QStringLiteral("1234"));
    field.setCursorPosition(1);
    // Selects "23". Ordinary typing would replace it and give "194"; the keypad appends instead,
    // drops the selection and leaves the cursor at the end.
    field.setSelection(1, 2);
    pad.press(QStringLiteral("9"));
    QCOMPARE(field.text(), QStringLiteral("12349"));
    QVERIFY(!field.hasSelectedText());
    QCOMPARE(field.cursorPosition(), 5);
}

// The limit itself is not included: 1420 is still narrow and 1421 is wide.
void ViewKitTest::rectangularPosAbove1420() {
    QCOMPARE(isRectangularPos(1420), false);
    QCOMPARE(isRectangularPos(1421), true);
    QWidget window;
    window.resize(1421, 700);
    QWidget child(&window);
    // The widget form measures the window around the child, not the child, and measures again on
    // each call.
    QVERIFY(isRectangularPos(&child));
    window.resize(1420, 700);
    QVERIFY(!isRectangularPos(&child));
}

void ViewKitTest::formItemTakes30PercentOfTheWindow() {
    QWidget window;
    window.resize(1500, 800);
    auto* item = formItem(new QLineEdit);
    // The item joins its window only after it is made, so it has to take its width from the window
    // it is moved to.
    item->setParent(&window);
    window.show();
    // 30% of 1500 is 450; after the resize below, 30% of 1000 is 300.
    QCOMPARE(item->width(), 450);
    window.resize(1000, 800);
    // Retried, as the new window size may reach the item only through the event loop.
    QTRY_COMPARE(item->width(), 300);
    auto* fixed = formItem(new QLineEdit, 200);
    fixed->setParent(&window);
    // A width given by the caller wins over the share, which would be 300 here.
    QCOMPARE(fixed->width(), 200);
    QCOMPARE(fixed->layout()->contentsMargins().bottom(), FormItem::kGapBelow);
}

void ViewKitTest::monthPickerLimitsYearsAndMonths() {
    // June 2024 is selected, and the dates allowed run from 15 March 2023 to 10 October 2024.
    MonthPickerDialog picker(QDate(2024, 6, 1), QDate(2023, 3, 15), QDate(2024, 10, 10));
    QCOMPARE(picker.yearOnShow(), 2024);
    QVERIFY(!picker.nextYearButton()->isEnabled());
    QVERIFY(picker.previousYearButton()->isEnabled());
    for (int month = 1; month <= 12; ++month) {
        // October stays open although the range ends on the 10th: a month counts when any part of
        // it is allowed.
        QCOMPARE(picker.monthButton(month)->isEnabled(), month <= 10);
    }
    QCOMPARE(picker.monthButton(6)->text(), QStringLiteral("Jun"));
    QVERIFY(picker.isMonthSelected(6));

    QTest::mouseClick(picker.previousYearButton(), Qt::LeftButton);
    QCOMPARE(picker.yearOnShow(), 2023);
    QVERIFY(!picker.previousYearButton()->isEnabled());
    QVERIFY(picker.nextYearButton()->isEnabled());
    QVERIFY(!picker.monthButton(1)->isEnabled());
    QVERIFY(!picker.monthButton(2)->isEnabled());
    QVERIFY(picker.monthButton(3)->isEnabled());
    // The selection is a month of one year, so June 2023 is not marked.
    QVERIFY(!picker.isMonthSelected(6));
    picker.changeYear(-5);  // held at the first date's year
    QCOMPARE(picker.yearOnShow(), 2023);

    picker.open();
    // Watches the signal from here on, so both the click that must do nothing and the one that
    // chooses are counted.
    QSignalSpy chosen(&picker, &MonthPickerDialog::monthChosen);
    QTest::mouseClick(picker.monthButton(2), Qt::LeftButton);  // disabled: nothing
    QCOMPARE(chosen.size(), 0);
    QTest::mouseClick(picker.monthButton(3), Qt::LeftButton);
    QCOMPARE(chosen.size(), 1);
    // The answer is the first of the month, even though 1 March lies before the first allowed
    // date, the 15th. Callers that need a date inside the range must allow for that.
    QCOMPARE(chosen.at(0).at(0).toDate(), QDate(2023, 3, 1));
    QCOMPARE(picker.result(), int(QDialog::Accepted));
}

// Cancelling gives an empty optional, which a caller can tell from any date.
void ViewKitTest::monthPickerCancelGivesNothing() {
    QWidget window;
    window.show();
    auto task = showMonthPicker(&window, QDate(2020, 1, 1), QDate(2024, 6, 1), QDate(2024, 10, 10));
    auto* picker = window.findChild<MonthPickerDialog*>();
    QVERIFY(picker);
    QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
    QCOMPARE(test::awaitTask(std::move(task)), std::optional<QDate>());

    auto chosen = showMonthPicker(&window, QDate(2020, 1, 1), QDate(2024, 6, 1), QDate(2024, 10, 10));
    picker = window.findChild<MonthPickerDialog*>();
    QVERIFY(picker);
    // The cancelled picker may still be a child of the window, and findChild() could return it.
    // The visible one is the picker just opened.
    for (auto* p : window.findChildren<MonthPickerDialog*>()) {
        if (p->isVisible()) picker = p;
    }
    QTest::mouseClick(picker->monthButton(9), Qt::LeftButton);
    // September of the year on show, again as its first day.
    QCOMPARE(test::awaitTask(std::move(chosen)), std::optional<QDate>(QDate(2024, 9, 1)));
}

void ViewKitTest::dateRangeDialogPicksStartThenEnd() {
    DateRangeDialog dialog(QDate(2024, 1, 1), DateRange{QDate(2024, 2, 1), QDate(2024, 2, 7)}, QDate(2024, 12, 31),
                           QStringLiteral("Report period"));
    // The range passed in counts as complete from the start.
    QCOMPARE(dialog.range(), std::optional(DateRange{QDate(2024, 2, 1), QDate(2024, 2, 7)}));
    QVERIFY(dialog.maximumWidth() <= 420 && dialog.maximumHeight() <= 600);
    // With a range complete, the next day picked begins a new one. Until its end is picked there
    // is no range, and Save stays off.
    dialog.pickDay(QDate(2024, 3, 10));
    QCOMPARE(dialog.range(), std::nullopt);
    QVERIFY(!dialog.saveButton()->isEnabled());
    dialog.pickDay(QDate(2024, 3, 5));  // before the start: starts over
    dialog.pickDay(QDate(2024, 3, 20));
    QCOMPARE(dialog.range(), std::optional(DateRange{QDate(2024, 3, 5), QDate(2024, 3, 20)}));
    dialog.pickDay(QDate(2025, 1, 2));  // past the last date: ignored
    // The ignored day also leaves the finished range alone, where an allowed day would have
    // started a new one.
    QCOMPARE(dialog.range(), std::optional(DateRange{QDate(2024, 3, 5), QDate(2024, 3, 20)}));
}

void ViewKitTest::glossyButtonStates() {
    int presses = 0;
    // Gets no action, and that alone makes the button disabled.
    GlossyButton none(QStringLiteral("Pay"));
    none.setBackgroundColor(theme::kBrand);
    none.setForegroundColor(Qt::white);
    QVERIFY(none.showsDisabledLook());
    QVERIFY(!none.isEnabled());
    const GlossyButton::Look disabled = none.targetLook();
    // The disabled colours are mixed from the button's own two colours. Comparing rgb() leaves
    // transparency out.
    QCOMPARE(disabled.body.rgb(), theme::mix(theme::kBrand, Qt::white, 0.25).rgb());
    QCOMPARE(disabled.content.rgb(), theme::mix(Qt::white, theme::kBrand, 0.45).rgb());
    QVERIFY(!disabled.gloss);

    GlossyButton pay(QStringLiteral("Pay"));
    pay.setBackgroundColor(theme::kBrand);
    pay.setForegroundColor(Qt::white);
    pay.setAction([&] { ++presses; });
    pay.setButtonHeight(50);
    pay.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pay));
    // The height set is that of the body; the widget adds its margin above and below.
    QCOMPARE(pay.height(), 50 + 2 * GlossyButton::kMargin);
    QTest::mouseClick(&pay, Qt::LeftButton);
    QCOMPARE(presses, 1);
    // Press and release are sent apart so the pressed look can be checked between them. The action
    // runs on the release.
    QTest::mousePress(&pay, Qt::LeftButton);
    QVERIFY(pay.isPressed());
    QCOMPARE(pay.targetLook().scale, 0.96);
    QTest::mouseRelease(&pay, Qt::LeftButton);
    QCOMPARE(presses, 2);
    QCOMPARE(pay.targetLook().scale, 1.0);
    // The focus ring comes with keyboard focus only.
    pay.setFocus(Qt::MouseFocusReason);
    QVERIFY(!pay.hasKeyboardFocusRing());
    // Focus has to leave first: giving it to a widget that already has it sends no new event, so
    // the Tab reason would go unseen.
    pay.clearFocus();
    pay.setFocus(Qt::TabFocusReason);
    QVERIFY(pay.hasKeyboardFocusRing());
    QTest::keyClick(&pay, Qt::Key_Return);
    QCOMPARE(presses, 3);
    QCOMPARE(enumText(GlossyButtonVariant::ghost), QStringLiteral("GlossyButtonVariant.ghost"));
}

void ViewKitTest::glossyButtonLoadingIsAnnouncedAndIgnoresPresses() {
    int presses = 0;
    GlossyButton save(QStringLiteral("Save"));
    // The action is set before loading starts, so presses can only be ignored because of the
    // loading state.
    save.setAction([&] { ++presses; });
    const GlossyButton::Look normal = save.targetLook();
    save.setLoading(true);
    save.show();
    QVERIFY(QTest::qWaitForWindowExposed(&save));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&save);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    // Loading is told to screen readers in both the name and the state.
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Save, loading"));
    QVERIFY(accessible->state().disabled);
    QTest::mouseClick(&save, Qt::LeftButton);
    save.setFocus(Qt::TabFocusReason);
    // Space and Return are both tried, as either can press a focused button.
    QTest::keyClick(&save, Qt::Key_Space);
    QTest::keyClick(&save, Qt::Key_Return);
    QCOMPARE(presses, 0);
    // A loading button is disabled for screen readers but does not look it: body and colours stay
    // as they were.
    QVERIFY(!save.showsDisabledLook());
    QCOMPARE(save.targetLook().body, normal.body);  // keeps its colours
    save.setLoading(false);
    // The same accessible object is asked again, so its answers must follow the button's current
    // state.
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Save"));
    QVERIFY(!accessible->state().disabled);
    QTest::mouseClick(&save, Qt::LeftButton);
    QCOMPARE(presses, 1);
}

void ViewKitTest::glossyButtonVariantsColourTheBody() {
    GlossyButton b(QStringLiteral("x"));
    // An empty action is enough to enable the button; without one its disabled colours would be
    // checked instead.
    b.setAction([] {});
    // Plain black and white make each mix a distinct grey, so a wrong share shows up.
    b.setBackgroundColor(QColor(0, 0, 0));
    b.setForegroundColor(QColor(255, 255, 255));
    b.setVariant(GlossyButtonVariant::secondary);
    QCOMPARE(b.targetLook().body.rgb(), theme::mix(Qt::black, Qt::white, 0.12).rgb());
    QCOMPARE(b.targetLook().border.rgb(), theme::mix(Qt::black, Qt::white, 0.24).rgb());
    b.setVariant(GlossyButtonVariant::outline);
    // The outline's body is fully transparent. That is checked through alpha, which rgb() leaves
    // out.
    QCOMPARE(b.targetLook().body.alpha(), 0);
    // The outline's border takes the foreground colour unmixed; the ghost below has no visible
    // border.
    QCOMPARE(b.targetLook().border.rgb(), QColor(Qt::white).rgb());
    QVERIFY(!b.targetLook().gloss);
    b.setVariant(GlossyButtonVariant::ghost);
    QCOMPARE(b.targetLook().border.alpha(), 0);
    b.setVariant(GlossyButtonVariant::primary);
    QVERIFY(b.targetLook().gloss);
    QCOMPARE(b.targetLook().border.rgb(), theme::mix(Qt::black, Qt::white, 0.03).rgb());
}

void ViewKitTest::sidePanelClosesWithItsValue() {
    QMainWindow window;
    window.resize(1200, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* content = new QPushButton(QStringLiteral("Done"));
    auto task = showSidebar(&window, content, QStringLiteral("Edit product"), 480);
    // Finds the panel from the widget placed in it, which is how content can close its own panel.
    SidePanel* panel = SidePanel::of(content);
    QVERIFY(panel);
    QCOMPARE(panel->title(), QStringLiteral("Edit product"));
    QCOMPARE(panel->accessibleName(), QStringLiteral("Edit product"));
    // Docked to the right edge at full height: x = 1200 - 480 = 720. Retried until the panel has
    // reached that place.
    QTRY_COMPARE(panel->panel()->geometry(), QRect(1200 - 480, 0, 480, 700));
    // The panel is the context object, so the connection ends with it and the lambda cannot run on
    // a deleted panel.
    QObject::connect(content, &QPushButton::clicked, panel, [panel] { panel->closeWith(42); });
    QTest::mouseClick(content, Qt::LeftButton);
    QCOMPARE(test::awaitTask(std::move(task)).toInt(), 42);

    // A click on the barrier closes it without a value.
    auto second = showSidebar(&window, new QWidget, QStringLiteral("Details"), 400);
    SidePanel* barrier = window.findChild<SidePanel*>();
    // The first panel may still be a child while it closes, so the one not closing is picked.
    for (auto* p : window.findChildren<SidePanel*>()) {
        if (!p->isClosing()) barrier = p;
    }
    // This panel is 400 wide in a window of 1200 and so starts at x = 800; the point at 50 lies
    // well outside it, on the barrier.
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(50, 50));
    // An invalid value tells a dismissed panel from one closed with a result such as 42.
    QVERIFY(!test::awaitTask(std::move(second)).isValid());
}

// Widgets need the full application object, unlike tests that run without a screen.
QTEST_MAIN(ViewKitTest)
#include "view_kit_test.moc"
