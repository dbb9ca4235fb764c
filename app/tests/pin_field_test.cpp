// The login PIN field: masked, digits only, six at most.
#include <QtTest>

#include "screens/login/pin_field.h"

using namespace kelvora::app;

// Takes one PinField through its accessible name, typed keys and single-digit calls, in that
// order, because each step works on the text the previous one left.
class PinFieldTest : public QObject {
    Q_OBJECT

  private slots:
    void masksAndFiltersTheEntry() {
        PinField field;
        QCOMPARE(field.echoMode(), QLineEdit::Password);
        QCOMPARE(field.accessibleName(), QStringLiteral("Staff PIN"));
        field.setStaffName(QStringLiteral("Ana"));
        QCOMPARE(field.accessibleName(), QStringLiteral("PIN for Ana"));
        QVERIFY(field.inputMethodHints().testFlag(Qt::ImhSensitiveData));

        field.show();
        // The letter and the dash are dropped and the seventh digit finds the field full, so
        // 123456 remains.
        QTest::keyClicks(&field, QStringLiteral("12a3-4567"));
        QCOMPARE(field.text(), QStringLiteral("123456"));
        QVERIFY(!field.displayText().contains(u'1'));

        QVERIFY(!field.appendDigit(u'7'));
        // Taking off the 6 makes room for the 9.
        field.removeLastDigit();
        QVERIFY(field.appendDigit(u'9'));
        QVERIFY(!field.appendDigit(u'x'));
        QCOMPARE(field.text(), QStringLiteral("123459"));
    }
};

QTEST_MAIN(PinFieldTest)
#include "pin_field_test.moc"
