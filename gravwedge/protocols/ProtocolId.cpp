/*
 * Maps protocol ids to their configuration names and back through one table, which also sets the
 * order of the full list, so a new protocol needs a row here.
 */
#include "ProtocolId.h"

namespace gravlink::gravwedge {

namespace {

struct Name
{
    ProtocolId id;
    const char16_t *name;
};

constexpr Name names[] = {
    {ProtocolId::MtSics, u"mt-sics"},  {ProtocolId::Sbi, u"sbi"},
    {ProtocolId::Weight8217, u"8217"}, {ProtocolId::AsciiStream, u"ascii-stream"},
    {ProtocolId::Generic, u"generic"},
};

} // namespace

QString protocolName(ProtocolId id)
{
    for (const Name &n : names) {
        if (n.id == id)
            return QString::fromUtf16(n.name);
    }
    // Reached only by an id without a row; the caller gets a null string.
    return QString();
}

std::optional<ProtocolId> protocolFromName(QStringView name)
{
    for (const Name &n : names) {
        if (name == QStringView(n.name))
            return n.id;
    }
    return std::nullopt;
}

QList<ProtocolId> allProtocols()
{
    QList<ProtocolId> ids;
    for (const Name &n : names)
        ids.append(n.id);
    return ids;
}

} // namespace gravlink::gravwedge
