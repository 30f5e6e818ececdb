/*
 * Shows the rows that still wait in a staged journal's pending file together with those of its
 * database. The constructor first tries to move them into the database, then locks the file shared
 * and reads how far moves have come and the highest id at that moment. addTo() scans the file from
 * that mark, writes the records found into a temporary SQLite journal and runs readJournal() over
 * it, so that the filter has one implementation. The caller takes the database's rows up to
 * lastMovedId() and calls addTo() after them, because the limit is applied to the joined list.
 */
#include "PendingRowsForReading.h"

#include "JournalFile.h"
#include "JournalRows.h"
#include "PendingRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <limits>

namespace gravlink::journal {

namespace {

// Owns a connection, so that an early return closes it; closing a null handle does nothing.
// Statements have to be finalized first, since sqlite3_close() refuses a connection that still has
// some.
struct Database
{
    sqlite3 *db = nullptr;
    ~Database() { sqlite3_close(db); }
    bool run(const QByteArray &sql) const
    {
        return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
};

// The move mark and the highest id, read as readJournal() reads.
bool readMark(const QString &path, quint64 *generation, qint64 *offset, qint64 *maxId,
              const QString &table, QString *error)
{
    Database database;
    const QByteArray native = QFile::encodeName(path);
    // SQLite may open a file read-only although read-write was asked for, hence the second test.
    // Without SQLITE_OPEN_CREATE a missing journal is an error and no empty file is made.
    if (sqlite3_open_v2(native.constData(), &database.db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK ||
        sqlite3_db_readonly(database.db, "main") == 1) {
        // A failed open can leave a handle too, and it holds the error text as well as resources,
        // so it is closed before the second try.
        sqlite3_close(database.db);
        database.db = nullptr;
        if (sqlite3_open_v2(native.constData(), &database.db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            *error = QStringLiteral("cannot open the journal %1: %2")
                         .arg(path, QString::fromUtf8(sqlite3_errmsg(database.db)));
            return false;
        }
    }
    database.run("PRAGMA query_only=1");
    sqlite3_busy_timeout(database.db, 2000);
    *generation = 0;
    *offset = 0;
    *maxId = 0;
    // A single statement, so that id and mark come from the same state. With two, a move of 5 rows
    // between them could give the old highest id 100 and a mark already past those rows, and 101
    // to 105 would be shown from neither side. A key that is not there leaves its value at 0, as
    // does an empty table for the id.
    const QByteArray sql =
        QStringLiteral("SELECT 'max', COALESCE(MAX(id), 0) FROM %1 UNION ALL SELECT key, value "
                       "FROM journal_meta WHERE key IN ('pending_generation', 'pending_offset')")
            .arg(quotedName(table))
            .toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(database.db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot read the journal %1: %2")
                     .arg(path, QString::fromUtf8(sqlite3_errmsg(database.db)));
        return false;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const QByteArray key(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        const QByteArray value(reinterpret_cast<const char *>(sqlite3_column_text(statement, 1)));
        if (key == "max")
            *maxId = value.toLongLong();
        else if (key == "pending_generation")
            *generation = value.toULongLong();
        else
            *offset = value.toLongLong();
    }
    sqlite3_finalize(statement);
    // After an error part of the values may be missing, and a mark made of the others would be
    // wrong.
    if (rc != SQLITE_DONE) {
        *error = QStringLiteral("cannot read the journal %1: %2")
                     .arg(path, QString::fromUtf8(sqlite3_errmsg(database.db)));
        return false;
    }
    return true;
}

// The rows, with their ids, as a journal file of `schema` at `path`, so
// that readJournal() filters them exactly as it filters the database's.
bool writeScratchJournal(const QString &path, const Schema &schema, qint64 firstId,
                         const QList<QVariantList> &rows)
{
    Database database;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &database.db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return false;
    // The schema's columns get no declared type, so SQLite keeps the values as they are bound
    // instead of converting them.
    QStringList columns{QStringLiteral("id INTEGER PRIMARY KEY")};
    QStringList marks{QStringLiteral("?")};
    for (const Column &column : schema.columns) {
        columns << quotedName(column.name);
        marks << QStringLiteral("?");
    }
    // One transaction around the inserts; on a failure it stays uncommitted and ends with the
    // connection.
    if (!database.run(QStringLiteral("CREATE TABLE %1 (%2); BEGIN")
                          .arg(quotedName(schema.table), columns.join(QLatin1Char(',')))
                          .toUtf8()))
        return false;
    sqlite3_stmt *insert = nullptr;
    const QByteArray sql = QStringLiteral("INSERT INTO %1 VALUES (%2)")
                               .arg(quotedName(schema.table), marks.join(QLatin1Char(',')))
                               .toUtf8();
    if (sqlite3_prepare_v2(database.db, sql.constData(), -1, &insert, nullptr) != SQLITE_OK)
        return false;
    bool ok = true;
    qint64 id = firstId;
    for (const QVariantList &row : rows) {
        // Ids follow the order of the file: with firstId 101 the third row gets 103.
        sqlite3_bind_int64(insert, 1, id++);
        for (int i = 0; i < schema.columns.size(); ++i) {
            // A row with fewer values than the schema has columns gives invalid QVariants here,
            // which are stored as NULL; surplus values are left out.
            const QVariant value = row.value(i);
            // SQLite counts parameters from 1, and the first is the id.
            const int index = i + 2;
            if (value.isNull())
                sqlite3_bind_null(insert, index);
            else if (value.typeId() == QMetaType::LongLong)
                sqlite3_bind_int64(insert, index, value.toLongLong());
            else if (value.typeId() == QMetaType::Double)
                sqlite3_bind_double(insert, index, value.toDouble());
            else if (value.typeId() == QMetaType::QByteArray &&
                     schema.columns[i].type == ColumnType::Blob)
                sqlite3_bind_blob64(insert, index, value.toByteArray().constData(),
                                    sqlite3_uint64(value.toByteArray().size()), SQLITE_TRANSIENT);
            else {
                // Bytes in a column that is not a Blob are stored as text, unchanged.
                // SQLITE_TRANSIENT has SQLite copy them, as this local is gone before the step.
                const QByteArray text = value.typeId() == QMetaType::QByteArray
                                            ? value.toByteArray()
                                            : value.toString().toUtf8();
                sqlite3_bind_text64(insert, index, text.constData(), sqlite3_uint64(text.size()),
                                    SQLITE_TRANSIENT, SQLITE_UTF8);
            }
        }
        // After a first failure no further row is inserted, and the result stays false.
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    return ok && database.run("COMMIT");
}

} // namespace

PendingRowsForReading::PendingRowsForReading(const QString &journalPath, const Schema &schema)
    : m_path(journalPath), m_file(JournalFile::pendingPath(journalPath))
{
    const QFileInfo pending(m_file.path());
    // The file stays closed and m_mark false, which makes lastMovedId() nullopt and addTo() do
    // nothing.
    if (!pending.isFile())
        return;
    // The move comes before the shared lock below, which would keep the file from being emptied.
    if (pending.size() > kPendingHeaderSize) {
        // Moved as the writing program would; quietly not where this reader
        // may not write (the rows are then shown from the file).
        JournalOptions options;
        options.keepDays = 0;
        options.syncIntervalMs = std::numeric_limits<int>::max();
        options.pruneIntervalMs = std::numeric_limits<int>::max();
        options.staged = true;
        JournalFile mover(schema, journalPath, options, {});
        if (mover.open())
            mover.close();
    }
    QString ignored;
    // From here on an open file means a locked one. The mark is read under the lock, so that it
    // still fits the file when addTo() reads it.
    if (m_file.openForReading(&ignored) && !m_file.lockShared())
        m_file.close();
    if (m_file.isOpen())
        m_mark = readMark(m_path, &m_markGeneration, &m_markOffset, &m_maxId, schema.table,
                          &m_markError);
}

bool PendingRowsForReading::addTo(const Schema &schema, const JournalFilter &filter,
                                  JournalRows *rows, QString *error)
{
    if (!m_file.isOpen() || m_file.size() <= kPendingHeaderSize)
        return true;
    const quint64 markGeneration = m_markGeneration;
    const qint64 markOffset = m_markOffset;
    const qint64 maxId = m_maxId;
    const QString markError = m_markError;
    if (!m_mark) {
        // Without the mark the moved records cannot be told from the
        // others: none is shown, and the reader says so.
        rows->note =
            (rows->note.isEmpty() ? QString() : rows->note + QStringLiteral("; ")) +
            QStringLiteral("the rows still in %1 are not shown (%2)").arg(m_file.path(), markError);
        return true;
    }
    QByteArray bytes;
    bool atEnd = false;
    QString why;
    auto readFrom = [&](qint64 from, qint64 count) {
        if (m_file.read(from, count, &bytes, &atEnd, &why))
            return true;
        *error = QStringLiteral("cannot read %1: %2").arg(m_file.path(), why);
        return false;
    };
    if (!readFrom(0, kPendingHeaderSize))
        return false;
    // Where the next move starts, as JournalFile::movePending() finds it.
    quint64 generation = 0;
    const bool headed = readPendingFileHeader(bytes, &generation);
    // Without a well-formed header the scan starts at byte 0 and skips to the first valid record.
    // The mark counts for its own generation alone: an offset of 5000 from before the file was
    // emptied says nothing about the 300 bytes it holds now, which are read from byte 16.
    qint64 offset = headed ? kPendingHeaderSize : 0;
    if (markGeneration == generation && markOffset > offset)
        offset = markOffset;
    if (!readFrom(offset, std::numeric_limits<qint64>::max()))
        return false;
    // Appends may be on their way (they share the lock): a tail that is not
    // yet a whole record is left out.
    const PendingScan scan = scanPendingRecords(bytes, 0, false);
    if (scan.rows.isEmpty())
        return true;

    const QTemporaryDir scratch;
    const QString scratchPath = scratch.filePath(QStringLiteral("pending.sqlite"));
    JournalRows pendingRows;
    if (!scratch.isValid() || !writeScratchJournal(scratchPath, schema, maxId + 1, scan.rows) ||
        !readJournal(scratchPath, schema, filter, &pendingRows, error)) {
        // A scratch journal that could not be made has set no text; one from readJournal() is
        // kept.
        if (error && error->isEmpty())
            *error = QStringLiteral("cannot show the pending rows of %1").arg(m_file.path());
        return false;
    }
    rows->rows += pendingRows.rows;
    // Both parts may hold up to the limit. The pending rows have the higher ids and stand last, so
    // with a limit of 100, 100 rows of the database and 30 pending ones, newest drops the first 30
    // and otherwise the last 30 go.
    if (filter.limit > 0 && rows->rows.size() > filter.limit) {
        if (filter.newest)
            rows->rows.remove(0, rows->rows.size() - filter.limit);
        else
            rows->rows.resize(filter.limit);
    }
    return true;
}

} // namespace gravlink::journal
