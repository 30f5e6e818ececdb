#pragma once

#include <QString>

// Where the benchmark's processes run. Latency figures on a shared machine
// swing most with where the scheduler happens to put each process: a
// server on another cache domain than its caller, or one that shares a core
// with a busy neighbour, costs more than all of its own work. Pinned, the
// baseline and the program measured against it run on the same CPU, with
// the same caller on the same other CPU, so that a ratio compares the
// programs and not their places.
class CpuPlacement
{
public:
    // Four CPUs of this process's allowed set that share a last-level cache
    // (the largest such group), or none when there are not four.
    static CpuPlacement choose();

    bool pinned() const { return m_bench >= 0; }
    // "bench on CPU 4, servers on 5 (their other threads on 6), scale
    // simulator on 7", or why nothing is pinned.
    QString describe() const;

    // The calling thread and the threads it starts from now on.
    void pinBench() const;
    // A server's main thread on the servers' CPU, its other threads on the
    // helpers' one (a journal's mover, say).
    void pinServer(qint64 pid) const;
    void pinSimulator(qint64 pid) const;

private:
    int m_bench = -1;
    int m_server = -1;
    int m_helpers = -1;
    int m_simulator = -1;
    QString m_why;
};
