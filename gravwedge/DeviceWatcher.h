#pragma once

#include <QObject>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

namespace gravlink::gravwedge {

// Tells when devices may have come or gone: watches folders such as /dev
// and /dev/serial/by-id (and the folder of every configured device path)
// and emits changed() once per burst of changes, so that a scale plugged in
// after the start is opened at once instead of at the end of a back-off.
// A folder that is missing now (by-id appears with the first USB-serial
// adapter) is taken up when its parent changes.
class DeviceWatcher : public QObject
{
    Q_OBJECT

public:
    // `settleMs`: quiet time after the last change before changed() fires;
    // udev creates a node, then its links, then sets its permissions.
    explicit DeviceWatcher(const QStringList &folders, int settleMs = 200,
                           QObject *parent = nullptr);

    // The folders watched now.
    QStringList watched() const;

signals:
    void changed();

private:
    void watchWhatIsThere();

    QStringList m_folders;
    QFileSystemWatcher *m_watcher;
    QTimer *m_settle;
};

// The folders to watch for these device paths: /dev, /dev/serial/by-id and
// each path's own folder.
QStringList deviceFoldersFor(const QStringList &devicePaths);

} // namespace gravlink::gravwedge
