#include "JournalReader.h"

#include "JournalRows.h"
#include "PendingRowsForReading.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>

#include <sqlite3.h>

namespace gravlink::journal {

namespace {

struct Connection
{
    sqlite3 *db = nullptr;
    ~Connection() { sqlite3_close(db); }
};

struct Statement
{
    sqlite3_stmt *statement = nullptr;
    ~Statement() { sqlite3_finalize(statement); }
};

bool failWith(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// How a reader opens the file. The usual way first; the others only when
// the usual one fails for want of room or rights beside the file, so that a
// full disk does not keep a person from reading.
enum class ReadWay
{
    Usual,
    // Read-only, with the WAL's index kept in the reader's own memory: needs
    // the shared-memory file to be there (the usual way's attempt leaves one
    // even on a full disk), never writes it, and sees every row.
    PrivateIndex,
    // Read-only, the file taken as it is without locks and without the WAL:
    // rows still only in the WAL are missed.
    Immutable,
};

bool openForReading(const QString &path, Connection *connectionOut, QString *error,
                    ReadWay way = ReadWay::Usual)
{
    Connection &connection = *connectionOut;
    const QByteArray native = QFile::encodeName(path);
    if (way != ReadWay::Usual) {
        const QByteArray uri =
            QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() +
            (way == ReadWay::PrivateIndex ? "?mode=ro&readonly_shm=1" : "?mode=ro&immutable=1");
        if (sqlite3_open_v2(uri.constData(), &connection.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                            nullptr) != SQLITE_OK)
            return failWith(error,
                            QStringLiteral("cannot open the journal %1: %2")
                                .arg(path, QString::fromUtf8(sqlite3_errmsg(connection.db))));
        sqlite3_busy_timeout(connection.db, 2000);
        return true;
    }
    // Opened for writing, yet with query_only: a WAL file whose writer has
    // closed it has no shared-memory file, and a read-only connection can
    // make none (it then waits and fails); this one makes it and writes no
    // row. A file the reader may not write is read through the read-only
    // way, which works while its writer has it open.
    if (sqlite3_open_v2(native.constData(), &connection.db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK ||
        sqlite3_db_readonly(connection.db, "main") == 1) {
        sqlite3_close(connection.db);
        connection.db = nullptr;
        if (sqlite3_open_v2(native.constData(), &connection.db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            return failWith(error,
                            QStringLiteral("cannot open the journal %1: %2")
                                .arg(path, QString::fromUtf8(sqlite3_errmsg(connection.db))));
    }
    sqlite3_exec(connection.db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(connection.db, 2000);

    return true;
}

// A failure that another way of opening may get around: no room or no
// rights for the shared-memory file, not a damaged or missing journal.
bool isRoomOrRightsTrouble(int code)
{
    switch (code & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_READONLY:
        return true;
    default:
        return false;
    }
}

bool readWith(const QString &path, sqlite3 *db, const Schema &schema, const JournalFilter &filter,
              JournalRows *out, QString *error);

} // namespace

bool readJournal(const QString &path, const Schema &schema, const JournalFilter &filter,
                 JournalRows *out, QString *error)
{
    if (!QFileInfo::exists(path))
        return failWith(error, QStringLiteral("there is no journal at %1 (yet)").arg(path));
    // A staged journal's pending rows: moved first where the reader may,
    // else added after the database's. Moves may run while it reads: the
    // database's rows are those up to the last one moved when the reader
    // took the pending file's lock, and the pending rows are those after it.
    PendingRowsForReading pending(path, schema);
    JournalFilter bounded = filter;
    if (const std::optional<qint64> last = pending.lastMovedId())
        bounded.upToId = bounded.upToId ? std::min(*bounded.upToId, *last) : *last;
    QString first; // the usual way's reason is the one told when every way fails
    for (const ReadWay way : {ReadWay::Usual, ReadWay::PrivateIndex, ReadWay::Immutable}) {
        Connection connection;
        QString reason;
        int code = SQLITE_CANTOPEN;
        bool read = openForReading(path, &connection, &reason, way);
        if (read) {
            read = readWith(path, connection.db, schema, bounded, out, &reason);
            code = sqlite3_extended_errcode(connection.db);
        }
        if (read && !pending.addTo(schema, filter, out, error))
            return false;
        if (read) {
            if (way == ReadWay::Immutable)
                out->note =
                    QStringLiteral(
                        "the journal %1 was read as it lies on the disk, without its write-ahead "
                        "log (%2): the last few rows may be missing")
                        .arg(path, first);
            return true;
        }
        if (first.isEmpty())
            first = reason;
        if (!isRoomOrRightsTrouble(code))
            break;
    }
    return failWith(error, first);
}

namespace {

bool readWith(const QString &path, sqlite3 *db, const Schema &schema, const JournalFilter &filter,
              JournalRows *out, QString *error)
{
    auto fail = [&](const QString &message) { return failWith(error, message); };
    QStringList present;
    {
        Statement info;
        const QByteArray sql =
            QStringLiteral("PRAGMA table_info(%1)").arg(quotedName(schema.table)).toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &info.statement, nullptr) != SQLITE_OK)
            return fail(QStringLiteral("cannot read the journal %1: %2")
                            .arg(path, QString::fromUtf8(sqlite3_errmsg(db))));
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(info.statement)) == SQLITE_ROW)
            present << QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(info.statement, 1)));
        if (rc != SQLITE_DONE)
            return fail(QStringLiteral("cannot read the journal %1: %2")
                            .arg(path, QString::fromUtf8(sqlite3_errmsg(db))));
    }
    if (present.isEmpty())
        return fail(QStringLiteral("the file %1 holds no table %2").arg(path, schema.table));

