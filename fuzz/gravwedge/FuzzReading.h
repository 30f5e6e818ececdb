#pragma once

// What every reading must hold, whatever bytes it came from. A broken promise aborts, which
// libFuzzer reports as a crash with the input that caused it.

#include "ScaleReading.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace gravlink::gravwedge::fuzz {

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

inline QByteArray bytesOf(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

inline bool isDecimal(const QString &w)
{
    qsizetype i = w.startsWith(u'-') ? 1 : 0;
    qsizetype digits = 0;
    qsizetype points = 0;
    for (; i < w.size(); ++i) {
        if (w[i] == u'.')
            ++points;
        else if (w[i] >= u'0' && w[i] <= u'9')
            ++digits;
        else
            return false;
    }
    return digits > 0 && points <= 1 && !w.endsWith(u'.');
}

// `presetLayout`: the fields are laid out as for the presets (field 4 the weight), not the
// record's own split of the generic mode.
inline void checkReading(const ScaleReading &r, bool presetLayout = true)
{
    check(r.fields.size() == 8);
    check(!r.statusText.isEmpty());
    if (r.kind == ScaleReading::Kind::Error || r.kind == ScaleReading::Kind::CommandRefused)
        check(!r.errorText.isEmpty() && r.status == ScaleReading::Status::NoWeight);
    // Field 4 is served as the weight: it is either empty or this reading's weight.
    check(!presetLayout || r.fields[3].isEmpty() ||
          (r.kind == ScaleReading::Kind::Weight && r.fields[3] == r.weight));
    if (!r.weight.isEmpty())
        check(isDecimal(r.weight));
    if (r.hasWeight())
        check(r.status == ScaleReading::Status::Stable ||
              r.status == ScaleReading::Status::Dynamic);
    else if (r.kind == ScaleReading::Kind::Weight)
        check(r.weight.isEmpty());
}

} // namespace gravlink::gravwedge::fuzz
