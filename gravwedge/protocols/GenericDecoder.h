#pragma once

#include "GenericFormat.h"
#include "RecordDecoder.h"

namespace gravlink::gravwedge::detail {

// Records of a scale described by a GenericFormat: fields cut by delimiter or columns.
class GenericDecoder final : public RecordDecoder
{
public:
    explicit GenericDecoder(GenericFormat format);

    using RecordDecoder::decode;
    ScaleReading decode(const QByteArray &record) const override;

private:
    QStringList split(const QString &text) const;

    GenericFormat m_format;
    QString m_problem; // GenericFormat::validate() of m_format
};

} // namespace gravlink::gravwedge::detail
