// Feeds arbitrary bytes to the reader of a lock file's lines, which another
// program wrote. What it takes for a holder (with its boot id and start time
// when the lock gives them) must say the same again when written out in the
// lock's own form.

#include "SettingsLock.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using gravlink::settings::detail::parseLockHolder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto holder = parseLockHolder(bytes);
    if (!holder.parsed)
        return 0;
    if (holder.pid <= 0 || holder.host.isEmpty() || holder.program.contains('\n') ||
        holder.host.contains('\n'))
        std::abort();
    QByteArray lines =
        QByteArray::number(holder.pid) + '\n' + holder.program + '\n' + holder.host + '\n';
    if (holder.identified) {
        // What tells the holder from a later process with its id.
        if (holder.bootId.isEmpty() || holder.bootId.contains('\n') || holder.startTicks < 0)
            std::abort();
        lines += holder.bootId + '\n' + QByteArray::number(holder.startTicks) + '\n';
    }
    const auto again = parseLockHolder(lines);
    if (!again.parsed || again.pid != holder.pid || again.program != holder.program ||
        again.host != holder.host || again.identified != holder.identified ||
        again.bootId != holder.bootId || again.startTicks != holder.startTicks)
        std::abort();
    return 0;
}
