#include "SettingsChangeWatch.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace gravlink {

struct SettingsChangeWatch::Watch
{
    QByteArray folder;
    QByteArray name;
    int fd = -1;
    int wd = -1;
    bool asked = false;

    // The file's own changes show in its folder only while it is no
    // symbolic link.
    bool watchable() const
    {
        struct stat st
        {
        };
        const QByteArray file = folder + '/' + name;
        return ::lstat(file.constData(), &st) != 0 || !S_ISLNK(st.st_mode);
    }

    void arm()
    {
        if (fd < 0 || wd >= 0)
            return;
        wd = ::inotify_add_watch(fd, folder.constData(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                     IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR);
        if (wd >= 0 && !watchable()) {
            ::inotify_rm_watch(fd, wd);
            wd = -1;
        }
    }

    // Reads every event that has come; true when one may concern the file.
    bool drain()
    {
        bool changed = false;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return changed;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buf + at);
                if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    changed = true;
                    if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                        wd = -1; // the folder went: watch it anew at the next ask
                } else if (event->len > 0 && name == event->name) {
                    changed = true;
                }
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }
};

SettingsChangeWatch::SettingsChangeWatch(const QString &path) : m_watch(std::make_unique<Watch>())
{
    const QFileInfo info(path);
    m_watch->folder = QFile::encodeName(info.absolutePath());
    m_watch->name = QFile::encodeName(info.fileName());
    m_watch->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_watch->arm();
}

SettingsChangeWatch::~SettingsChangeWatch()
{
    if (m_watch->fd >= 0)
        ::close(m_watch->fd);
}

bool SettingsChangeWatch::changedSinceLastAsked()
{
    Watch &w = *m_watch;
    bool changed = !std::exchange(w.asked, true);
    if (w.fd < 0)
        return true;
    if (w.wd >= 0 && w.drain()) {
        changed = true;
        // The file may have been replaced by a symbolic link.
        if (w.wd >= 0 && !w.watchable()) {
            ::inotify_rm_watch(w.fd, w.wd);
            w.wd = -1;
        }
    }
    if (w.wd < 0) {
        w.arm();
        return true; // unwatched since the last ask: anything may have happened
    }
    return changed;
}

} // namespace gravlink
