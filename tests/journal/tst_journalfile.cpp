/*
 * Writes journals, reads them back and checks which rows survive kills, full disks, pruning and
 * schema changes. Rows built by row() go in through a JournalFile in this process or through the
 * separate writer program, which can be killed or run as another user; ids() then reads the file
 * with readJournal() and reduces it to the row ids. Ids count from 1 in a new file, so the
 * expected lists name rows by the order of appending. Each test has its own temporary folder, but
 * the TZ and XDG_STATE_HOME settings some of them make last for the rest of the process.
 */
#include "JournalFile.h"
#include "JournalLocation.h"
#include "JournalReader.h"
#include "TestJournalSchema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace gravlink::journal;

namespace {

// One day is 86,400,000 ms. The 64-bit type matters for the multiples below: 30 * Day is
// 2,592,000,000 and would overflow an int.
constexpr qint64 Day = 24 * 3600 * 1000LL;

// Values in the order of the test schema's columns, without the id, which the journal assigns. The
// blob ends in a NUL, so its length of 5 is given explicitly.
QVariantList row(qint64 time, const QString &scale, qint64 number, const QString &weight)
{
    return {time, scale, number, weight, QByteArray("\x02raw\x00", 5)};
}

// Unlike the list row() makes, a row that was read starts with its id, hence r[0]. A failed read
// is logged and does not end the test; it shows up through the comparison the caller makes.
QList<qint64> ids(const QString &path, const JournalFilter &filter = {})
{
    JournalRows rows;
    QString error;
    if (!readJournal(path, testJournalSchema(), filter, &rows, &error))
        qWarning() << error;
    QList<qint64> result;
    for (const QVariantList &r : rows.rows)
        result << r[0].toLongLong();
    return result;
}

struct Run
{
    // Stays -1 when the writer did not finish in time, and means nothing when crashed is set,
    // since a killed process has no exit code of its own.
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QStringList trouble;
};

// Runs journal_writer, as nobody when `asNobody` and this test runs as root
// (root writes any file, which would hide a read-only journal).
Run runWriter(const QStringList &args, bool asNobody = false)
{
    QProcess process;
    // Without root the flag changes nothing: the current user is already bound by file
    // permissions. With root, runuser switches to nobody and takes what follows "--" as the
    // command.
    if (asNobody && ::geteuid() == 0)
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                  QStringLiteral("--"), QStringLiteral(JOURNAL_WRITER)} +
                          args);
    else
        process.start(QStringLiteral(JOURNAL_WRITER), args);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    // Keeps only the lines the writer marks as trouble, so other output on stderr, such as a Qt
    // warning, does not disturb the tests that count them.
    for (const QString &line : QString::fromLocal8Bit(process.readAllStandardError()).split('\n')) {
        if (line.startsWith(QLatin1String("trouble: ")))
            run.trouble << line;
    }
    return run;
}

} // namespace

class JournalFileTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsSurviveAKillRightAfterTheAppend();
    void aFullDiskStopsTheReader();
    void troubleIsToldOnceAndTheCallerGoesOn_data();
    void troubleIsToldOnceAndTheCallerGoesOn();
    void filtersPickTheirRows_data();
    void filtersPickTheirRows();
    void pruningKeepsRecentRowsAndNeverReusesAnId();
    void pruningKeepsEachScalesLastNumber();
    void anOwnerWithoutTheJournalsTimersPrunesAndSyncsItself();
    void anOlderFileIsCompletedANewerOneLeftAlone();
    void rowsAreCheckpointedByTheSyncerAndTheFolderIsPrivate_data();
    void rowsAreCheckpointedByTheSyncerAndTheFolderIsPrivate();
};

// The writer dies by a signal right after its third append, with no chance to close the database.
// A clean close would normally move the rows into the main file and delete the WAL.
void JournalFileTest::rowsSurviveAKillRightAfterTheAppend()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    const Run run = runWriter({path, QStringLiteral("3"), QStringLiteral("kill")});
    QVERIFY(run.crashed);
    QCOMPARE(run.out, QStringLiteral("appended 3 failed 0"));
    // The WAL was never checkpointed: the rows are there from it alone.
    QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
    QCOMPARE(ids(path), (QList<qint64>{1, 2, 3}));
}

