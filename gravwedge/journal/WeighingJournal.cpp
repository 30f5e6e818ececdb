#include "WeighingJournal.h"

#include "GravwedgeJournalSchema.h"
#include "JournalLocation.h"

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
    return m_file.maxInteger(QStringLiteral("record_number"), QStringLiteral("scale"), scale)
        .value_or(0);
}

bool WeighingJournal::append(const Weighing &weighing)
{
    return m_file.append(
        {weighing.timeMs, weighing.scale, weighing.recordNumber, weighing.weight, weighing.unit,
         weighing.net ? QStringLiteral("net") : QStringLiteral("gross"), weighing.record});
}

} // namespace gravlink::gravwedge
