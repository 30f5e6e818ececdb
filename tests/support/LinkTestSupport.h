#pragma once

// Helpers shared by the link tests: a private runtime folder, a link server
// on a thread of its own (a field waits for its answers without running the
// event loop, so a server on the same thread could never answer), a raw
// listener that never answers, and a scripted peer for hostile answers.

#include "LinkPaths.h"
#include "LinkServer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QMutex>
#include <QStringList>

#include <atomic>
#include <cstring>
#include <functional>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace linktest {

// Points XDG_RUNTIME_DIR at a fresh private folder for the life of the
// object, so parallel tests never meet.
class RuntimeDir
{
public:
    RuntimeDir() { qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit()); }
    QString path() const { return m_dir.path(); }
    QString linkDir() const { return m_dir.path() + QStringLiteral("/gravlink-links"); }
    // Creates the link folder as a scale program would.
    QString ensureLinkDir() const { return gravlink::linkproto::linkDirectory(true); }

private:
    QTemporaryDir m_dir;
};

class ServerThread
{
public:
    explicit ServerThread(const QString &service, bool listen = true)
    {
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
        run([&] {
            m_server = new gravlink::linkserver::LinkServer(service);
            if (listen)
                m_listening = m_server->listen(&m_error);
        });
    }
    ~ServerThread()
    {
        run([&] { delete m_server; });
        m_thread.quit();
        m_thread.wait();
        delete m_context;
    }
    bool listening() const { return m_listening; }
    QString error() const { return m_error; }

    // Runs `f` on the server's thread and waits for it.
    void run(const std::function<void()> &f)
    {
        QMetaObject::invokeMethod(m_context, f, Qt::BlockingQueuedConnection);
    }
    void setValue(const QString &topic, const QString &item, const QString &value)
    {
        run([&] { m_server->setValue(topic, item, value); });
    }
    void setExecuteHandler(gravlink::linkserver::LinkServer::ExecuteHandler h)
    {
        run([&] { m_server->setExecuteHandler(std::move(h)); });
    }
    void endAll()
    {
        run([&] { m_server->endAllConversations(); });
    }
    int conversations()
    {
        int n = 0;
        run([&] { n = m_server->conversationCount(); });
        return n;
    }
    gravlink::linkserver::LinkServer *server() { return m_server; }

private:
    QThread m_thread;
    QObject *m_context = nullptr;
    gravlink::linkserver::LinkServer *m_server = nullptr;
    bool m_listening = false;
    QString m_error;
};

// Plain system calls only, so that a forked child may use it.
inline int listenAtNative(const char *path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

inline int listenAt(const QString &path)
{
    return listenAtNative(QFile::encodeName(path).constData());
}

// Listens on a socket and never accepts: connects succeed, nothing answers.
class SilentListener
{
public:
    explicit SilentListener(const QString &path) : m_fd(listenAt(path)) {}
    ~SilentListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // True when a client has connected (without waiting).
    bool hasPendingClient() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int m_fd;
};

// Accepts one client on its own thread and answers the i-th line the
// client sends with replies[i], byte for byte; after the last reply it
// sends `later` once the test calls sendLater(). When `paced`, each reply
// is sent only once the client has read all of the one before, so that
// the client meets the bytes cut exactly where the replies are cut.
class ScriptedPeer
{
public:
    ScriptedPeer(const QString &path, QList<QByteArray> replies, bool paced = false)
        : m_fd(listenAt(path)), m_replies(std::move(replies)), m_paced(paced)
    {
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedPeer()
    {
        m_stop = true;
        m_later.release();
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void sendLater(const QByteArray &bytes)
    {
        m_laterBytes = bytes;
        m_later.release();
    }
    // The lines the client has sent so far, without their line feeds; what
    // it sends after the last reply is read only once sendLater() was
    // called.
    QStringList received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

private:
    static bool waitReadable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    void serve()
    {
        if (m_fd < 0 || !waitReadable(m_fd, 10000))
            return;
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0)
            return;
        QByteArray in;
        for (const QByteArray &reply : m_replies) {
            while (!in.contains('\n')) {
                char buf[4096];
                if (!waitReadable(c, 10000))
                    break;
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                in.append(buf, n);
            }
            const qsizetype nl = in.indexOf('\n');
            if (nl < 0)
                break;
            record(in.left(nl));
            in.remove(0, nl + 1);
            ::send(c, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
            if (m_paced)
                waitUntilRead(c);
        }
        m_later.acquire();
        if (!m_stop)
            ::send(c, m_laterBytes.constData(), static_cast<size_t>(m_laterBytes.size()),
                   MSG_NOSIGNAL);
        // Keep the connection until the test is done with it.
        while (!m_stop) {
            char buf[256];
            if (!waitReadable(c, 50))
                continue;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, n);
            for (qsizetype nl = in.indexOf('\n'); nl >= 0; nl = in.indexOf('\n')) {
                record(in.left(nl));
                in.remove(0, nl + 1);
            }
        }
        ::close(c);
    }
    // Until the client has taken every byte sent (a Unix socket counts the
    // bytes the peer has not read as its sender's), or has gone.
    static void waitUntilRead(int fd)
    {
        for (int i = 0; i < 10000; ++i) {
            int unread = 0;
            if (::ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0)
                return;
            pollfd p{fd, POLLRDHUP, 0};
            if (::poll(&p, 1, 1) > 0)
                return;
        }
    }
    void record(const QByteArray &line)
    {
        QMutexLocker lock(&m_mutex);
        m_received << QString::fromUtf8(line);
    }

    int m_fd;
    QList<QByteArray> m_replies;
    bool m_paced = false;
    QByteArray m_laterBytes;
    QSemaphore m_later;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_mutex;
    QStringList m_received;
    std::thread m_thread;
};

} // namespace linktest
