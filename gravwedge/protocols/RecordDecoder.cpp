/*
 * Picks the decoder for a protocol and screens framed records before they are decoded. Records
 * marked as over-long or cut become error readings at once; the others go to the virtual decode()
 * of the concrete class.
 */
#include "RecordDecoder.h"

#include "AsciiStreamDecoder.h"
#include "DecodeSupport.h"
#include "GenericDecoder.h"
#include "MtSicsDecoder.h"
#include "SbiDecoder.h"
#include "Weight8217Decoder.h"

namespace gravlink::gravwedge {

std::unique_ptr<RecordDecoder> RecordDecoder::make(ProtocolId id, const GenericFormat &format)
{
    switch (id) {
    case ProtocolId::MtSics:
        return std::make_unique<detail::MtSicsDecoder>();
    case ProtocolId::Sbi:
        return std::make_unique<detail::SbiDecoder>();
    case ProtocolId::Weight8217:
        return std::make_unique<detail::Weight8217Decoder>();
    case ProtocolId::AsciiStream:
        return std::make_unique<detail::AsciiStreamDecoder>();
    // Leaves the switch for the fallback below, the one decoder that takes the format.
    case ProtocolId::Generic:
        break;
    }
    return std::make_unique<detail::GenericDecoder>(format);
}

ScaleReading RecordDecoder::decode(const FramedRecord &record) const
{
    // Damaged records must not reach the decoder, since the start of a cut weight can look
    // complete: 12.345 cut to 12.3 is still a number.
    switch (record.problem) {
    case FramedRecord::Problem::None:
        break;
    case FramedRecord::Problem::TooLong:
        return detail::unreadable(
            QStringLiteral("more than %1 characters without a record end").arg(record.bytes.size()),
            record.bytes, QStringLiteral("over-long record"));
    case FramedRecord::Problem::Cut:
        return detail::unreadable(QStringLiteral("the line stopped before the record end"),
                                  record.bytes, QStringLiteral("cut record"));
    }
    return decode(record.bytes);
}

} // namespace gravlink::gravwedge
