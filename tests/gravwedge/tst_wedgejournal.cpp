// gravwedge's journal: every registered weighing one row, and RecordNumber
// going on from it across a restart and across a kill between a weighing's
// row and the serving of its number.
#include "ConfigFile.h"
#include "GravwedgeJournalSchema.h"
#include "JournalReader.h"
#include "WedgeServer.h"
#include "WedgeTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace gravlink;
using namespace gravlink::gravwedge;

namespace {

const QByteArray SI("SI\r\n");

QStringList journalRows(const QString &path)
{
    journal::JournalRows rows;
    QString error;
    if (!journal::readJournal(path, journal::gravwedgeJournalSchema(), {}, &rows, &error))
        return {error};
    QStringList lines;
    for (const QVariantList &row : rows.rows) // scale, number, weight, unit, gross/net, record
        lines << QStringLiteral("%1 %2 %3 %4 %5 [%6]")
                     .arg(row[2].toString(), row[3].toString(), row[4].toString(),
                          row[5].toString(), row[6].toString(),
                          QString::fromLatin1(row[7].toByteArray()));
    return lines;
}

} // namespace

class TestWedgeJournal : public QObject
{
    Q_OBJECT

private slots:
    void recordNumberGoesOnAcrossARestart();
    void aJournalThatCannotBeWrittenIsToldOnceAndTheScaleServed();
    void aKillNeverLetsANumberRepeat_data();
    void aKillNeverLetsANumberRepeat();
};

void TestWedgeJournal::recordNumberGoesOnAcrossARestart()
{
    wedgetest::RuntimeDir runtime;
    QTemporaryDir folder;
    wedgetest::PtyScale scale(folder.filePath(QStringLiteral("usb-Scale-if00")));
    QVERIFY(scale.plug());
    QString why;
    const std::optional<ScaleConfig> config =
        scaleFromKeys(QStringLiteral("scale1"),
                      {{QStringLiteral("protocol"), QStringLiteral("mt-sics")},
                       {QStringLiteral("device"), scale.link()},
                       {QStringLiteral("poll-interval-ms"), QStringLiteral("100")}},
                      &why);
    QVERIFY2(config, qPrintable(why));
    JournalSettings settings;
    settings.path = folder.filePath(QStringLiteral("state/gravwedge.sqlite"));
    QStringList told;
    ChannelEnvironment env;
    env.message = [&](const QString &line) { told << line; };

    // Each answer is held until it is served; the first is on the scale as
    // the server starts (a weight on the scale at a start is a weighing).
    auto serveUntil = [&](const QList<QByteArray> &answers, const QString &number) {
        scale.setReply(SI, answers.first() + "\r\n");
        WedgeServer server({*config}, env, {folder.path()});
        server.keepJournal(settings);
        QStringList errors;
        if (!server.start(&errors))
            return false;
        wedgetest::LinkClient client;
        if (!client.connectTo(runtime.socketOf(QStringLiteral("winwedge")),
                              QStringLiteral("com1")) ||
            !client.advise(QStringLiteral("RecordNumber")) ||
            !client.advise(QStringLiteral("field(4)")))
            return false;
        for (const QByteArray &answer : answers) {
            scale.setReply(SI, answer + "\r\n");
            if (!client.waitFor(QStringLiteral("field(4)"),
                                QString::fromLatin1(answer.split(' ').value(2))))
                return false;
        }
        return client.waitFor(QStringLiteral("RecordNumber"), number);
    };
    QVERIFY(serveUntil({"S S 1.000 kg", "S S 2.000 kg"}, QStringLiteral("2")));
    QVERIFY(serveUntil({"S S 3.000 kg"}, QStringLiteral("3")));
    QCOMPARE(journalRows(settings.path), (QStringList{"scale1 1 1.000 kg gross [S S 1.000 kg]",
                                                      "scale1 2 2.000 kg gross [S S 2.000 kg]",
                                                      "scale1 3 3.000 kg gross [S S 3.000 kg]"}));
    QVERIFY2(told.filter(QStringLiteral("cannot be written")).isEmpty(),
             qPrintable(told.join(u'\n')));
}

