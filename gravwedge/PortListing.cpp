/*
 * Builds a text for the operator in two parts, the serial ports Qt reports and the HID scales
 * found in sysfs. Under a device follow indented lines: the reason why this user cannot open it,
 * if there is one, and for a serial port its by-id links. An empty part still gets a line that
 * says so.
 */
#include "PortListing.h"

#include "DeviceAccess.h"
#include "HidDiscovery.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace gravlink::gravwedge {

QStringList byIdNamesOf(const QString &device, const QString &byIdFolder)
{
    QStringList names;
    const QDir dir(byIdFolder);
    // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
    // leaves out. Sorting by name keeps the output the same from run to run.
    const QFileInfoList links =
        dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        // Compares the link's final target, so `device` must be canonical as well; a path that is
        // itself a link would match nothing.
        if (link.isSymLink() && link.canonicalFilePath() == device)
            names << link.absoluteFilePath();
    }
    return names;
}

QString listPorts(const QString &byIdFolder, const QString &sysRoot, const QString &devRoot)
{
    QStringList lines;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    lines << QStringLiteral("Serial ports:");
    if (ports.isEmpty())
        lines << QStringLiteral("  (none: is the adapter plugged in? A port the system does not "
                                "list, such as a pseudo-terminal, is still served by its path)");
    for (const QSerialPortInfo &p : ports) {
        QStringList about;
        if (!p.description().isEmpty())
            about << p.description();
        if (!p.manufacturer().isEmpty())
            about << p.manufacturer();
        // Vendor and product are written as four hex digits with leading zeros, the usual USB
        // form: 0x403 becomes 0403.
        if (p.hasVendorIdentifier() && p.hasProductIdentifier())
            about << QStringLiteral("USB %1:%2")
                         .arg(p.vendorIdentifier(), 4, 16, QChar(u'0'))
                         .arg(p.productIdentifier(), 4, 16, QChar(u'0'));
        if (!p.serialNumber().isEmpty())
            about << QStringLiteral("serial %1").arg(p.serialNumber());
        // Both values go into one arg() call, which replaces the markers in a single pass. A "%2"
        // inside the location would otherwise be taken for a marker.
        lines << QStringLiteral("  %1%2").arg(
            p.systemLocation(),
            about.isEmpty() ? QString()
                            : QStringLiteral("  (%1)").arg(about.join(QStringLiteral(", "))));
        if (const QString problem = deviceAccessProblem(p.systemLocation()); !problem.isEmpty())
            lines << QStringLiteral("    %1").arg(problem);
        // byIdNamesOf() compares canonical paths, so the location is resolved first.
        const QString canonical = QFileInfo(p.systemLocation()).canonicalFilePath();
        for (const QString &name : byIdNamesOf(canonical, byIdFolder))
            lines << QStringLiteral("    %1").arg(name);
    }
    lines << QStringLiteral("HID scales:");
    const QList<HidScaleInfo> hid = findHidScales(sysRoot, devRoot);
    if (hid.isEmpty())
        lines << QStringLiteral("  (none)");
    for (const HidScaleInfo &h : hid) {
        QStringList about;
        if (!h.name.isEmpty())
            about << h.name;
        if (!h.hidId.isEmpty())
            about << QStringLiteral("HID %1").arg(h.hidId);
        // The bracket is left out when the kernel gave neither a name nor an id, so that no empty
        // "()" appears.
        lines << QStringLiteral("  %1%2").arg(
            h.node, about.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(about.join(u", ")));
        if (const QString problem = deviceAccessProblem(h.node); !problem.isEmpty())
            lines << QStringLiteral("    %1").arg(problem);
    }
    // join() puts line ends between the lines only; the last one is added here.
    return lines.join(u'\n') + u'\n';
}

} // namespace gravlink::gravwedge
