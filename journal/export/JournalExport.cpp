/*
 * Copies a journal's rows in batches to a table in PostgreSQL and takes up where the table's own
 * contents end. exportJournal() reads the journal's file id, has ensureTable() create or extend
 * the table, and asks the table for the highest row id it holds for this station and file. From
 * there it alternates between readJournal() and one INSERT of many rows until nothing is left or
 * the run's limit is reached. Progress is kept in the central table and not beside the journal, so
 * the rows have to go up in ascending id order.
 */
#include "JournalExport.h"

#include "JournalReader.h"

#include <QDateTime>
#include <QList>

#include <libpq-fe.h>

#include <memory>
#include <vector>

namespace gravlink::journal {

namespace {

// Without the quotes PostgreSQL would fold upper case to lower and trip over names that are
// reserved words.
QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

// Frees a result on early returns too.
struct ResultDeleter
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The text belongs to the connection's latest operation, so it has to be fetched before the next
// one. libpq ends it with a line break, hence the trimming.
QString serverError(PGconn *connection)
{
    return QString::fromUtf8(PQerrorMessage(connection)).trimmed();
}

// The text may hold several statements. PQexec() runs them as one transaction unless they say
// otherwise, so the ALTER TABLEs put together by ensureTable() take effect together or not at all.
bool command(PGconn *connection, const QString &sql, QString *error)
{
    Result result(PQexec(connection, sql.toUtf8().constData()));
    if (PQresultStatus(result.get()) == PGRES_COMMAND_OK ||
        PQresultStatus(result.get()) == PGRES_TUPLES_OK)
        return true;
    *error = serverError(connection);
    return false;
}

// One parameter of an INSERT, as libpq takes it.
struct Parameter
{
    QByteArray bytes;
    bool null = false;
    bool binary = false;
};

// Everything but a Blob goes as text, which the server parses into the column's type; the forms
// made here therefore have to suit the types centralType() names.
Parameter parameterOf(const QVariant &value, ColumnType type)
{
    Parameter p;
    if (value.isNull()) {
        p.null = true;
        return p;
    }
    switch (type) {
    // Written in UTC with its Z, so that the session's time zone has no say: 1500 becomes
    // 1970-01-01T00:00:01.500Z.
    case ColumnType::TimeMs:
        p.bytes = QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC)
                      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
                      .toUtf8();
        break;
    case ColumnType::Integer:
        p.bytes = QByteArray::number(value.toLongLong());
        break;
    case ColumnType::Real:
        // 17 significant digits are enough to get the same double back.
        p.bytes = QByteArray::number(value.toDouble(), 'g', 17);
        break;
    case ColumnType::Blob:
        // The binary format takes the bytes unescaped, zero bytes included, since their length is
        // passed along.
        p.bytes = value.toByteArray();
        p.binary = true;
        break;
    case ColumnType::Text: {
        // PostgreSQL's text holds no NUL character; a Reserved field may.
        QString text = value.typeId() == QMetaType::QByteArray
                           ? QString::fromUtf8(value.toByteArray())
                           : value.toString();
        // U+2400 is the visible symbol for NUL. Left in, the character would also end the value
        // early, as libpq reads a text parameter up to its first zero byte.
        text.replace(QChar(0), QChar(0x2400));
        p.bytes = text.toUtf8();
        break;
    }
    }
    return p;
}

bool ensureTable(PGconn *connection, const ExportSource &source, QString *error)
{
    // The columns the table has: an ALTER TABLE, even one that changes
    // nothing, locks out every reader of the table, so it is sent only for
    // a column that is missing.
    QStringList present;
    {
        const QByteArray table = source.centralTable.toUtf8();
        const char *values[] = {table.constData()};
        Result result(PQexecParams(connection,
                                   "SELECT column_name FROM information_schema.columns WHERE "
                                   "table_schema = current_schema() AND table_name = $1",
                                   1, nullptr, values, nullptr, nullptr, 0));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            *error = serverError(connection);
            return false;
        }
        for (int i = 0; i < PQntuples(result.get()); ++i)
            present << QString::fromUtf8(PQgetvalue(result.get(), i, 0));
    }
    QString sql;
    // No columns means no table, as one made here has at least the key's columns. In that case the
    // loop below adds nothing, because the CREATE already lists the whole schema.
    if (present.isEmpty()) {
        QStringList columns{QStringLiteral("station text NOT NULL"),
                            QStringLiteral("file_id text NOT NULL"),
                            QStringLiteral("row_id bigint NOT NULL")};
        for (const Column &column : source.schema.columns)
            columns << quoted(column.name) + QLatin1Char(' ') + centralType(column.type);
        // The key is what lets the INSERT pass over a row that is already there. exported_at is
        // left out of the INSERT, so the server fills in its own time.
        columns << QStringLiteral("exported_at timestamptz NOT NULL DEFAULT now()")
                << QStringLiteral("PRIMARY KEY (station, file_id, row_id)");
        sql = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2);")
                  .arg(quoted(source.centralTable), columns.join(QStringLiteral(", ")));
    }
    // IF NOT EXISTS covers another station that adds the same column after the query above.
    for (const Column &column : source.schema.columns) {
        if (!present.isEmpty() && !present.contains(column.name))
            sql += QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 %3;")
                       .arg(quoted(source.centralTable), quoted(column.name),
                            centralType(column.type));
    }
    if (sql.isEmpty() || command(connection, sql, error))
        return true;
    // Two stations creating the table at the same moment: one of them gets
    // a unique violation in the catalogue; the table is there then.
    return command(connection, sql, error);
}

} // namespace

