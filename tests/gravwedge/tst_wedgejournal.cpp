// gravwedge's journal: every registered weighing one row, and RecordNumber
// going on from it across a restart and across a kill between a weighing's
// row and the serving of its number; in the server, and in the program as a
// station runs it (its default file, its station page, its reading command).
#include "ConfigFile.h"
#include "GravwedgeJournalSchema.h"
#include "JournalReader.h"
#include "WedgeServer.h"
#include "WedgeTestSupport.h"
#include "WeighingJournal.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>

using namespace gravlink;
using namespace gravlink::gravwedge;

namespace {

// The request the tests key the fake scale's answer to: giving setReply a new answer for it is how
// a test puts another weight on the scale.
const QByteArray SI("SI\r\n");

// The rows as text, oldest first, one line each. A journal that cannot be read gives its error as
// the only line, so a comparison with the expected rows fails and prints the reason.
QStringList journalRows(const QString &path)
{
    journal::JournalRows rows;
    QString error;
    if (!journal::readJournal(path, journal::gravwedgeJournalSchema(), {}, &rows, &error))
        return {error};
    QStringList lines;
    // Columns 0 and 1 are left out, as id and time differ from run to run. The record is the
    // scale's raw answer, so a row reads "scale1 1 1.000 kg gross [S S 1.000 kg]".
    for (const QVariantList &row : rows.rows) // scale, number, weight, unit, gross/net, record
        lines << QStringLiteral("%1 %2 %3 %4 %5 [%6]")
                     .arg(row[2].toString(), row[3].toString(), row[4].toString(),
                          row[5].toString(), row[6].toString(),
                          QString::fromLatin1(row[7].toByteArray()));
    return lines;
}

// The record numbers of the rows, oldest first.
QList<qint64> journalNumbers(const QString &path)
{
    journal::JournalRows rows;
    QList<qint64> numbers;
    // A failed read leaves the list empty and its error is dropped; callers have to check that a
    // number is in the list before they use its last one.
    if (journal::readJournal(path, journal::gravwedgeJournalSchema(), {}, &rows, nullptr)) {
        for (const QVariantList &row : rows.rows)
            numbers << row[3].toLongLong();
    }
    return numbers;
}

// The permission bits of a file or folder, or -1 when it cannot be looked up, which equals no
// mode, so a missing file fails a comparison too.
int modeOf(const QString &path)
{
    // The word struct is needed, since stat alone names the function; the empty braces zero the
    // fields.
    struct stat st
    {
    };
    // The mask drops the file type: a plain file's 0100600 becomes 0600.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The gravwedge program serving one mt-sics scale on `device`, with its web
// face on a free loopback port; its journal where XDG_STATE_HOME says (the
// test's RuntimeDir) unless `config` names one. Standard error is kept.
class Wedge
{
public:
    // Starts the program without waiting for it to be ready; connect() and httpPort() do the
    // waiting. Port 0 lets the system choose a free one, which only standard error then tells.
    explicit Wedge(const QString &device, const QStringList &more = {})
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_err += m_process.readAllStandardError(); });
        m_process.start(QStringLiteral(GRAVWEDGE_PATH),
                        QStringList{"--device", device, "--protocol", "mt-sics", "--set",
                                    "poll-interval-ms=50", "--http", "127.0.0.1:0"} +
                            more);
    }
    // A failed QVERIFY returns from the test at once, so the program may still be running here; it
    // must not go on holding the scale or the socket when the next test starts.
    ~Wedge()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Decoded anew from all the bytes on each call, so a character split between two reads still
    // comes out whole.
    QString err() const { return QString::fromLocal8Bit(m_err); }
    // The port of "http: listening on 127.0.0.1:N"; 0 when it never comes.
    quint16 httpPort()
    {
        // The newline is part of the pattern, so that a line read in two pieces is not taken too
        // early: "…:41" must not pass for port 41 when 41234 is still coming.
        static const QRegularExpression line(
            QStringLiteral("http: listening on 127\\.0\\.0\\.1:(\\d+)\n"));
        QRegularExpressionMatch m;
        // The outcome is not needed: whether m holds a match says it all. A program that ends
        // early stops the wait before its 10 seconds are up.
        [[maybe_unused]] const bool said = QTest::qWaitFor(
            [&] {
                m = line.match(err());
                return m.hasMatch() || m_process.state() == QProcess::NotRunning;
            },
            10000);
        return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
    }
    // Tries again until the program has made its socket, for 10 seconds at most, and only then
    // asks for RecordNumber, which the tests wait on.
    bool connect(wedgetest::LinkClient &client, const wedgetest::RuntimeDir &runtime)
    {
        return QTest::qWaitFor(
                   [&] {
                       return client.connectTo(runtime.socketOf(QStringLiteral("winwedge")),
                                               QStringLiteral("com1"));
                   },
                   10000) &&
               client.advise(QStringLiteral("RecordNumber"));
    }
    // SIGTERM, as systemd ends it; its exit status, -1 when it did not end.
    int terminate()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            return -1;
        // Takes what was still in the pipe at the end, so that err() is complete when a test looks
        // for a line, or for the lack of one.
        m_err += m_process.readAllStandardError();
        // A death by signal gives -1 like a timeout, so comparing with 0 accepts a clean exit
        // alone.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // kill -9; true when it died of it.
    bool kill9()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        // QProcess reports a death by signal as CrashExit; a program that had ended by itself
        // gives false, and the test does not mistake that for a kill.
        return m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::CrashExit;
    }

