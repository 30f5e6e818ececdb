#pragma once

#include "LinkFrame.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <memory>

namespace gravlink::links {

using Deadline = std::chrono::steady_clock::time_point;

// The client end of one conversation's socket. Every wait is bounded by a
// deadline and uses poll() on this socket only: it never runs an event loop,
// so no other object hears anything while a link field waits for its answer.
//
// Frames come in two kinds: answers (OK, NO), one for each request in the
// order of the requests, and pushes (DATA, NOTICE, END), which may arrive at
// any time, also before the answer that is awaited. Pushes are kept in the
// order they came until the owner takes them (takePushes) to deliver. Each
// push carries the number of answers that came before it: a push that came
// before the answer of an advise belongs to an earlier advise on the same
// conversation.
class LinkConnection
{
public:
    enum class Outcome
    {
        Answer,
        Timeout,
        Closed
    };

    struct Push
    {
        QStringList fields;
        quint64 answersBefore = 0;
    };

    ~LinkConnection();
    LinkConnection(const LinkConnection &) = delete;
    LinkConnection &operator=(const LinkConnection &) = delete;

    // Connects to the socket at `path` and checks that the peer runs as this
    // user. Null, with `error` set, when nothing listens there, the peer is
    // a stranger or the deadline passes.
    static std::unique_ptr<LinkConnection> connectTo(const QString &path, Deadline deadline,
                                                     QString *error);

    int fd() const { return m_fd; }

    // Sends one frame; false when the peer is gone or the deadline passed
    // (the stream is then unusable, and the connection counts as closed).
    bool send(const QStringList &fields, Deadline deadline);
    // Sends `count` frames in one write, so that they travel together. The
    // answers of the first `unanswered` of them are dropped when they come;
    // only while no other answer is awaited.
    bool sendAll(const QStringList *frames, int count, Deadline deadline, int unanswered = 0);

    // Waits for the answer to the oldest outstanding request. On Answer,
    // `answer` holds its fields (verb first) and `*sequence`, when given, the
    // number of answers that have come up to and including it: pushes with
    // a larger or equal `answersBefore` came after it. Timeout leaves the
    // request outstanding: its answer, when it comes late, is dropped.
    Outcome waitAnswer(QStringList &answer, Deadline deadline, quint64 *sequence = nullptr);

    // Waits until the answer with this number (see nextAnswerNumber) has
    // come, also one to be dropped; false when the deadline passed or the
    // connection closed first. Pushes read meanwhile are kept to be taken.
    bool waitAnswered(quint64 number, Deadline deadline);

    // Takes the answer to the oldest outstanding request when it has come
    // already (call readAvailable() first); false, changing nothing, when
    // it has not. Never waits.
    bool takeAnswer(QStringList &answer);
    // Nobody will wait for the answer to the oldest outstanding request: it
    // is dropped, now or when it comes.
    void abandonAnswer();
    // The number that the answer of a request sent now will carry (see
    // waitAnswer), and the number of answers decoded so far: a request's
    // answer has come when answersSeen() reached its number.
    quint64 nextAnswerNumber() const;
    quint64 answersSeen() const { return m_answersSeen; }
    // When the socket last gave bytes, or the connection was made.
    Deadline lastHeard() const { return m_lastHeard; }

    // Reads whatever the socket holds without waiting and moves the pushes
    // into the pushes to take. Safe to call when nothing is there.
    void readAvailable();

    // Hands over the pushes decoded so far, in their order, behind those
    // already in `into`.
    void takePushes(std::deque<Push> &into);
    bool hasPushes() const { return !m_pushes.empty(); }

    // True once the peer has hung up, ended the conversation, broken the
    // protocol or sent a frame that cannot be decoded. Pushes decoded before
    // stay to be taken; nothing that came behind an END or a protocol error
    // is decoded.
    bool closed() const { return m_closed; }
    // True when it closed because the peer broke the protocol (a malformed
    // or oversized frame, an unknown verb, an answer nobody asked for): a
    // fresh conversation with that peer is no more to be trusted.
    bool broken() const { return m_broken; }

private:
    explicit LinkConnection(int fd) : m_fd(fd), m_lastHeard(std::chrono::steady_clock::now()) {}
    // Reads without waiting; false when the socket had nothing to give.
    bool readSome();
    // Decodes what has been read into answers and pushes.
    void drain();
    void breakOff();

    int m_fd = -1;
    bool m_closed = false;
    bool m_broken = false;
    bool m_decodingDone = false; // an END or a protocol error was decoded
    int m_outstanding = 0;       // requests sent whose answers have not been taken
    int m_lateAnswers = 0;       // of those, the ones nobody waits for any more
    quint64 m_answersSeen = 0;   // every answer decoded, late ones included
    Deadline m_lastHeard;
    struct Answer
    {
        QStringList fields;
        quint64 sequence = 0;
    };
    std::deque<Answer> m_answers;
    std::deque<Push> m_pushes;
    linkproto::FrameReader m_reader;
};

} // namespace gravlink::links