void TestWedgeJournal::aJournalThatCannotBeWrittenIsToldOnceAndTheScaleServed()
{
    wedgetest::RuntimeDir runtime;
    QTemporaryDir folder;
    wedgetest::PtyScale scale(folder.filePath(QStringLiteral("usb-Scale-if00")));
    QVERIFY(scale.plug());
    scale.setReply(SI, "S S 1.000 kg\r\n");
    QString why;
    const std::optional<ScaleConfig> config =
        scaleFromKeys(QStringLiteral("scale1"),
                      {{QStringLiteral("protocol"), QStringLiteral("mt-sics")},
                       {QStringLiteral("device"), scale.link()},
                       {QStringLiteral("poll-interval-ms"), QStringLiteral("100")}},
                      &why);
    QVERIFY2(config, qPrintable(why));
    JournalSettings settings;
    // No one, root included, makes a folder in /proc.
    settings.path = QStringLiteral("/proc/gravlink-test/gravwedge.sqlite");
    QStringList told;
    ChannelEnvironment env;
    env.message = [&](const QString &line) { told << line; };
    WedgeServer server({*config}, env, {folder.path()});
    server.keepJournal(settings);
    QStringList errors;
    QVERIFY(server.start(&errors));
    wedgetest::LinkClient client;
    QVERIFY(client.connectTo(runtime.socketOf(QStringLiteral("winwedge")), QStringLiteral("com1")));
    QVERIFY(client.advise(QStringLiteral("RecordNumber")));
    QVERIFY(client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("1")));
    scale.setReply(SI, "S S 2.000 kg\r\n");
    QVERIFY(client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("2")));
    const QStringList trouble = told.filter(QStringLiteral("cannot be written"));
    QCOMPARE(trouble.size(), 1);
    QVERIFY2(trouble[0].contains(settings.path), qPrintable(trouble[0]));
}

void TestWedgeJournal::aKillNeverLetsANumberRepeat_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("killed after its row, before its number was served") << "kill-after-row";
    QTest::newRow("killed right after its number was served") << "serve";
}

void TestWedgeJournal::aKillNeverLetsANumberRepeat()
{
    QFETCH(QString, mode);
    wedgetest::RuntimeDir runtime;
    QTemporaryDir folder;
    wedgetest::PtyScale scale(folder.filePath(QStringLiteral("usb-Scale-if00")));
    QVERIFY(scale.plug());
    const QString path = folder.filePath(QStringLiteral("gravwedge.sqlite"));
    scale.setReply(SI, "S S 1.000 kg\r\n");

    QProcess station;
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.start(QStringLiteral(WEDGE_JOURNAL_STATION), {scale.link(), path, mode});
    QVERIFY(station.waitForStarted());
    if (mode == QLatin1String("serve")) {
        wedgetest::LinkClient client;
        QVERIFY(QTest::qWaitFor([&] {
            return client.connectTo(runtime.socketOf(QStringLiteral("winwedge")),
                                    QStringLiteral("com1"));
        }));
        QVERIFY(client.advise(QStringLiteral("RecordNumber")));
        QVERIFY(client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("1")));
        ::kill(pid_t(station.processId()), SIGKILL);
    }
    QVERIFY(station.waitForFinished(10000));
    QCOMPARE(station.exitStatus(), QProcess::CrashExit);
    QCOMPARE(journalRows(path), QStringList{"scale1 1 1.000 kg gross [S S 1.000 kg]"});

    // The same weight again after the restart is a new weighing: number 2.
    station.start(QStringLiteral(WEDGE_JOURNAL_STATION), {scale.link(), path, "serve"});
    QVERIFY(station.waitForStarted());
    wedgetest::LinkClient client;
    QVERIFY(QTest::qWaitFor([&] {
        return client.connectTo(runtime.socketOf(QStringLiteral("winwedge")),
                                QStringLiteral("com1"));
    }));
    QVERIFY(client.advise(QStringLiteral("RecordNumber")));
    QVERIFY(client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("2")));
    station.terminate();
    QVERIFY(station.waitForFinished(10000));
    QCOMPARE(journalRows(path), (QStringList{"scale1 1 1.000 kg gross [S S 1.000 kg]",
                                             "scale1 2 1.000 kg gross [S S 1.000 kg]"}));
}

QTEST_GUILESS_MAIN(TestWedgeJournal)
#include "tst_wedgejournal.moc"
