#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace gravlink::linkserver {

class LinkServerPrivate;
struct PendingExecute;

// The answer to one EXECUTE. The execute handler receives it and gives the
// answer once, at once or from a later pass of the event loop (a real scale
// is asked first): accept() sends OK, refuse() sends NO with the reason
// ("refused" when none is given, or when it would not fit a frame). Until
// then the conversation holds every request that came after the EXECUTE;
// pushes go on meanwhile. A late answer goes out at once, and the held
// requests are handled at the next pass of the event loop, in order (so
// that handling them never re-enters the code that gave the answer).
//
// Move-only; call it on the thread of its LinkServer. A responder
// destroyed, or moved onto, while it still owes its answer refuses, so a
// conversation never waits for an answer that nobody will give. Once its
// conversation has ended, or its LinkServer is gone, it does nothing. A
// second answer does nothing either.
class ExecuteResponder
{
public:
    ExecuteResponder() = default; // answers nothing
    ExecuteResponder(ExecuteResponder &&other) noexcept;
    ExecuteResponder &operator=(ExecuteResponder &&other) noexcept;
    ExecuteResponder(const ExecuteResponder &) = delete;
    ExecuteResponder &operator=(const ExecuteResponder &) = delete;
    ~ExecuteResponder();

    void accept() { answer(true); }
    void refuse(const QString &reason = QString()) { answer(false, reason); }
    void answer(bool accepted, const QString &reason = QString());
    // True while the answer is owed and the conversation waits for it.
    bool isPending() const;
    // The process id of the client that sent the command, as the kernel
    // recorded it at its connect; -1 when it cannot say. Tells which of the
    // later advises come from the same client (see LinkServer's advise
    // handler).
    long long clientProcess() const;

private:
    friend class LinkServerPrivate;
    explicit ExecuteResponder(std::weak_ptr<PendingExecute> pending);
    std::weak_ptr<PendingExecute> m_pending;
};

// The scale program's side of the link protocol for one service: it
// listens on the service's socket in the user's link folder, holds topics
// and items with their values, answers requests and advises, pushes every
// change to the advised links (data for hot links, a notice for warm ones)
// and passes commands to an execute handler.
//
// Runs on the event loop of the thread that owns it; all calls must come
// from that thread. Topic and item names compare without regard to case.
class LinkServer : public QObject
{
    Q_OBJECT

public:
    // Decides whether a command is accepted; called on the owning thread
    // while the command's answer waits, so it may change values (those
    // pushes then reach the client before the answer).
    using ExecuteHandler = std::function<bool(const QString &topic, const QString &command)>;
    // Takes a command and answers it through the responder, now or later
    // (see ExecuteResponder). Called on the owning thread.
    using DeferredExecuteHandler = std::function<void(const QString &topic, const QString &command,
                                                      ExecuteResponder responder)>;
    // Told of each ADVISE answered OK, after its answer has been queued on
    // the conversation: `notify` for a warm one (WARM, WARMVALUE), and the
    // client's process id as ExecuteResponder::clientProcess() gives it. A
    // value set inside it reaches the new advise behind its answer.
    using AdviseHandler = std::function<void(const QString &topic, const QString &item, bool notify,
                                             long long clientProcess)>;
    using TraceHandler = std::function<void(const QString &line)>;

    explicit LinkServer(const QString &service, QObject *parent = nullptr);
    ~LinkServer() override; // ends every conversation; answers still owed are dropped

    // Starts to listen. False, with `error` set, when the service name is
    // not plain, the link folder fails its checks, another scale program
    // serves the service already, or the socket cannot be made. A socket
    // file left behind by a program that died is replaced.
    bool listen(QString *error = nullptr);
    QString service() const;
    QString socketPath() const; // empty until listen succeeded

    void addTopic(const QString &topic);
    // Adds the topic and the item when missing. A value that differs from
    // the one held is pushed to every link advised on the item.
    void setValue(const QString &topic, const QString &item, const QString &value);
    bool hasItem(const QString &topic, const QString &item) const;
    QString value(const QString &topic, const QString &item) const;

    // Without a handler every command is accepted. Either setter replaces
    // the handler of the other; the plain one answers at once.
    void setExecuteHandler(ExecuteHandler handler);
    void setDeferredExecuteHandler(DeferredExecuteHandler handler);
    void setAdviseHandler(AdviseHandler handler);
    // Receives one line for each message in and out; for --verbose traces.
    void setTraceHandler(TraceHandler handler);

    int conversationCount() const;
    // Sends END on every conversation and closes them.
    void endAllConversations();

private:
    std::unique_ptr<LinkServerPrivate> d;
};

} // namespace gravlink::linkserver
