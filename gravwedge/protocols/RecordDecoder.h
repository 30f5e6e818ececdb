#pragma once

#include "GenericFormat.h"
#include "ProtocolId.h"
#include "RecordFramer.h"
#include "ScaleReading.h"

#include <QByteArray>

#include <memory>

namespace gravlink::gravwedge {

// Turns one framed record of a protocol into a ScaleReading. Decoders hold no state between
// records and never throw: any bytes at all (binary noise, a baud-rate mismatch, a cut
// record) give a reading of kind Error whose errorText says what was wrong. Any thread may
// call a const decoder.
class RecordDecoder
{
public:
    virtual ~RecordDecoder() = default;

    // The decoder of `id`; `format` is used only for ProtocolId::Generic and must have passed
    // GenericFormat::validate() (an invalid one decodes every record as an Error).
    static std::unique_ptr<RecordDecoder> make(ProtocolId id, const GenericFormat &format = {});

    // One record, without its terminator, as RecordFramer hands it out.
    virtual ScaleReading decode(const QByteArray &record) const = 0;

    // A framed record: one with a framing problem becomes an Error reading ("over-long
    // record", "cut record"), any other is decode(record.bytes).
    ScaleReading decode(const FramedRecord &record) const;
};

} // namespace gravlink::gravwedge
