#include "LinkServer.h"

#include "LinkFrame.h"
#include "LinkMessages.h"
#include "LinkPaths.h"
#include "NotifierRetirement.h"
#include "PeerCredentials.h"
#include "ReadinessSet.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace gravlink::linkserver {

namespace lp = gravlink::linkproto;

namespace {

// A client that stops reading while values keep changing would make its
// write buffer grow without end; past this it is dropped.
constexpr qsizetype MaxUnsentBytes = 4 * 1024 * 1024;
// Requests read while an EXECUTE waits for its answer are held unanswered;
// past this much the socket is not read until the answer has gone out, so
// that a client that keeps sending meets the socket's own back-pressure.
constexpr qsizetype MaxHeldBytes = 1024 * 1024;

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct Item
{
    QString name;
    QString value;
};

struct Topic
{
    QString name;
    std::vector<Item> items;
};

struct Advise
{
    QString item; // as the client spelled it
    bool hot = true;
    bool noticeValue = false; // WARMVALUE: the notice carries the value
};

// One accepted connection. The sockets are handled by hand, watched as one
// ReadinessSet, rather than as QLocalSocket: setting up a QLocalSocket for
// each connection cost more than the whole exchange of a link open, and a
// link field opens a new connection at every change of its mode.
struct Conversation
{
    quint64 id = 0;
    int fd = -1;
    long long peerProcess = -1; // the client's process id, -1: unknown
    bool readHeld = false;      // not read until the waiting EXECUTE is answered
    bool writeWatched = false;  // unsent bytes wait for room in the socket
    QByteArray unsent;
    // While set, answers collect in `unsent` and go out in one write when
    // the batch of requests that was read has been handled.
    bool corked = false;
    lp::FrameReader frames;
    bool open = false;
    QString topic;
    std::vector<Advise> advises;
    // The EXECUTE whose answer is owed; its responder only holds a weak
    // reference, so it goes quiet when the conversation goes.
    std::shared_ptr<PendingExecute> pending;
    // The handler has returned without answering: later requests wait.
    bool waiting = false;
    qsizetype heldBytes = 0; // read while waiting
};

sockaddr_un addressOf(const QByteArray &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return addr;
}

// True when something accepts connections at `path`.
bool somebodyListens(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_un addr = addressOf(path);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 ||
                    errno == EAGAIN;
    ::close(fd);
    return ok;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

struct PendingExecute
{
    LinkServerPrivate *d = nullptr;
    quint64 conversation = 0;
    bool answered = false;
};

class LinkServerPrivate
{
public:
    explicit LinkServerPrivate(LinkServer *owner) : q(owner) {}

    Topic *findTopic(const QString &name)
    {
        for (Topic &t : topics) {
            if (sameName(t.name, name))
                return &t;
        }
        return nullptr;
    }
    const Item *findItem(const QString &topic, const QString &item) const
    {
        for (const Topic &t : topics) {
            if (!sameName(t.name, topic))
                continue;
            for (const Item &i : t.items) {
                if (sameName(i.name, item))
                    return &i;
            }
        }
        return nullptr;
    }
    Conversation *find(quint64 id)
    {
        const auto it = conversations.find(id);
        return it == conversations.end() ? nullptr : it->second.get();
    }
    // The conversation's socket as the readiness set is to watch it.
    void watch(const Conversation &c) { ready.change(c.fd, c.id, !c.readHeld, c.writeWatched); }
    // What the readiness set has found ready, each for its handler.
    void onReady();

    void accept();
    void readFrom(quint64 id);
    // Handles the requests read so far, up to an EXECUTE that waits for its
    // answer; then drops the conversation when the client hung up.
    void serve(quint64 id, bool hungUp);
    void deliverExecute(quint64 id, bool accepted, const QString &reason);
    void writeTo(quint64 id);
    void handle(Conversation &c, const QStringList &f);
    void send(Conversation &c, const QStringList &fields);
    void drop(quint64 id);
    // Runs a notifier's handler; notifiers retired meanwhile are deleted
    // once no handler is on the stack any more.
    template <typename F> void dispatch(F &&f) { notifiers.dispatch(std::forward<F>(f)); }
    void retire(QSocketNotifier *n) { notifiers.retire(n); }
    void stopListening();
    void trace(const QString &line) const
    {
        if (traceHandler)
            traceHandler(service + QStringLiteral(": ") + line);
    }

    LinkServer *q;
    QString service;
    QString path;
    int listenFd = -1;
    dev_t socketDev = 0;
    ino_t socketIno = 0;
    QSocketNotifier *listener = nullptr;
    quint64 lastId = 0;
    std::vector<Topic> topics;
    // By id, which is the order of their connecting.
    std::map<quint64, std::unique_ptr<Conversation>> conversations;
    lp::ReadinessSet ready;
    QSocketNotifier *readyNotifier = nullptr;
    linkproto::NotifierRetirement notifiers;
    LinkServer::DeferredExecuteHandler executeHandler;
    LinkServer::AdviseHandler adviseHandler;
    LinkServer::TraceHandler traceHandler;
};

LinkServer::LinkServer(const QString &service, QObject *parent)
    : QObject(parent), d(std::make_unique<LinkServerPrivate>(this))
{
    d->service = service;
}

LinkServer::~LinkServer()
{
    endAllConversations();
    d->stopListening();
    d->retire(d->readyNotifier);
    d->readyNotifier = nullptr;
}

void LinkServerPrivate::stopListening()
{
    retire(listener);
    listener = nullptr;
    if (listenFd < 0)
        return;
    ::close(listenFd);
    listenFd = -1;
    // Remove the socket file only while it is still ours: a later program
    // may have replaced it.
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) == 0 && st.st_dev == socketDev && st.st_ino == socketIno)
        ::unlink(native.constData());
}

