// A staged journal's pending file: rows that only it holds after a kill are
// shown and moved, a torn record is dropped and its neighbours kept while a
// record on its way is waited for, a program killed anywhere in a move of
// its mover's thread (or while that thread empties the file under its
// appends) loses and doubles nothing, a reader during moves sees each row
// once, two programs appending and moving at once lose and double nothing,
// and a pending file that cannot be written is told once while the rows go
// on.
#include "JournalFile.h"
#include "JournalReader.h"
#include "PendingRecord.h"
#include "PendingRecordWriter.h"
#include "TestJournalSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <unistd.h>

using namespace gravlink::journal;

namespace {

QVariantList row(qint64 number, const QString &scale = QStringLiteral("PT01"))
{
    return {1767225600000 + number, scale, number, QStringLiteral("1.5"),
            QByteArray("\x02raw\x00", 5)};
}

// "id:scale:number" of each row the reader gives.
QStringList seen(const QString &path)
{
    JournalRows rows;
    QString error;
    if (!readJournal(path, testJournalSchema(), {}, &rows, &error))
        return {QStringLiteral("error: ") + error};
    QStringList result;
    for (const QVariantList &r : std::as_const(rows.rows))
        result << QStringLiteral("%1:%2:%3")
                      .arg(r[0].toLongLong())
                      .arg(r[2].toString())
                      .arg(r[3].toLongLong());
    return result;
}

struct Run
{
    bool crashed = false;
    int exitCode = -1;
    QString out;
    QStringList trouble;
};

QProcess *startWriter(const QStringList &args, bool asNobody = false)
{
    auto *process = new QProcess;
    if (asNobody && ::geteuid() == 0)
        process->start(QStringLiteral("runuser"),
                       QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                   QStringLiteral("--"), QStringLiteral(JOURNAL_WRITER)} +
                           args);
    else
        process->start(QStringLiteral(JOURNAL_WRITER), args);
    return process;
}

Run finish(QProcess *process)
{
    Run run;
    if (process->state() == QProcess::NotRunning || process->waitForFinished(60000)) {
        run.crashed = process->exitStatus() == QProcess::CrashExit;
        run.exitCode = process->exitCode();
        run.out = QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed();
        for (const QString &line :
             QString::fromLocal8Bit(process->readAllStandardError()).split('\n')) {
            if (line.startsWith(QLatin1String("trouble: ")))
                run.trouble << line;
        }
    }
    delete process;
    return run;
}

Run runWriter(const QStringList &args, bool asNobody = false)
{
    return finish(startWriter(args, asNobody));
}

JournalOptions stagedOptions()
{
    JournalOptions options;
    options.staged = true;
    options.syncIntervalMs = std::numeric_limits<int>::max();
    options.pruneIntervalMs = std::numeric_limits<int>::max();
    return options;
}

qint64 pendingSize(const QString &path)
{
    return QFileInfo(JournalFile::pendingPath(path)).size();
}

} // namespace

class JournalPendingTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsOnlyInThePendingFileAreShownAfterAKill();
    void stagedRowsKeepTheirValues();
    void aRecordWrittenValueByValueIsTheRowsRecord_data();
    void aRecordWrittenValueByValueIsTheRowsRecord();
    void aTornRecordIsDroppedAndTheRestKept_data();
    void aTornRecordIsDroppedAndTheRestKept();
    void aRecordOnItsWayIsNotDamage();
    void killedAnywhereInAMoveLosesAndDoublesNothing_data();
    void killedAnywhereInAMoveLosesAndDoublesNothing();
    void aReaderDuringMovesSeesEachRowOnce();
    void twoWritersInterleavingLoseNothing();
    void anUnwritablePendingFileIsToldOnce_data();
    void anUnwritablePendingFileIsToldOnce();
};

void JournalPendingTest::rowsOnlyInThePendingFileAreShownAfterAKill()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    Run run = runWriter({path, QStringLiteral("3"), QStringLiteral("staged-kill")});
    QVERIFY(run.crashed);
    QCOMPARE(run.out, QStringLiteral("appended 3 failed 0"));
    QVERIFY(pendingSize(path) > kPendingHeaderSize);
    // A reader that may write moves them, and then shows them from the
    // database.
    QCOMPARE(seen(path), QStringList({"1:PT01:1", "2:PT01:2", "3:PT01:3"}));
    QCOMPARE(pendingSize(path), kPendingHeaderSize);

    // A reader that may not write shows them from the pending file, with the
    // ids the next move gives them.
    run = runWriter({path, QStringLiteral("2"), QStringLiteral("staged-kill"), "PT02"});
    QVERIFY(run.crashed);
    QFile::setPermissions(dir.path(),
                          QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther);
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        QFile::setPermissions(dir.filePath(name),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    run = runWriter({path, QStringLiteral("0"), QStringLiteral("read")}, true);
    QCOMPARE(run.exitCode, 0);
    const QString expected = QStringLiteral("1:PT01:1 2:PT01:2 3:PT01:3 4:PT02:1 5:PT02:2");
    QCOMPARE(run.out, expected);
    if (::geteuid() == 0)
        QVERIFY(pendingSize(path) > kPendingHeaderSize); // nobody moved nothing
    QCOMPARE(seen(path).join(QLatin1Char(' ')), expected);
}

