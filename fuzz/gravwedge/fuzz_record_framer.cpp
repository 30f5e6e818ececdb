// The first byte chooses the record end and the length limit; the rest is the line. Fed at
// once or in pieces, the records must be the same, none longer than the limit and none
// holding its own terminator.

#include "FuzzReading.h"
#include "RecordFramer.h"

using namespace gravlink::gravwedge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    RecordEnd end;
    end.kind = static_cast<RecordEnd::Kind>((data[0] & 0x07) % 5);
    end.character = static_cast<char>(data[1]);
    end.silenceMs = 10;
    const int maxLength = (data[0] >> 3) + 1;
    const QByteArray line = fuzz::bytesOf(data + 2, size - 2);

    RecordFramer whole(end, maxLength);
    QList<FramedRecord> once = whole.feed(line);
    RecordFramer pieces(end, maxLength);
    QList<FramedRecord> split;
    for (qsizetype i = 0; i < line.size();) {
        const qsizetype n =
            qMin<qsizetype>(1 + (static_cast<unsigned char>(line[i]) % 7), line.size() - i);
        split += pieces.feed(QByteArrayView(line).sliced(i, n));
        i += n;
    }
    fuzz::check(once == split);
    if (auto r = whole.flush())
        once.append(*r);
    for (const FramedRecord &r : once) {
        fuzz::check(!r.bytes.isEmpty() && r.bytes.size() <= maxLength);
        if (r.problem != FramedRecord::Problem::None)
            continue;
        switch (end.kind) {
        case RecordEnd::Kind::Cr:
            fuzz::check(!r.bytes.contains('\r'));
            break;
        case RecordEnd::Kind::Lf:
        case RecordEnd::Kind::CrLf:
            fuzz::check(!r.bytes.contains('\n'));
            break;
        case RecordEnd::Kind::Character:
            fuzz::check(!r.bytes.contains(end.character));
            break;
        case RecordEnd::Kind::Silence:
            break;
        }
    }
    return 0;
}