void JournalFileTest::aFullDiskStopsTheReader()
{
    // A small file system of its own, filled up: the reader meets a full
    // disk, not a permission it would lack as root.
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    // The mount is tried rather than the user id checked, because root in a container may still
    // lack the right to mount.
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=256k"), QStringLiteral("tmpfs"), disk}) != 0)
        QSKIP("cannot mount a small tmpfs here (needs root and mount rights), so no full disk "
              "to read from");
    // Set up only once the mount worked, and run on every way out, including a failed QVERIFY.
    // Being declared after dir it runs before the folder is deleted, and -l detaches the file
    // system even if a file on it is still open.
    const auto unmount = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), disk});
    });
    const QString path = disk + QStringLiteral("/j.sqlite");
    // Killed before any sync: the rows are in the WAL alone, and its
    // shared index goes, as when the writer closed it or the machine rebooted.
    QCOMPARE(runWriter({path, QStringLiteral("5"), QStringLiteral("kill")}).out,
             QStringLiteral("appended 5 failed 0"));
    // Without the -shm file a reader has to rebuild the WAL index, and the disk filled below
    // leaves no space for a new one next to the journal.
    QVERIFY(QFile::remove(path + QStringLiteral("-shm")));
    QFile filler(disk + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    // flush() hands each block to the file system at once; otherwise write() could succeed into
    // QFile's buffer and the loop would notice the full disk late. The loop ends at the first
    // block that no longer fits.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    JournalRows rows;
    QString error;
    QVERIFY2(readJournal(path, testJournalSchema(), {}, &rows, &error), qPrintable(error));
    QCOMPARE(rows.rows.size(), 5);
    QCOMPARE(rows.rows.last()[0].toLongLong(), 5);
    QVERIFY2(rows.note.isEmpty(), qPrintable(rows.note));
}

// Each row names a way to spoil the journal, whether the writer must run as nobody to feel it, and
// a text the one trouble message has to contain. The two permission cases need nobody because root
// would write regardless.
void JournalFileTest::troubleIsToldOnceAndTheCallerGoesOn_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<QString>("cause");
    QTest::newRow("read-only file") << "readonly-file" << true << "read-only";
    QTest::newRow("folder that cannot be made") << "locked-folder" << true << "cannot create";
    QTest::newRow("damaged file") << "damaged" << false << "not a database";
    QTest::newRow("disk full") << "fsize" << false << "";
}

void JournalFileTest::troubleIsToldOnceAndTheCallerGoesOn()
{
    QFETCH(QString, setup);
    QFETCH(bool, asNobody);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    // nobody must reach the folder to meet the journal's own permissions.
    QFile::setPermissions(dir.path(),
                          QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ReadOther);
    QString path = dir.filePath(QStringLiteral("j.sqlite"));
    QString mode;
    if (setup == QLatin1String("readonly-file")) {
        // This first writer runs as the test's own user, so a valid journal exists before write
        // permission is taken away. The run under test then meets an existing file it may read but
        // not change.
        QCOMPARE(runWriter({path, QStringLiteral("1")}).out, QStringLiteral("appended 1 failed 0"));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    } else if (setup == QLatin1String("locked-folder")) {
        QDir(dir.path()).mkdir(QStringLiteral("locked"));
        // The owner keeps read and search rights but loses write, so the missing gravlink
        // subfolder cannot be created inside.
        QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                              QFile::ReadOwner | QFile::ExeOwner);
        path = dir.filePath(QStringLiteral("locked/gravlink/j.sqlite"));
    } else if (setup == QLatin1String("damaged")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, '\x5a'));
    } else {
        mode = QStringLiteral("fsize");
    }

    // Fifty appends against a single expected trouble line: a message per failed append would give
    // up to fifty.
    QStringList args{path, QStringLiteral("50")};
    if (!mode.isEmpty())
        args << mode;
    const Run run = runWriter(args, asNobody);
    // Trouble with the journal must not become trouble for the program using it, so the writer has
    // to reach its normal end with exit code 0.
    QVERIFY2(!run.crashed && run.exitCode == 0, qPrintable(run.out));
    QVERIFY2(run.out.startsWith(QLatin1String("appended")), qPrintable(run.out));
    QCOMPARE(run.trouble.size(), 1);
    QVERIFY2(run.trouble[0].contains(path), qPrintable(run.trouble[0]));
    QVERIFY2(run.trouble[0].contains(cause), qPrintable(run.trouble[0]));
    // Here the journal works at first and fails partway, so the failure count must not be zero
    // while the file still holds the earlier rows.
    if (setup == QLatin1String("fsize")) {
        // The rows written before the disk filled up are kept, readable.
        QVERIFY2(run.out.contains(QLatin1String(" failed ")) &&
                     !run.out.endsWith(QLatin1String(" failed 0")),
                 qPrintable(run.out));
        QVERIFY(!ids(path).isEmpty());
    }
}

