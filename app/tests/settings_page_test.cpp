// The Settings tab's shop card: the four details as stored in bConfigs, "Not available" for what
// is missing or blank, and a redraw when a detail is stored while the page is shown.
#include <QTemporaryDir>
#include <QtTest>

#include "core/storage/box.h"
#include "screens/settings/settings_page.h"

using namespace kelvora::app;

class SettingsPageTest : public QObject {
    Q_OBJECT

  private slots:
    void details() {
        const struct {
            QJsonValue value;
            const char* shown;
        } cases[] = {
            {QJsonValue(QJsonValue::Undefined), "Not available"},
            {QJsonValue(QString()), "Not available"},
            {QJsonValue(QStringLiteral("   ")), "Not available"},
            {QJsonValue(QJsonValue::Null), "Not available"},
            {QJsonValue(971501234567.0), "971501234567"},
            {QJsonValue(QStringLiteral("  grocery ")), "grocery"},
        };
        for (const auto& c : cases) QCOMPARE(SettingsPage::detailText(c.value), QString::fromLatin1(c.shown));
    }

    void followsTheBox() {
        QTemporaryDir dir;
        auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        configs->put(QStringLiteral("branch_name"), QStringLiteral("Marina Mart"));
        configs->put(QStringLiteral("shop_type"), QStringLiteral("grocery"));
        configs->put(QStringLiteral("branch_phone1"), 97143334444.0);
        SettingsPage page(*configs, nullptr);
        page.resize(1200, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(page.shopValues(), (QStringList{"Marina Mart", "grocery", "Not available", "97143334444"}));
        configs->put(QStringLiteral("branch_name"), QStringLiteral("Marina Mart 2"));
        QCOMPARE(page.shopValues().first(), QStringLiteral("Marina Mart 2"));
        configs->remove(QStringLiteral("branch_name"));
        QCOMPARE(page.shopValues().first(), QStringLiteral("Not available"));
        QTRY_VERIFY(page.cardWidth() < 700);  // half of the area, less the gap
        page.resize(600, 800);
        QTRY_VERIFY(page.cardWidth() > 450);   // the whole area
    }
};

QTEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
