#include "CpuPlacement.h"

#include <QDir>
#include <QFile>

#include <map>
#include <sched.h>
#include <vector>

namespace {

// The CPUs that share CPU `cpu`'s last-level cache, as the kernel lists
// them ("0-7", "0,2,4"); empty when the kernel does not say.
QByteArray sharingLastLevelCache(int cpu)
{
    for (int index = 3; index >= 2; --index) {
        QFile list(QStringLiteral("/sys/devices/system/cpu/cpu%1/cache/index%2/shared_cpu_list")
                       .arg(cpu)
                       .arg(index));
        if (list.open(QIODevice::ReadOnly))
            return list.readAll().trimmed();
    }
    return {};
}

void pinThread(qint64 tid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(static_cast<pid_t>(tid), sizeof set, &set);
}

// Every thread of `pid`: the main one (tid == pid) on `main`, the others on
// `others`.
void pinProcess(qint64 pid, int main, int others)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const qint64 tid = task.toLongLong();
        pinThread(tid, tid == pid ? main : others);
    }
}

} // namespace

CpuPlacement CpuPlacement::choose()
{
    CpuPlacement placement;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        placement.m_why = QStringLiteral("the allowed CPUs cannot be read");
        return placement;
    }
    std::map<QByteArray, std::vector<int>> groups;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            groups[sharingLastLevelCache(cpu)].push_back(cpu);
    }
    const std::vector<int> *largest = nullptr;
    for (const auto &group : groups) {
        if (!largest || group.second.size() > largest->size())
            largest = &group.second;
    }
    if (!largest || largest->size() < 4) {
        placement.m_why = QStringLiteral("fewer than four CPUs share a cache");
        return placement;
    }
    // The last four of the group: the first CPUs of a machine tend to take
    // more of its interrupts.
    const auto cpu = [&](size_t fromEnd) { return (*largest)[largest->size() - fromEnd]; };
    placement.m_bench = cpu(4);
    placement.m_server = cpu(3);
    placement.m_helpers = cpu(2);
    placement.m_simulator = cpu(1);
    return placement;
}

QString CpuPlacement::describe() const
{
    if (!pinned())
        return QStringLiteral("not pinned: %1").arg(m_why);
    return QStringLiteral("pinned: bench on CPU %1, servers on %2 (their other threads on %3), "
                          "scale simulator on %4")
        .arg(m_bench)
        .arg(m_server)
        .arg(m_helpers)
        .arg(m_simulator);
}

void CpuPlacement::pinBench() const
{
    if (pinned())
        pinThread(0, m_bench);
}

void CpuPlacement::pinServer(qint64 pid) const
{
    if (pinned())
        pinProcess(pid, m_server, m_helpers);
}

void CpuPlacement::pinSimulator(qint64 pid) const
{
    if (pinned())
        pinProcess(pid, m_simulator, m_simulator);
}