void JournalFileTest::filtersPickTheirRows_data()
{
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<bool>("blankOnly");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QList<qint64>>("expected");
    // Rows: 1 PT01 #7 day 1 10:00Z, 2 PT02 blank day 1 23:59:59.999Z,
    // 3 "PT01  " #8 day 2 00:00Z, 4 PT01 blank day 3.
    QTest::newRow("no filter: every row, oldest first")
        << ""
        << ""
        << "" << false << "" << QList<qint64>{1, 2, 3, 4};
    QTest::newRow("since is inclusive") << "2026-03-02T00:00:00Z"
                                        << ""
                                        << "" << false << "" << QList<qint64>{3, 4};
    QTest::newRow("until is exclusive") << ""
                                        << "2026-03-02T00:00:00Z"
                                        << "" << false << "" << QList<qint64>{1, 2};
    // The day 2026-03-01 as an upper limit stands for the midnight that ends it. Row 2 at
    // 23:59:59.999 is in, row 3 at exactly 00:00 of the next day is out.
    QTest::newRow("until a day takes in its last millisecond")
        << ""
        << "2026-03-01"
        << "" << false << "" << QList<qint64>{1, 2};
    // Row 3 was stored as "PT01" with two trailing blanks and still matches, so padding at the end
    // does not count in the comparison.
    QTest::newRow("scale matches the name as received with its blanks")
        << ""
        << ""
        << "PT01" << false << "" << QList<qint64>{1, 3, 4};
    // Two kinds of blank are covered: row 2 has a weight of three spaces, row 4 a NULL.
    QTest::newRow("blank only") << ""
                                << ""
                                << "" << true << "" << QList<qint64>{2, 4};
    QTest::newRow("number") << ""
                            << ""
                            << "" << false << "8" << QList<qint64>{3};
    // Row 1 at 10:00 is before noon, row 2 belongs to PT02 and row 3 has the weight 2.0, so each
    // of the three conditions drops one row and only row 4 is left.
    QTest::newRow("conditions together") << "2026-03-01T12:00:00Z"
                                         << ""
                                         << "PT01" << true << "" << QList<qint64>{4};
    QTest::newRow("a number no row has") << ""
                                         << ""
                                         << "" << false << "9" << QList<qint64>{};
}

void JournalFileTest::filtersPickTheirRows()
{
    QFETCH(QString, since);
    QFETCH(QString, until);
    QFETCH(QString, scale);
    QFETCH(bool, blankOnly);
    QFETCH(QString, number);
    QFETCH(QList<qint64>, expected);

    // The date-only filter is local time; the rows' days are UTC.
    qputenv("TZ", "UTC");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    {
        JournalFile journal(testJournalSchema(), path, {.keepDays = 0}, {});
        QVERIFY(journal.open());
        // Built from a fixed UTC date, so the offsets below land on exact day borders: day1 + Day
        // - 1 is the last millisecond of day 1, day1 + Day the first of day 2.
        const qint64 day1 =
            QDateTime::fromString("2026-03-01T00:00:00Z", Qt::ISODate).toMSecsSinceEpoch();
        QVERIFY(journal.append(row(day1 + 10 * 3600 * 1000, "PT01", 7, "1.5")));
        QVERIFY(journal.append(row(day1 + Day - 1, "PT02", 0, "   ")));
        QVERIFY(journal.append(row(day1 + Day, "PT01  ", 8, "2.0")));
        QVERIFY(journal.append({day1 + 2 * Day, "PT01", QVariant(), QVariant(), QVariant()}));
    }
    JournalFilter filter;
    if (!since.isEmpty())
        filter.sinceMs = parseJournalTime(since, false);
    if (!until.isEmpty())
        filter.untilMs = parseJournalTime(until, true);
    filter.scale = scale;
    filter.blankOnly = blankOnly;
    filter.number = number;
    QCOMPARE(ids(path, filter), expected);
}

