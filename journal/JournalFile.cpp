#include "JournalFile.h"

#include "JournalLocation.h"
#include "JournalRows.h"
#include "JournalSyncer.h"
#include "PendingAppender.h"
#include "PendingMover.h"
#include "PendingRecord.h"

#include <QDateTime>
#include <QFile>
#include <QThread>
#include <QUuid>

#include <sqlite3.h>

#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace gravlink::journal {

namespace {

// Whether an interval of the options means a timer of the journal's own.
bool ownTimer(int intervalMs)
{
    return intervalMs > 0 && intervalMs != std::numeric_limits<int>::max();
}

const char *sqlType(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer:
    case ColumnType::TimeMs:
        return "INTEGER";
    case ColumnType::Real:
        return "REAL";
    case ColumnType::Text:
        return "TEXT";
    case ColumnType::Blob:
        return "BLOB";
    }
    return "TEXT";
}

} // namespace

JournalFile::JournalFile(Schema schema, QString path, JournalOptions options,
                         TroubleHandler trouble, QObject *parent)
    : QObject(parent), m_schema(std::move(schema)), m_path(std::move(path)), m_options(options),
      m_trouble(std::move(trouble))
{
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(m_options.syncIntervalMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &JournalFile::requestSync);
    m_pruneTimer.setInterval(m_options.pruneIntervalMs);
    connect(&m_pruneTimer, &QTimer::timeout, this, &JournalFile::pruneStep);
}

JournalFile::~JournalFile()
{
    close();
}

void JournalFile::report(const QString &cause)
{
    if (m_reported)
        return;
    m_reported = true;
    if (m_trouble)
        m_trouble(QStringLiteral("the journal %1 cannot be written: %2").arg(m_path, cause));
}

QString JournalFile::lastError() const
{
    if (!m_db)
        return QStringLiteral("out of memory");
    QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
    // "disk I/O error" alone does not tell a full disk from a broken one.
    const int systemError = sqlite3_system_errno(m_db);
    if (systemError != 0 && (sqlite3_extended_errcode(m_db) & 0xff) == SQLITE_IOERR)
        message += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(systemError)));
    return message;
}

