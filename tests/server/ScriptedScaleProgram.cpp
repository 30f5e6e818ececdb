/*
 * Plays the scale program's end of the link over a Unix socket, on a thread that sleeps in poll.
 * The listening socket, the conversations and the item values belong to that thread once start()
 * has succeeded, so the test's calls queue a job, write a byte to a pipe to end the poll, and wait
 * until the job has run. Bytes from a client collect in its conversation, are cut into frames by
 * serve() and replied to by answer(). The destructor sets a stop flag, wakes the thread and joins
 * it before it closes the sockets itself.
 */
#include "ScriptedScaleProgram.h"

#include "LinkFrame.h"
#include "LinkPaths.h"

#include <QFile>

#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace gravlink::testing {

namespace {

const QString kTopic = QStringLiteral("HUScale");

void sendBytes(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole test process. A send may also take only part of the bytes, hence the
        // loop.
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the client has gone; its socket is closed at its next read
        sent += n;
    }
}

void sendFrame(int fd, const QStringList &fields)
{
    sendBytes(fd, linkproto::encodeFrame(fields));
}

} // namespace

// Starting values of the served items. The keys must be in lower case, because answer() and
// setValue() lower the item's name before they look it up.
ScriptedScaleProgram::ScriptedScaleProgram()
{
    m_values.insert(QStringLiteral("grossweight"), QStringLiteral("1,250"));
    m_values.insert(QStringLiteral("scaleunit"), QStringLiteral("kg"));
    m_values.insert(QStringLiteral("systemnumber"), QStringLiteral("RAW-1"));
    m_values.insert(QStringLiteral("consecutivenumber"), QStringLiteral("7"));
    m_values.insert(QStringLiteral("errornumber"), QStringLiteral("0"));
    m_values.insert(QStringLiteral("errortext"), QString());
}

ScriptedScaleProgram::~ScriptedScaleProgram()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        const char byte = 0;
        (void)!::write(m_wake[1], &byte, 1);
        // Only after the join may this thread touch the sockets and conversations. Jobs still
        // queued when the stop flag is seen are not run.
        m_thread.join();
    }
    closeAll();
    if (m_listen >= 0)
        ::close(m_listen);
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool ScriptedScaleProgram::listenNow(QString *error)
{
    // The path is worked out once and kept, so listening again after Fault::Killed uses the same
    // socket file.
    if (m_path.isEmpty())
        m_path = linkproto::socketPath(u"BSP", true, error);
    if (m_path.isEmpty())
        return false;
    // bind() fails on a path that exists already, and Fault::Killed leaves the socket file behind.
    QFile::remove(m_path);
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 16) != 0) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(m_path, qt_error_string(errno));
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    return true;
}

bool ScriptedScaleProgram::start(QString *error)
{
    // The pipe has to exist before the thread does, since run() polls its read end from the first
    // round on.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        *error = QStringLiteral("no pipe");
        return false;
    }
    if (!listenNow(error))
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

// Needs a running thread and must not be called from inside a job: the thread would then wait for
// a job that only it can run.
void ScriptedScaleProgram::onThread(std::function<void()> job)
{
    std::mutex done;
    done.lock();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back([&job, &done] {
            job();
            done.unlock();
        });
    }
    const char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
    done.lock();
    done.unlock();
}

void ScriptedScaleProgram::setValue(const QString &item, const QString &value)
{
    onThread([this, item, value] {
        const QString key = item.toLower();
        // value() gives an empty string for a missing key, so contains() is needed to tell a new
        // item set to an empty text from one that already holds it.
        if (m_values.value(key) == value && m_values.contains(key))
            return;
        m_values.insert(key, value);
        for (Conversation &c : m_open) {
            // A client that advised "GrossWeight" is found under "grossweight" but gets its own
            // spelling back. HOT sends DATA with the value, WARMVALUE a NOTICE with it, WARM a
            // NOTICE without it.
            const auto advise = c.advised.constFind(key);
            if (advise == c.advised.constEnd())
                continue;
            if (advise->kind == QLatin1String("HOT"))
                sendFrame(c.fd, {QStringLiteral("DATA"), advise->spelled, value});
            else if (advise->kind == QLatin1String("WARMVALUE"))
                sendFrame(c.fd, {QStringLiteral("NOTICE"), advise->spelled, value});
            else
                sendFrame(c.fd, {QStringLiteral("NOTICE"), advise->spelled});
        }
    });
}