void JournalFileTest::pruningKeepsRecentRowsAndNeverReusesAnId()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        JournalFile journal(testJournalSchema(), path, {.keepDays = 10}, {});
        QVERIFY(journal.open());
        // Rows 1 to 1200 are 11 days old and row 1201 is 9 days old. With 10 days kept, pruneNow()
        // must go on past its first batch and remove exactly the 1200.
        for (int i = 0; i < 1200; ++i) // more than a batch
            QVERIFY(journal.append(row(now - 11 * Day, "PT01", i, "1")));
        QVERIFY(journal.append(row(now - 9 * Day, "PT01", 5000, "1")));
        QCOMPARE(journal.pruneNow(), 1200);
        QCOMPARE(ids(path), QList<qint64>{1201});
    }
    {
        JournalFile journal(testJournalSchema(), path, {.keepDays = 1}, {});
        QVERIFY(journal.open());
        // Every row is old, but the newest stays: the next id counts on it.
        QCOMPARE(journal.pruneNow(), 0);
        qint64 id = 0;
        QVERIFY(journal.append(row(now, "PT01", 1, "1"), &id));
        // Had row 1201 been removed while it was the newest, the new row could have received an id
        // already used. Once 1202 exists, 1201 may go, and the next prune removes it.
        QCOMPARE(id, 1202);
        QCOMPARE(journal.pruneNow(), 1);
        QCOMPARE(ids(path), QList<qint64>{1202});
    }
    // Pruning on open runs from the event loop, not inside open().
    {
        JournalFile journal(testJournalSchema(), path, {.keepDays = 1}, {});
        // An append before open() fails and uses up no id: the two rows that follow get 1203 and
        // 1204.
        QVERIFY(journal.append(row(now - 3 * Day, "PT01", 2, "1")) == false);
        QVERIFY(journal.open());
        QVERIFY(journal.append(row(now - 3 * Day, "PT01", 2, "1")));
        QVERIFY(journal.append(row(now, "PT01", 3, "1")));
        // No event has been processed since open(), so the three-day-old row 1203 is still there.
        // QTRY_COMPARE below runs the event loop, and only then does it disappear.
        QCOMPARE(ids(path).size(), 3);
        QTRY_COMPARE(ids(path), (QList<qint64>{1202, 1204}));
    }
}

void JournalFileTest::pruningKeepsEachScalesLastNumber()
{
    // A scale idle for longer than rows are kept still goes on from its
    // last number.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    Schema schema = testJournalSchema();
    schema.pruneKeepsLastNumberPerScale = true;
    const qint64 old = QDateTime::currentMSecsSinceEpoch() - 30 * Day;
    JournalFile journal(schema, path, {.keepDays = 10}, {});
    QVERIFY(journal.open());
    QVERIFY(journal.append(row(old, "A", 1, "1")));
    QVERIFY(journal.append(row(old, "A", 2, "1")));
    QVERIFY(journal.append(row(old, "B", 1, "1")));
    QVERIFY(journal.append(row(old, "B", 2, "1")));
    QVERIFY(journal.append(row(old + 25 * Day, "B", 3, "1")));
    // Rows 1 to 4 are 30 days old, row 5 only 5. Row 2 holds A's last number and stays despite its
    // age; B's last number is in row 5, so both old B rows go. Removed are 1, 3 and 4.
    QCOMPARE(journal.pruneNow(), 3);
    QCOMPARE(ids(path), (QList<qint64>{2, 5}));
    QCOMPARE(journal.maxInteger("number", "scale", "A"), std::optional<qint64>(2));
}

void JournalFileTest::anOwnerWithoutTheJournalsTimersPrunesAndSyncsItself()
{
    // gravlink runs events inside a call: nothing of the journal may run
    // there on its own.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Both intervals are 0, which has to leave the journal without any work on the event loop,
    // including the pruning that otherwise follows open().
    JournalFile journal(testJournalSchema(), path,
                        {.keepDays = 1, .syncIntervalMs = 0, .pruneIntervalMs = 0}, {});
    QVERIFY(journal.open());
    QVERIFY(journal.append(row(now - 3 * Day, "PT01", 1, "1")));
    QVERIFY(journal.append(row(now, "PT01", 2, "1")));
    // Runs the event loop long enough for a pruning queued by open() to strike; the expired row
    // must still be there afterwards.
    QTest::qWait(100);
    QCOMPARE(ids(path).size(), 2);
    // An owner can call pruneSome() between its own tasks until it returns false. Here the first
    // call returns true, the second false, and the expired row is gone.
    QVERIFY(journal.pruneSome());
    QVERIFY(!journal.pruneSome());
    QCOMPARE(ids(path), QList<qint64>{2});
}