private:
    QProcess m_process;
    QByteArray m_err;
};

// Fetches while the event loop runs, for 10 seconds at most. A timeout or a body that is no JSON
// object gives an empty object, which a caller sees as an empty list of weighings. The HTTP status
// is not looked at.
QJsonObject getJson(const QUrl &url)
{
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(url));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return {};
    const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return o;
}

// What one run of the reading command left behind; the status stays -1 unless the program ended
// normally.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// Runs the program to its end with only these arguments; it finds the journal through the
// environment it inherits from the test. After 20 seconds without an end it returns status -1 and
// empty texts, and the QProcess going out of scope kills the program.
Run readWith(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(GRAVWEDGE_PATH), args);
    Run r;
    if (!p.waitForFinished(20000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

} // namespace

// Each test makes its own runtime folder, scale and journal, so none sees rows of another. A slot
// ending in _data supplies the rows its namesake is run with, once per row.
class TestWedgeJournal : public QObject
{
    Q_OBJECT

private slots:
    void recordNumberGoesOnAcrossARestart();
    void aJournalThatCannotBeWrittenIsToldOnceAndTheScaleServed();
    void aKillNeverLetsANumberRepeat_data();
    void aKillNeverLetsANumberRepeat();
    void theProgramGoesOnFromItsJournalAndListsItsWeighings();
    void aKilledProgramNeverRepeatsANumber();
    void theProgramServesWithoutAJournalItCannotWrite_data();
    void theProgramServesWithoutAJournalItCannotWrite();
};

// Runs two servers one after the other in this process on the same journal file; the second must
// count on from the rows of the first.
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
    // The "state" folder does not exist yet, so the rows found at the end also show that the
    // journal made it.
    settings.path = folder.filePath(QStringLiteral("state/gravwedge.sqlite"));
    QStringList told;
    ChannelEnvironment env;
    env.message = [&](const QString &line) { told << line; };

    // Each answer is held until it is served; the first is on the scale as
    // the server starts (a weight on the scale at a start is a weighing).
    auto serveUntil = [&](const QList<QByteArray> &answers, const QString &number) {
        scale.setReply(SI, answers.first() + "\r\n");
        WedgeServer server({*config}, env, {folder.path()});
        // Before start(), since the weight already on the scale is registered as soon as the
        // server polls, and that weighing needs its row too.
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
        // The next weight is put on only after the last one was served, so no weighing is skipped.
        // The awaited text is the third word: "S S 2.000 kg" split at spaces gives "2.000".
        for (const QByteArray &answer : answers) {
            scale.setReply(SI, answer + "\r\n");
            if (!client.waitFor(QStringLiteral("field(4)"),
                                QString::fromLatin1(answer.split(' ').value(2))))
                return false;
        }
        return client.waitFor(QStringLiteral("RecordNumber"), number);
    };
    // Each call ends by destroying its server, and that is the restart: the second call has one
    // weighing, which would be number 1 without the journal and must be 3.
    QVERIFY(serveUntil({"S S 1.000 kg", "S S 2.000 kg"}, QStringLiteral("2")));
    QVERIFY(serveUntil({"S S 3.000 kg"}, QStringLiteral("3")));
    // Three rows for three weights, although the scale is polled every 100 ms: a weight that stays
    // on is not written again.
    QCOMPARE(journalRows(settings.path), (QStringList{"scale1 1 1.000 kg gross [S S 1.000 kg]",
                                                      "scale1 2 2.000 kg gross [S S 2.000 kg]",
                                                      "scale1 3 3.000 kg gross [S S 3.000 kg]"}));
    QVERIFY2(told.filter(QStringLiteral("cannot be written")).isEmpty(),
             qPrintable(told.join(u'\n')));
}

