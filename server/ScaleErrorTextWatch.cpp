#include "ScaleErrorTextWatch.h"

#include "LinkLiveness.h"
#include "TextFit.h"

namespace gravlink {

using links::LinkField;

namespace {

constexpr char kErrorTextItem[] = "ErrorText";

// The main loop does not poll while this waits: a scale program that does
// not answer must not hold the next call for the links' full time-out.
constexpr int kTimeoutTenths = 10;
// A scale program that does not serve the item is not asked after every
// blank weight; one that is updated meanwhile is heard from again.
constexpr qint64 kAskAgainAfterMs = 5 * 60 * 1000;

} // namespace

ScaleErrorTextWatch::ScaleErrorTextWatch()
{
    m_link.setTimeoutTenths(kTimeoutTenths);
    m_link.setLivenessSeconds(kIdleLivenessSeconds);
    m_link.setItem(QString::fromLatin1(kErrorTextItem));
}

QString ScaleErrorTextWatch::reasonFor(const QString &topic) const
{
    if (m_link.mode() != LinkField::Automatic || m_link.topic().compare(topic, Qt::CaseInsensitive))
        return QString();
    return TrimBlanks(m_link.text());
}

bool ScaleErrorTextWatch::asked(const QString &topic) const
{
    if (m_link.mode() == LinkField::Automatic &&
        !m_link.topic().compare(topic, Qt::CaseInsensitive))
        return true;
    return !m_refused.compare(topic, Qt::CaseInsensitive) &&
           !m_refusedFor.hasExpired(kAskAgainAfterMs);
}

void ScaleErrorTextWatch::follow(const QString &topic)
{
    if (topic.isEmpty() || (!m_refused.compare(topic, Qt::CaseInsensitive) &&
                            !m_refusedFor.hasExpired(kAskAgainAfterMs)))
        return;
    if (m_link.mode() == LinkField::Automatic &&
        !m_link.topic().compare(topic, Qt::CaseInsensitive))
        return;
    m_refused.clear();
    m_link.setTopic(topic);
    if (!m_link.setMode(LinkField::Automatic)) {
        m_refused = topic;
        m_refusedFor.start();
    }
}

} // namespace gravlink
