#include "LinkServer.h"

#include "LinkFrame.h"
#include "LinkMessages.h"
#include "LinkPaths.h"
#include "PeerCredentials.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <cstring>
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
constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;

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
};

struct Conversation
{
    QPointer<QLocalSocket> socket;
    lp::FrameReader reader;
    bool open = false;
    QString topic;
    std::vector<Advise> advises;
};

// True when something accepts connections at `path`.
bool somebodyListens(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 ||
                    errno == EAGAIN;
    ::close(fd);
    return ok;
}

} // namespace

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
    Conversation *find(QLocalSocket *socket)
    {
        for (auto &c : conversations) {
            if (c->socket == socket)
                return c.get();
        }
        return nullptr;
    }

    void accept();
    void readFrom(QLocalSocket *socket);
    void handle(Conversation &c, const QStringList &f);
    void send(Conversation &c, const QStringList &fields);
    void drop(QLocalSocket *socket);
    void trace(const QString &line) const
    {
        if (traceHandler)
            traceHandler(service + QStringLiteral(": ") + line);
    }

    LinkServer *q;
    QString service;
    QString path;
    QLocalServer *server = nullptr;
    std::vector<Topic> topics;
    std::vector<std::unique_ptr<Conversation>> conversations;
    LinkServer::ExecuteHandler executeHandler;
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
    if (d->server) {
        d->server->close();
        delete d->server;
    }
}

bool LinkServer::listen(QString *error)
{
    QString why;
    const QString path = lp::socketPath(d->service, true, &why);
    if (path.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) == 0) {
        // Only a socket that nobody answers on is ours to replace; anything
        // else in the folder is left alone.
        if (!S_ISSOCK(st.st_mode)) {
            if (error)
                *error = QStringLiteral("%1 exists and is not a socket").arg(path);
            return false;
        }
        if (somebodyListens(native)) {
            if (error)
                *error = QStringLiteral("service %1 is served already").arg(d->service);
            return false;
        }
        ::unlink(native.constData());
    }
    auto *server = new QLocalServer;
    if (!server->listen(path)) {
        if (error)
            *error = server->errorString();
        delete server;
        return false;
    }
    d->server = server;
    d->path = path;
    connect(server, &QLocalServer::newConnection, this, [this] { d->accept(); });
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

    // Copy the list: a push may fail and drop a conversation.
    std::vector<QPointer<QLocalSocket>> sockets;
    for (auto &c : d->conversations)
        sockets.push_back(c->socket);
    for (const auto &s : sockets) {
        Conversation *c = s ? d->find(s) : nullptr;
        if (!c || !c->open || !sameName(c->topic, topic))
            continue;
        const std::vector<Advise> advises = c->advises;
        for (const Advise &a : advises) {
            if (!sameName(a.item, item))
                continue;
            if (a.hot)
                d->send(*c, {lp::verb::Data, a.item, value});
            else
                d->send(*c, {lp::verb::Notice, a.item});
            if (!d->find(s))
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
    d->executeHandler = std::move(handler);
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
    auto all = std::move(d->conversations);
    d->conversations.clear();
    for (auto &c : all) {
        if (!c->socket)
            continue;
        c->socket->disconnect(this);
        c->socket->write(lp::encodeFrame({lp::verb::End}));
        c->socket->flush();
        c->socket->disconnectFromServer();
        c->socket->deleteLater();
    }
}

void LinkServerPrivate::accept()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        if (!lp::peerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
            trace(QStringLiteral("refused a client of another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto c = std::make_unique<Conversation>();
        c->socket = socket;
        conversations.push_back(std::move(c));
        QObject::connect(socket, &QLocalSocket::readyRead, q, [this, socket] { readFrom(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, q, [this, socket] { drop(socket); });
        trace(QStringLiteral("client connected"));
        // Bytes may have come with the connection itself.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void LinkServerPrivate::drop(QLocalSocket *socket)
{
    for (auto it = conversations.begin(); it != conversations.end(); ++it) {
        if ((*it)->socket == socket) {
            conversations.erase(it);
            break;
        }
    }
    socket->disconnect(q);
    // Answers already given still go out, as far as the socket takes them
    // now; a peer that does not read loses them.
    socket->flush();
    socket->abort();
    socket->deleteLater();
}

void LinkServerPrivate::readFrom(QLocalSocket *socket)
{
    Conversation *c = find(socket);
    if (!c)
        return;
    c->reader.append(socket->readAll());
    QStringList fields;
    for (;;) {
        c = find(socket);
        if (!c)
            return; // a handler ended it
        const lp::DecodeStatus st = c->reader.next(fields);
        if (st == lp::DecodeStatus::NeedMore)
            return;
        if (st != lp::DecodeStatus::Frame) {
            trace(st == lp::DecodeStatus::Oversized ? QStringLiteral("oversized frame: dropped")
                                                    : QStringLiteral("malformed frame: dropped"));
            drop(socket);
            return;
        }
        trace(QStringLiteral("<- ") + fields.join(u','));
        handle(*c, fields);
    }
}

void LinkServerPrivate::send(Conversation &c, const QStringList &fields)
{
    QLocalSocket *socket = c.socket;
    if (!socket)
        return;
    const QByteArray frame = lp::encodeFrame(fields);
    if (frame.isEmpty()) {
        // A value too long for one frame: the link cannot carry it.
        trace(QStringLiteral("value too long for a frame: conversation ended"));
        drop(socket);
        return;
    }
    trace(QStringLiteral("-> ") + fields.join(u','));
    socket->write(frame);
    if (socket->bytesToWrite() > MaxUnsentBytes) {
        trace(QStringLiteral("client does not read: dropped"));
        drop(socket);
    }
}

void LinkServerPrivate::handle(Conversation &c, const QStringList &f)
{
    const QString &v = f.first();
    auto no = [&](const char *reason) { send(c, {lp::verb::No, QString::fromLatin1(reason)}); };

    if (v == lp::verb::End && f.size() == 1) {
        drop(c.socket);
        return;
    }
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
        QPointer<QLocalSocket> socket = c.socket;
        const QString topic = c.topic;
        const bool accepted = !executeHandler || executeHandler(topic, f.at(1));
        // The handler may have changed values, and a failed push may have
        // dropped this very conversation.
        if (Conversation *still = socket ? find(socket) : nullptr) {
            if (accepted)
                send(*still, {lp::verb::Ok});
            else
                send(*still, {lp::verb::No, QStringLiteral("refused")});
        }
        return;
    }

    const Item *item = findItem(c.topic, f.at(1));
    if (v == lp::verb::Unadvise) {
        for (auto it = c.advises.begin(); it != c.advises.end(); ++it) {
            if (sameName(it->item, f.at(1))) {
                c.advises.erase(it);
                return send(c, {lp::verb::Ok});
            }
        }
        return no("not advised");
    }
    if (!item)
        return no("unknown item");
    if (v == lp::verb::Request)
        return send(c, {lp::verb::Ok, item->value});

    // ADVISE
    bool hot = true;
    if (f.at(2) == lp::verb::Hot)
        hot = true;
    else if (f.at(2) == lp::verb::Warm)
        hot = false;
    else
        return no("bad request");
    bool replaced = false;
    for (Advise &a : c.advises) {
        if (sameName(a.item, f.at(1))) {
            a = Advise{f.at(1), hot};
            replaced = true;
        }
    }
    if (!replaced)
        c.advises.push_back(Advise{f.at(1), hot});
    if (hot)
        send(c, {lp::verb::Ok, item->value});
    else
        send(c, {lp::verb::Ok});
}

} // namespace gravlink::linkserver