bool LinkServer::listen(QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (d->listenFd >= 0)
        return fail(QStringLiteral("already listening"));
    if (d->ready.descriptor() < 0)
        return fail(QStringLiteral("cannot watch conversations: %1").arg(systemError()));
    QString why;
    const QString path = lp::socketPath(d->service, true, &why);
    if (path.isEmpty())
        return fail(why);
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) == 0) {
        // Only a socket that nobody answers on is ours to replace; anything
        // else in the folder is left alone.
        if (!S_ISSOCK(st.st_mode))
            return fail(QStringLiteral("%1 exists and is not a socket").arg(path));
        if (somebodyListens(native))
            return fail(QStringLiteral("service %1 is served already").arg(d->service));
        ::unlink(native.constData());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(systemError());
    const sockaddr_un addr = addressOf(native);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 64) != 0 || ::lstat(native.constData(), &st) != 0) {
        const QString text = QStringLiteral("%1: %2").arg(path, systemError());
        ::close(fd);
        return fail(text);
    }
    d->listenFd = fd;
    d->socketDev = st.st_dev;
    d->socketIno = st.st_ino;
    d->path = path;
    d->listener = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(d->listener, &QSocketNotifier::activated, this,
            [this] { d->dispatch([this] { d->accept(); }); });
    if (!d->readyNotifier) {
        d->readyNotifier = new QSocketNotifier(d->ready.descriptor(), QSocketNotifier::Read, this);
        connect(d->readyNotifier, &QSocketNotifier::activated, this,
                [this] { d->dispatch([this] { d->onReady(); }); });
    }
    d->trace(QStringLiteral("listening on %1").arg(path));
    return true;
}

QString LinkServer::service() const
{
    return d->service;
}

QString LinkServer::socketPath() const
{
    return d->path;
}

void LinkServer::addTopic(const QString &topic)
{
    if (!d->findTopic(topic))
        d->topics.push_back(Topic{topic, {}});
}

void LinkServer::setValue(const QString &topic, const QString &item, const QString &value)
{
    addTopic(topic);
    Topic *t = d->findTopic(topic);
    Item *found = nullptr;
    for (Item &i : t->items) {
        if (sameName(i.name, item))
            found = &i;
    }
    if (!found) {
        t->items.push_back(Item{item, value});
        return; // nobody can have advised an item that did not exist
    }
    if (found->value == value)
        return;
    found->value = value;

    // By id: a push may fail and drop a conversation.
    std::vector<quint64> ids;
    for (auto &[id, c] : d->conversations) {
        if (!c->advises.empty())
            ids.push_back(id);
    }
    for (const quint64 id : ids) {
        Conversation *c = d->find(id);
        if (!c || !c->open || !sameName(c->topic, topic))
            continue;
        const std::vector<Advise> advises = c->advises;
        for (const Advise &a : advises) {
            if (!sameName(a.item, item))
                continue;
            if (a.hot)
                d->send(*c, {lp::verb::Data, a.item, value});
            else if (a.noticeValue)
                d->send(*c, {lp::verb::Notice, a.item, value});
            else
                d->send(*c, {lp::verb::Notice, a.item});
            c = d->find(id);
            if (!c)
                break;
        }
    }
}

