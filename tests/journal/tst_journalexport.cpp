// gravlink-export against a real PostgreSQL server: rows arrive once, an
// interrupted export goes on where it stopped, a second run adds nothing,
// and a journal made anew does not collide with the one it replaced.
#include "GravlinkJournalSchema.h"
#include "GravwedgeJournalSchema.h"
#include "JournalFile.h"
#include "PostgresServer.h"

#include <QDateTime>
#include <QProcess>
#include <QTest>

#include <libpq-fe.h>

using namespace gravlink::journal;

namespace {

// The outcome of one exporter run. A status of -1 stands for a run that timed out or crashed, so a
// check for status 0 covers those cases as well as a failing exit code.
struct Export
{
    int status = -1;
    QString err;
};

class Central
{
public:
    Central() { m_connection = PQconnectdb("service=gravlink-journal"); }
    // PQfinish is called whatever PQstatus says, because libpq allocates the connection object
    // even when the connection attempt fails.
    ~Central() { PQfinish(m_connection); }
    bool ok() const { return PQstatus(m_connection) == CONNECTION_OK; }
    // Returns the first field of every result row as text. A failing query is logged and gives an
    // empty list, since PQntuples is 0 for such a result; callers using value(0).toInt() then see
    // 0. A SQL NULL comes back as an empty string.
    QStringList column(const QString &sql)
    {
        PGresult *result = PQexec(m_connection, sql.toUtf8().constData());
        QStringList values;
        if (PQresultStatus(result) != PGRES_TUPLES_OK)
            qWarning() << PQerrorMessage(m_connection);
        for (int i = 0; i < PQntuples(result); ++i)
            values << QString::fromUtf8(PQgetvalue(result, i, 0));
        PQclear(result);
        return values;
    }

private:
    PGconn *m_connection = nullptr;
};

} // namespace

// Qt Test runs the slots in the order declared here, and they share one server and one pair of
// journal files. The second and third tests build on what the first left behind, so reordering
// them or running one alone changes their starting point.
class JournalExportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowsArriveOnceAndAnInterruptedExportResumes();
    void aJournalMadeAnewKeepsTheRowsOfTheOldOne();
    void anExportKilledMidwayIsFinishedByTheNext();

private:
    Export runExport(const QStringList &extra);
    void addCalls(int from, int to);
    void addWeighings(const QString &path, int from, int to);

    // Held for the whole run rather than per test, so the exported rows stay in the database from
    // one test to the next.
    std::unique_ptr<PostgresServer> m_server;
    QTemporaryDir m_journals;
    QString m_calls;
    QString m_weighings;
};

// A QSKIP in initTestCase skips every test of the class, not just this function, so a machine
// without PostgreSQL reports skips and no failures.
void JournalExportTest::initTestCase()
{
    m_server = std::make_unique<PostgresServer>();
    if (!m_server->isRunning())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server could be started here: ") +
                         m_server->whyNot()));
    // The exporter processes inherit this environment, so they and Central look services up in the
    // same file. PGSERVICE is cleared so that a value from the surrounding shell cannot name
    // another service.
    qputenv("PGSERVICEFILE", m_server->serviceFile().toLocal8Bit());
    qunsetenv("PGSERVICE");
    m_calls = m_journals.filePath(QStringLiteral("journal.sqlite"));
    m_weighings = m_journals.filePath(QStringLiteral("gravwedge.sqlite"));
}

