// Arbitrary bytes as gravwedge.toml. Whatever the file holds, every message names the file,
// every scale read is one gravwedge can serve, and the table --probe would print for it reads
// back as the same way to the same scale.

#include "ConfigFile.h"
#include "FuzzReading.h"

using namespace gravlink::gravwedge;

namespace {

const QString path = QStringLiteral("/fuzz/gravwedge.toml");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const LoadedConfig loaded = readConfigText(fuzz::bytesOf(data, size), path);
    for (const QString &e : loaded.errors)
        fuzz::check(e.startsWith(path + u':'));
    for (const QString &n : loaded.notes)
        fuzz::check(n.startsWith(path + u':'));
    for (const ScaleConfig &c : loaded.scales) {
        fuzz::check(!c.service.isEmpty() && !c.topic.isEmpty());
        fuzz::check(c.way != ScaleConfig::Way::Tcp || (c.port > 0 && !c.host.isEmpty()));
        const LoadedConfig again = readConfigText(configSection(c.name, c).toUtf8(), path);
        fuzz::check(again.errors.isEmpty() && again.scales.size() == 1);
        const ScaleConfig &d = again.scales.first();
        fuzz::check(d.way == c.way && d.device == c.device && d.host == c.host &&
                    d.service == c.service && d.topic == c.topic && d.maxAgeMs == c.maxAgeMs);
        if (c.way == ScaleConfig::Way::Tcp)
            fuzz::check(d.port == c.port);
        if (c.way == ScaleConfig::Way::Serial)
            fuzz::check(d.serial == c.serial);
        if (c.way != ScaleConfig::Way::Hid)
            fuzz::check(d.pollRequest == c.pollRequest);
    }
    return 0;
}