bool LinkServer::hasItem(const QString &topic, const QString &item) const
{
    return d->findItem(topic, item) != nullptr;
}

QString LinkServer::value(const QString &topic, const QString &item) const
{
    const Item *i = d->findItem(topic, item);
    return i ? i->value : QString();
}

void LinkServer::setExecuteHandler(ExecuteHandler handler)
{
    if (!handler) {
        d->executeHandler = nullptr;
        return;
    }
    d->executeHandler = [h = std::move(handler)](const QString &topic, const QString &command,
                                                 ExecuteResponder responder) {
        responder.answer(h(topic, command));
    };
}

void LinkServer::setDeferredExecuteHandler(DeferredExecuteHandler handler)
{
    d->executeHandler = std::move(handler);
}

ExecuteResponder::ExecuteResponder(std::weak_ptr<PendingExecute> pending)
    : m_pending(std::move(pending))
{
}

ExecuteResponder::ExecuteResponder(ExecuteResponder &&other) noexcept
    : m_pending(std::move(other.m_pending))
{
    other.m_pending.reset();
}

ExecuteResponder &ExecuteResponder::operator=(ExecuteResponder &&other) noexcept
{
    if (this != &other) {
        if (isPending())
            refuse();
        m_pending = std::move(other.m_pending);
        other.m_pending.reset();
    }
    return *this;
}

ExecuteResponder::~ExecuteResponder()
{
    if (isPending())
        refuse();
}

void ExecuteResponder::answer(bool accepted, const QString &reason)
{
    // Held while the answer goes out: sending may end the conversation.
    const std::shared_ptr<PendingExecute> p = m_pending.lock();
    m_pending.reset();
    if (!p || p->answered)
        return;
    p->answered = true;
    p->d->deliverExecute(p->conversation, accepted, reason);
}

bool ExecuteResponder::isPending() const
{
    const std::shared_ptr<PendingExecute> p = m_pending.lock();
    return p && !p->answered;
}

long long ExecuteResponder::clientProcess() const
{
    const std::shared_ptr<PendingExecute> p = m_pending.lock();
    const Conversation *c = p ? p->d->find(p->conversation) : nullptr;
    return c ? c->peerProcess : -1;
}

void LinkServer::setAdviseHandler(AdviseHandler handler)
{
    d->adviseHandler = std::move(handler);
}

void LinkServer::setTraceHandler(TraceHandler handler)
{
    d->traceHandler = std::move(handler);
}

int LinkServer::conversationCount() const
{
    return static_cast<int>(d->conversations.size());
}

void LinkServer::endAllConversations()
{
    std::vector<quint64> ids;
    for (auto &entry : d->conversations)
        ids.push_back(entry.first);
    for (const quint64 id : ids) {
        if (Conversation *c = d->find(id)) {
            d->send(*c, {lp::verb::End});
            d->drop(id);
        }
    }
}

void LinkServerPrivate::accept()
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN: all taken; anything else: try at the next wake
        }
        long long process = -1;
        if (!lp::peerIsSameUser(fd, &process)) {
            trace(QStringLiteral("refused a client of another user"));
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Conversation>();
        const quint64 id = ++lastId;
        c->id = id;
        c->fd = fd;
        c->peerProcess = process;
        if (!ready.add(fd, id, true, false)) {
            trace(QStringLiteral("cannot watch a client: %1").arg(systemError()));
            ::close(fd);
            continue;
        }
        conversations.emplace(id, std::move(c));
        trace(QStringLiteral("client connected"));
        // A client sends its first requests right behind the connect: take
        // them now rather than at the next pass of the event loop.
        readFrom(id);
    }
}

