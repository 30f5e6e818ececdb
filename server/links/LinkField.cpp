#include "LinkField.h"

#include "LinkConnection.h"
#include "LinkMessages.h"
#include "LinkPaths.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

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
    void queueFlush();
    void flushPending();
    void dropConversation();
    void retireNotifier();
    void deleteRetired();
    bool startConversation(const QString &path, const QString &topicName, Deadline deadline,
                           QString *error);
    Open advise(int mode, bool fresh, Deadline deadline, QString *value);
    bool switchToHotUnawaited(QString *value);
    bool settleUnconfirmed(Deadline deadline);
    void takeConfirmation(const QStringList &answer);
    void queueDeliveryIfNeeded();
    void onReadable();
    void deliver();
    void lose(const QString &why);
    void armLiveness();
    // The set of a mode failed: why, kept for whyNotLive().
    bool refused(const QString &why);
    void onLivenessTimer();

    LinkField *q;
    QString topic;
    QString item;
    QString text;
    int mode = LinkField::None;
    int timeoutTenths = 50;
    QString whyNotLive;
    QDateTime notLiveSince;
    // The answer or fault of the last advise that failed.
    QString adviseFailure;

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
    bool flushQueued = false;
    // Counts the modes this field has been in; a handler that sets the mode
    // from inside a signal makes the pushes of the old one stale.
    quint64 generation = 0;
    bool deliveryQueued = false;
    // Notifiers whose signal may be on the stack when their conversation
    // goes: disabled, and deleted once that signal has returned.
    int dispatching = 0;
    std::vector<QSocketNotifier *> retired;

    // Whether this conversation's scale program is known to take WARMVALUE
    // (an older one refuses it).
    enum class ValueNotices
    {
        Unknown,
        Taken,
        Refused
    } valueNotices = ValueNotices::Unknown;
    // The value that the latest notice of the warm advise brought, when it
    // brought one: a switch to the hot advise of the same item then knows
    // the value without asking.
    bool noticeValueKnown = false;
    QString noticeValue;

    // A hot advise not sent yet (mode 1 already; the warm advise still runs
    // at the scale program), and one sent without waiting for its answer:
    // by when its answer must have come.
    bool hotUnsent = false;
    bool unconfirmed = false;
    Deadline confirmDeadline;
    // What the event loop still has to deliver of an answer taken early.
    bool confirmedPending = false;
    QString confirmedValue;
    bool lostPending = false;

    // The liveness check: after livenessSeconds without a frame, a PING;
    // pingNumber is its answer's number while it is awaited.
    QTimer *liveness = nullptr;
    int livenessSeconds = 10;
    quint64 pingNumber = 0;
    Deadline pingDeadline;

    Deadline deadline() const
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(100LL * timeoutTenths);
    }
};

