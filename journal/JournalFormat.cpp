/*
 * Turns journal rows that have already been read into one string, as a table, CSV or JSON. CSV and
 * the table put every value through cell(), while JSON does so only for values that are neither
 * null nor numbers. The table needs all cells as text before it can print the first line, because
 * a column is as wide as its longest cell. Nothing is kept between calls.
 */
#include "JournalFormat.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace gravlink::journal {

namespace {

// Milliseconds are printed with three digits even when zero, so all times have the same layout
// and, for four-digit years, sort as text in time order.
QString utcTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The offset is the one in force at that moment, not today's, so rows from summer and winter may
// differ. The sign is written separately because the digits come from the absolute value: -12600
// seconds gives 210 minutes and prints "-03:30".
QString localTime(qint64 ms)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms);
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString cell(const QVariant &value, ColumnType type, bool forPerson)
{
    // Comes before the switch: a null time would otherwise turn into 0 and print as a moment in
    // 1970.
    if (value.isNull())
        return {};
    switch (type) {
    case ColumnType::TimeMs:
        return forPerson ? localTime(value.toLongLong()) : utcTime(value.toLongLong());
    case ColumnType::Blob:
        // Two digits per byte, so the bytes 0x0a 0xff become "0aff".
        return QString::fromLatin1(value.toByteArray().toHex());
    case ColumnType::Integer:
    case ColumnType::Real:
        return value.toString();
    case ColumnType::Text:
        break;
    }
    // SQLite does not hold a column to its declared type, so a text column can deliver a byte
    // array, which is taken as UTF-8.
    QString text = value.typeId() == QMetaType::QByteArray ? QString::fromUtf8(value.toByteArray())
                                                           : value.toString();
    if (!forPerson)
        return text;
    // Runs before the trimming, so a tab or line break at the end of a text stays visible as "?"
    // instead of vanishing with the blanks.
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return text.trimmed();
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: 5" pipe, long becomes "5"" pipe, long".
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

QString formatJournalRows(const JournalRows &rows, JournalFormat format)
{
    // Sets the length of every line. `types` must have an entry for each column; a row that is too
    // short is filled with empty cells, as value(i) then gives a null variant.
    const qsizetype columnCount = rows.columns.size();
    QString out;
    if (format == JournalFormat::Json) {
        // Written by hand around QJsonDocument: a QJsonObject sorts its keys,
        // and the keys are to come in the columns' order, `id` first.
        auto json = [](const QJsonValue &value) {
            // QJsonDocument takes only an array or object at the top, so a single value is wrapped
            // in an array and the two brackets are cut off again, which leaves Qt to do the
            // escaping.
            const QByteArray wrapped =
                QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
            return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
        };
        out += QStringLiteral("[");
        for (qsizetype r = 0; r < rows.rows.size(); ++r) {
            const QVariantList &row = rows.rows[r];
            // The comma goes before each object but the first, so none trails; without rows the
            // result is still a valid empty array.
            out += r == 0 ? QStringLiteral("\n    {") : QStringLiteral(",\n    {");
            for (qsizetype i = 0; i < columnCount; ++i) {
                const QVariant &value = row.value(i);
                const ColumnType type = rows.types[i];
                QJsonValue v;
                if (value.isNull())
                    v = QJsonValue::Null;
                else if (type == ColumnType::Integer)
                    v = value.toLongLong();
                else if (type == ColumnType::Real)
                    v = value.toDouble();
                else
                    v = cell(value, type, false);
                out += (i == 0 ? QStringLiteral("\n        ") : QStringLiteral(",\n        ")) +
                       json(rows.columns[i]) + QStringLiteral(": ") + json(v);
            }
            out += QStringLiteral("\n    }");
        }
        out += QStringLiteral("\n]\n");
        return out;
    }
    if (format == JournalFormat::Csv) {
        QStringList header;
        for (const QString &name : rows.columns)
            header << csvField(name);
        out += header.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        for (const QVariantList &row : rows.rows) {
            QStringList fields;
            for (qsizetype i = 0; i < columnCount; ++i)
                fields << csvField(cell(row.value(i), rows.types[i], false));
            out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        }
        return out;
    }

    QList<QStringList> cells;
    // Starts from the headings, so a column is never narrower than its name. With the heading "id"
    // and the values 7 and 1234 the width grows from 2 to 4.
    QList<qsizetype> widths;
    for (const QString &name : rows.columns)
        widths << name.size();
    for (const QVariantList &row : rows.rows) {
        QStringList line;
        for (qsizetype i = 0; i < columnCount; ++i) {
            line << cell(row.value(i), rows.types[i], true);
            widths[i] = std::max(widths[i], line.last().size());
        }
        cells << line;
    }
    auto printLine = [&](const QStringList &line) {
        QString text;
        for (qsizetype i = 0; i < columnCount; ++i) {
            const bool number =
                rows.types[i] == ColumnType::Integer || rows.types[i] == ColumnType::Real;
            const QString value = line.value(i);
            // A text in the last column gets no padding; numbers are padded there too, as they
            // line up on the right.
            if (i + 1 == columnCount && !number)
                text += value;
            else
                text += number ? value.rightJustified(widths[i]) : value.leftJustified(widths[i]);
            if (i + 1 < columnCount)
                text += QStringLiteral("  ");
        }
        // An empty cell at the end would leave its padding and the column gap behind.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        out += text + QLatin1Char('\n');
    };
    // The headings take the same path as the rows, so the name of a number column is right-aligned
    // over its digits.
    printLine(rows.columns);
    for (const QStringList &line : cells)
        printLine(line);
    return out;
}

} // namespace gravlink::journal