// The journal's path can never be made, yet two weighings must be numbered and served, with a
// single complaint between them.
void TestWedgeJournal::aJournalThatCannotBeWrittenIsToldOnceAndTheScaleServed()
{
    wedgetest::RuntimeDir runtime;
    QTemporaryDir folder;
    wedgetest::PtyScale scale(folder.filePath(QStringLiteral("usb-Scale-if00")));
    QVERIFY(scale.plug());
    scale.setReply(SI, "S S 1.000 kg\r\n");
    QString why;
    // Built from the same keys a settings file uses; when one is refused the result is empty and
    // why tells the reason.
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
    // A second weighing gives the server a second occasion to complain, without which "told once"
    // would prove little.
    scale.setReply(SI, "S S 2.000 kg\r\n");
    QVERIFY(client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("2")));
    const QStringList trouble = told.filter(QStringLiteral("cannot be written"));
    QCOMPARE(trouble.size(), 1);
    QVERIFY2(trouble[0].contains(settings.path), qPrintable(trouble[0]));
}

// The mode is handed to the helper station as its last argument.
void TestWedgeJournal::aKillNeverLetsANumberRepeat_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("killed after its row, before its number was served") << "kill-after-row";
    QTest::newRow("killed right after its number was served") << "serve";
}

// Runs the helper station twice on one journal: the first run dies by SIGKILL at the point the
// mode names, the second has to go on with number 2.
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
    // The station's complaints go straight into the test's own output, where they explain a failed
    // wait.
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.start(QStringLiteral(WEDGE_JOURNAL_STATION), {scale.link(), path, mode});
    QVERIFY(station.waitForStarted());
    // In this mode the test does the killing, once number 1 has reached a client. In the other
    // nothing here sends a signal, and the station has to die by itself after writing the row.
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
    // Proves the death by signal: a station that ended in good order would have had the chance to
    // close its journal, and the test would show nothing about a kill.
    QCOMPARE(station.exitStatus(), QProcess::CrashExit);
    // The same single row in both modes: it is on disk whether or not a client ever saw its
    // number.
    QCOMPARE(journalRows(path), QStringList{"scale1 1 1.000 kg gross [S S 1.000 kg]"});
    // The killed station left its terminal in exclusive mode, which only
    // root may open again: the scale gets a new one.
    QVERIFY(scale.plug());

    // The same weight again after the restart is a new weighing: number 2.
    station.start(QStringLiteral(WEDGE_JOURNAL_STATION), {scale.link(), path, "serve"});
    QVERIFY(station.waitForStarted());
    wedgetest::LinkClient client;
    QVERIFY(QTest::qWaitFor([&] {
        return client.connectTo(runtime.socketOf(QStringLiteral("winwedge")),
                                QStringLiteral("com1"));
    }));
    QVERIFY(client.advise(QStringLiteral("RecordNumber")));
    // Number 1 here would be a repeat, in the first mode of a number that stands in the journal
    // though no client received it.
    QVERIFY(client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("2")));
    station.terminate();
    QVERIFY(station.waitForFinished(10000));
    QCOMPARE(journalRows(path), (QStringList{"scale1 1 1.000 kg gross [S S 1.000 kg]",
                                             "scale1 2 1.000 kg gross [S S 1.000 kg]"}));
}

