/*
 * Picks the transport class for a scale from its configured way and hands it back unopened. A HID
 * scale without a named device is looked up at that moment, so each call can find a different
 * node.
 */
#include "TransportFactory.h"

#include "HidDiscovery.h"
#include "HidrawTransport.h"
#include "SerialTransport.h"
#include "TcpTransport.h"

namespace gravlink::gravwedge {

TransportFactory systemTransports(const QString &sysRoot, const QString &devRoot)
{
    // The roots are captured by value because the returned function outlives this call's
    // references.
    return [sysRoot, devRoot](const ScaleConfig &config,
                              QString *error) -> std::unique_ptr<Transport> {
        switch (config.way) {
        case ScaleConfig::Way::Tcp:
            return std::make_unique<TcpTransport>(config.host, config.port);
        case ScaleConfig::Way::Hid: {
            QString node = config.device;
            if (node.isEmpty()) {
                const QList<HidScaleInfo> found = findHidScales(sysRoot, devRoot);
                if (found.isEmpty()) {
                    *error =
                        QStringLiteral("no HID scale found under %1/class/hidraw").arg(sysRoot);
                    return nullptr;
                }
                // With several HID scales attached, the first one found is taken.
                node = found.first().node;
            }
            return std::make_unique<HidrawTransport>(node);
        }
        case ScaleConfig::Way::Serial:
            break;
        }
        return std::make_unique<SerialTransport>(config.device, config.serial);
    };
}

QString configuredWayName(const ScaleConfig &config)
{
    if (config.way == ScaleConfig::Way::Tcp)
        return QStringLiteral("%1:%2").arg(config.host).arg(config.port);
    // An empty device gets the generic name, since the node is not known until the transport is
    // made.
    return config.device.isEmpty() ? QStringLiteral("HID scale") : config.device;
}

} // namespace gravlink::gravwedge