void JournalPendingTest::stagedRowsKeepTheirValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    const QList<QVariantList> written{
        {std::numeric_limits<qint64>::min(), QStringLiteral("Waage \u00e4\u20ac"),
         std::numeric_limits<qint64>::max(), QVariant(), QByteArray("\x00\xff\x02", 3)},
        {qint64(0), QString(), -1, QStringLiteral("  12.5 "), QByteArray()},
    };
    {
        JournalFile journal(testJournalSchema(), path, stagedOptions(), {});
        QVERIFY(journal.open());
        for (const QVariantList &values : written) {
            qint64 id = -1;
            QVERIFY(journal.append(values, &id));
            QCOMPARE(id, 0); // given when moved
        }
        QVERIFY(!journal.movePending()); // all of them in one batch
    }
    JournalRows rows;
    QString error;
    QVERIFY2(readJournal(path, testJournalSchema(), {}, &rows, &error), qPrintable(error));
    QCOMPARE(rows.rows.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(rows.rows[i][0].toLongLong(), i + 1);
        QCOMPARE(rows.rows[i][1].toLongLong(), written[i][0].toLongLong());
        QCOMPARE(rows.rows[i][2].toString(), written[i][1].toString());
        QCOMPARE(rows.rows[i][3].toLongLong(), written[i][2].toLongLong());
        QCOMPARE(rows.rows[i][4].isNull(), written[i][3].isNull());
        QCOMPARE(rows.rows[i][4].toString(), written[i][3].toString());
        QCOMPARE(rows.rows[i][5].toByteArray(), written[i][4].toByteArray());
    }
}

void JournalPendingTest::aRecordWrittenValueByValueIsTheRowsRecord_data()
{
    QTest::addColumn<QByteArray>("latin1");
    QTest::newRow("blanks and digits") << QByteArray("  12.500  ");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("bytes above 0x7f") << QByteArray("Waage \xe4\xb5\x80\xff");
    QTest::newRow("NUL and control bytes") << QByteArray("a\0\x01\x1f b", 6);
    QTest::newRow("24 bytes, a longer head") << QByteArray(24, '\xe9');
}

void JournalPendingTest::aRecordWrittenValueByValueIsTheRowsRecord()
{
    // What gravlink writes from a reply line's bytes is the record of the
    // row of the same values, and reads back as them.
    QFETCH(QByteArray, latin1);
    const QString text = QString::fromLatin1(latin1);
    const QVariantList values{
        qint64(-5), text, QVariant(), QString(), qint64(1) << 40, QByteArray("\x00\x01", 2)};
    PendingRecordWriter writer;
    writer.begin(values.size());
    writer.addInteger(-5);
    writer.addLatin1(latin1);
    writer.addNull();
    writer.addText(QString());
    writer.addInteger(qint64(1) << 40);
    writer.addBytes(QByteArray("\x00\x01", 2));
    const QByteArray record = writer.finish().toByteArray();
    QCOMPARE(record, encodePendingRecord(values));
    const PendingScan scan = scanPendingRecords(record, 0, false);
    QCOMPARE(scan.rows.size(), 1);
    QCOMPARE(scan.rows[0][1].toString(), text);
    // A writer given fewer values than it was told writes no record.
    writer.begin(3);
    writer.addNull();
    QVERIFY(writer.finish().isEmpty());
}

void JournalPendingTest::aTornRecordIsDroppedAndTheRestKept_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("expected");
    const QStringList first3{"1:PT01:1", "2:PT01:2", "3:PT01:3"};
    QTest::newRow("torn in its payload, at the end") << "payload" << first3;
    QTest::newRow("torn in its length, at the end") << "length" << first3;
    QTest::newRow("a bit flipped, at the end") << "crc" << first3;
    QTest::newRow("torn, then a whole record")
        << "payload-then-more" << QStringList{"1:PT01:1", "2:PT01:2", "3:PT01:3", "4:PT01:5"};
    QTest::newRow("no header, torn at the making")
        << "header" << QStringList{"1:PT01:1", "2:PT01:2", "3:PT01:3"};
}