// Goes through a station's life with no journal path given: a first run, a restart, then the
// reading command on the file both runs wrote.
void TestWedgeJournal::theProgramGoesOnFromItsJournalAndListsItsWeighings()
{
    wedgetest::RuntimeDir runtime;
    // Keeps the settings of whoever runs the tests out of the program's reach, as it would
    // otherwise look in their own configuration folder.
    qputenv("XDG_CONFIG_HOME", runtime.path().toLocal8Bit());
    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath(QStringLiteral("usb-Scale-if00")));
    QVERIFY(scale.plug());
    const QString folder = runtime.stateHome() + QStringLiteral("/gravlink");
    const QString path = folder + QStringLiteral("/gravwedge.sqlite");

    scale.setReply(SI, "S S 1.000 kg\r\n");
    {
        // The block ends this program before the second one needs the same scale and socket.
        Wedge wedge(scale.link());
        wedgetest::LinkClient client;
        QVERIFY2(wedge.connect(client, runtime), qPrintable(wedge.err()));
        QVERIFY(client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("1")));
        scale.setReply(SI, "S S 2.000 kg\r\n");
        QVERIFY(client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("2")));
        // Comes before the checks on err(), as terminate() also collects the last of the output.
        QCOMPARE(wedge.terminate(), 0);
        QVERIFY2(wedge.err().contains(QStringLiteral("journal: the weighings are kept in ") + path),
                 qPrintable(wedge.err()));
        QVERIFY2(!wedge.err().contains(QStringLiteral("cannot be written")),
                 qPrintable(wedge.err()));
    }
    // Who weighed what is the user's alone.
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(path), 0600);

    // After the restart the number goes on, and the page lists the
    // weighings from before it beside the new one.
    scale.setReply(SI, "S S 3.000 kg\r\n");
    {
        Wedge wedge(scale.link());
        const quint16 port = wedge.httpPort();
        QVERIFY2(port != 0, qPrintable(wedge.err()));
        wedgetest::LinkClient client;
        QVERIFY(wedge.connect(client, runtime));
        QVERIFY2(client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("3")),
                 qPrintable(client.value(QStringLiteral("RecordNumber"))));
        // SQLite keeps its write-ahead log and shared index in these two files while the database
        // is open, and the log holds rows as well. That is why they are looked at while the
        // program runs; a missing one gives -1 and fails.
        for (const QString &file :
             {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
            QVERIFY2(modeOf(file) == 0600, qPrintable(file));
        const QJsonArray listed =
            getJson(
                QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/scales/scale/weighings").arg(port)))
                .value(QStringLiteral("weighings"))
                .toArray();
        // Number, weight and unit are joined to lines such as "2 2.000 kg", so one comparison
        // checks the content, the count and the order.
        QStringList weighings;
        for (const QJsonValue &w : listed)
            weighings << QStringLiteral("%1 %2 %3")
                             .arg(w[QStringLiteral("recordNumber")].toInteger())
                             .arg(w[QStringLiteral("weightText")].toString(),
                                  w[QStringLiteral("unit")].toString());
        QCOMPARE(weighings, (QStringList{"1 1.000 kg", "2 2.000 kg", "3 3.000 kg"}));
        QCOMPARE(wedge.terminate(), 0);
    }

    // The reading command reads the same file, also for a program.
    const Run json = readWith({"--journal", "--json"});
    QCOMPARE(json.status, 0);
    const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(rows.size(), 3);
    // Rows come oldest first, so index 2 is the weighing made after the restart. With the scale
    // given by --device alone, its name in the journal is "scale".
    QCOMPARE(rows[2][QStringLiteral("record_number")].toInteger(), 3);
    QCOMPARE(rows[2][QStringLiteral("scale")].toString(), QStringLiteral("scale"));
    const Run one = readWith({"--journal", "--number", "2", "--csv"});
    QCOMPARE(one.status, 0);
    // The CSV lines end in CR LF; the empty piece after the last one is dropped, which leaves the
    // head and the one row asked for.
    const QStringList lines = one.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QStringLiteral("id,time,scale,record_number,weight")),
             qPrintable(lines[0]));
    // The match begins at the comma before the scale, as the id and time in front of it are not
    // fixed.
    QVERIFY2(lines[1].contains(QStringLiteral(",scale,2,2.000,kg,gross,")), qPrintable(lines[1]));
    // A scale without weighings is no error: the status stays 0.
    const Run none = readWith({"--journal", "--scale", "other"});
    QCOMPARE(none.status, 0);
    QCOMPARE(none.out.count(u'\n'), 1); // the table's head only
}

