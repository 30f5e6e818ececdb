#pragma once

// Fixtures of the gravwedge tests: a scale on a real pseudo-terminal
// (answering on a thread of its own, as a scale answers whatever the
// program does meanwhile), and a link client that runs on the test's event
// loop next to the program's link server.

#include "LinkFrame.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QMap>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace wedgetest {

// Points XDG_RUNTIME_DIR at a fresh private folder for the life of the
// object, and XDG_STATE_HOME at its folder "state", so that a gravwedge run
// by a test keeps its journal there, never in the user's own.
class RuntimeDir
{
public:
    RuntimeDir()
    {
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
        qputenv("XDG_STATE_HOME", stateHome().toLocal8Bit());
    }
    QString path() const { return m_dir.path(); }
    QString stateHome() const { return m_dir.path() + QStringLiteral("/state"); }
    QString socketOf(const QString &service) const
    {
        return m_dir.path() + QStringLiteral("/gravlink-links/") + service.toLower() +
               QStringLiteral(".sock");
    }

private:
    QTemporaryDir m_dir;
};

// A scale at the end of a pseudo-terminal. Its slave side is reached
// through a symbolic link at `linkPath`, as a by-id name reaches a USB
// adapter; unplug() closes the terminal and removes the link, plug() makes
// a new terminal and points the link at it.
//
// It answers requests from a table (request bytes -> reply bytes), or
// streams one record at a fixed interval, on its own thread.
class PtyScale
{
public:
    explicit PtyScale(const QString &linkPath) : m_link(linkPath)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~PtyScale()
    {
        m_stop = true;
        m_thread.join();
        unplug();
    }

    bool plug()
    {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        termios t{};
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // Replace the link in one step, as udev does.
        const QByteArray tmp = QFile::encodeName(m_link) + ".new";
        ::unlink(tmp.constData());
        if (::symlink(name, tmp.constData()) != 0 ||
            ::rename(tmp.constData(), QFile::encodeName(m_link).constData()) != 0)
            return false;
        QMutexLocker lock(&m_mutex);
        closeTerminal();
        m_master = master;
        m_slave = slave;
        m_in.clear();
        return true;
    }
    // Removes the link only; the terminal stays and still answers.
    void removeLink() { ::unlink(QFile::encodeName(m_link).constData()); }
    void unplug()
    {
        QMutexLocker lock(&m_mutex);
        ::unlink(QFile::encodeName(m_link).constData());
        closeTerminal();
    }
    QString link() const { return m_link; }

    void setReply(const QByteArray &request, const QByteArray &reply)
    {
        QMutexLocker lock(&m_mutex);
        m_replies[request] = reply;
    }
    void clearReplies()
    {
        QMutexLocker lock(&m_mutex);
        m_replies.clear();
    }
    // Sends `record` every `intervalMs`; an empty record stops the stream.
    void setStream(const QByteArray &record, int intervalMs = 100)
    {
        QMutexLocker lock(&m_mutex);
        m_stream = record;
        m_streamMs = intervalMs;
    }
    void send(const QByteArray &bytes)
    {
        QMutexLocker lock(&m_mutex);
        writeAll(bytes);
    }
    // Everything gravwedge sent since the last call.
    QByteArray takeReceived()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_seen, {});
    }

private:
    void closeTerminal()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
        m_master = m_slave = -1;
    }
    void writeAll(const QByteArray &bytes)
    {
        if (m_master >= 0) [[maybe_unused]]
            const ssize_t n =
                ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    void run()
    {
        auto lastStream = std::chrono::steady_clock::now();
        while (!m_stop) {
            int fd = -1;
            {
                QMutexLocker lock(&m_mutex);
                fd = m_master;
            }
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, fd >= 0 ? 1 : 0, 10);
            QMutexLocker lock(&m_mutex);
            if (m_master < 0 || m_master != fd)
                continue;
            char buf[512];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                m_in.append(buf, n);
                m_seen.append(buf, n);
            }
            answer();
            const auto now = std::chrono::steady_clock::now();
            if (!m_stream.isEmpty() && now - lastStream >= std::chrono::milliseconds(m_streamMs)) {
                lastStream = now;
                writeAll(m_stream);
            }
        }
    }
    // Answers every request in the input, earliest first.
    void answer()
    {
        for (;;) {
            qsizetype best = -1;
            QByteArray key;
            for (auto it = m_replies.cbegin(); it != m_replies.cend(); ++it) {
                const qsizetype at = m_in.indexOf(it.key());
                if (at >= 0 && (best < 0 || at < best)) {
                    best = at;
                    key = it.key();
                }
            }
            if (best < 0)
                break;
            m_in.remove(0, best + key.size());
            writeAll(m_replies.value(key));
        }
        if (m_in.size() > 4096)
            m_in.clear();
    }

    QString m_link;
    QMutex m_mutex;
    int m_master = -1;
    int m_slave = -1;
    QByteArray m_in;
    QByteArray m_seen;
    QMap<QByteArray, QByteArray> m_replies;
    QByteArray m_stream;
    int m_streamMs = 100;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A link client on the test's own event loop: requests are sent and their