void ScriptedScaleProgram::fail(Fault fault)
{
    onThread([this, fault] {
        switch (fault) {
        case Fault::Killed:
            // As the kernel does for a process that was killed: every socket
            // closes; the socket file stays behind with nobody listening.
            closeAll();
            ::close(m_listen);
            m_listen = -1;
            break;
        case Fault::EndsConversations:
            for (Conversation &c : m_open)
                sendBytes(c.fd, "END\n");
            closeAll();
            break;
        // Goes out through sendBytes, past encodeFrame, so that the byte reaches the client raw.
        case Fault::MalformedFrame:
            // A raw control byte must travel escaped.
            for (Conversation &c : m_open)
                sendBytes(c.fd, "DATA,GrossWeight,1\x01\n");
            break;
        case Fault::StopsAnswering:
            // run() then polls the pipe alone. Jobs still run, which is how resume() gets through,
            // while clients' bytes and connection attempts wait in the kernel.
            m_stalled = true;
            break;
        case Fault::HangsUpRunningNumber:
            for (auto it = m_open.begin(); it != m_open.end();) {
                if (it->advised.contains(QStringLiteral("consecutivenumber"))) {
                    ::close(it->fd);
                    // erase() returns the next element, so the iterator is advanced only in the
                    // other branch.
                    it = m_open.erase(it);
                    --m_conversations;
                } else {
                    ++it;
                }
            }
            break;
        }
    });
}

void ScriptedScaleProgram::resume()
{
    onThread([this] {
        m_stalled = false;
        // Below zero only after Fault::Killed. The conversations closed then do not come back;
        // clients have to connect again.
        if (m_listen < 0) {
            QString error;
            listenNow(&error);
        }
    });
}

void ScriptedScaleProgram::closeAll()
{
    for (Conversation &c : m_open)
        ::close(c.fd);
    m_open.clear();
    m_conversations = 0;
}

void ScriptedScaleProgram::run()
{
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({m_wake[0], POLLIN, 0});
        // The set is built anew each round, because jobs, accepts and hang-ups change which
        // sockets exist.
        if (!m_stalled) {
            if (m_listen >= 0)
                fds.push_back({m_listen, POLLIN, 0});
            for (const Conversation &c : m_open)
                fds.push_back({c.fd, POLLIN, 0});
        }
        // No timeout: the thread sleeps until a socket or the pipe is ready. After EINTR the
        // revents are still 0, so the round does nothing and the loop polls again.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;

        if (fds[0].revents) {
            char bytes[64];
            (void)!::read(m_wake[0], bytes, sizeof bytes);
            // The jobs are moved out under the lock and run without it, so other threads can queue
            // more meanwhile. One read may swallow several wake bytes, which is why the whole
            // queue is taken.
            std::deque<std::function<void()>> jobs;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                    return;
                jobs.swap(m_jobs);
            }
            for (auto &job : jobs)
                job();
            continue; // the sets of sockets may have changed
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // The listening socket comes before the conversations in the set, so a new client is
            // accepted before this round closes any descriptor. A reused number can therefore not
            // be mistaken for an old entry.
            if (fds[i].fd == m_listen) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    m_open.push_back(Conversation{fd, {}, false, {}});
                    ++m_conversations;
                }
                continue;
            }
            // Looked up by descriptor, since the list may have lost elements since the set was
            // built. The break below is also what keeps the loop off an erased iterator.
            for (auto it = m_open.begin(); it != m_open.end(); ++it) {
                if (it->fd != fds[i].fd)
                    continue;
                char buffer[4096];
                const ssize_t n = ::recv(it->fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(it->fd);
                    m_open.erase(it);
                    --m_conversations;
                } else {
                    it->in.append(buffer, n);
                    serve(*it);
                }
                break;
            }
        }
    }
}

