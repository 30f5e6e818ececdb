#include "LinkField.h"

#include "LinkConnection.h"
#include "LinkMessages.h"
#include "LinkPaths.h"

#include <QPointer>
#include <QSocketNotifier>

#include <limits>
#include <vector>

namespace gravlink::links {

namespace lp = gravlink::linkproto;

namespace {

// A pushesFrom that no push reaches: the field takes none.
constexpr quint64 NoPushes = std::numeric_limits<quint64>::max();

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

class LinkFieldPrivate
{
public:
    explicit LinkFieldPrivate(LinkField *owner) : q(owner) {}

    enum class Open
    {
        Done,
        Failed,
        Retry // the kept conversation turned out dead: try a fresh one
    };

    void leaveMode();
    void flushStop();
    void dropConversation();
    void retireNotifier();
    void deleteRetired();
    bool startConversation(const QString &path, const QString &topicName, Deadline deadline);
    Open advise(int mode, bool fresh, Deadline deadline, QString *value);
    void queueDeliveryIfNeeded();
    void onReadable();
    void deliver();

    LinkField *q;
    QString topic;
    QString item;
    QString text;
    int mode = LinkField::None;
    int timeoutTenths = 50;

    // The conversation, kept open across changes of the mode so that the
    // next link on the same service and topic costs one round trip, not a
    // connect and two. Its socket file name and topic tell whether a new
    // link may reuse it.
    std::unique_ptr<LinkConnection> conn;
    QString connFile;
    QString connTopic;
    QSocketNotifier *notifier = nullptr; // a child of the field, watches conn
    // Pushes that came before the answer with this number belong to an
    // advise that has been stopped since.
    quint64 pushesFrom = NoPushes;
    // The item as the running advise named it: setItem may change item
    // before the advise is stopped.
    QString advisedItem;
    bool advisedHot = false;
    // A hot advise's value as the scale program last sent it; the text may
    // differ, since handlers of changed() may set it.
    QString advisedValue;
    // pushesFrom of the advise that was left, for taking it up again.
    quint64 resumeFrom = NoPushes;
    // The advise has been left, and the request that stops it not sent yet.
    bool stopPending = false;
    bool stopQueued = false;
    // Counts the modes this field has been in; a handler that sets the mode
    // from inside a signal makes the pushes of the old one stale.
    quint64 generation = 0;
    bool deliveryQueued = false;
    // Notifiers whose signal may be on the stack when their conversation
    // goes: disabled, and deleted once that signal has returned.
    int dispatching = 0;
    std::vector<QSocketNotifier *> retired;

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
    // Closing the socket ends the conversation, as END would.
    d->dropConversation();
    d->deleteRetired();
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

void LinkFieldPrivate::leaveMode()
{
    ++generation;
    const bool advised = mode == LinkField::Automatic || mode == LinkField::Notify;
    mode = LinkField::None;
    const quint64 from = pushesFrom;
    pushesFrom = NoPushes;
    if (!advised || !conn)
        return;
    resumeFrom = from;
    // The advise stops without waiting for its answer. The request goes out
    // with the next one on this conversation, which is usually the next
    // mode right behind this one, and at the latest at the next pass of the
    // event loop. Pushes that come meanwhile are dropped.
    stopPending = true;
    if (!stopQueued) {
        stopQueued = true;
        QMetaObject::invokeMethod(
            q,
            [this] {
                stopQueued = false;
                flushStop();
            },
            Qt::QueuedConnection);
    }
}

void LinkFieldPrivate::flushStop()
{
    if (!stopPending || !conn)
        return;
    stopPending = false;
    const QStringList stop{lp::verb::Unadvise, advisedItem};
    // A conversation that cannot take the request is of no further use.
    if (!conn->sendAll(&stop, 1, deadline(), 1))
        dropConversation();
}

void LinkFieldPrivate::retireNotifier()
{
    if (!notifier)
        return;
    if (dispatching > 0) {
        // Its own signal may be on the stack: deleting it there would pull
        // the object from under the code that emits it.
        notifier->setEnabled(false);
        retired.push_back(notifier);
    } else {
        delete notifier;
    }
    notifier = nullptr;
}

void LinkFieldPrivate::deleteRetired()
{
    for (QSocketNotifier *n : retired)
        delete n;
    retired.clear();
}

void LinkFieldPrivate::dropConversation()
{
    // The notifier goes before the socket: a number closed while watched
    // might be handed out again at once.
    retireNotifier();
    conn.reset();
    connFile.clear();
    connTopic.clear();
    pushesFrom = NoPushes;
    stopPending = false;
}

bool LinkFieldPrivate::startConversation(const QString &path, const QString &topicName,
                                         Deadline deadline)
{
    QString error;
    conn = LinkConnection::connectTo(path, deadline, &error);
    if (!conn)
        return false;
    connTopic = topicName;
    notifier = new QSocketNotifier(conn->fd(), QSocketNotifier::Read, q);
    QObject::connect(notifier, &QSocketNotifier::activated, q, [this] { onReadable(); });
    return true;
}

// Sends what the mode needs on the conversation in `conn` - OPEN first when
// it is `fresh`, the ADVISE in the same write - and takes the answers.
LinkFieldPrivate::Open LinkFieldPrivate::advise(int newMode, bool fresh, Deadline deadline,
                                                QString *value)
{
    const bool advises = newMode == LinkField::Automatic || newMode == LinkField::Notify;
    if (stopPending && sameName(item, advisedItem) &&
        ((newMode == LinkField::Automatic && advisedHot) ||
         (newMode == LinkField::Notify && !advisedHot))) {
        // The same advise again before its stop went out: the scale program
        // never stopped it, and every change it has sent is in the socket
        // (read just before), so the field knows the current value without
        // asking. What came while the mode was 0 is not delivered.
        for (const LinkConnection::Push &push : conn->pending) {
            if (push.answersBefore >= resumeFrom && push.fields.first() == lp::verb::Data)
                advisedValue = push.fields.at(2);
        }
        conn->pending.clear();
        stopPending = false;
        pushesFrom = resumeFrom;
        *value = advisedValue;
        return Open::Done;
    }
    QStringList requests[3];
    int count = 0;
    int unanswered = 0;
    // A new advise of the same item replaces the old one at the scale
    // program: the stop is then not needed at all.
    const bool stopSkipped = stopPending && advises && sameName(item, advisedItem);
    if (stopPending && !stopSkipped) {
        requests[count++] = {lp::verb::Unadvise, advisedItem};
        unanswered = 1;
    }
    stopPending = false;
    if (fresh)
        requests[count++] = {lp::verb::Open, connTopic};
    if (newMode == LinkField::Automatic)
        requests[count++] = {lp::verb::Advise, item, lp::verb::Hot};
    else if (newMode == LinkField::Notify)
        requests[count++] = {lp::verb::Advise, item, lp::verb::Warm};
    if (count == 0)
        return Open::Done; // mode 2 on a kept conversation: nothing to ask

    // A kept conversation may have died since its last use; only then is
    // a fresh one worth the try within the same time-out.
    auto lost = [&] {
        const bool retry = !fresh && conn->closed();
        dropConversation();
        return retry ? Open::Retry : Open::Failed;
    };
    if (!conn->sendAll(requests, count, deadline, unanswered)) {
        if (!conn->closed())
            return Open::Failed; // too long to send; nothing went out
        return lost();
    }
    QStringList answer;
    quint64 sequence = 0;
    for (int i = unanswered; i < count; ++i) {
        const LinkConnection::Outcome outcome = conn->waitAnswer(answer, deadline, &sequence);
        if (outcome == LinkConnection::Outcome::Timeout) {
            // Answers may still come for what was sent; the conversation
            // can no longer be trusted to be in step.
            dropConversation();
            return Open::Failed;
        }
        if (outcome == LinkConnection::Outcome::Closed)
            return lost();
        if (answer.first() != lp::verb::Ok) {
            // A refused topic leaves no conversation; a refused item leaves
            // one to keep.
            if (fresh && i == unanswered)
                dropConversation();
            else if (stopSkipped)
                stopPending = true; // the old advise runs on: stop it after all
            return Open::Failed;
        }
    }
    if (newMode == LinkField::Automatic) {
        if (answer.size() != 2) {
            dropConversation(); // a peer that does not speak the protocol
            return Open::Failed;
        }
        *value = answer.at(1);
        advisedValue = *value;
    }
    if (newMode != LinkField::Manual) {
        pushesFrom = sequence;
        advisedItem = item;
        advisedHot = newMode == LinkField::Automatic;
    }
    return Open::Done;
}

bool LinkField::setMode(int mode)
{
    if (mode < None || mode > Notify)
        return false;
    d->leaveMode();
    if (mode == None)
        return true;

    const Deadline deadline = d->deadline();
    const qsizetype bar = d->topic.indexOf(u'|');
    const QString service = d->topic.left(bar);
    const QString topicName = d->topic.mid(bar + 1);
    if (bar < 0 || !lp::isPlainServiceName(service)) {
        d->dropConversation();
        return false;
    }
    const QString file = lp::socketFileName(service);
    if (d->conn) {
        // A hang-up or END that has come meanwhile shows here, before
        // anything is sent on a dead conversation.
        d->conn->readAvailable();
        if (d->conn->closed() || file != d->connFile || !sameName(topicName, d->connTopic))
            d->dropConversation();
    }

    QString value;
    LinkFieldPrivate::Open result = LinkFieldPrivate::Open::Retry;
    while (result == LinkFieldPrivate::Open::Retry) {
        const bool fresh = !d->conn;
        if (fresh) {
            QString error;
            const QString path = lp::socketPath(service, false, &error);
            if (path.isEmpty() || !d->startConversation(path, topicName, deadline))
                return false;
            d->connFile = file;
        }
        result = d->advise(mode, fresh, deadline, &value);
    }
    if (result != LinkFieldPrivate::Open::Done)
        return false;

    // The link is complete before anyone hears of it: a handler of changed()
    // may set the mode again, and must find a consistent field.
    d->mode = mode;
    d->queueDeliveryIfNeeded();
    if (mode == Automatic)
        setText(value);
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
    QPointer<LinkField> self(q);
    ++dispatching;
    conn->readAvailable();
    deliver();
    if (!self)
        return; // a handler destroyed the field, and its notifiers with it
    if (--dispatching == 0)
        deleteRetired();
}

void LinkFieldPrivate::deliver()
{
    // A handler may destroy the field; `self` tells, and `d` must not be
    // touched after that.
    QPointer<LinkField> self(q);
    const quint64 start = generation;
    while (conn && !conn->pending.empty()) {
        const LinkConnection::Push push = std::move(conn->pending.front());
        conn->pending.pop_front();
        const QString &verb = push.fields.first();
        if (verb == lp::verb::End)
            break; // the scale program ended the conversation
        if (verb == lp::verb::Data && stopPending && push.answersBefore >= resumeFrom)
            advisedValue = push.fields.at(2); // kept for taking the advise up again
        if (push.answersBefore < pushesFrom)
            continue; // for an advise that has been stopped
        if (verb == lp::verb::Data) {
            advisedValue = push.fields.at(2);
            if (mode == LinkField::Automatic)
                q->setText(push.fields.at(2));
        } else if (verb == lp::verb::Notice) {
            if (mode == LinkField::Notify)
                emit q->notified();
        }
        if (!self || generation != start)
            return; // a handler set the mode again
    }
    if (conn && conn->closed()) {
        // The text keeps its last value.
        ++generation;
        mode = LinkField::None;
        dropConversation();
    }
}

} // namespace gravlink::links
