/*
 * Maps weighings to rows of a journal file and back. Appending goes through m_file, while rows are
 * read back by path with readJournal, so reading does not need m_file to be open. append gives a
 * row's values by position, and lastWeighings finds them again by column name through the schema.
 * lastRecordNumber asks the open file and falls back on lastWeighings when it is not open.
 */
#include "WeighingJournal.h"

#include "GravwedgeJournalSchema.h"
#include "JournalLocation.h"
#include "JournalReader.h"

namespace gravlink::gravwedge {

QString weighingJournalPath(const JournalSettings &settings)
{
    return settings.path.isEmpty() ? journal::defaultJournalPath(journal::GravwedgeJournalFileName)
                                   : settings.path;
}

WeighingJournal::WeighingJournal(const JournalSettings &settings,
                                 std::function<void(const QString &message)> trouble)
    : m_file(journal::gravwedgeJournalSchema(), weighingJournalPath(settings),
             journal::JournalOptions{.keepDays = settings.keepDays}, std::move(trouble))
{
}

bool WeighingJournal::open()
{
    return m_file.open();
}

qint64 WeighingJournal::lastRecordNumber(const QString &scale)
{
    // Without a value for this scale the maximum is absent, and the number is 0.
    if (m_file.isOpen())
        return m_file.maxInteger(QStringLiteral("record_number"), QStringLiteral("scale"), scale)
            .value_or(0);
    // Numbers go up with the rows of a scale, so its newest row has its
    // highest number.
    const QList<Weighing> last = lastWeighings(scale, 1);
    return last.isEmpty() ? 0 : last.first().recordNumber;
}

QList<Weighing> WeighingJournal::lastWeighings(const QString &scale, int count) const
{
    journal::JournalFilter filter;
    filter.scale = scale;
    filter.limit = count;
    filter.newest = true;
    journal::JournalRows rows;
    // A count of 0 or less ends before the reader sees it as a limit. No error text is asked for,
    // so a failed read looks the same as a file without rows.
    if (count <= 0 || !journal::readJournal(m_file.path(), m_file.schema(), filter, &rows, nullptr))
        return {};
    const journal::Schema &schema = m_file.schema();
    // Column i of the schema is column i + 1 of a row, after the id.
    auto at = [&](const QVariantList &row, const char *column) {
        return row.value(schema.indexOf(QLatin1String(column)) + 1);
    };
    QList<Weighing> weighings;
    for (const QVariantList &row : rows.rows) {
        Weighing w;
        w.timeMs = at(row, "time").toLongLong();
        w.scale = at(row, "scale").toString();
        w.recordNumber = at(row, "record_number").toLongLong();
        w.weight = at(row, "weight").toString();
        w.unit = at(row, "unit").toString();
        // Only the exact text "net" sets the flag; anything else reads as gross.
        w.net = at(row, "gross_net").toString() == QLatin1String("net");
        w.record = at(row, "record").toByteArray();
        weighings << w;
    }
    return weighings;
}

bool WeighingJournal::append(const Weighing &weighing)
{
    // The values go by position and carry no id, so their order has to be that of the schema's
    // columns.
    return m_file.append(
        {weighing.timeMs, weighing.scale, weighing.recordNumber, weighing.weight, weighing.unit,
         weighing.net ? QStringLiteral("net") : QStringLiteral("gross"), weighing.record});
}

} // namespace gravlink::gravwedge
