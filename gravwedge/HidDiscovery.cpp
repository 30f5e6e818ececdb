/*
 * Finds weighing devices by reading the report descriptor of each hidraw entry in sysfs, so the
 * device node itself is not opened. Entries whose descriptor passes the check get their name and
 * id from the uevent file beside it. The list is sorted at the end, since directory order would
 * put hidraw10 before hidraw2.
 */
#include "HidDiscovery.h"

#include "HidScale.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace gravlink::gravwedge {

namespace {

// A descriptor is at most 4096 bytes (HID_MAX_DESCRIPTOR_SIZE); anything
// longer in that file is not one.
constexpr qint64 MaxDescriptorBytes = 4096;

QByteArray readSmallFile(const QString &path, qint64 limit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // One byte more than the limit, so that the caller can tell a file that is too long from one
    // that just fits: 4097 bytes back means too long.
    return f.read(limit + 1);
}

QString ueventValue(const QByteArray &uevent, const QByteArray &key)
{
    for (const QByteArray &line : uevent.split('\n')) {
        // The '=' belongs to the comparison, so that a longer key with the same beginning does not
        // match.
        if (line.startsWith(key + '='))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    }
    return {};
}

} // namespace

QList<HidScaleInfo> findHidScales(const QString &sysRoot, const QString &devRoot)
{
    QList<HidScaleInfo> found;
    const QDir classDir(sysRoot + QStringLiteral("/class/hidraw"));
    const QStringList nodes = classDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &node : nodes) {
        const QString dir = classDir.filePath(node);
        const QByteArray descriptor =
            readSmallFile(dir + QStringLiteral("/device/report_descriptor"), MaxDescriptorBytes);
        if (descriptor.isEmpty() || descriptor.size() > MaxDescriptorBytes ||
            !isHidScaleDescriptor(descriptor))
            continue;
        const QByteArray uevent = readSmallFile(dir + QStringLiteral("/device/uevent"), 8192);
        found.append(HidScaleInfo{devRoot + u'/' + node, ueventValue(uevent, "HID_NAME"),
                                  ueventValue(uevent, "HID_ID"), dir});
    }
    // hidraw2 before hidraw10: by the number at the end of the name.
    auto key = [](const QString &node) {
        qsizetype digits = node.size();
        while (digits > 0 && node.at(digits - 1).isDigit())
            --digits;
        // "/dev/hidraw10" gives ("/dev/hidraw", 10) and sorts after ("/dev/hidraw", 2). A name
        // without digits at its end gets the number 0.
        return std::pair(node.left(digits), node.mid(digits).toULongLong());
    };
    std::sort(found.begin(), found.end(), [&](const HidScaleInfo &a, const HidScaleInfo &b) {
        return key(a.node) < key(b.node);
    });
    return found;
}

} // namespace gravlink::gravwedge