LinkField::LinkField(QObject *parent) : QObject(parent), d(std::make_unique<LinkFieldPrivate>(this))
{
    d->liveness = new QTimer(this);
    d->liveness->setSingleShot(true);
    d->liveness->setTimerType(Qt::CoarseTimer);
    connect(d->liveness, &QTimer::timeout, this, [this] { d->onLivenessTimer(); });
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

QString LinkField::whyNotLive() const
{
    return d->whyNotLive;
}

QDateTime LinkField::notLiveSince() const
{
    return d->mode == None ? d->notLiveSince : QDateTime();
}

bool LinkFieldPrivate::refused(const QString &why)
{
    whyNotLive = why;
    return false;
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

int LinkField::livenessSeconds() const
{
    return d->livenessSeconds;
}

void LinkField::setLivenessSeconds(int seconds)
{
    d->livenessSeconds = qMax(0, seconds);
}

void LinkFieldPrivate::leaveMode()
{
    // A hot advise not sent yet goes out first, so that the scale program
    // is in the state that the rest of this step assumes.
    if (hotUnsent)
        flushPending();
    ++generation;
    // The liveness timer runs on: stopping and starting it at every set
    // would cost more than the one wake-up in vain it may cause. A PING's
    // answer, when it comes, is dropped as a late one.
    pingNumber = 0;
    confirmedPending = false;
    lostPending = false;
    const bool advised = mode == LinkField::Automatic || mode == LinkField::Notify;
    if (mode != LinkField::None)
        notLiveSince = QDateTime::currentDateTimeUtc();
    mode = LinkField::None;
    quint64 from = pushesFrom;
    pushesFrom = NoPushes;
    if (unconfirmed) {
        // Its answer, and the value in it, will not be read: the advise
        // cannot be taken up again without asking.
        unconfirmed = false;
        if (conn)
            conn->abandonAnswer();
        from = NoPushes;
    }
    if (!advised || !conn)
        return;
    resumeFrom = from;
    // The advise stops without waiting for its answer. The request goes out
    // with the next one on this conversation, which is usually the next
    // mode right behind this one, and at the latest at the next pass of the
    // event loop. Pushes that come meanwhile are dropped.
    stopPending = true;
    queueFlush();
}

void LinkFieldPrivate::queueFlush()
{
    if (flushQueued)
        return;
    flushQueued = true;
    QMetaObject::invokeMethod(
        q,
        [this] {
            flushQueued = false;
            flushPending();
        },
        Qt::QueuedConnection);
}

// Sends what was left for later: the stop of an advise that was left, or
// the hot advise of a switch from mode 3 whose value was known.
void LinkFieldPrivate::flushPending()
{
    if (!conn)
        return;
    if (stopPending) {
        stopPending = false;
        const QStringList stop{lp::verb::Unadvise, advisedItem};
        // A conversation that cannot take the request is of no further use.
        if (!conn->sendAll(&stop, 1, deadline(), 1))
            dropConversation();
        return;
    }
    if (hotUnsent) {
        hotUnsent = false;
        const quint64 number = conn->nextAnswerNumber();
        if (!conn->send({lp::verb::Advise, advisedItem, lp::verb::Hot}, deadline())) {
            queueDeliveryIfNeeded(); // closed: the link is lost
            return;
        }
        unconfirmed = true;
        confirmDeadline = deadline();
        pushesFrom = number;
        armLiveness();
    }
}

void LinkFieldPrivate::retireNotifier()
{
    if (!notifier)
        return;
    // Not deleteLater(): a deferred delete is carried out only by a running
    // event loop, and one posted outside any event handler waits for
    // exec(). gravlink never calls exec(), only processEvents(), so such
    // notifiers would pile up for the life of the process.
    if (dispatching > 0) {
        // Its own signal may be on the stack: deleting it there would pull
        // the object from under the code that emits it. Disabled, it no
        // longer watches the socket that is closed right after.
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
    valueNotices = ValueNotices::Unknown;
    noticeValueKnown = false;
    hotUnsent = false;
    unconfirmed = false;
    pingNumber = 0;
    liveness->stop();
}

bool LinkFieldPrivate::startConversation(const QString &path, const QString &topicName,
                                         Deadline deadline, QString *error)
{
    conn = LinkConnection::connectTo(path, deadline, error);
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
    if (stopPending && resumeFrom != NoPushes && sameName(item, advisedItem) &&
        ((newMode == LinkField::Automatic && advisedHot) ||
         (newMode == LinkField::Notify && !advisedHot))) {
        // The same advise again before its stop went out: the scale program
        // never stopped it, and every change it has sent is in the socket
        // (read just before), so the field knows the current value without
        // asking. What came while the mode was 0 is not delivered.
        for (const LinkConnection::Push &push : conn->pending) {
            if (push.answersBefore < resumeFrom)
                continue;
            if (push.fields.first() == lp::verb::Data) {
                advisedValue = push.fields.at(2);
            } else if (push.fields.first() == lp::verb::Notice) {
                noticeValueKnown = push.fields.size() == 3;
                noticeValue = push.fields.value(2);
            }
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
    QLatin1StringView kind = lp::verb::Hot;
    if (newMode == LinkField::Notify)
        kind = valueNotices == ValueNotices::Refused ? lp::verb::Warm : lp::verb::WarmValue;
    if (advises)
        requests[count++] = {lp::verb::Advise, item, kind};
    if (count == 0)
        return Open::Done; // mode 2 on a kept conversation: nothing to ask

    // A kept conversation may have died since its last use; only then is
    // a fresh one worth the try within the same time-out.
    auto lost = [&] {
        const bool retry = !fresh && conn->closed();
        dropConversation();
        return retry ? Open::Retry : Open::Failed;
    };
    adviseFailure = QStringLiteral("the scale program closed the conversation");
    if (!conn->sendAll(requests, count, deadline, unanswered)) {
        if (!conn->closed()) {
            adviseFailure = QStringLiteral("the request is too long to send");
            return Open::Failed; // nothing went out
        }
        return lost();
    }
    QStringList answer;
    quint64 sequence = 0;
    for (int i = unanswered; i < count; ++i) {
        LinkConnection::Outcome outcome = conn->waitAnswer(answer, deadline, &sequence);
        const bool refusedKind =
            outcome == LinkConnection::Outcome::Answer && answer.first() != lp::verb::Ok &&
            i == count - 1 && kind == lp::verb::WarmValue && valueNotices == ValueNotices::Unknown;
        if (refusedKind) {
            // A scale program that does not know WARMVALUE refuses it as a
            // bad request (the old advise, if any, runs on): ask for the
            // plain warm advise. A refused item is refused again, so the
            // scale program is marked old only when the plain one is taken.
            kind = lp::verb::Warm;
            if (!conn->send({lp::verb::Advise, item, kind}, deadline))
                return lost();
            outcome = conn->waitAnswer(answer, deadline, &sequence);
            if (outcome == LinkConnection::Outcome::Answer && answer.first() == lp::verb::Ok)
                valueNotices = ValueNotices::Refused;
        }
        if (outcome == LinkConnection::Outcome::Timeout) {
            // Answers may still come for what was sent; the conversation
            // can no longer be trusted to be in step.
            adviseFailure = QStringLiteral("no answer from the scale program within %1 s")
                                .arg(timeoutTenths / 10.0);
            dropConversation();
            return Open::Failed;
        }
        if (outcome == LinkConnection::Outcome::Closed)
            return lost();
        if (answer.first() != lp::verb::Ok) {
            adviseFailure = QStringLiteral("the scale program answered: ") +
                            answer.mid(1).join(QLatin1Char(','));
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
            adviseFailure = QStringLiteral("the scale program's answer is not the protocol's");
            dropConversation(); // a peer that does not speak the protocol
            return Open::Failed;
        }
        *value = answer.at(1);
        advisedValue = *value;
    }
    if (kind == lp::verb::WarmValue && newMode == LinkField::Notify)
        valueNotices = ValueNotices::Taken;
    if (advises) {
        pushesFrom = sequence;
        advisedItem = item;
        advisedHot = newMode == LinkField::Automatic;
        noticeValueKnown = false;
    }
    return Open::Done;
}

// Mode 3 to mode 1 on the same item, while the warm advise's stop has not
// gone out, when the latest notice brought the value: the hot advise
// replaces the warm one at the scale program, and its answer is taken when
// it comes (from the event loop, or by the next request). The text is the
// noticed value at once. This is the running number's path from the
// notice to the reply, which must not wait for a round trip.
bool LinkFieldPrivate::switchToHotUnawaited(QString *value)
{
    if (!conn || !stopPending || advisedHot || !sameName(item, advisedItem))
        return false;
    for (const LinkConnection::Push &push : conn->pending) {
        if (push.answersBefore >= resumeFrom && push.fields.first() == lp::verb::Notice) {
            noticeValueKnown = push.fields.size() == 3;
            noticeValue = push.fields.value(2);
        }
    }
    if (!noticeValueKnown)
        return false;
    // The request waits for the next pass of the event loop, so that what
    // the notify handler's caller does next (the reply with this number) is
    // not held up by a write and a wake-up of the scale program.
    conn->pending.clear(); // notices of the warm advise: not delivered
    stopPending = false;
    hotUnsent = true;
    queueFlush();
    // Until the hot advise's answer, every push belongs to the warm one.
    pushesFrom = NoPushes;
    advisedHot = true;
    advisedValue = noticeValue;
    *value = noticeValue;
    return true;
}

// Takes the answer of the unconfirmed hot advise inside a wait of execute:
// false when it did not come in time or the conversation closed (the loss
// is delivered by the event loop).
bool LinkFieldPrivate::settleUnconfirmed(Deadline deadline)
{
    if (!unconfirmed)
        return true;
    QStringList answer;
    const LinkConnection::Outcome outcome = conn->waitAnswer(answer, deadline);
    if (outcome == LinkConnection::Outcome::Answer) {
        takeConfirmation(answer);
        return !lostPending;
    }
    unconfirmed = false; // a late answer now, dropped when it comes
    lostPending = true;
    return false;
}

void LinkFieldPrivate::takeConfirmation(const QStringList &answer)
{
    unconfirmed = false;
    if (answer.first() == lp::verb::Ok && answer.size() == 2) {
        advisedValue = answer.at(1);
        confirmedValue = answer.at(1);
        confirmedPending = true;
    } else {
        lostPending = true; // refused, or a peer that does not speak the protocol
    }
    queueDeliveryIfNeeded();
}

bool LinkField::setMode(int mode)
{
    if (mode < None || mode > Notify)
        return false;
    d->leaveMode();
    if (mode == None)
        return true;
    // An empty item names nothing a scale program could serve: the advise
    // is refused without asking (a link setup points the scale id at "" on
    // every call when a scale has none). The conversation is kept.
    if ((mode == Automatic || mode == Notify) && d->item.isEmpty())
        return d->refused(QStringLiteral("no item named"));

    const Deadline deadline = d->deadline();
    const qsizetype bar = d->topic.indexOf(u'|');
    const QString service = d->topic.left(bar);
    const QString topicName = d->topic.mid(bar + 1);
    if (bar < 0 || !lp::isPlainServiceName(service)) {
        d->dropConversation();
        return d->refused(bar < 0 ? QStringLiteral("the topic names no service (service|topic)")
                                  : QStringLiteral("not a plain service name: ") + service);
    }
    const QString file = lp::socketFileName(service);
    if (d->conn && (d->conn->closed() || file != d->connFile || !sameName(topicName, d->connTopic)))
        d->dropConversation();

    QString value;
    LinkFieldPrivate::Open result = LinkFieldPrivate::Open::Retry;
    // The switch from a notice sends nothing now and takes the value that
    // the delivered notice brought, so it does not read the socket first:
    // a hang-up behind the notice is found when the hot advise goes out.
    // That read is a system call on the way from the notice to the reply.
    if (mode == Automatic && d->switchToHotUnawaited(&value)) {
        result = LinkFieldPrivate::Open::Done;
    } else if (d->conn) {
        // A hang-up or END that has come meanwhile shows here, before
        // anything is sent on a dead conversation.
        d->conn->readAvailable();
        if (d->conn->closed())
            d->dropConversation();
    }
    while (result == LinkFieldPrivate::Open::Retry) {
        const bool fresh = !d->conn;
        if (fresh) {
            QString error;
            const QString path = lp::socketPath(service, false, &error);
            if (path.isEmpty() || !d->startConversation(path, topicName, deadline, &error))
                return d->refused(QStringLiteral("no scale program serves ") + service + u':' +
                                  u' ' + error);
            d->connFile = file;
        }
        result = d->advise(mode, fresh, deadline, &value);
    }
    if (result != LinkFieldPrivate::Open::Done)
        return d->refused(d->adviseFailure);

    // The link is complete before anyone hears of it: a handler of changed()
    // may set the mode again, and must find a consistent field.
    d->mode = mode;
    d->whyNotLive.clear();
    d->queueDeliveryIfNeeded();
    d->armLiveness();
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
    if (d->hotUnsent)
        d->flushPending();
    const bool ok = d->conn && d->settleUnconfirmed(deadline) &&
                    d->conn->send({lp::verb::Execute, command}, deadline) &&
                    d->conn->waitAnswer(answer, deadline) == LinkConnection::Outcome::Answer &&
                    answer.first() == lp::verb::Ok;
    // Pushes that came before the answer, or a hang-up, are for the event
    // loop to deliver.
    d->queueDeliveryIfNeeded();
    return ok;
}

void LinkFieldPrivate::queueDeliveryIfNeeded()
{
    if (deliveryQueued || !conn)
        return;
    if (conn->pending.empty() && !conn->closed() && !confirmedPending && !lostPending)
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
    QStringList answer;
    if (unconfirmed && conn->takeAnswer(answer)) {
        takeConfirmation(answer);
        armLiveness();
    }
    if (pingNumber != 0 && conn->answersSeen() >= pingNumber) {
        pingNumber = 0;
        armLiveness();
    }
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
    if (lostPending) {
        lose(QStringLiteral("the scale program refused the link or did not confirm it in time"));
        return;
    }
    if (confirmedPending) {
        // The answer of a hot advise sent without waiting: its value is the
        // item's value at that moment, before any DATA behind it.
        confirmedPending = false;
        if (mode == LinkField::Automatic)
            q->setText(confirmedValue);
        if (!self || generation != start)
            return;
    }
    while (conn && !conn->pending.empty()) {
        const LinkConnection::Push push = std::move(conn->pending.front());
        conn->pending.pop_front();
        const QString &verb = push.fields.first();
        if (verb == lp::verb::End) {
            lose(QStringLiteral("the scale program ended the conversation"));
            return;
        }
        if (stopPending && push.answersBefore >= resumeFrom) {
            // Kept for taking the advise up again.
            if (verb == lp::verb::Data) {
                advisedValue = push.fields.at(2);
            } else {
                noticeValueKnown = push.fields.size() == 3;
                noticeValue = push.fields.value(2);
            }
        }
        if (push.answersBefore < pushesFrom)
            continue; // for an advise that has been stopped
        if (verb == lp::verb::Data) {
            advisedValue = push.fields.at(2);
            if (mode == LinkField::Automatic)
                q->setText(push.fields.at(2));
        } else if (verb == lp::verb::Notice) {
            noticeValueKnown = push.fields.size() == 3;
            noticeValue = push.fields.value(2);
            if (mode == LinkField::Notify)
                emit q->notified();
        }
        if (!self || generation != start)
            return; // a handler set the mode again
    }
    if (conn && conn->closed())
        lose(QStringLiteral("the scale program closed the conversation"));
}

void LinkFieldPrivate::lose(const QString &why)
{
    // The text keeps its last value.
    const bool wasLive = mode != LinkField::None;
    if (wasLive) {
        whyNotLive = why;
        notLiveSince = QDateTime::currentDateTimeUtc();
    }
    ++generation;
    mode = LinkField::None;
    lostPending = false;
    confirmedPending = false;
    dropConversation();
    if (wasLive)
        emit q->linkLost();
}

void LinkFieldPrivate::armLiveness()
{
    if (!conn || mode == LinkField::None || livenessSeconds <= 0)
        return; // a timer still running finds nothing to do
    // A running idle check re-arms itself for the time left when it fires.
    if (pingNumber == 0 && !unconfirmed && liveness->isActive())
        return;
    Deadline due = conn->lastHeard() + std::chrono::seconds(livenessSeconds);
    if (pingNumber != 0)
        due = pingDeadline;
    else if (unconfirmed)
        due = confirmDeadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        due - std::chrono::steady_clock::now());
    liveness->start(static_cast<int>(qBound(qint64(0), qint64(left.count() + 1), qint64(1 << 30))));
}

// A scale program that is alive but hung sends nothing and closes nothing:
// only a request that goes unanswered shows it. The check is a PING after
// livenessSeconds of silence, so a busy link sends none, and an idle one
// wakes the process once in that time.
void LinkFieldPrivate::onLivenessTimer()
{
    if (!conn || mode == LinkField::None || livenessSeconds <= 0)
        return;
    const Deadline now = std::chrono::steady_clock::now();
    if (pingNumber != 0 || unconfirmed) {
        // The answer may sit unread when both wake-ups fall together.
        QPointer<LinkField> self(q);
        onReadable();
        if (!self || !conn || mode == LinkField::None)
            return;
        if (pingNumber == 0 && !unconfirmed) {
            armLiveness();
            return;
        }
        if (now >= (pingNumber != 0 ? pingDeadline : confirmDeadline)) {
            lose(pingNumber != 0 ? QStringLiteral("no answer to the liveness check in time")
                                 : QStringLiteral("the link was not confirmed in time"));
            return;
        }
        armLiveness();
        return;
    }
    if (now - conn->lastHeard() >= std::chrono::seconds(livenessSeconds)) {
        const quint64 number = conn->nextAnswerNumber();
        const QStringList ping{lp::verb::Ping};
        // Its answer is dropped when it comes; its number tells that it came.
        if (!conn->sendAll(&ping, 1, deadline(), 1)) {
            lose(QStringLiteral("the scale program closed the conversation"));
            return;
        }
        pingNumber = number;
        pingDeadline = deadline();
    }
    armLiveness();
}

} // namespace gravlink::links
