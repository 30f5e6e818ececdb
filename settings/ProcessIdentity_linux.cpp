#include "ProcessIdentity.h"

#include <QFile>

#include <ctime>
#include <unistd.h>

namespace gravlink::settings::detail {

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    return file.read(4096);
}

std::int64_t clockNs(clockid_t clock)
{
    struct timespec ts
    {
    };
    ::clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

QByteArray currentBootId()
{
    static const QByteArray id =
        readSmallFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
    return id;
}

std::optional<long long> processStartTicks(long long pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The program's name, field 2, stands in parentheses and may hold blanks
    // and parentheses itself: the fields are counted after its last ")".
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const long long ticks = fields[19].toLongLong(&ok);
    if (!ok || ticks < 0)
        return std::nullopt;
    return ticks;
}

std::optional<std::int64_t> processStartRealTimeNs(long long pid)
{
    const std::optional<long long> ticks = processStartTicks(pid);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || perSecond <= 0)
        return std::nullopt;
    // The start time counts from the boot, suspended time included.
    const std::int64_t startNs = *ticks * (1'000'000'000 / perSecond);
    const std::int64_t ageNs = clockNs(CLOCK_BOOTTIME) - startNs;
    return clockNs(CLOCK_REALTIME) - ageNs;
}

} // namespace gravlink::settings::detail