// answers awaited with QTest::qWaitFor, so that a link server on the same
// thread answers meanwhile; pushes of hot advises, and notices that carry a
// value, keep values().
class LinkClient
{
public:
    bool connectTo(const QString &socketPath, const QString &topic)
    {
        m_socket.connectToServer(socketPath);
        if (!m_socket.waitForConnected(3000))
            return false;
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { readFrames(); });
        return request({QStringLiteral("OPEN"), topic}).value(0) == u"OK";
    }
    // The answer to one request (verb first); empty on a time-out.
    QStringList request(const QStringList &fields, int ms = 8000)
    {
        const qsizetype before = m_answers.size();
        send(fields);
        if (!QTest::qWaitFor([&] { return m_answers.size() > before; }, ms))
            return {};
        return m_answers.takeLast();
    }
    // Sends a request without waiting for its answer (takeAnswer()).
    void send(const QStringList &fields)
    {
        m_socket.write(gravlink::linkproto::encodeFrame(fields));
        m_socket.flush();
    }
    // How many answers have come that nobody took yet.
    qsizetype answersWaiting() const { return m_answers.size(); }
    // The oldest answer not taken yet, waiting for it; empty on a time-out.
    QStringList takeAnswer(int ms = 8000)
    {
        if (!QTest::qWaitFor([&] { return !m_answers.isEmpty(); }, ms))
            return {};
        return m_answers.takeFirst();
    }
    bool advise(const QString &item)
    {
        // The answer's value is taken in stream order (readFrames): a push
        // right behind it in the same read is newer.
        m_advising = item;
        const QStringList a = request({QStringLiteral("ADVISE"), item, QStringLiteral("HOT")});
        return a.value(0) == u"OK";
    }
    bool adviseAll(const QStringList &items)
    {
        for (const QString &i : items) {
            if (!advise(i))
                return false;
        }
        return true;
    }
    QString value(const QString &item) const { return m_values.value(item); }
    // How often a hot advise pushed the item.
    int pushes(const QString &item) const { return m_pushes.value(item); }
    // Waits until every "item=value" of `expected` holds.
    bool waitFor(const QMap<QString, QString> &expected, int ms = 5000)
    {
        return QTest::qWaitFor(
            [&] {
                for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                    if (m_values.value(it.key()) != it.value())
                        return false;
                }
                return true;
            },
            ms);
    }
    bool waitFor(const QString &item, const QString &value, int ms = 5000)
    {
        return waitFor(QMap<QString, QString>{{item, value}}, ms);
    }
    QString describe(const QStringList &items) const
    {
        QStringList parts;
        for (const QString &i : items)
            parts << i + u'=' + m_values.value(i);
        return parts.join(QStringLiteral(" | "));
    }

private:
    void readFrames()
    {
        m_reader.append(m_socket.readAll());
        QStringList f;
        while (m_reader.next(f) == gravlink::linkproto::DecodeStatus::Frame) {
            if (f.value(0) == u"DATA") {
                m_values[f.value(1)] = f.value(2);
                ++m_pushes[f.value(1)];
            } else if (f.value(0) == u"NOTICE" && f.size() == 3) {
                m_values[f.value(1)] = f.value(2); // a WARMVALUE advise's value
            } else if (f.value(0) == u"OK" || f.value(0) == u"NO") {
                if (!m_advising.isEmpty() && f.value(0) == u"OK")
                    m_values[m_advising] = f.value(1);
                m_advising.clear();
                m_answers.append(f);
            }
        }
    }

    QLocalSocket m_socket;
    gravlink::linkproto::FrameReader m_reader;
    QList<QStringList> m_answers;
    QMap<QString, QString> m_values;
    QMap<QString, int> m_pushes;
    QString m_advising; // the item whose ADVISE awaits its answer
};

// "Weight=12,345|Unit=kg" -> the map of expected values.
inline QMap<QString, QString> expect(const QString &pairs)
{
    QMap<QString, QString> m;
    for (const QString &part : pairs.split(u'|', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        m.insert(part.left(eq), part.mid(eq + 1));
    }
    return m;
}

} // namespace wedgetest