void ScriptedScaleProgram::serve(Conversation &c)
{
    // One read can hold several frames or only part of one: each whole frame is answered in order,
    // and the remainder stays in c.in for the next read.
    for (;;) {
        const linkproto::DecodeResult r = linkproto::decodeFrame(c.in);
        if (r.status != linkproto::DecodeStatus::Frame)
            return; // a broken client frame is not what these tests are about
        c.in.remove(0, r.consumed);
        answer(c, r.fields);
    }
}

void ScriptedScaleProgram::answer(Conversation &c, const QStringList &request)
{
    const QString &verb = request.first();
    const QString ok = QStringLiteral("OK");
    const QString no = QStringLiteral("NO");
    if (verb == QLatin1String("END"))
        return; // the client closes; its socket reads 0 then
    if (verb == QLatin1String("PING") && request.size() == 1) {
        ++m_pings;
        sendFrame(c.fd, {ok});
        return;
    }
    if (verb == QLatin1String("OPEN") && request.size() == 2) {
        const bool known = request[1].compare(kTopic, Qt::CaseInsensitive) == 0;
        // An OPEN for an unknown topic is refused but does not close a conversation opened
        // earlier.
        c.open = c.open || known;
        sendFrame(c.fd, known ? QStringList{ok} : QStringList{no, QStringLiteral("unknown topic")});
        return;
    }
    // PING and OPEN are handled above this check; the requests below need an open conversation.
    if (!c.open) {
        sendFrame(c.fd, {no, QStringLiteral("no conversation")});
        return;
    }
    // value(1) yields an empty string when the request has no second field, where request[1] would
    // be out of range.
    const QString item = request.value(1).toLower();
    if (verb == QLatin1String("EXECUTE") && request.size() == 2) {
        ++m_commands;
        sendFrame(c.fd, {ok});
    } else if ((verb == QLatin1String("REQUEST") && request.size() == 2) ||
               (verb == QLatin1String("ADVISE") && request.size() == 3)) {
        if (!m_values.contains(item)) {
            sendFrame(c.fd, {no, QStringLiteral("unknown item")});
            return;
        }
        const QString kind = verb == QLatin1String("ADVISE") ? request[2] : QString();
        if (!kind.isEmpty() && kind != QLatin1String("HOT") && kind != QLatin1String("WARM") &&
            kind != QLatin1String("WARMVALUE")) {
            sendFrame(c.fd, {no, QStringLiteral("bad request")});
            return;
        }
        // Advising an item again replaces the earlier entry, so the latest kind and spelling
        // count.
        if (!kind.isEmpty())
            c.advised.insert(item, Advise{request[1], kind});
        // The prefix covers WARM and WARMVALUE, which are answered with a bare OK. HOT and REQUEST
        // also get the present value, such as "1,250".
        const bool warm = kind.startsWith(QLatin1String("WARM"));
        sendFrame(c.fd, warm ? QStringList{ok} : QStringList{ok, m_values.value(item)});
    } else if (verb == QLatin1String("UNADVISE") && request.size() == 2) {
        // remove() returns how many entries it took out, so 0 means the item was not advised and
        // the answer is NO.
        sendFrame(c.fd, c.advised.remove(item) ? QStringList{ok}
                                               : QStringList{no, QStringLiteral("not advised")});
    } else {
        sendFrame(c.fd, {no, QStringLiteral("bad request")});
    }
}

} // namespace gravlink::testing