// Kills and restarts the program five times on one journal, carrying the highest number kept from
// each round into the next.
void TestWedgeJournal::aKilledProgramNeverRepeatsANumber()
{
    // A weight that changes each poll: a weighing every few tens of
    // milliseconds, so that a kill meets the program anywhere in one. Where
    // exactly (between the row and the served number) is the test above's
    // with wedge_journal_station; here it is the program itself.
    wedgetest::RuntimeDir runtime;
    qputenv("XDG_CONFIG_HOME", runtime.path().toLocal8Bit());
    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath(QStringLiteral("usb-Scale-if00")));
    QVERIFY(scale.plug());
    const QString path = runtime.stateHome() + QStringLiteral("/gravlink/gravwedge.sqlite");
    int grams = 1000;
    scale.setReply(SI, "S S 1.000 kg\r\n");
    QTimer load;
    // Fires only while the event loop runs, so the weight changes during the waits of QTest and
    // stands still while the test blocks on the killed process.
    QObject::connect(&load, &QTimer::timeout, [&] {
        ++grams;
        // The grams are padded to three digits: 1007 gives "1.007", where unpadded it would read
        // "1.7".
        scale.setReply(SI, QStringLiteral("S S %1.%2 kg\r\n")
                               .arg(grams / 1000)
                               .arg(grams % 1000, 3, 10, QLatin1Char('0'))
                               .toLatin1());
    });
    // Longer than the program's 50 ms between polls, so that a weight normally stays long enough
    // to be polled.
    load.start(70);

    qint64 kept = 0; // the highest number in the journal before a start
    for (int round = 0; round < 5; ++round) {
        Wedge wedge(scale.link());
        wedgetest::LinkClient client;
        QVERIFY2(wedge.connect(client, runtime), qPrintable(wedge.err()));
        // Until its first weighing the item shows the last number handed
        // out, never one from before it.
        const qint64 first = client.value(QStringLiteral("RecordNumber")).toLongLong();
        // With 5 as the highest number kept, 5 is right before a new weighing and 6 or more after
        // one; 4 would mean that numbers are handed out again.
        QVERIFY2(first >= kept, qPrintable(QStringLiteral("round %1: RecordNumber %2, the "
                                                          "journal had %3")
                                               .arg(round)
                                               .arg(first)
                                               .arg(kept)));
        // A few more weighings, then the kill at a different point of the
        // poll each round.
        QVERIFY(QTest::qWaitFor(
            [&] { return client.value(QStringLiteral("RecordNumber")).toLongLong() > first + 2; },
            10000));
        // Waits 0, 11, 22, 33 and 44 ms in the five rounds, which spreads the kills over one 50 ms
        // poll.
        QTest::qWait(round * 11);
        // Read before the kill: the last number this client has seen, for which a row must be
        // found afterwards.
        const qint64 served = client.value(QStringLiteral("RecordNumber")).toLongLong();
        QVERIFY(wedge.kill9());
        // The killed program left its terminal in exclusive mode, which only
        // root may open again: the scale gets a new one, as a replugged
        // adapter does.
        QVERIFY(scale.plug());
        const QList<qint64> numbers = journalNumbers(path);
        // This start's weighings go on right after the last one kept.
        QVERIFY2(numbers.contains(kept + 1), qPrintable(QString::number(kept + 1)));
        // Strictly rising, so a repeat fails as well as a step back: 4, 5, 5 stops with "row 2: 5
        // after 5". A gap alone would pass here.
        for (qsizetype i = 1; i < numbers.size(); ++i)
            QVERIFY2(numbers[i] > numbers[i - 1], qPrintable(QStringLiteral("row %1: %2 after %3")
                                                                 .arg(i)
                                                                 .arg(numbers[i])
                                                                 .arg(numbers[i - 1])));
        // Every number served had its row before it went out.
        QVERIFY2(numbers.contains(served), qPrintable(QString::number(served)));
        // The list cannot be empty here, since the checks above found numbers in it. This may be
        // higher than the number served, as a kill can fall between a row and its serving; the
        // next round has to go on from the row.
        kept = numbers.last();
    }
}