// Runs the exporter to its end with small batches, so that even a few rows need several: 25 rows
// make seven batches of at most 4. The extra arguments come last, and a repeated option there must
// win over the one given here; the kill test passes a second --station that way.
Export JournalExportTest::runExport(const QStringList &extra)
{
    QProcess process;
    process.start(QStringLiteral(GRAVLINK_EXPORT),
                  QStringList{QStringLiteral("--station"), QStringLiteral("st1"),
                              QStringLiteral("--gravlink-journal"), m_calls,
                              QStringLiteral("--gravwedge-journal"), m_weighings,
                              QStringLiteral("--batch"), QStringLiteral("4")} +
                      extra);
    Export result;
    // On a timeout the result keeps status -1 and an empty err; the QProcess destructor then ends
    // the child.
    if (!process.waitForFinished(60000))
        return result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Appends calls numbered from..to, both included. In a new file the row ids equal these numbers,
// which the queries by row_id depend on. QVERIFY leaves only this helper when it fails: the test
// is marked failed, but its caller goes on.
void JournalExportTest::addCalls(int from, int to)
{
    JournalFile file(gravlinkJournalSchema(), m_calls, {}, {});
    QVERIFY(file.open());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = from; i <= to; ++i) {
        GravlinkCall call;
        call.timeMs = now + i;
        call.caller = QStringLiteral("127.0.0.1:4000");
        call.scaleName = QStringLiteral("PT01      ");
        // Every fifth call has a blank weight and a reason. For calls 1 to 25 these are rows 5,
        // 10, 15, 20 and 25, the list the first test expects back.
        call.grossWeight = i % 5 == 0 ? QString(15, QLatin1Char(' ')) : QStringLiteral("12.5");
        call.reserved = QString::fromLatin1("a\0b", 3); // a NUL byte passed through
        call.runningNumber = QString::number(i);
        call.grossWeightReason = i % 5 == 0 ? QStringLiteral("scale program gone") : QString();
        QVERIFY(file.append(journalValues(call)));
    }
}

void JournalExportTest::addWeighings(const QString &path, int from, int to)
{
    JournalFile file(gravwedgeJournalSchema(), path, {}, {});
    QVERIFY(file.open());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = from; i <= to; ++i)
        QVERIFY(file.append({now + i, QStringLiteral("scale1"), i, QStringLiteral("1.250"),
                             QStringLiteral("kg"), QStringLiteral("gross"),
                             QByteArray("S S \x00 1.250 kg\r\n", 17)}));
}

void JournalExportTest::rowsArriveOnceAndAnInterruptedExportResumes()
{
    addCalls(1, 25);
    addWeighings(m_weighings, 1, 6);

    // Interrupted after 10 rows of each journal.
    Export run = runExport({QStringLiteral("--max-rows"), QStringLiteral("10")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    Central central;
    QVERIFY(central.ok());
    QCOMPARE(central.column("SELECT count(*) FROM gravlink_calls"), QStringList{"10"});
    QCOMPARE(central.column("SELECT count(*) FROM gravwedge_weighings"), QStringList{"6"});

    // Resuming must ship exactly the 25 - 10 = 15 missing rows. Were rows sent again, the shipped
    // count would exceed the new count even though the table looked right.
    run = runExport({});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("15 rows shipped to gravlink_calls (15 new)")),
             qPrintable(run.err));
    // Four figures in one string: total, distinct ids, lowest and highest. "25 25 1 25" rules out
    // both duplicates and gaps.
    QCOMPARE(central.column("SELECT count(*) || ' ' || count(DISTINCT row_id) || ' ' || "
                            "min(row_id) || ' ' || max(row_id) FROM gravlink_calls"),
             QStringList{"25 25 1 25"});
    QCOMPARE(central.column("SELECT string_agg(row_id::text, ',' ORDER BY row_id) FROM "
                            "gravlink_calls WHERE trim(gross_weight) = ''"),
             QStringList{"5,10,15,20,25"});
    // The texts as stored, blanks included; the NUL shown as U+2400.
    QCOMPARE(central.column("SELECT scale_name || '|' || reserved || '|' || "
                            "gross_weight_reason FROM gravlink_calls WHERE row_id = 5"),
             QStringList{QStringLiteral("PT01      |a\u2400b|scale program gone")});
    QCOMPARE(central.column("SELECT encode(record, 'hex') FROM gravwedge_weighings WHERE "
                            "record_number = 3"),
             QStringList{QString::fromLatin1(QByteArray("S S \x00 1.250 kg\r\n", 17).toHex())});
    // Checks that the journal's milliseconds became the right moment on the server: an error of a
    // time zone or of the unit would put the rows an hour or more away from now.
    QCOMPARE(central.column("SELECT count(*) FROM gravwedge_weighings WHERE abs(extract(epoch "
                            "FROM now() - time)) < 3600"),
             QStringList{"6"});

    // A second run adds nothing; rows added since arrive alone.
    run = runExport({});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("0 rows shipped to gravlink_calls (0 new)")),
             qPrintable(run.err));
    addCalls(26, 27);
    run = runExport({});
    QVERIFY2(run.err.contains(QLatin1String("2 rows shipped to gravlink_calls (2 new)")),
             qPrintable(run.err));
    QCOMPARE(central.column("SELECT count(*) FROM gravlink_calls"), QStringList{"27"});

    // Exports at the same time (a timer's run beside one by hand) send some
    // rows twice: each is kept once, and none of them fails.
    addCalls(28, 90);
    QList<QProcess *> exports;
    for (int i = 0; i < 3; ++i) {
        auto *process = new QProcess(this);
        process->start(QStringLiteral(GRAVLINK_EXPORT),
                       {QStringLiteral("--station"), QStringLiteral("st1"),
                        QStringLiteral("--gravlink-journal"), m_calls,
                        QStringLiteral("--gravwedge-journal"), m_weighings,
                        QStringLiteral("--batch"), QStringLiteral("2")});
        exports << process;
    }
    // Waiting starts only after all three were launched; waiting inside the loop above would run
    // them one after another and test no overlap.
    for (QProcess *process : exports) {
        QVERIFY(process->waitForFinished(60000));
        QVERIFY2(process->exitCode() == 0, process->readAllStandardError().constData());
        delete process;
    }
    QCOMPARE(central.column("SELECT count(*) || ' ' || count(DISTINCT row_id) FROM "
                            "gravlink_calls"),
             QStringList{"90 90"});
}