void JournalPendingTest::aTornRecordIsDroppedAndTheRestKept()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    QByteArray bytes =
        damage == QLatin1String("header") ? pendingFileHeader(7).left(5) : pendingFileHeader(7);
    for (int i = 1; i <= 3; ++i)
        bytes += encodePendingRecord(row(i));
    QByteArray fourth = encodePendingRecord(row(4));
    if (damage.startsWith(QLatin1String("payload")))
        fourth.chop(9);
    else if (damage == QLatin1String("length"))
        fourth.truncate(6);
    else if (damage == QLatin1String("crc"))
        fourth[20] = char(fourth[20] ^ 0x10);
    else
        fourth.clear();
    bytes += fourth;
    if (damage == QLatin1String("payload-then-more"))
        bytes += encodePendingRecord(row(5));
    QFile file(JournalFile::pendingPath(path));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    // A program that starts on it moves what is whole, and drops the rest.
    JournalFile journal(testJournalSchema(), path, stagedOptions(), {});
    QVERIFY(journal.open());
    QCOMPARE(pendingSize(path), kPendingHeaderSize);
    QCOMPARE(seen(path), expected);
    // The next rows come after them, in a file of a new generation.
    QVERIFY(journal.append(row(9)));
    QVERIFY(!journal.movePending());
    expected << QStringLiteral("%1:PT01:9").arg(expected.size() + 1);
    QCOMPARE(seen(path), expected);
}

void JournalPendingTest::aRecordOnItsWayIsNotDamage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    JournalFile journal(testJournalSchema(), path, stagedOptions(), {});
    QVERIFY(journal.open());
    QVERIFY(journal.append(row(1)));
    // Another program's record, half written when the movers look.
    const QByteArray record = encodePendingRecord(row(2, QStringLiteral("PT02")));
    QFile other(JournalFile::pendingPath(path));
    QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
    QCOMPARE(other.write(record.left(record.size() / 2)), record.size() / 2);
    while (journal.movePending()) {
    }
    QCOMPARE(seen(path), QStringList({"1:PT01:1"})); // a reader waits for it, too
    QCOMPARE(other.write(record.mid(record.size() / 2)), record.size() - record.size() / 2);
    QVERIFY(journal.append(row(3)));
    while (journal.movePending()) {
    }
    journal.close();
    QCOMPARE(seen(path), QStringList({"1:PT01:1", "2:PT02:2", "3:PT01:3"}));
    QCOMPARE(pendingSize(path), kPendingHeaderSize);
}

void JournalPendingTest::killedAnywhereInAMoveLosesAndDoublesNothing_data()
{
    QTest::addColumn<QString>("point");
    // In a step: before the rows, with them inserted, after the commit; in
    // the emptying of a file of 1 MiB while the appends go on: after the
    // rows were synced, between the truncation and the new header, after.
    for (const char *point :
         {"begun", "inserted", "committed", "synced", "truncated", "emptied", "none"})
        QTest::newRow(point) << QString::fromLatin1(point);
}

void JournalPendingTest::killedAnywhereInAMoveLosesAndDoublesNothing()
{
    QFETCH(QString, point);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    const Run run =
        runWriter({path, QStringLiteral("3000"), QStringLiteral("staged-cut"), "PT01", point});
    QVERIFY2(run.crashed, qPrintable(QStringLiteral("not killed at ") + point));
    const QStringList acked =
        run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("acked "));
    QVERIFY(!acked.isEmpty());
    const int last = acked.last().section(QLatin1Char(' '), 1).toInt();
    QCOMPARE(last, acked.size());

    // Every row acknowledged, once, in order, ids from 1; the append cut off
    // by the kill may be there or not.
    QStringList rows = seen(path);
    QVERIFY2(rows.size() == last || rows.size() == last + 1,
             qPrintable(QStringLiteral("%1 rows for %2 acknowledged").arg(rows.size()).arg(last)));
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i], QStringLiteral("%1:PT01:%1").arg(i + 1));
    // The next program goes on after them.
    {
        JournalFile journal(testJournalSchema(), path, stagedOptions(), {});
        QVERIFY(journal.open());
        QVERIFY(journal.append(row(1, QStringLiteral("PT09"))));
    }
    rows << QStringLiteral("%1:PT09:1").arg(rows.size() + 1);
    QCOMPARE(seen(path), rows);
    QCOMPARE(pendingSize(path), kPendingHeaderSize);
}

