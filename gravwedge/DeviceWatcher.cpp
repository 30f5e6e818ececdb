/*
 * Turns bursts of directory changes into one signal by restarting a single-shot timer at each
 * change. Before the timer starts, the set of watched directories is brought up to date, so that a
 * folder that has just appeared is watched from then on.
 */
#include "DeviceWatcher.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace gravlink::gravwedge {

DeviceWatcher::DeviceWatcher(const QStringList &folders, int settleMs, QObject *parent)
    : QObject(parent), m_folders(folders), m_watcher(new QFileSystemWatcher(this)),
      m_settle(new QTimer(this))
{
    m_folders.removeDuplicates();
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &DeviceWatcher::changed);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        watchWhatIsThere();
        m_settle->start();
    });
    watchWhatIsThere();
}

void DeviceWatcher::watchWhatIsThere()
{
    // Asked of the watcher anew on each call, because QFileSystemWatcher drops a directory that is
    // removed from disk. Such a folder is taken up again here once it is back.
    const QStringList now = m_watcher->directories();
    for (const QString &folder : m_folders) {
        if (now.contains(folder))
            continue;
        if (QFileInfo(folder).isDir()) {
            m_watcher->addPath(folder);
            continue;
        }
        // Watch the nearest parent that is there, to see the folder come.
        QString parent = QFileInfo(folder).absolutePath();
        // With /dev/serial/by-id and /dev/serial both missing, this climbs to /dev. When
        // /dev/serial appears, the next call watches that, and then by-id itself.
        while (!parent.isEmpty() && parent != u'/' && !QFileInfo(parent).isDir())
            parent = QFileInfo(parent).absolutePath();
        if (!parent.isEmpty() && !now.contains(parent) && QFileInfo(parent).isDir())
            m_watcher->addPath(parent);
    }
}

QStringList DeviceWatcher::watched() const
{
    return m_watcher->directories();
}

QStringList deviceFoldersFor(const QStringList &devicePaths)
{
    QStringList folders{QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id")};
    for (const QString &p : devicePaths) {
        if (!p.isEmpty())
            folders << QFileInfo(p).absolutePath();
    }
    folders.removeDuplicates();
    return folders;
}

} // namespace gravlink::gravwedge