void JournalExportTest::aJournalMadeAnewKeepsTheRowsOfTheOldOne()
{
    Central central;
    QVERIFY(central.ok());
    const QString before = central.column("SELECT count(*) FROM gravwedge_weighings").value(0);
    QVERIFY(QFile::remove(m_weighings));
    // The side files belong to the removed database, and SQLite must not find an old WAL beside
    // the new file. The results go unchecked because a cleanly closed database may have left
    // neither behind.
    QFile::remove(m_weighings + QStringLiteral("-wal"));
    QFile::remove(m_weighings + QStringLiteral("-shm"));
    // The repeated ids 1 to 3 must count as new rows, so a row's identity on the server has to
    // include file_id and not just row_id.
    addWeighings(m_weighings, 7, 9); // ids 1..3 again, in a new file
    const Export run = runExport({});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("3 rows shipped to gravwedge_weighings (3 new)")),
             qPrintable(run.err));
    QCOMPARE(central.column("SELECT count(*) FROM gravwedge_weighings").value(0).toInt(),
             before.toInt() + 3);
    QCOMPARE(central.column("SELECT count(DISTINCT file_id) FROM gravwedge_weighings"),
             QStringList{"2"});
}

void JournalExportTest::anExportKilledMidwayIsFinishedByTheNext()
{
    Central central;
    QVERIFY(central.ok());
    // Taken before the st2 exporter starts, while the table holds st1 rows only. As the calls
    // journal was never replaced, this equals the number of rows st2 has to deliver.
    const int total = central.column("SELECT count(*) FROM gravlink_calls").value(0).toInt();
    const QString station = QStringLiteral("st2");
    QProcess process;
    process.start(QStringLiteral(GRAVLINK_EXPORT),
                  {QStringLiteral("--station"), station, QStringLiteral("--gravlink-journal"),
                   m_calls, QStringLiteral("--gravwedge-journal"), m_weighings,
                   QStringLiteral("--batch"), QStringLiteral("1")});
    // Waits until the first st2 rows are visible, so the kill hits an export that has already
    // committed something. The exporter's own exit also ends the wait, so an early failure does
    // not cost the full 20 seconds.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return central.column("SELECT count(*) FROM gravlink_calls WHERE station = 'st2'")
                           .value(0)
                           .toInt() > 0 ||
                   process.state() == QProcess::NotRunning;
        },
        20000));
    process.kill(); // wherever it is: between batches or inside one
    QVERIFY(process.waitForFinished(10000));

    const Export run = runExport({QStringLiteral("--station"), station});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // Equal totals show that the second run neither skipped rows the killed one had not committed
    // nor stored committed ones twice. One arg() call fills both %1 places.
    QCOMPARE(central.column("SELECT count(*) || ' ' || count(DISTINCT row_id) FROM gravlink_calls "
                            "WHERE station = 'st2'"),
             QStringList{QStringLiteral("%1 %1").arg(total)});
}

QTEST_GUILESS_MAIN(JournalExportTest)
#include "tst_journalexport.moc"
