/*
 * Runs the storage boxes, the local device id and the ULID helpers through QtTest, mostly against
 * real files in temporary directories. Persistence is checked by closing a box and opening it
 * again from the same directory, so the second object can only know what reached the disk. The
 * executable has two roles: started plainly it runs the tests, and started with the writer
 * argument it becomes a child process that keeps writing until killed. The crash test launches
 * that child from its own binary, reads its acknowledgements over a pipe, kills it and then looks
 * for each acknowledged entry.
 */
#include "core/storage/box.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/storage/device_id.h"
#include "core/formats/ulid.h"

using namespace kelvora::app;

namespace {

// Must stay equal to the literal that main compares with, or the child would run the test suite
// instead of writing.
QString writerArg() { return QStringLiteral("--box-writer"); }

// Child mode: writes acknowledged entries into bMain until it is killed.
int runWriter(const char* dir) {
    Boxes boxes = Boxes::openIn(QString::fromLocal8Bit(dir));
    // The bound lies far above the 200 acknowledgements the parent waits for, so the kill normally
    // lands while writes are still going on.
    for (int i = 0; i < 100000; ++i) {
        boxes.main->put(QStringLiteral("k%1").arg(i),
                        QJsonObject{{QStringLiteral("i"), i},
                                    {QStringLiteral("text"), QStringLiteral("value %1 äö").arg(i)}});
        // Printed only after put has returned, so a number seen by the parent stands for a
        // finished write.
        std::printf("ack %d\n", i);
        // Output to a pipe is block buffered, so without the flush acknowledgements would arrive
        // late and those still in the buffer would die with the process.
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

// QtTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name. The class has no fields, so tests share no state through it.
class BoxTest : public QObject {
    Q_OBJECT

  private slots:
    // Change notices name each changed key once, only to listeners of that key, after the value
    // is readable; a failed write notifies nobody; unlistening inside a notice takes effect.
    void changeNoticesFollowTheirKeys() {
        // Declared before the box so that it is destroyed after it, and the directory is removed
        // only once the box is gone.
        QTemporaryDir dir;
        auto box = Box::open(dir.path(), QStringLiteral("bMain"));
        QStringList printerNotices, anyNotices;
        QJsonValue seen;
        const int printers = box->listen({QStringLiteral("defaultPrinter"), QStringLiteral("printerList")},
                                         [&](const QString& key) {
                                             printerNotices << key;
                                             // Reading the box inside the notice shows that the
                                             // new value is already visible when listeners are
                                             // called.
                                             seen = box->value(key);
                                         });
        int anyId = 0;
        // An empty key list subscribes to every key. The id is captured by reference because
        // listen returns it only after the lambda has been built.
        anyId = box->listen({}, [&](const QString& key) {
            anyNotices << key;
            if (key == QLatin1String("stop")) box->unlisten(anyId);
        });

        box->put(QStringLiteral("defaultPrinter"), QJsonObject{{QStringLiteral("name"), QStringLiteral("A")}});
        QCOMPARE(seen.toObject().value(QStringLiteral("name")).toString(), QStringLiteral("A"));
        // Only the second key of this batch is on the printer listener's list, so that listener
        // gets one notice and the general one gets two, in batch order.
        box->putAll(std::vector<std::pair<QString, QJsonValue>>{{QStringLiteral("paperSize"), QStringLiteral("58mm")},
                                                                {QStringLiteral("printerList"), QJsonArray{}}});
        box->remove(QStringLiteral("defaultPrinter"));
        QVERIFY_THROWS_EXCEPTION(BoxError, box->put(QStringLiteral("printerList"), QJsonValue::Undefined));
        // One notice each from the put, the batch and the remove; the refused put of printerList
        // adds none.
        QCOMPARE(printerNotices, (QStringList{"defaultPrinter", "printerList", "defaultPrinter"}));
        QCOMPARE(anyNotices, (QStringList{"defaultPrinter", "paperSize", "printerList", "defaultPrinter"}));

        box->put(QStringLiteral("stop"), true);
        // The general listener dropped itself during the previous notice, so this write must leave
        // "stop" as its last entry.
        box->put(QStringLiteral("after"), true);
        QCOMPARE(anyNotices.last(), QStringLiteral("stop"));
        box->unlisten(printers);
        // defaultPrinter is already removed but printerList is still stored, so a listener left
        // registered could hear of this clear. The count staying at 3 shows that unlisten worked.
        box->clear();
        QCOMPARE(printerNotices.size(), 3);
    }

    void valuesOfEveryKindSurviveReopening() {
        QTemporaryDir dir;
        const QJsonObject map{{QStringLiteral("a"), 1},
                              {QStringLiteral("b"), QJsonArray{true, QStringLiteral("x")}}};
        {
            auto box = Box::open(dir.path(), QStringLiteral("bMain"));
            box->put(QStringLiteral("text"), QStringLiteral("Grüße \"quoted\""));
            // A double cannot hold this number and would round it to 9007199254740992, so the
            // check after reopening fails if integers pass through floating point anywhere.
            box->put(QStringLiteral("big"), QJsonValue(qint64(9007199254740993)));  // 2^53 + 1
            box->put(QStringLiteral("real"), 2.5);
            box->put(QStringLiteral("flag"), false);
            box->put(QStringLiteral("nothing"), QJsonValue::Null);
            box->put(QStringLiteral("map"), map);
            box->put(QStringLiteral("list"), QJsonArray{1, 2, 3});
        }
        auto box = Box::open(dir.path(), QStringLiteral("bMain"));
        QCOMPARE(box->getString(QStringLiteral("text")), QStringLiteral("Grüße \"quoted\""));
        QCOMPARE(box->getInt(QStringLiteral("big")), qint64(9007199254740993));
        QCOMPARE(box->getDouble(QStringLiteral("real")), 2.5);
        QCOMPARE(box->getBool(QStringLiteral("flag")), false);
        QCOMPARE(box->getObject(QStringLiteral("map")), map);
        QCOMPARE(box->getArray(QStringLiteral("list")), (QJsonArray{1, 2, 3}));
        // null is kept as a present key and reads as none
        QVERIFY(box->contains(QStringLiteral("nothing")));
        QCOMPARE(box->getString(QStringLiteral("nothing")), std::nullopt);
        QCOMPARE(box->getString(QStringLiteral("absent")), std::nullopt);
        // Undefined marks a missing key, whereas the typed getters return nullopt for both a
        // missing key and a stored null.
        QVERIFY(box->value(QStringLiteral("absent")).isUndefined());
    }

    void accessorsRefuseOtherTypes_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("accessor");
        // The second column picks the getter in the test below. Any name not matched there falls
        // through to getArray, so a misspelled one would test the wrong getter.
        QTest::newRow("number as text") << QJsonValue(5) << "string";
        QTest::newRow("text as bool") << QJsonValue(QStringLiteral("true")) << "bool";
        QTest::newRow("fraction as whole number") << QJsonValue(2.5) << "int";
        QTest::newRow("text as number") << QJsonValue(QStringLiteral("100")) << "double";
        QTest::newRow("list as map") << QJsonValue(QJsonArray{}) << "object";
        QTest::newRow("map as list") << QJsonValue(QJsonObject{}) << "array";
    }
    void accessorsRefuseOtherTypes() {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, accessor);
        QTemporaryDir dir;
        auto box = Box::open(dir.path(), QStringLiteral("bConfigs"));
        const QString key = QStringLiteral("shop_type");
        box->put(key, stored);
        // Wrapped in a lambda so that the chosen getter runs inside the exception macro, while the
        // put above stays outside it.
        auto read = [&] {
            if (accessor == u"string")
                (void)box->getString(key);
            else if (accessor == u"bool")
                (void)box->getBool(key);
            else if (accessor == u"int")
                (void)box->getInt(key);
            else if (accessor == u"double")
                (void)box->getDouble(key);
            else if (accessor == u"object")
                (void)box->getObject(key);
            else
                (void)box->getArray(key);
        };
        QVERIFY_THROWS_EXCEPTION(BoxTypeError, read());
    }

    void removeClearAndBatchArePersisted() {
        QTemporaryDir dir;
        {
            auto box = Box::open(dir.path(), QStringLiteral("bConfigs"));
            box->putAll(
                QJsonObject{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 3}});
            box->remove(QStringLiteral("b"));
        }
        {
            auto box = Box::open(dir.path(), QStringLiteral("bConfigs"));
            // Three keys were stored and b was removed before closing, so a and c must come back,
            // in that order.
            QCOMPARE(box->keys(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
            box->clear();
        }
        QCOMPARE(Box::open(dir.path(), QStringLiteral("bConfigs"))->size(), 0);
    }

    void aBatchWithAnUndefinedValueStoresNothing() {
        QTemporaryDir dir;
        auto box = Box::open(dir.path(), QStringLiteral("bMain"));
        // The valid pair comes first, so a batch that wrote entries one by one before meeting the
        // bad value would leave "ok" behind.
        QVERIFY_THROWS_EXCEPTION(BoxError, box->putAll(std::vector<std::pair<QString, QJsonValue>>{
                                               {QStringLiteral("ok"), 1},
                                               {QStringLiteral("bad"), QJsonValue(QJsonValue::Undefined)}}));
        QCOMPARE(box->size(), 0);
        // The size above covers the open object; a second box on the same file shows that nothing
        // reached the disk either.
        QCOMPARE(Box::open(dir.path(), QStringLiteral("bMain"))->size(), 0);
    }

    void acknowledgedWritesSurviveKill9() {
        QTemporaryDir dir;
        QProcess writer;
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        // Starts this same executable again; the two arguments give the child the argc of 3 that
        // main tests for.
        writer.start(QCoreApplication::applicationFilePath(), {writerArg(), dir.path()});
        QVERIFY(writer.waitForStarted());

        int lastAck = -1;
        QByteArray pending;
        // A read may end in the middle of a line, so the unfinished tail stays in pending. If "ack
        // 19" arrives first and "9\n" later, the number is parsed once as 199, not early as 19.
        auto takeAcks = [&] {
            pending += writer.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(nl);
                pending.remove(0, nl + 1);
                if (line.startsWith("ack ")) lastAck = line.mid(4).toInt();
            }
        };
        // Also ends if the child exits early, in which case the check below fails and shows the
        // child's error output.
        while (lastAck < 200 && writer.state() == QProcess::Running) {
            writer.waitForReadyRead(10000);
            takeAcks();
        }
        QVERIFY2(lastAck >= 200, writer.readAllStandardError().constData());
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);  // no chance to close anything
        QVERIFY(writer.waitForFinished());
        // Acknowledgements sent between the last read and the kill are collected here, so lastAck
        // may rise and those entries are checked too.
        takeAcks();
        // A child that had finished its loop would report a normal exit, and the test would then
        // prove nothing about a kill.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        Boxes boxes = Boxes::openIn(dir.path());
        // Stops at lastAck because a later entry may have been written without its acknowledgement
        // arriving, so it may or may not exist.
        for (int i = 0; i <= lastAck; ++i) {
            const auto value = boxes.main->getObject(QStringLiteral("k%1").arg(i));
            QVERIFY2(value.has_value(), qPrintable(QStringLiteral("acknowledged key k%1 lost").arg(i)));
            QCOMPARE(value->value(QStringLiteral("i")).toInt(), i);
            QCOMPARE(value->value(QStringLiteral("text")).toString(), QStringLiteral("value %1 äö").arg(i));
        }
    }