void LinkServerPrivate::onReady()
{
    lp::ReadinessSet::Ready batch[64];
    const int n = ready.takeReady(batch, 64);
    for (int i = 0; i < n; ++i) {
        // A handler may have ended any conversation of the batch.
        if (batch[i].writable && find(batch[i].key))
            writeTo(batch[i].key);
        if (batch[i].readable && find(batch[i].key))
            readFrom(batch[i].key);
    }
}

void LinkServerPrivate::drop(quint64 id)
{
    {
        const auto it = conversations.find(id);
        if (it == conversations.end())
            return;
        Conversation &c = *it->second;
        // Answers collected for one write still go out, as far as the
        // socket takes them without waiting: a request in front of END, or
        // in front of a malformed frame, keeps its answer.
        if (!c.unsent.isEmpty())
            (void)::send(c.fd, c.unsent.constData(), static_cast<size_t>(c.unsent.size()),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        // Out of the set before the number is closed and handed out again.
        ready.remove(c.fd);
        ::close(c.fd);
        conversations.erase(it);
    }
}

void LinkServerPrivate::readFrom(quint64 id)
{
    Conversation *c = find(id);
    if (!c)
        return;
    bool hungUp = false;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c->frames.append(QByteArrayView(buf, n));
            if (c->waiting) {
                c->heldBytes += n;
                if (c->heldBytes > MaxHeldBytes) {
                    c->readHeld = true; // read again once the answer is out
                    watch(*c);
                    break;
                }
            }
            if (n < qsizetype(sizeof buf))
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        hungUp = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    serve(id, hungUp);
}

void LinkServerPrivate::serve(quint64 id, bool hungUp)
{
    Conversation *c = find(id);
    if (!c)
        return;
    QStringList fields;
    // The answers to what was read go out in one write: a client that sent
    // its requests together wakes once for all their answers.
    c->corked = true;
    for (;;) {
        c = find(id);
        if (!c)
            return; // a handler ended it
        // Later requests are answered after the EXECUTE that waits.
        if (c->waiting)
            break;
        const lp::DecodeStatus st = c->frames.next(fields);
        if (st == lp::DecodeStatus::NeedMore)
            break;
        if (st != lp::DecodeStatus::Frame) {
            trace(st == lp::DecodeStatus::Oversized ? QStringLiteral("oversized frame: dropped")
                                                    : QStringLiteral("malformed frame: dropped"));
            drop(id);
            return;
        }
        trace(QStringLiteral("<- ") + fields.join(u','));
        handle(*c, fields);
    }
    if (hungUp) {
        trace(QStringLiteral("client left"));
        drop(id);
        return;
    }
    c->corked = false;
    if (!c->unsent.isEmpty())
        writeTo(id);
}

void LinkServerPrivate::writeTo(quint64 id)
{
    Conversation *c = find(id);
    if (!c)
        return;
    while (!c->unsent.isEmpty()) {
        const ssize_t n =
            ::send(c->fd, c->unsent.constData(), static_cast<size_t>(c->unsent.size()),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->unsent.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        drop(id); // the client is gone
        return;
    }
    if (c->unsent.isEmpty()) {
        if (c->writeWatched) {
            c->writeWatched = false;
            watch(*c);
        }
        return;
    }
    if (c->unsent.size() > MaxUnsentBytes) {
        trace(QStringLiteral("client does not read: dropped"));
        drop(id);
        return;
    }
    if (!c->writeWatched) {
        c->writeWatched = true;
        watch(*c);
    }
}

void LinkServerPrivate::send(Conversation &c, const QStringList &fields)
{
    const QByteArray frame = lp::encodeFrame(fields);
    if (frame.isEmpty()) {
        // A value too long for one frame: the link cannot carry it.
        trace(QStringLiteral("value too long for a frame: conversation ended"));
        drop(c.id);
        return;
    }
    trace(QStringLiteral("-> ") + fields.join(u','));
    c.unsent += frame;
    // Out now rather than at the next pass of the event loop: the client
    // is waiting for it.
    if (!c.corked)
        writeTo(c.id);
}

void LinkServerPrivate::deliverExecute(quint64 id, bool accepted, const QString &reason)
{
    Conversation *c = find(id);
    if (!c)
        return;
    const bool waited = c->waiting;
    c->pending.reset();
    c->waiting = false;
    if (accepted) {
        send(*c, {lp::verb::Ok});
    } else {
        // A reason too long for a frame must not cost the conversation.
        const bool fits = !reason.isEmpty() && !lp::encodeFrame({lp::verb::No, reason}).isEmpty();
        send(*c, {lp::verb::No, fits ? reason : QStringLiteral("refused")});
    }
    if (!waited)
        return; // answered inside the handler: the requests behind it follow at once
    if (Conversation *still = find(id); still && still->readHeld) {
        still->readHeld = false;
        watch(*still);
    }
    // The held requests are taken at the next pass of the event loop, not
    // inside the caller of the responder: their handling may call the
    // execute handler again, which must not find its scale program halfway
    // through the work that gave this answer.
    QMetaObject::invokeMethod(
        q, [this, id] { dispatch([this, id] { serve(id, false); }); }, Qt::QueuedConnection);
}

void LinkServerPrivate::handle(Conversation &c, const QStringList &f)
{
    const QString &v = f.first();
    auto no = [&](const char *reason) { send(c, {lp::verb::No, QString::fromLatin1(reason)}); };

    if (v == lp::verb::End && f.size() == 1) {
        drop(c.id);
        return;
    }
    if (v == lp::verb::Ping && f.size() == 1)
        return send(c, {lp::verb::Ok});
    if (v == lp::verb::Open && f.size() == 2) {
        if (c.open)
            return no("conversation already open");
        Topic *t = findTopic(f.at(1));
        if (!t)
            return no("unknown topic");
        c.open = true;
        c.topic = t->name;
        return send(c, {lp::verb::Ok});
    }
    const bool known =
        (v == lp::verb::Request && f.size() == 2) || (v == lp::verb::Advise && f.size() == 3) ||
        (v == lp::verb::Unadvise && f.size() == 2) || (v == lp::verb::Execute && f.size() == 2);
    if (!known)
        return no("bad request");
    if (!c.open)
        return no("no conversation");

    if (v == lp::verb::Execute) {
        const quint64 id = c.id;
        const QString topic = c.topic;
        auto pending = std::make_shared<PendingExecute>(PendingExecute{this, id, false});
        c.pending = pending;
        ExecuteResponder responder(pending);
        if (executeHandler)
            executeHandler(topic, f.at(1), std::move(responder));
        else
            responder.accept();
        // The handler may have changed values, and a failed push may have
        // dropped this very conversation. An answer given inside the
        // handler is out already.
        if (Conversation *still = find(id); still && still->pending == pending) {
            still->waiting = true;
            still->heldBytes = 0;
        }
        return;
    }

    if (v == lp::verb::Unadvise) {
        for (auto it = c.advises.begin(); it != c.advises.end(); ++it) {
            if (sameName(it->item, f.at(1))) {
                c.advises.erase(it);
                return send(c, {lp::verb::Ok});
            }
        }
        return no("not advised");
    }
    const Item *item = findItem(c.topic, f.at(1));
    if (!item)
        return no("unknown item");
    if (v == lp::verb::Request)
        return send(c, {lp::verb::Ok, item->value});

    // ADVISE
    Advise advise{f.at(1), true, false};
    if (f.at(2) == lp::verb::Warm)
        advise.hot = false;
    else if (f.at(2) == lp::verb::WarmValue)
        advise = Advise{f.at(1), false, true};
    else if (f.at(2) != lp::verb::Hot)
        return no("bad request");
    const bool hot = advise.hot;
    bool replaced = false;
    for (Advise &a : c.advises) {
        if (sameName(a.item, f.at(1))) {
            a = advise;
            replaced = true;
        }
    }
    if (!replaced)
        c.advises.push_back(advise);
    // Copies: sending may end the conversation (a value too long for a
    // frame), and so may the handler.
    const quint64 id = c.id;
    const QString topic = c.topic;
    const long long process = c.peerProcess;
    if (hot)
        send(c, {lp::verb::Ok, item->value});
    else
        send(c, {lp::verb::Ok});
    // After the answer, so that what the handler sets is pushed behind it.
    if (adviseHandler && find(id))
        adviseHandler(topic, f.at(1), !hot, process);
}

} // namespace gravlink::linkserver