void JournalFileTest::anOlderFileIsCompletedANewerOneLeftAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    {
        // The block closes the file before the next schema opens it. The row's time lies in 1970,
        // but no event loop runs in this test, so the pruning started by open() never reaches it.
        JournalFile journal(testJournalSchema(1), path, {}, {});
        QVERIFY(journal.open());
        QVERIFY(journal.append(row(1000, "PT01", 1, "1")));
    }
    {
        JournalFile journal(testJournalSchema(2), path, {}, {});
        QVERIFY(journal.open());
        QVERIFY(journal.append(row(2000, "PT01", 2, "1") << QStringLiteral("new")));
        JournalRows rows;
        QString error;
        QVERIFY(readJournal(path, testJournalSchema(2), {}, &rows, &error));
        QCOMPARE(rows.rows.size(), 2);
        // The row written under schema 1 has no value for the column that schema 2 added and reads
        // as NULL there; it is neither dropped nor given a default.
        QVERIFY(rows.rows[0].last().isNull());
        QCOMPARE(rows.rows[1].last().toString(), QStringLiteral("new"));
    }
    QStringList told;
    JournalFile older(testJournalSchema(1), path, {},
                      [&](const QString &message) { told << message; });
    QVERIFY(!older.open());
    // The refused append is silent: the message from the failed open() remains the only one, as
    // the count below checks.
    QVERIFY(!older.append(row(3000, "PT01", 3, "1")));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].contains(QLatin1String("newer")), qPrintable(told[0]));
}

void JournalFileTest::rowsAreCheckpointedByTheSyncerAndTheFolderIsPrivate_data()
{
    QTest::addColumn<bool>("byTheTimer");
    QTest::newRow("the journal's timer asks") << true;
    QTest::newRow("the owner asks between its own work") << false;
}

void JournalFileTest::rowsAreCheckpointedByTheSyncerAndTheFolderIsPrivate()
{
    QFETCH(bool, byTheTimer);
    QTemporaryDir dir;
    // Must be set before defaultJournalPath() is called, which builds the path from it. The state
    // folder does not exist yet, so open() has to create both it and gravlink inside, and both are
    // checked for mode 0700.
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
    const QString path = defaultJournalPath(QStringLiteral("j.sqlite"));
    QCOMPARE(path, dir.filePath(QStringLiteral("state/gravlink/j.sqlite")));
    JournalFile journal(testJournalSchema(), path, {.syncIntervalMs = 50}, {});
    QVERIFY(journal.open());
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
    // st_mode also carries the file type, so the mask keeps just the permission bits.
    QCOMPARE(info.st_mode & 0777, 0700u);
    QCOMPARE(::stat(QFile::encodeName(dir.filePath(QStringLiteral("state"))).constData(), &info),
             0);
    QCOMPARE(info.st_mode & 0777, 0700u);

    QVERIFY(journal.append(row(QDateTime::currentMSecsSinceEpoch(), "PT01", 1, "1")));
    // The WAL holds the same rows as the database until a checkpoint, so it must be equally
    // private. It exists at this point because the journal is still open.
    for (const QString &file : {path, path + QStringLiteral("-wal")}) {
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
    }
    if (!byTheTimer)
        journal.requestSync();
    // The checkpoint copies the WAL's rows into the database file: the file
    // alone then holds them (what a sync leaves behind).
    int copies = 0;
    // QTRY_VERIFY evaluates the lambda again and again with the event loop running in between.
    // Each try needs a new file name because QFile::copy does not overwrite, and leaving the WAL
    // behind makes the copy show only what was checkpointed. A copy that cannot be read yet just
    // counts as a failed try.
    QTRY_VERIFY([&] {
        const QString copy = dir.filePath(QStringLiteral("copy%1.sqlite").arg(++copies));
        QFile::copy(path, copy);
        JournalRows rows;
        QString error;
        return readJournal(copy, testJournalSchema(), {}, &rows, &error) && rows.rows.size() == 1;
    }());
}

QTEST_GUILESS_MAIN(JournalFileTest)
#include "tst_journalfile.moc"