    void boxesLiveInTheHiveDirectory() {
        QTemporaryDir dir;
        const QString support = dir.filePath(QStringLiteral("deep/support"));  // parents missing
        Boxes boxes = Boxes::openIn(support);
        QVERIFY(boxes.main && boxes.configs && boxes.reports);
        QCOMPARE(boxes.main->name(), QStringLiteral("bMain"));
        QCOMPARE(boxes.configs->name(), QStringLiteral("bConfigs"));
        QCOMPARE(boxes.reports->name(), QStringLiteral("bReports"));
        QCOMPARE(QFileInfo(boxes.main->filePath()).absolutePath(),
                 QDir(support).absoluteFilePath(QStringLiteral("hive")));
    }

    void badBoxNamesAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("parent") << QStringLiteral("../bMain");
        QTest::newRow("slash") << QStringLiteral("a/b");
        QTest::newRow("blank") << QStringLiteral("b Main");
    }
    void badBoxNamesAreRefused() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(BoxError, Box::open(dir.path(), name));
    }

    void anUnreadableRowDoesNotBlockTheBox() {
        QTemporaryDir dir;
        // The temporary box is destroyed at the end of this statement, before the file is opened
        // directly through SQLite.
        Box::open(dir.path(), QStringLiteral("bMain"))->put(QStringLiteral("good"), 1);
        sqlite3* db = nullptr;
        QCOMPARE(
            sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("bMain.sqlite3"))).constData(), &db),
            SQLITE_OK);
        // Goes around the box to plant a row whose value is not valid JSON, which put would not
        // produce.
        QCOMPARE(sqlite3_exec(db, "INSERT INTO entries(key, value) VALUES('bad', '{not json')", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        // Has to be registered before the box is opened, since the warning is expected during
        // loading. QtTest also fails the test if the message never appears.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("skipping unreadable value of key \"bad\"")));
        auto box = Box::open(dir.path(), QStringLiteral("bMain"));
        QCOMPARE(box->getInt(QStringLiteral("good")), qint64(1));
        QVERIFY(!box->contains(QStringLiteral("bad")));
    }

    void deviceIdIsAUlidMadeOnceAndKeptInMain() {
        QTemporaryDir dir;
        // Taken before and after creation, the two clock readings bracket the timestamp embedded
        // in the id.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QString first;
        {
            Boxes boxes = Boxes::openIn(dir.path());
            first = DeviceController::getLocalDeviceId(*boxes.main);
            QCOMPARE(boxes.main->getString(QStringLiteral("localDeviceId")), first);
            QCOMPARE(DeviceController::getLocalDeviceId(*boxes.main), first);
        }
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY2(isUlid(first), qPrintable(first));
        QVERIFY(ulidTimestampMillis(first) >= before && ulidTimestampMillis(first) <= after);

        // The first set of boxes is closed by now, so an equal id must have been read from disk.
        Boxes reopened = Boxes::openIn(dir.path());
        QCOMPARE(DeviceController::getLocalDeviceId(*reopened.main), first);
    }

    void anExistingDeviceIdIsKept() {
        QTemporaryDir dir;
        Boxes boxes = Boxes::openIn(dir.path());
        // This text is not a ULID, so the test also shows that a stored id is returned as it
        // stands, without a format check.
        boxes.main->put(QStringLiteral("localDeviceId"), QStringLiteral("legacy-id"));
        QCOMPARE(DeviceController::getLocalDeviceId(*boxes.main), QStringLiteral("legacy-id"));
    }

    void ulidsAreCrockfordTimeOrderedAndDistinct() {
        QRandomGenerator fixed(42);
        const QString early = newUlid(1'700'000'000'000, fixed);
        // One millisecond later is enough: the timestamp fills the leading characters, so it
        // decides the string order before the random part is compared.
        const QString late = newUlid(1'700'000'000'001, fixed);
        QVERIFY(early < late);
        QCOMPARE(ulidTimestampMillis(early), qint64(1'700'000'000'000));
        QCOMPARE(newUlid(0, fixed).left(10), QStringLiteral("0000000000"));
        // Ten characters of 5 bits hold 50 bits but the time has only 48, so the first character
        // carries 3 bits and reaches at most 7.
        QCOMPARE(newUlid((qint64(1) << 48) - 1, fixed).left(10), QStringLiteral("7ZZZZZZZZZ"));

        QSet<QString> seen;
        for (int i = 0; i < 2000; ++i) {
            const QString id = newUlid();
            QVERIFY2(isUlid(id), qPrintable(id));
            seen.insert(id);
        }
        // The set drops duplicates, so any repeated id would make it smaller than 2000.
        QCOMPARE(seen.size(), 2000);

        // In order: empty, 25 characters, 27 characters, the excluded letter I, a first character
        // above 7 that overflows 48 bits, and lower case.
        for (const char* bad :
             {"", "01ARZ3NDEKTSV4RRFFQ69G5FA", "01ARZ3NDEKTSV4RRFFQ69G5FAVX", "01ARZ3NDEKTSV4RRFFQ69G5FAI",
              "81ARZ3NDEKTSV4RRFFQ69G5FAV", "01arz3ndektsv4rrffq69g5fav"}) {
            QVERIFY2(!isUlid(QString::fromLatin1(bad)), bad);
        }
    }
};

int main(int argc, char** argv) {
    // Checked before QtTest sees the arguments, because it would try to parse the writer option as
    // one of its own.
    if (argc == 3 && std::strcmp(argv[1], "--box-writer") == 0) return runWriter(argv[2]);
    QCoreApplication app(argc, argv);
    BoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "box_test.moc"
