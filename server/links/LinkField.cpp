#include "LinkField.h"

#include "LinkConnection.h"
#include "LinkMessages.h"
#include "LinkPaths.h"

#include <QPointer>
#include <QSocketNotifier>

namespace gravlink::links {

namespace lp = gravlink::linkproto;

class LinkFieldPrivate
{
public:
    explicit LinkFieldPrivate(LinkField *owner) : q(owner) {}

    void closeLink();
    void queueDeliveryIfNeeded();
    void onReadable();
    void deliver();

    LinkField *q;
    QString topic;
    QString item;
    QString text;
    int mode = LinkField::None;
    int timeoutTenths = 50;

    std::unique_ptr<LinkConnection> conn;
    QSocketNotifier *notifier = nullptr; // a child of the field
    // Counts the links this field has had; a handler that reopens the link
    // from inside a signal makes the pushes of the old one stale.
    quint64 generation = 0;
    bool deliveryQueued = false;

    Deadline deadline() const
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(100LL * timeoutTenths);
    }
};

LinkField::LinkField(QObject *parent) : QObject(parent), d(std::make_unique<LinkFieldPrivate>(this))
{
}

LinkField::~LinkField()
{
    d->closeLink();
}

QString LinkField::topic() const
{
    return d->topic;
}

void LinkField::setTopic(const QString &topic)
{
    d->topic = topic;
}

QString LinkField::item() const
{
    return d->item;
}

void LinkField::setItem(const QString &item)
{
    d->item = item;
}

int LinkField::mode() const
{
    return d->mode;
}

QString LinkField::text() const
{
    return d->text;
}

void LinkField::setText(const QString &text)
{
    if (text == d->text)
        return;
    d->text = text;
    emit changed();
}

int LinkField::timeoutTenths() const
{
    return d->timeoutTenths;
}

void LinkField::setTimeoutTenths(int tenths)
{
    d->timeoutTenths = qMax(0, tenths);
}

void LinkFieldPrivate::closeLink()
{
    ++generation;
    mode = LinkField::None;
    if (notifier) {
        // This may run inside the notifier's own signal.
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    // Closing the connection ends the conversation; an END frame first
    // would only cost the scale program one more wake.
    conn.reset();
}

bool LinkField::setMode(int mode)
{
    if (mode < None || mode > Notify)
        return false;
    d->closeLink();
    if (mode == None)
        return true;

    const Deadline deadline = d->deadline();
    const qsizetype bar = d->topic.indexOf(u'|');
    if (bar < 0)
        return false;
    const QString service = d->topic.left(bar);
    const QString topicName = d->topic.mid(bar + 1);
    QString error;
    const QString path = lp::socketPath(service, false, &error);
    if (path.isEmpty())
        return false;
    std::unique_ptr<LinkConnection> conn = LinkConnection::connectTo(path, deadline, &error);
    if (!conn)
        return false;

    // The requests go out together and their answers come in order: one
    // round trip instead of two. When the topic is refused the advise is
    // answered "no conversation" and the link fails on the first answer.
    QStringList requests[2] = {{lp::verb::Open, topicName}, {}};
    if (mode == Automatic)
        requests[1] = {lp::verb::Advise, d->item, lp::verb::Hot};
    else if (mode == Notify)
        requests[1] = {lp::verb::Advise, d->item, lp::verb::Warm};
    const int count = requests[1].isEmpty() ? 1 : 2;
    if (!conn->sendAll(requests, count, deadline))
        return false;
    QStringList answer;
    for (int i = 0; i < count; ++i) {
        if (conn->waitAnswer(answer, deadline) != LinkConnection::Outcome::Answer ||
            answer.first() != lp::verb::Ok)
            return false;
    }
    if (mode == Automatic && answer.size() != 2)
        return false;

    // The link is complete before anyone hears of it: a handler of changed()
    // may set the mode again, and must find a consistent field.
    d->conn = std::move(conn);
    d->mode = mode;
    d->notifier = new QSocketNotifier(d->conn->fd(), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] { d->onReadable(); });
    d->queueDeliveryIfNeeded();
    if (mode == Automatic)
        setText(answer.at(1));
    return true;
}

bool LinkField::execute(const QString &command)
{
    if (!d->conn || d->mode == None)
        return false;
    const Deadline deadline = d->deadline();
    QStringList answer;
    const bool ok = d->conn->send({lp::verb::Execute, command}, deadline) &&
                    d->conn->waitAnswer(answer, deadline) == LinkConnection::Outcome::Answer &&
                    answer.first() == lp::verb::Ok;
    // Pushes that came before the answer, or a hang-up, are for the event
    // loop to deliver.
    d->queueDeliveryIfNeeded();
    return ok;
}

void LinkFieldPrivate::queueDeliveryIfNeeded()
{
    if (deliveryQueued || !conn || (conn->pending.empty() && !conn->closed()))
        return;
    deliveryQueued = true;
    QMetaObject::invokeMethod(
        q,
        [this] {
            deliveryQueued = false;
            deliver();
        },
        Qt::QueuedConnection);
}

void LinkFieldPrivate::onReadable()
{
    if (!conn)
        return;
    conn->readAvailable();
    deliver();
}

void LinkFieldPrivate::deliver()
{
    // A handler may destroy the field; `self` tells, and `d` must not be
    // touched after that.
    QPointer<LinkField> self(q);
    const quint64 start = generation;
    while (conn && !conn->pending.empty()) {
        const QStringList push = std::move(conn->pending.front());
        conn->pending.pop_front();
        const QString &verb = push.first();
        if (verb == lp::verb::Data) {
            if (mode == LinkField::Automatic)
                q->setText(push.at(2));
        } else if (verb == lp::verb::Notice) {
            if (mode == LinkField::Notify)
                emit q->notified();
        } else {
            break; // END: the scale program ended the conversation
        }
        if (!self || generation != start)
            return; // a handler closed or reopened the link
    }
    if (conn && conn->closed())
        closeLink(); // the text keeps its last value
}

} // namespace gravlink::links