// The column types of the central table; a new ColumnType needs its case here and a matching one
// in parameterOf().
QString centralType(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer:
        return QStringLiteral("bigint");
    case ColumnType::Real:
        return QStringLiteral("double precision");
    case ColumnType::Text:
        return QStringLiteral("text");
    case ColumnType::Blob:
        return QStringLiteral("bytea");
    case ColumnType::TimeMs:
        return QStringLiteral("timestamptz");
    }
    return QStringLiteral("text");
}

bool exportJournal(void *handle, const QString &station, const ExportSource &source, int batchRows,
                   qint64 maxRows, ExportOutcome *outcome, QString *error)
{
    auto *connection = static_cast<PGconn *>(handle);
    *outcome = {};
    QString fileId;
    // Row ids are unique within one journal file. With the file's id beside them, row 1 of another
    // file is not taken for one shipped long ago.
    if (!readJournalFileId(source.path, &fileId, error))
        return false;
    if (!ensureTable(connection, source, error))
        return false;

    const QByteArray stationBytes = station.toUtf8();
    const QByteArray fileBytes = fileId.toUtf8();
    {
        // A first run finds no row and starts after 0; if 1500 is the highest id there, reading
        // goes on with the rows after it. A row below the highest id is not looked for again.
        const QByteArray sql =
            QStringLiteral("SELECT COALESCE(MAX(row_id), 0) FROM %1 WHERE station = $1 AND "
                           "file_id = $2")
                .arg(quoted(source.centralTable))
                .toUtf8();
        const char *values[] = {stationBytes.constData(), fileBytes.constData()};
        Result result(
            PQexecParams(connection, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            *error = serverError(connection);
            return false;
        }
        outcome->lastId = QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong();
    }

    // This order has to match the one in which the parameters are added for each row below.
    QStringList names{QStringLiteral("station"), QStringLiteral("file_id"),
                      QStringLiteral("row_id")};
    for (const Column &column : source.schema.columns)
        names << quoted(column.name);
    // With 14 columns in the schema a row takes 17 parameters, so a batch is held to 65535 / 17 =
    // 3855 rows.
    const int perRow = static_cast<int>(names.size());
    // PostgreSQL takes at most 65535 parameters in one statement.
    batchRows = std::clamp(batchRows, 1, 65535 / perRow);

    for (;;) {
        JournalFilter filter;
        filter.afterId = outcome->lastId;
        filter.limit = batchRows;
        // With batches of 500 and a limit of 1200 the rounds take 500, 500 and 200 rows, and the
        // next one finds 0 left.
        if (maxRows > 0)
            filter.limit = static_cast<int>(std::min<qint64>(batchRows, maxRows - outcome->sent));
        // This has to end the run before the read: a limit of 0 is no limit to
        // PendingRowsForReading::addTo().
        if (filter.limit <= 0)
            return true;
        JournalRows rows;
        if (!readJournal(source.path, source.schema, filter, &rows, error))
            return false;
        if (rows.rows.isEmpty())
            return true;

        std::vector<Parameter> parameters;
        parameters.reserve(size_t(rows.rows.size()) * size_t(perRow));
        QStringList tuples;
        int index = 0;
        for (const QVariantList &row : rows.rows) {
            QStringList marks;
            parameters.push_back({stationBytes});
            parameters.push_back({fileBytes});
            // A row read from the journal starts with its id, so column c of the schema is value c
            // + 1, and its type sits at the same place.
            parameters.push_back(parameterOf(row[0], ColumnType::Integer));
            for (qsizetype c = 0; c < source.schema.columns.size(); ++c)
                parameters.push_back(parameterOf(row.value(c + 1), rows.types[c + 1]));
            // The numbers run on from row to row: with 17 per row the second tuple holds $18 to
            // $34.
            for (int i = 0; i < perRow; ++i)
                marks << QStringLiteral("$%1").arg(++index);
            tuples << QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
        }
        // libpq takes three parallel arrays. The pointers lead into the byte arrays of
        // `parameters`, which must stay unchanged until PQexecParams() returns.
        std::vector<const char *> values;
        std::vector<int> lengths;
        std::vector<int> formats;
        for (const Parameter &p : parameters) {
            // A null pointer stands for NULL; an empty text still has a pointer and stays an empty
            // text. Lengths count for the binary values alone.
            values.push_back(p.null ? nullptr : p.bytes.constData());
            lengths.push_back(static_cast<int>(p.bytes.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
        const QByteArray sql =
            QStringLiteral("INSERT INTO %1 (%2) VALUES %3 ON CONFLICT DO NOTHING")
                .arg(quoted(source.centralTable), names.join(QLatin1Char(',')),
                     tuples.join(QLatin1Char(',')))
                .toUtf8();
        Result result(PQexecParams(connection, sql.constData(), static_cast<int>(values.size()),
                                   nullptr, values.data(), lengths.data(), formats.data(), 0));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            *error = serverError(connection);
            return false;
        }
        // Counted after the server has accepted the batch. If 20 of 500 rows were there already,
        // as when two runs for one station overlap, sent grows by 500 and added by 480.
        outcome->sent += rows.rows.size();
        outcome->added += QByteArray(PQcmdTuples(result.get())).toLongLong();
        // The next round reads after this id, so the batch's last row must have its highest one.
        // Outside a transaction each INSERT is committed by itself, and a later failure costs no
        // more than its own batch.
        outcome->lastId = rows.rows.last()[0].toLongLong();
    }
}

} // namespace gravlink::journal
