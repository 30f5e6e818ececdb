// The pending file's records: whatever the bytes, the scan consumes no more
// than it has, a scan at the end consumes everything, a scan that waits for
// more gives a prefix of the rows of one at the end, and every row taken
// comes back the same through its own record.
#include "PendingRecord.h"

#include <cstdint>
#include <cstdlib>

using namespace gravlink::journal;

namespace {

// Rows compared by their records: a NaN is not equal to itself.
QByteArray records(const QList<QVariantList> &rows)
{
    QByteArray out;
    for (const QVariantList &row : rows)
        out += encodePendingRecord(row);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    quint64 generation = 0;
    if (readPendingFileHeader(bytes, &generation) != bytes.startsWith(kPendingFileMagic) &&
        bytes.size() >= kPendingHeaderSize)
        std::abort();

    const PendingScan end = scanPendingRecords(bytes, 0, true);
    const PendingScan waiting = scanPendingRecords(bytes, 0, false);
    if (end.consumed != bytes.size() || waiting.consumed > bytes.size())
        std::abort();
    if (waiting.rows.size() > end.rows.size() ||
        records(end.rows.mid(0, waiting.rows.size())) != records(waiting.rows))
        std::abort();
    const PendingScan two = scanPendingRecords(bytes, 2, true);
    if (two.rows.size() > 2 || records(two.rows) != records(end.rows.mid(0, two.rows.size())))
        std::abort();

    for (const QVariantList &row : end.rows) {
        const QByteArray record = encodePendingRecord(row);
        if (record.isEmpty())
            continue; // grown beyond the bound by a wider encoding (half floats as doubles)
        const PendingScan again = scanPendingRecords(record, 0, false);
        if (again.rows.size() != 1 || again.consumed != record.size() ||
            records(again.rows) != record)
            std::abort();
    }
    return 0;
}