bool JournalFile::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool JournalFile::open()
{
    if (m_db)
        return true;
    QString error;
    if (!ensureJournalFolder(m_path, &error)) {
        report(error);
        return false;
    }
    const QByteArray native = QFile::encodeName(m_path);
    // A new file is made 0600 here, before SQLite makes it with the umask's
    // mode: a journal may be named outside the private folder, and SQLite
    // gives the -wal and -shm files the database's mode.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // NOMUTEX: the connection is the owner's thread's alone.
    const int rc =
        sqlite3_open_v2(native.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        report(m_db ? lastError() : QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Opening may meet a reader that is recovering the file after a crash;
    // that is worth a wait here, at the start, not on a call's path.
    sqlite3_busy_timeout(m_db, 2000);
    bool ok = sqlite3_db_readonly(m_db, "main") == 0;
    QString cause = ok ? QString() : QStringLiteral("the file is read-only");
    // The first statement reads the header: a damaged file fails here.
    if (ok && !exec("PRAGMA journal_mode=WAL")) {
        ok = false;
        cause = lastError();
    }
    if (ok) {
        // NORMAL in WAL mode: a commit writes the WAL without a flush; the
        // checkpoints from the timer flush it.
        exec("PRAGMA synchronous=NORMAL");
        sqlite3_wal_autocheckpoint(m_db, 0);
        if (!createOrComplete()) {
            ok = false;
            cause = m_reported ? QString() : lastError();
        }
    }
    if (ok) {
        const QByteArray sql = insertSql(m_schema);
        if (sqlite3_prepare_v3(m_db, sql.constData(), -1, SQLITE_PREPARE_PERSISTENT, &m_insert,
                               nullptr) != SQLITE_OK) {
            ok = false;
            cause = lastError();
        }
    }
    if (!ok) {
        if (!cause.isEmpty())
            report(cause);
        sqlite3_finalize(m_insert);
        m_insert = nullptr;
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    if (m_options.staged)
        openStaged();
    if (!m_mover) {
        // The syncer tells its trouble from its thread; it is reported here.
        m_syncer = std::make_unique<JournalSyncer>(m_path, [this](const QString &why) {
            QMetaObject::invokeMethod(
                this, [this, why] { report(why); }, Qt::QueuedConnection);
        });
        if (!m_syncer->start(&cause))
            m_syncer.reset(); // the timer then syncs on this thread
        // No other writer shares the file (readers and the syncer never
        // take the write lock): a lock met by an append is a passing one,
        // waited for briefly rather than losing the row.
        sqlite3_busy_timeout(m_db, 20);
    }
    if (m_options.keepDays > 0 && ownTimer(m_options.pruneIntervalMs) && !m_options.staged) {
        QTimer::singleShot(0, this, &JournalFile::pruneStep);
        m_pruneTimer.start();
    }
    return true;
}

void JournalFile::openStaged()
{
    const QString pending = pendingPath(m_path);
    auto cannot = [&](const QString &why) {
        m_mover.reset();
        m_appender.reset();
        if (m_trouble)
            m_trouble(QStringLiteral("the journal's pending file %1 cannot be written: %2; rows "
                                     "go into %3 directly")
                          .arg(pending, why, m_path));
    };
    m_appender = std::make_unique<PendingAppender>(pending);
    QString why;
    if (!m_appender->open(&why))
        return cannot(why);
    PendingMover::Settings settings;
    settings.moveAfterMs = kMoveAfterMs;
    settings.batch = kMoveBatch;
    settings.syncIntervalMs = m_options.syncIntervalMs;
    settings.pruneIntervalMs = m_options.pruneIntervalMs;
    settings.keepDays = m_options.keepDays;
    settings.emptyAbove = kEmptyPendingAbove;
    settings.atPoint = m_options.atMovePoint;
    // Trouble met on the mover's thread is reported on the owner's.
    m_mover = std::make_unique<PendingMover>(
        m_schema, m_path, *m_appender, settings, [this](const QString &cause) {
            if (QThread::currentThread() == thread())
                report(cause);
            else
                QMetaObject::invokeMethod(
                    this, [this, cause] { report(cause); }, Qt::QueuedConnection);
        });
    if (m_options.atMovePoint)
        m_appender->setAtTruncated([point = m_options.atMovePoint] { point("truncated"); });
    if (!m_mover->open(&why))
        return cannot(why);
    // The owner's connection prunes or reads only while the mover writes:
    // it may wait for a move.
    sqlite3_busy_timeout(m_db, 2000);
    // The rows a killed program left (a program moving them right now moves
    // them all), and the file emptied, however small.
    m_mover->moveAll(true);
    m_mover->start();
}

bool JournalFile::createOrComplete()
{
    sqlite3_stmt *statement = nullptr;
    int version = 0;
    if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK)
        return false;
    if (sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    if (version > m_schema.version) {
        report(QStringLiteral("it was written by a newer program (version %1 of the table, this "
                              "program knows %2)")
                   .arg(version)
                   .arg(m_schema.version));
        return false;
    }

    QStringList present;
    const QByteArray info =
        QStringLiteral("PRAGMA table_info(%1)").arg(quotedName(m_schema.table)).toUtf8();
    if (sqlite3_prepare_v2(m_db, info.constData(), -1, &statement, nullptr) != SQLITE_OK)
        return false;
    while (sqlite3_step(statement) == SQLITE_ROW)
        present << QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(statement, 1)));
    sqlite3_finalize(statement);

    QStringList sql;
    if (present.isEmpty()) {
        // No AUTOINCREMENT: its bookkeeping costs a page write per row.
        // A new id is the highest plus one, and pruning never takes the
        // newest row, so no id is ever used twice in a file.
        QStringList columns{QStringLiteral("id INTEGER PRIMARY KEY")};
        for (const Column &column : m_schema.columns)
            columns << quotedName(column.name) + QLatin1Char(' ') +
                           QLatin1String(sqlType(column.type));
        sql << QStringLiteral("CREATE TABLE %1 (%2)")
                   .arg(quotedName(m_schema.table), columns.join(QStringLiteral(", ")));
    } else {
        for (const Column &column : m_schema.columns) {
            if (!present.contains(column.name))
                sql << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                           .arg(quotedName(m_schema.table), quotedName(column.name),
                                QLatin1String(sqlType(column.type)));
        }
    }
    // No index on the time: rows come in time order, so pruning looks at
    // the oldest rows by id, and an index would cost a page write per row.
    for (const QStringList &index : m_schema.indexes) {
        QStringList columns;
        for (const QString &column : index)
            columns << quotedName(column);
        sql << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                   .arg(
                       quotedName(m_schema.table + QLatin1Char('_') + index.join(QLatin1Char('_'))),
                       quotedName(m_schema.table), columns.join(QLatin1Char(',')));
    }
    // The file's own id: an export keys rows by it beside their id, so that
    // a file made anew (its ids starting at 1 again) never collides with the
    // rows of the one it replaced.
    sql << QStringLiteral("CREATE TABLE IF NOT EXISTS journal_meta (key TEXT PRIMARY KEY, value "
                          "TEXT NOT NULL)")
        << QStringLiteral("INSERT OR IGNORE INTO journal_meta VALUES ('file_id', '%1')")
               .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (version != m_schema.version)
        sql << QStringLiteral("PRAGMA user_version=%1").arg(m_schema.version);
    const QByteArray script = (QStringLiteral("BEGIN IMMEDIATE;") + sql.join(QLatin1Char(';')) +
                               QStringLiteral(";COMMIT;"))
                                  .toUtf8();
    if (sqlite3_exec(m_db, script.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString cause = lastError();
        exec("ROLLBACK");
        report(cause);
        return false;
    }
    return true;
}

bool JournalFile::append(const QVariantList &values, qint64 *id)
{
    if (!m_db || !m_insert)
        return false;
    if (m_appender) {
        if (id)
            *id = 0;
        const QByteArray record = encodePendingRecord(values);
        if (record.isEmpty()) {
            report(QStringLiteral("%1: a row too large for it").arg(m_appender->path()));
            return false;
        }
        return appendRecord(record);
    }
    if (!insert(values)) {
        report(lastError());
        return false;
    }
    if (id)
        *id = sqlite3_last_insert_rowid(m_db);
    m_dirty = true;
    if (ownTimer(m_options.syncIntervalMs) && !m_syncTimer.isActive())
        m_syncTimer.start();
    return true;
}

bool JournalFile::appendRecord(QByteArrayView record, MoverWake wake)
{
    if (!m_db || !m_insert || record.isEmpty())
        return false;
    if (m_appender) {
        QString error;
        if (!m_appender->append(record, &error)) {
            report(QStringLiteral("%1: %2").arg(m_appender->path(), error));
            return false;
        }
        // The mover's thread moves it and syncs it: no timer here.
        m_mover->noteAppended(wake == MoverWake::Now);
        m_dirty = true;
        return true;
    }
    // Without a pending file: the row into the database, as append() does.
    const PendingScan scan = scanPendingRecords(record, 1, true);
    if (scan.rows.size() != 1 || scan.consumed != record.size())
        return false;
    return append(scan.rows.first());
}

void JournalFile::wakeMover()
{
    if (m_mover)
        m_mover->wakeIfAsleep();
}

bool JournalFile::insert(const QVariantList &values)
{
    return insertRow(m_insert, m_schema, values);
}

bool JournalFile::movePending(int limit)
{
    return m_mover && m_mover->moveStep(limit, false);
}

std::optional<qint64> JournalFile::maxInteger(const QString &column, const QString &whereColumn,
                                              const QVariant &whereValue)
{
    if (!m_db || m_schema.indexOf(column) < 0 || m_schema.indexOf(whereColumn) < 0)
        return std::nullopt;
    const QByteArray sql =
        QStringLiteral("SELECT MAX(%1) FROM %2 WHERE %3 = ?")
            .arg(quotedName(column), quotedName(m_schema.table), quotedName(whereColumn))
            .toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    const QByteArray text = whereValue.toString().toUtf8();
    if (whereValue.typeId() == QMetaType::QString || whereValue.typeId() == QMetaType::QByteArray)
        sqlite3_bind_text(statement, 1, text.constData(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    else
        sqlite3_bind_int64(statement, 1, whereValue.toLongLong());
    std::optional<qint64> result;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
        result = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return result;
}

bool JournalFile::sync()
{
    if (!m_db)
        return false;
    if (!m_dirty)
        return true;
    // With synchronous=NORMAL a checkpoint flushes the WAL before it copies
    // and the database after it: every committed row is on the disk when it
    // returns, also when a reader keeps it from copying everything.
    const int rc =
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        return false;
    if (rc != SQLITE_OK) {
        report(lastError());
        return false;
    }
    // After the database: what a move took out of the pending file is on
    // the disk before the emptied file is.
    if (m_appender && m_appender->fd() >= 0 && ::fdatasync(m_appender->fd()) != 0) {
        report(QStringLiteral("%1: %2").arg(m_appender->path(),
                                            QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_dirty = false;
    return true;
}

int JournalFile::pruneBatch(int limit)
{
    if (!m_db || m_options.keepDays <= 0 || m_schema.timeColumn.isEmpty())
        return 0;
    const int deleted = pruneOldestRows(m_db, m_schema, m_options.keepDays, limit);
    if (deleted < 0) {
        report(lastError());
        return -1;
    }
    if (deleted > 0) {
        m_dirty = true;
        if (ownTimer(m_options.syncIntervalMs) && !m_syncTimer.isActive())
            m_syncTimer.start();
    }
    return deleted;
}

void JournalFile::requestSync()
{
    if (!m_dirty || !m_db)
        return;
    m_syncTimer.stop();
    m_dirty = false;
    if (m_mover)
        m_mover->requestSync();
    else if (m_syncer)
        m_syncer->request();
    else
        sync();
}

bool JournalFile::pruneSome()
{
    return pruneBatch(500) > 0;
}

void JournalFile::pruneStep()
{
    // Small batches, each its own transaction, so that a call arriving
    // meanwhile waits for one batch at most.
    constexpr int batch = 500;
    if (pruneBatch(batch) > 0)
        QTimer::singleShot(0, this, &JournalFile::pruneStep);
}

qint64 JournalFile::pruneNow()
{
    qint64 total = 0;
    for (;;) {
        const int deleted = pruneBatch(500);
        if (deleted < 0)
            return -1;
        total += deleted;
        if (deleted == 0)
            return total;
    }
}

void JournalFile::close()
{
    m_syncTimer.stop();
    m_pruneTimer.stop();
    m_syncer.reset();
    if (m_mover) {
        m_mover->stop();
        m_mover->moveAll(true);
    }
    m_mover.reset();
    if (!m_db)
        return;
    m_dirty = true; // whatever the syncer did, the end is synced here
    sync();
    m_appender.reset();
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    // The last connection's close checkpoints once more and removes the WAL.
    sqlite3_close(m_db);
    m_db = nullptr;
}

} // namespace gravlink::journal
