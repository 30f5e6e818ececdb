#include "LinkConnection.h"

#include "LinkMessages.h"
#include "PeerCredentials.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace gravlink::links {

namespace lp = gravlink::linkproto;

namespace {

int remainingMs(Deadline deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    // Round up so that a wait does not end a hair before its deadline.
    return static_cast<int>(qMin<qint64>(left.count() + 1, 1 << 30));
}

bool pollFor(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool isAnswer(const QStringList &fields)
{
    return fields.first() == lp::verb::Ok || fields.first() == lp::verb::No;
}

bool isPush(const QStringList &fields)
{
    const QString &v = fields.first();
    // A notice of a WARMVALUE advise carries the value after the item.
    return (v == lp::verb::Data && fields.size() == 3) ||
           (v == lp::verb::Notice && (fields.size() == 2 || fields.size() == 3)) ||
           (v == lp::verb::End && fields.size() == 1);
}

} // namespace

LinkConnection::~LinkConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<LinkConnection> LinkConnection::connectTo(const QString &path, Deadline deadline,
                                                          QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (native.size() >= qsizetype(sizeof addr.sun_path)) {
        *error = QStringLiteral("socket path too long");
        return nullptr;
    }
    std::memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<LinkConnection> conn(new LinkConnection(fd));
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
            break;
        if (errno == EINTR)
            continue;
        // A full backlog: the scale program is busy accepting. Try again
        // shortly, within the deadline.
        if (errno == EAGAIN && remainingMs(deadline) > 0) {
            ::poll(nullptr, 0, qMin(5, remainingMs(deadline)));
            continue;
        }
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    if (!lp::peerIsSameUser(fd)) {
        *error = QStringLiteral("the scale program runs as another user");
        return nullptr;
    }
    return conn;
}

bool LinkConnection::send(const QStringList &fields, Deadline deadline)
{
    return sendAll(&fields, 1, deadline);
}

bool LinkConnection::sendAll(const QStringList *frames, int count, Deadline deadline,
                             int unanswered)
{
    if (m_closed)
        return false;
    QByteArray frame;
    for (int i = 0; i < count; ++i) {
        const QByteArray one = lp::encodeFrame(frames[i]);
        if (one.isEmpty())
            return false; // too long to send; nothing has gone out
        frame += one;
    }
    for (int i = 0; i < count; ++i) {
        if (frames[i].first() != lp::verb::End)
            ++m_outstanding;
    }
    // Every request before these has been answered or given up on, so the
    // answers to drop are the oldest outstanding ones, as late answers are.
    m_lateAnswers += unanswered;
    qsizetype done = 0;
    while (done < frame.size()) {
        const ssize_t n =
            ::send(m_fd, frame.constData() + done, static_cast<size_t>(frame.size() - done),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && pollFor(m_fd, POLLOUT, deadline))
            continue;
        // A frame cut short cannot be taken back: the stream is lost.
        m_closed = true;
        return false;
    }
    return true;
}

bool LinkConnection::readSome()
{
    bool got = false;
    char buf[16384];
    while (!m_closed) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            m_reader.append(QByteArrayView(buf, n));
            m_lastHeard = std::chrono::steady_clock::now();
            got = true;
            // A short read took all there was; a hang-up behind it shows
            // at the next wake.
            if (n < qsizetype(sizeof buf))
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        m_closed = true; // hung up or failed
        got = true;
    }
    return got;
}

void LinkConnection::breakOff()
{
    m_closed = true;
    m_broken = true;
}

void LinkConnection::drain()
{
    // Nothing behind an END or a protocol error counts, however the bytes
    // were cut into reads: an answer that came behind a broken frame in the
    // same read must fail the request as it does when it comes later.
    if (m_decodingDone)
        return;
    QStringList fields;
    for (;;) {
        const lp::DecodeStatus st = m_reader.next(fields);
        if (st == lp::DecodeStatus::NeedMore)
            return;
        if (st != lp::DecodeStatus::Frame || fields.isEmpty()) {
            breakOff();
            m_decodingDone = true;
            return;
        }
        if (isAnswer(fields)) {
            ++m_answersSeen;
            if (m_lateAnswers > 0) {
                --m_lateAnswers;
                --m_outstanding;
                continue;
            }
            if (m_outstanding <= static_cast<int>(m_answers.size())) {
                breakOff(); // an answer nobody asked for
                m_decodingDone = true;
                return;
            }
            m_answers.push_back(Answer{std::move(fields), m_answersSeen});
            continue;
        }
        if (!isPush(fields)) {
            breakOff();
            m_decodingDone = true;
            return;
        }
        const bool end = fields.first() == lp::verb::End;
        m_pushes.push_back(Push{std::move(fields), m_answersSeen});
        if (end) {
            m_closed = true;
            m_decodingDone = true;
            return;
        }
    }
}

LinkConnection::Outcome LinkConnection::waitAnswer(QStringList &answer, Deadline deadline,
                                                   quint64 *sequence)
{
    for (;;) {
        drain();
        if (!m_answers.empty()) {
            answer = std::move(m_answers.front().fields);
            if (sequence)
                *sequence = m_answers.front().sequence;
            m_answers.pop_front();
            --m_outstanding;
            return Outcome::Answer;
        }
        if (m_closed)
            return Outcome::Closed;
        if (!pollFor(m_fd, POLLIN, deadline)) {
            ++m_lateAnswers;
            return Outcome::Timeout;
        }
        readSome();
    }
}

bool LinkConnection::waitAnswered(quint64 number, Deadline deadline)
{
    for (;;) {
        drain();
        if (m_answersSeen >= number)
            return true;
        if (m_closed || !pollFor(m_fd, POLLIN, deadline))
            return false;
        readSome();
    }
}

bool LinkConnection::takeAnswer(QStringList &answer)
{
    drain();
    if (m_answers.empty())
        return false;
    answer = std::move(m_answers.front().fields);
    m_answers.pop_front();
    --m_outstanding;
    return true;
}

void LinkConnection::abandonAnswer()
{
    if (!m_answers.empty()) {
        m_answers.pop_front();
        --m_outstanding;
    } else if (m_outstanding > m_lateAnswers) {
        // Every answer before it is late already, so it is the next one to
        // come that nobody waits for.
        ++m_lateAnswers;
    }
}

quint64 LinkConnection::nextAnswerNumber() const
{
    return m_answersSeen + static_cast<quint64>(m_outstanding) -
           static_cast<quint64>(m_answers.size()) + 1;
}

void LinkConnection::takePushes(std::deque<Push> &into)
{
    if (into.empty()) {
        into.swap(m_pushes);
        return;
    }
    for (Push &push : m_pushes)
        into.push_back(std::move(push));
    m_pushes.clear();
}

void LinkConnection::readAvailable()
{
    readSome();
    drain();
}

} // namespace gravlink::links