    JournalRows rows;
    rows.columns << QStringLiteral("id");
    rows.types << ColumnType::Integer;
    QStringList selected{QStringLiteral("id")};
    for (const Column &column : schema.columns) {
        rows.columns << column.name;
        rows.types << column.type;
        selected << (present.contains(column.name) ? quotedName(column.name)
                                                   : QStringLiteral("NULL"));
    }

    auto has = [&](const QString &column) { return !column.isEmpty() && present.contains(column); };
    QStringList where;
    QVariantList binds;
    const bool impossible = ((filter.sinceMs || filter.untilMs) && !has(schema.timeColumn)) ||
                            (!filter.scale.isEmpty() && !has(schema.scaleColumn)) ||
                            (!filter.number.isEmpty() && !has(schema.numberColumn)) ||
                            (filter.blankOnly && schema.blankCondition.isEmpty());
    if (impossible)
        where << QStringLiteral("0");
    if (filter.sinceMs && has(schema.timeColumn)) {
        where << quotedName(schema.timeColumn) + QStringLiteral(" >= ?");
        binds << *filter.sinceMs;
    }
    if (filter.untilMs && has(schema.timeColumn)) {
        where << quotedName(schema.timeColumn) + QStringLiteral(" < ?");
        binds << *filter.untilMs;
    }
    if (!filter.scale.isEmpty() && has(schema.scaleColumn)) {
        where << QStringLiteral("TRIM(%1) = ?").arg(quotedName(schema.scaleColumn));
        binds << filter.scale.trimmed();
    }
    if (!filter.number.isEmpty() && has(schema.numberColumn)) {
        where << QStringLiteral("TRIM(CAST(%1 AS TEXT)) = ?").arg(quotedName(schema.numberColumn));
        binds << filter.number.trimmed();
    }
    if (filter.blankOnly && !schema.blankCondition.isEmpty())
        where << QLatin1Char('(') + schema.blankCondition + QLatin1Char(')');
    if (filter.afterId) {
        where << QStringLiteral("id > ?");
        binds << *filter.afterId;
    }
    if (filter.upToId) {
        where << QStringLiteral("id <= ?");
        binds << *filter.upToId;
    }
    QString sql = QStringLiteral("SELECT %1 FROM %2")
                      .arg(selected.join(QLatin1Char(',')), quotedName(schema.table));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    if (filter.limit > 0 && filter.newest)
        sql = QStringLiteral("SELECT * FROM (") + sql +
              QStringLiteral(" ORDER BY id DESC LIMIT %1) ORDER BY id").arg(filter.limit);
    else if (filter.limit > 0)
        sql += QStringLiteral(" ORDER BY id LIMIT %1").arg(filter.limit);
    else
        sql += QStringLiteral(" ORDER BY id");

