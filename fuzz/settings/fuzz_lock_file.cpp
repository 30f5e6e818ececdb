// Feeds arbitrary bytes to the reader of a lock file's lines, which another
// program wrote. What it takes for a holder must say the same again when
// written out in the lock's own form.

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
    const auto again = parseLockHolder(QByteArray::number(holder.pid) + '\n' + holder.program +
                                       '\n' + holder.host + '\n');
    if (!again.parsed || again.pid != holder.pid || again.program != holder.program ||
        again.host != holder.host)
        std::abort();
    return 0;
}