void JournalPendingTest::aReaderDuringMovesSeesEachRowOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    QCOMPARE(runWriter({path, QStringLiteral("1"), QStringLiteral("staged")}).out,
             QStringLiteral("appended 1 failed 0"));
    // A second program appends, its thread moving; this one reads, and its
    // reads move the rows too.
    QProcess *writer =
        startWriter({path, QStringLiteral("3000"), QStringLiteral("staged-cut"), "PT02", "none"});
    int reads = 0;
    int most = 0;
    while (writer->state() != QProcess::NotRunning && reads < 2000) {
        const QStringList rows = seen(path);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows[0], QStringLiteral("1:PT01:1"));
        for (int i = 1; i < rows.size(); ++i)
            QCOMPARE(rows[i], QStringLiteral("%1:PT02:%2").arg(i + 1).arg(i));
        QVERIFY(rows.size() >= most); // nothing shown is taken back
        most = int(rows.size());
        ++reads;
        writer->waitForFinished(5);
    }
    const Run run = finish(writer);
    QVERIFY(run.crashed);
    QVERIFY2(reads > 3, qPrintable(QString::number(reads)));
    QCOMPARE(seen(path).size(), 3001);
}

void JournalPendingTest::twoWritersInterleavingLoseNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    // The first makes the file, so that the two do not race to make it.
    QCOMPARE(runWriter({path, QStringLiteral("1"), QStringLiteral("staged"), "P0"}).out,
             QStringLiteral("appended 1 failed 0"));
    constexpr int rows = 400;
    QProcess *a = startWriter({path, QString::number(rows), QStringLiteral("staged-move"), "PA"});
    QProcess *b = startWriter({path, QString::number(rows), QStringLiteral("staged-move"), "PB"});
    const Run runA = finish(a);
    const Run runB = finish(b);
    QCOMPARE(runA.out, QStringLiteral("appended %1 failed 0").arg(rows));
    QCOMPARE(runB.out, QStringLiteral("appended %1 failed 0").arg(rows));
    QVERIFY2(runA.trouble.isEmpty() && runB.trouble.isEmpty(),
             qPrintable((runA.trouble + runB.trouble).join('\n')));

    const QStringList all = seen(path);
    QCOMPARE(all.size(), 1 + 2 * rows);
    QSet<QString> numbers;
    for (int i = 0; i < all.size(); ++i) {
        const QStringList parts = all[i].split(QLatin1Char(':'));
        QCOMPARE(parts[0].toInt(), i + 1); // ids in order, none twice
        numbers << parts[1] + QLatin1Char(':') + parts[2];
    }
    for (const QString &scale : {QStringLiteral("PA"), QStringLiteral("PB")}) {
        for (int n = 1; n <= rows; ++n)
            QVERIFY2(numbers.contains(QStringLiteral("%1:%2").arg(scale).arg(n)),
                     qPrintable(QStringLiteral("%1 row %2 lost").arg(scale).arg(n)));
    }
    QCOMPARE(pendingSize(path), kPendingHeaderSize);
}

void JournalPendingTest::anUnwritablePendingFileIsToldOnce_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("allKept");
    // Even root cannot open a folder as the file: the rows go into the
    // database directly.
    QTest::newRow("cannot be opened") << "folder"
                                      << "rows go into" << true;
    QTest::newRow("disk full") << "fsize"
                               << "No space left" << false;
}

void JournalPendingTest::anUnwritablePendingFileIsToldOnce()
{
    QFETCH(QString, setup);
    QFETCH(QString, cause);
    QFETCH(bool, allKept);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    if (setup == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QFileInfo(JournalFile::pendingPath(path)).fileName()));
    const Run run = runWriter({path, QStringLiteral("40"),
                               setup == QLatin1String("fsize") ? QStringLiteral("staged-fsize")
                                                               : QStringLiteral("staged")});
    QVERIFY2(!run.crashed && run.exitCode == 0, qPrintable(run.out));
    QCOMPARE(run.trouble.size(), 1);
    QVERIFY2(run.trouble[0].contains(JournalFile::pendingPath(path)), qPrintable(run.trouble[0]));
    QVERIFY2(run.trouble[0].contains(cause), qPrintable(run.trouble[0]));
    const QStringList rows = seen(path);
    if (allKept) {
        QCOMPARE(run.out, QStringLiteral("appended 40 failed 0"));
        QCOMPARE(rows.size(), 40);
    } else {
        // Every append came back; those written before the disk filled up
        // are kept.
        QVERIFY2(!run.out.endsWith(QLatin1String(" failed 0")), qPrintable(run.out));
        QVERIFY(!rows.isEmpty() && !rows[0].startsWith(QLatin1String("error")));
    }
}

QTEST_GUILESS_MAIN(JournalPendingTest)
#include "tst_journalpending.moc"