    Statement select;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), -1, &select.statement, nullptr) != SQLITE_OK)
        return fail(QStringLiteral("cannot read the journal %1: %2")
                        .arg(path, QString::fromUtf8(sqlite3_errmsg(db))));
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant &value = binds[i];
        if (value.typeId() == QMetaType::QString) {
            const QByteArray text = value.toString().toUtf8();
            sqlite3_bind_text(select.statement, i + 1, text.constData(),
                              static_cast<int>(text.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(select.statement, i + 1, value.toLongLong());
        }
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select.statement)) == SQLITE_ROW) {
        QVariantList row;
        row.reserve(rows.columns.size());
        for (int i = 0; i < rows.columns.size(); ++i) {
            switch (sqlite3_column_type(select.statement, i)) {
            case SQLITE_NULL:
                row << QVariant();
                break;
            case SQLITE_INTEGER:
                row << QVariant::fromValue<qint64>(sqlite3_column_int64(select.statement, i));
                break;
            case SQLITE_FLOAT:
                row << sqlite3_column_double(select.statement, i);
                break;
            case SQLITE_BLOB: {
                const void *bytes = sqlite3_column_blob(select.statement, i);
                row << QByteArray(static_cast<const char *>(bytes),
                                  sqlite3_column_bytes(select.statement, i));
                break;
            }
            default: {
                const auto *text =
                    reinterpret_cast<const char *>(sqlite3_column_text(select.statement, i));
                row << QString::fromUtf8(text, sqlite3_column_bytes(select.statement, i));
                break;
            }
            }
        }
        rows.rows << row;
    }
    if (rc != SQLITE_DONE)
        return fail(QStringLiteral("cannot read the journal %1: %2")
                        .arg(path, QString::fromUtf8(sqlite3_errmsg(db))));
    *out = std::move(rows);
    return true;
}

} // namespace

std::optional<qint64> parseJournalTime(const QString &text, bool endOfRange)
{
    const QString trimmed = text.trimmed();
    const QDate day = QDate::fromString(trimmed, Qt::ISODate);
    if (day.isValid() && trimmed.size() == 10) {
        const QDate start = endOfRange ? day.addDays(1) : day;
        return start.startOfDay().toMSecsSinceEpoch();
    }
    QString iso = trimmed;
    if (iso.size() > 10 && iso[10] == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toMSecsSinceEpoch();
}

} // namespace gravlink::journal

namespace gravlink::journal {

bool readJournalFileId(const QString &path, QString *id, QString *error)
{
    if (!QFileInfo::exists(path))
        return failWith(error, QStringLiteral("there is no journal at %1 (yet)").arg(path));
    Connection connection;
    if (!openForReading(path, &connection, error))
        return false;
    Statement select;
    if (sqlite3_prepare_v2(connection.db, "SELECT value FROM journal_meta WHERE key = 'file_id'",
                           -1, &select.statement, nullptr) != SQLITE_OK ||
        sqlite3_step(select.statement) != SQLITE_ROW)
        return failWith(error, QStringLiteral("the journal %1 has no file id: %2")
                                   .arg(path, QString::fromUtf8(sqlite3_errmsg(connection.db))));
    *id =
        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select.statement, 0)));
    return true;
}

} // namespace gravlink::journal