// The first three cases leave no rows to read, so counting starts at 1; in the last the 7 rows can
// be read but not added to, so it starts at 8.
void TestWedgeJournal::theProgramServesWithoutAJournalItCannotWrite_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("first"); // the first RecordNumber served
    QTest::newRow("the state folder is read-only") << "read-only" << 1;
    QTest::newRow("a folder no one can make") << "proc" << 1;
    QTest::newRow("a file where the folder should be") << "file" << 1;
    // Read, it still says where the numbers went.
    QTest::newRow("a read-only file with 7 weighings") << "read-only-file" << 8;
}

// Prepares a journal place that cannot be written, runs the program on it and checks the numbering
// and the one complaint. The read-only cases use the default path and command line options; the
// other two name the path in a settings file.
void TestWedgeJournal::theProgramServesWithoutAJournalItCannotWrite()
{
    QFETCH(QString, how);
    QFETCH(int, first);
    wedgetest::RuntimeDir runtime;
    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath(QStringLiteral("usb-Scale-if00")));
    QVERIFY(scale.plug());
    // The folder has to exist before its mode can be changed or a file put in it.
    QVERIFY(QDir().mkpath(runtime.stateHome()));
    QString path; // the journal the program cannot write
    QStringList more;
    // Matches "read-only-file" as well, so both cases that rest on permissions are skipped for
    // root.
    if (how.startsWith(u"read-only")) {
        if (::geteuid() == 0)
            QSKIP("root writes where modes say no; run the suite as a plain user");
        path = runtime.stateHome() + QStringLiteral("/gravlink/gravwedge.sqlite");
        if (how == u"read-only-file") {
            {
                // A block of its own, so that this journal is closed before the file is made
                // read-only and the program opens it.
                JournalSettings settings;
                settings.path = path;
                WeighingJournal journal(settings, {});
                QVERIFY(journal.open());
                Weighing w;
                // The same name the program gives a scale from --device, so that these rows belong
                // to the scale it will serve.
                w.scale = QStringLiteral("scale");
                w.weight = QStringLiteral("1.000");
                w.unit = QStringLiteral("kg");
                // Counts in the weighing's own field: with first at 8 it writes the numbers 1 to
                // 7, at 1000 to 7000 ms.
                for (w.recordNumber = 1; w.recordNumber < first; ++w.recordNumber) {
                    w.timeMs = 1000 * w.recordNumber;
                    QVERIFY(journal.append(w));
                }
            }
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        } else {
            // The folder can still be entered and read, but no "gravlink" folder can be made
            // inside it.
            QVERIFY(QFile::setPermissions(runtime.stateHome(), QFile::ReadOwner | QFile::ExeOwner));
        }
    } else {
        path = how == u"proc" ? QStringLiteral("/proc/gravlink-test/gravwedge.sqlite")
                              : runtime.stateHome() + QStringLiteral("/gravlink/gravwedge.sqlite");
        if (how == u"file") {
            // An empty plain file takes the name the journal's folder needs, so the folder cannot
            // be made.
            QFile blocker(runtime.stateHome() + QStringLiteral("/gravlink"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // The file names the journal; the scale is the file's too.
        const QString config = devices.filePath(QStringLiteral("gravwedge.toml"));
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Single quotes make these literal strings in TOML, so the paths go in without escapes.
        f.write(QStringLiteral("[scale.scale]\nprotocol = 'mt-sics'\ndevice = '%1'\n"
                               "poll-interval-ms = 50\n[http]\nlisten = 'off'\n"
                               "[journal]\npath = '%2'\n")
                    .arg(scale.link(), path)
                    .toUtf8());
        // Writes out what is buffered; the program must find the whole file when it starts.
        f.close();
        // Being filled is also what makes the start below use the settings file in place of the
        // device options.
        more = {"--config", config};
    }
    scale.setReply(SI, "S S 1.000 kg\r\n");
    QProcess wedge;
    QByteArray err;
    QObject::connect(&wedge, &QProcess::readyReadStandardError,
                     [&] { err += wedge.readAllStandardError(); });
    wedge.start(QStringLiteral(GRAVWEDGE_PATH),
                more.isEmpty() ? QStringList{"--device", scale.link(), "--protocol", "mt-sics",
                                             "--set", "poll-interval-ms=50", "--http", "off"}
                               : more);
    wedgetest::LinkClient client;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return client.connectTo(runtime.socketOf(QStringLiteral("winwedge")),
                                    QStringLiteral("com1"));
        },
        10000));
    QVERIFY(client.advise(QStringLiteral("RecordNumber")));
    // For the read-only file this is 8: the numbers go on from the 7 rows even though no eighth
    // can be written.
    QVERIFY2(client.waitFor(QStringLiteral("RecordNumber"), QString::number(first)),
             qPrintable(client.value(QStringLiteral("RecordNumber"))));
    scale.setReply(SI, "S S 2.000 kg\r\n");
    // Counting goes on in memory, to 2 or to 9, and the weighing is a second occasion for a
    // complaint that must not come.
    QVERIFY(client.waitFor(QStringLiteral("RecordNumber"), QString::number(first + 1)));
    wedge.terminate();
    QVERIFY(wedge.waitForFinished(10000));
    err += wedge.readAllStandardError();
    QCOMPARE(wedge.exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(err).split(u'\n', Qt::SkipEmptyParts);
    // (The test's folders have "journal" in their names.)
    const QStringList trouble =
        lines.filter(QRegularExpression(QStringLiteral("^gravwedge: (the )?journal")));
    // Any further line that starts with "gravwedge: journal" or "gravwedge: the journal" would
    // raise the count, not only a repeat of the same complaint.
    QCOMPARE(trouble.size(), 1);
    // Only the start and the end of the line are compared; the reason between them differs from
    // case to case.
    QVERIFY2(trouble[0].startsWith(QStringLiteral("gravwedge: the journal ") + path +
                                   QStringLiteral(" cannot be written: ")),
             qPrintable(trouble[0]));
    QVERIFY2(trouble[0].endsWith(QStringLiteral("; the scales are served without it, and "
                                                "RecordNumber may repeat after a restart")),
             qPrintable(trouble[0]));
    // Gives the owner write access again, without which the folder's content could not be removed
    // when the test's folders are cleared away.
    QFile::setPermissions(runtime.stateHome(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Runs the tests with a QCoreApplication: an event loop for the sockets, processes and timers, and
// no display needed.
QTEST_GUILESS_MAIN(TestWedgeJournal)
#include "tst_wedgejournal.moc"
