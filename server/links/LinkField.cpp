#include "LinkField.h"

#include "LinkConnection.h"
#include "LinkMessages.h"
#include "LinkPaths.h"
#include "LinkReadiness.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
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

class LinkFieldPrivate;

namespace {

// The fields of this thread with a conversation open, by the socket path of
// their scale program: they share one liveness check per scale program.
thread_local std::map<QString, std::vector<LinkFieldPrivate *>> tPeers;

} // namespace

class LinkFieldPrivate
{
public:
    explicit LinkFieldPrivate(LinkField *owner) : q(owner) {}

    // The states of docs/link-protocol.md, section 4.1. mode() follows from
    // the state. What a Stopping field left is told by advisedHot and
    // resumeFrom: Hot (advisedHot, resumeFrom set), HotUnconfirmed
    // (resumeFrom is NoPushes: its value is not known) or Warm.
    enum class State
    {
        Closed,
        Kept,
        Stopping,
        Hot,
        HotUnsent,
        HotUnconfirmed,
        Manual,
        Warm
    };
    // The events of section 4.2 that move a field from one state to another.
    // Pushes (rows 8, 17, 18) are delivered by deliver(), and the liveness
    // check (rows 25-27) runs beside the states, in onLivenessTimer().
    enum class Event
    {
        Set,     // the owner sets `mode`: rows 1-16, 24, 30
        Pass,    // a pass of the event loop, for what was left to it: rows 7, 19
        Answer,  // the answer of the hot advise sent without waiting: rows 20, 21
        Lost,    // END, a hang-up, a broken frame: rows 22, 23
        Execute, // rows 28, 29
        Command, // rows 29, 31: an execute whose answer nobody waits for
    };
    struct Input
    {
        Event event;
        int mode = LinkField::None;
        const QString *command = nullptr;    // Execute
        const QStringList *answer = nullptr; // Answer; null: none came in time
        QString why = {};                    // Lost: how, for whyNotLive()
    };
    // The one transition function: every change of the state starts in one
    // of its branches, each named by its rows of the table (the helpers it
    // calls carry the sending and waiting out). False where the table says
    // the set or the execute fails.
    bool transition(const Input &input);

    enum class Open
    {
        Done,
        Failed,
        Retry // the kept conversation turned out dead: try a fresh one
    };

    int mode() const;
    bool live() const { return mode() != LinkField::None; }
    void queueFlush();
    void sendHotAdvise();
    void dropConversation();
    void unwatchConversation();
    bool startConversation(const QString &path, const QString &topicName, Deadline deadline,
                           QString *error);
    Open advise(int mode, bool fresh, Deadline deadline, QString *value);
    bool switchToHotUnawaited(QString *value);
    bool settleUnconfirmed(Deadline deadline);
    void queueDeliveryIfNeeded();
    bool hasUndelivered() const;
    void deliverNow();
    void onReadable();
    void deliver();
    void armLiveness();
    // The set of a mode failed: why, kept for whyNotLive().
    bool refused(const QString &why);
    void onLivenessTimer();

    LinkField *q;
    QString topic;
    QString item;
    QString text;
    State state = State::Closed;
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
    // The pushes taken from the conversation and not delivered yet.
    std::deque<LinkConnection::Push> pushes;
    std::deque<LinkConnection::Push> &received()
    {
        if (conn)
            conn->takePushes(pushes);
        return pushes;
    }
    QString connFile;
    QString connTopic;
    QString connPath; // the socket's path: the scale program, for tPeers
    // The fields of connPath in tPeers (this one among them), while a
    // conversation is open: a map's entries stay where they are.
    std::vector<LinkFieldPrivate *> *peers = nullptr;
    // The topic text the conversation was last found reusable for: the same
    // text again needs no comparing.
    QString connFor;
    // The topic split and its socket file name, kept while the topic text
    // stays the same: the link setup sets the same topic on every call.
    struct Parsed
    {
        QString of;
        QString service;
        QString topicName;
        QString file;
        bool plain = false;
    } parsed;
    const Parsed &parsedTopic()
    {
        if (parsed.of == topic && !parsed.of.isNull())
            return parsed;
        const qsizetype bar = topic.indexOf(u'|');
        parsed.of = topic;
        parsed.service = topic.left(bar);
        parsed.topicName = topic.mid(bar + 1);
        parsed.plain = bar >= 0 && lp::isPlainServiceName(parsed.service);
        parsed.file = parsed.plain ? lp::socketFileName(parsed.service) : QString();
        return parsed;
    }
    quint64 readyKey = 0; // conn's socket as LinkReadiness watches it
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
    bool flushQueued = false;
    // Counts the modes this field has been in; a handler that sets the mode
    // from inside a signal makes the pushes of the old one stale.
    quint64 generation = 0;
    bool deliveryQueued = false;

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

    // By when the answer of the hot advise sent without waiting must have
    // come (HotUnconfirmed).
    Deadline confirmDeadline;
    // What the event loop still has to deliver of an answer taken early.
    bool confirmedPending = false;
    QString confirmedValue;
    bool lostPending = false;
    // Why a pending loss happens, when it is not the hot advise's refusal.
    QString lossWhy;

    // The liveness check: after livenessSeconds without a frame, a PING;
    // pingNumber is its answer's number while it is awaited.
    QTimer *liveness = nullptr;
    int livenessSeconds = 10;
    int armedInterval = 0; // of the idle check the timer runs, as the checker
    quint64 pingNumber = 0;
    Deadline pingDeadline;
    Deadline pingSent;
    // When any conversation with this field's scale program last gave bytes,
    // and the field whose PING to it is out (null: none).
    Deadline peerHeard() const;
    LinkFieldPrivate *peerChecking() const;
    // The field whose timer runs the idle check of this field's scale
    // program: the first live one with a check (null: none), and the
    // shortest interval among them.
    LinkFieldPrivate *peerChecker() const;
    int peerIntervalSeconds() const;
    // The idle check moves to the next field when this one leaves it.
    void handOverCheck();
    void leavePeer();
    // Row 27: the PING went unanswered; every live field of the same scale
    // program that has heard nothing since is lost with this one.
    void pingUnanswered();

    // A command sent without waiting (row 31): the number of its answer
    // until it has come, 0 after.
    quint64 commandAnswer = 0;
    Deadline commandSent; // when the command of commandAnswer went out
    // What this field is about to send follows every command that the other
    // fields of its scale program sent without waiting: their answers first.
    // False when a command of another field went unanswered in time: the
    // scale program is hung (peersHung), and this field's conversation too
    // when it has heard nothing since hungSince.
    bool settlePeerCommands(Deadline deadline);
    bool hungWithPeer() const { return conn && hungPeer && conn->lastHeard() <= hungSince; }
    // settlePeerCommands() before this live field sends: false when its own
    // conversation turned out hung with the peer's, and the field is lost.
    bool settleBeforeSending(Deadline deadline);
    QString commandUnanswered() const
    {
        return QStringLiteral("the scale program did not answer a command within %1 s")
            .arg(timeoutTenths / 10.0);
    }
    bool hungPeer = false;
    Deadline hungSince;
    QString hungWhy;
    // A request to this field's scale program went unanswered in time: that
    // program is hung, and every live field whose conversation with it has
    // heard nothing since `sent` is lost with it (delivered before the next
    // reply reads the fields, or by the event loop). `except` is left out.
    void peersHung(Deadline sent, const QString &why, const LinkFieldPrivate *except);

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
    return d->mode();
}

int LinkFieldPrivate::mode() const
{
    switch (state) {
    case State::Hot:
    case State::HotUnsent:
    case State::HotUnconfirmed:
        return LinkField::Automatic;
    case State::Manual:
        return LinkField::Manual;
    case State::Warm:
        return LinkField::Notify;
    case State::Closed:
    case State::Kept:
    case State::Stopping:
        break;
    }
    return LinkField::None;
}

QString LinkField::whyNotLive() const
{
    return d->whyNotLive;
}

QDateTime LinkField::notLiveSince() const
{
    return d->live() ? QDateTime() : d->notLiveSince;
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
    seconds = qMax(0, seconds);
    if (seconds == d->livenessSeconds)
        return;
    d->livenessSeconds = seconds;
    if (!d->conn || !d->live())
        return;
    // The shared check runs at the new shortest interval from now on: its
    // timer is set again unless it waits for an answer.
    if (LinkFieldPrivate *checker = d->peerChecker()) {
        if (checker->pingNumber == 0 && checker->state != LinkFieldPrivate::State::HotUnconfirmed)
            checker->liveness->stop();
        checker->armLiveness();
    }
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
            transition({Event::Pass});
        },
        Qt::QueuedConnection);
}

// HotUnsent to HotUnconfirmed: the hot advise of a switch from mode 3 whose
// value was known goes out; its answer is taken when it comes.
void LinkFieldPrivate::sendHotAdvise()
{
    const quint64 number = conn->nextAnswerNumber();
    if (!conn->send({lp::verb::Advise, advisedItem, lp::verb::Hot}, deadline())) {
        state = State::Hot;
        queueDeliveryIfNeeded(); // closed: the link is lost
        return;
    }
    state = State::HotUnconfirmed;
    confirmDeadline = deadline();
    pushesFrom = number;
    armLiveness();
}

void LinkFieldPrivate::unwatchConversation()
{
    if (conn)
        LinkReadiness::unwatch(conn->fd(), readyKey);
    readyKey = 0;
}

void LinkFieldPrivate::leavePeer()
{
    if (connPath.isEmpty())
        return;
    if (peers) {
        const bool wasChecker = peerChecker() == this;
        std::erase(*peers, this);
        if (peers->empty()) {
            peers = nullptr;
            tPeers.erase(connPath);
        } else if (wasChecker) {
            if (LinkFieldPrivate *next = peerChecker())
                next->armLiveness();
        }
    }
    peers = nullptr;
    connPath.clear();
}

// The field with the shortest interval runs the check, with its own
// time-out for the answer (the first of them in the order they joined).
LinkFieldPrivate *LinkFieldPrivate::peerChecker() const
{
    if (!peers)
        return nullptr;
    LinkFieldPrivate *checker = nullptr;
    for (LinkFieldPrivate *f : *peers) {
        if (f->conn && f->live() && f->livenessSeconds > 0 &&
            (!checker || f->livenessSeconds < checker->livenessSeconds))
            checker = f;
    }
    return checker;
}

int LinkFieldPrivate::peerIntervalSeconds() const
{
    const LinkFieldPrivate *checker = peerChecker();
    return checker ? checker->livenessSeconds : livenessSeconds;
}

void LinkFieldPrivate::handOverCheck()
{
    if (LinkFieldPrivate *checker = peerChecker(); checker && checker != this)
        checker->armLiveness();
}

Deadline LinkFieldPrivate::peerHeard() const
{
    Deadline heard = conn->lastHeard();
    if (peers) {
        for (const LinkFieldPrivate *f : *peers) {
            if (f->conn && f->conn->lastHeard() > heard)
                heard = f->conn->lastHeard();
        }
    }
    return heard;
}

LinkFieldPrivate *LinkFieldPrivate::peerChecking() const
{
    if (peers) {
        for (LinkFieldPrivate *f : *peers) {
            if (f != this && f->conn && f->pingNumber != 0)
                return f;
        }
    }
    return nullptr;
}

void LinkFieldPrivate::dropConversation()
{
    leavePeer();
    // The watch goes before the socket: a number closed while watched might
    // be handed out again at once.
    unwatchConversation();
    conn.reset();
    pushes.clear();
    connFile.clear();
    connTopic.clear();
    connFor.clear();
    state = State::Closed;
    pushesFrom = NoPushes;
    valueNotices = ValueNotices::Unknown;
    noticeValueKnown = false;
    pingNumber = 0;
    commandAnswer = 0;
    liveness->stop();
}

bool LinkFieldPrivate::settlePeerCommands(Deadline deadline)
{
    hungPeer = false;
    if (!peers)
        return true;
    for (LinkFieldPrivate *f : *peers) {
        if (f == this || f->commandAnswer == 0 || !f->conn)
            continue;
        // A command that is not answered in time, or whose conversation
        // ends, holds nothing up any longer; its loss is the event loop's.
        const bool answered = f->conn->waitAnswered(f->commandAnswer, deadline);
        f->commandAnswer = 0;
        if (!answered && !f->conn->closed()) {
            hungPeer = true;
            hungSince = f->commandSent;
            hungWhy = f->commandUnanswered();
            peersHung(hungSince, hungWhy, this);
            return false; // the others are lost, and their commands with them
        }
        f->queueDeliveryIfNeeded();
    }
    return true;
}

bool LinkFieldPrivate::settleBeforeSending(Deadline deadline)
{
    if (settlePeerCommands(deadline) || !hungWithPeer())
        return true;
    lostPending = true;
    lossWhy = hungWhy;
    queueDeliveryIfNeeded();
    return false;
}

void LinkFieldPrivate::peersHung(Deadline sent, const QString &why, const LinkFieldPrivate *except)
{
    if (!peers)
        return;
    for (LinkFieldPrivate *f : *peers) {
        if (f == except || !f->conn || !f->live() || f->conn->lastHeard() > sent)
            continue;
        f->lostPending = true;
        f->lossWhy = why;
        f->commandAnswer = 0;
        f->queueDeliveryIfNeeded();
    }
}

bool LinkFieldPrivate::startConversation(const QString &path, const QString &topicName,
                                         Deadline deadline, QString *error)
{
    conn = LinkConnection::connectTo(path, deadline, error);
    if (!conn)
        return false;
    connTopic = topicName;
    connPath = path;
    peers = &tPeers[path];
    peers->push_back(this);
    state = State::Kept; // until the requests of the set are answered
    readyKey = LinkReadiness::watch(conn->fd(), [this] { onReadable(); });
    return true;
}

// Sends what the mode needs on the conversation in `conn` - OPEN first when
// it is `fresh`, the ADVISE in the same write - and takes the answers.
LinkFieldPrivate::Open LinkFieldPrivate::advise(int newMode, bool fresh, Deadline deadline,
                                                QString *value)
{
    const bool advises = newMode == LinkField::Automatic || newMode == LinkField::Notify;
    if (state == State::Stopping && resumeFrom != NoPushes && sameName(item, advisedItem) &&
        ((newMode == LinkField::Automatic && advisedHot) ||
         (newMode == LinkField::Notify && !advisedHot))) {
        // The same advise again before its stop went out: the scale program
        // never stopped it, and every change it has sent is in the socket
        // (read just before), so the field knows the current value without
        // asking. What came while the mode was 0 is not delivered.
        for (const LinkConnection::Push &push : received()) {
            if (push.answersBefore < resumeFrom)
                continue;
            if (push.fields.first() == lp::verb::Data) {
                advisedValue = push.fields.at(2);
            } else if (push.fields.first() == lp::verb::Notice) {
                noticeValueKnown = push.fields.size() == 3;
                noticeValue = push.fields.value(2);
            }
        }
        pushes.clear();
        pushesFrom = resumeFrom;
        *value = advisedValue;
        return Open::Done;
    }
    QStringList requests[3];
    int count = 0;
    int unanswered = 0;
    // A new advise of the same item replaces the old one at the scale
    // program: the stop is then not needed at all.
    const bool stopping = state == State::Stopping;
    const bool stopSkipped = stopping && advises && sameName(item, advisedItem);
    if (stopping && !stopSkipped) {
        requests[count++] = {lp::verb::Unadvise, advisedItem};
        unanswered = 1;
    }
    if (stopping)
        state = State::Kept; // the stop goes out now, or is not needed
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
    // a fresh one worth the try within the same time-out. A scale program
    // that broke the protocol is not asked again: the set fails.
    auto lost = [&] {
        const bool retry = !fresh && conn->closed() && !conn->broken();
        dropConversation();
        return retry ? Open::Retry : Open::Failed;
    };
    adviseFailure = QStringLiteral("the scale program closed the conversation");
    if (!settlePeerCommands(deadline) && hungWithPeer()) {
        // Asking it too would only wait out the time-out once more.
        adviseFailure = hungWhy;
        dropConversation();
        return Open::Failed;
    }
    const Deadline sentAt = std::chrono::steady_clock::now();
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
            // The scale program is hung: the links that have heard nothing
            // from it since are no more current than this one.
            peersHung(sentAt, adviseFailure, this);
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
                state = State::Stopping; // the old advise runs on: stop it after all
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
    if (!conn || state != State::Stopping || advisedHot || !sameName(item, advisedItem))
        return false;
    for (const LinkConnection::Push &push : received()) {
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
    pushes.clear(); // notices of the warm advise: not delivered
    state = State::HotUnsent;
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
    if (state != State::HotUnconfirmed)
        return true;
    QStringList answer;
    if (conn->waitAnswer(answer, deadline) == LinkConnection::Outcome::Answer)
        return transition({Event::Answer, LinkField::None, nullptr, &answer});
    // A late answer now, dropped when it comes.
    transition({Event::Answer});
    return false;
}

bool LinkFieldPrivate::transition(const Input &input)
{
    switch (input.event) {
    case Event::Set: {
        // Every set begins as a set of 0.
        if (live())
            notLiveSince = QDateTime::currentDateTimeUtc();
        if (lostPending && !lossWhy.isEmpty()) {
            // Its scale program was found hung: the conversation is of no
            // further use, and the set starts a fresh one.
            whyNotLive = lossWhy;
            lossWhy.clear();
            lostPending = false;
            dropConversation();
        }
        switch (state) {
        case State::HotUnsent:
            // Row 5: the hot advise goes out first, so that the scale program
            // is in the state the rest assumes; its answer is dropped.
            sendHotAdvise();
            if (state != State::HotUnconfirmed) {
                // It could not go out: the conversation is closed, and its
                // loss is for the event loop (row 23, as mode 0 is asked for).
                state = State::Kept;
                break;
            }
            [[fallthrough]];
        case State::Hot:
        case State::HotUnconfirmed:
        case State::Warm: {
            // Row 4: the advise stops without waiting. Its UNADVISE goes out
            // with the next request on this conversation, usually the next
            // mode right behind this one, at the latest at the next pass
            // (row 7).
            resumeFrom = pushesFrom;
            if (state == State::HotUnconfirmed) {
                // Its answer, and the value in it, will not be read: the
                // advise cannot be taken up again without asking.
                conn->abandonAnswer();
                resumeFrom = NoPushes;
            }
            state = State::Stopping;
            queueFlush();
            break;
        }
        case State::Manual: // row 6
            state = State::Kept;
            break;
        case State::Closed:
        case State::Kept:
        case State::Stopping:
            break;
        }
        pushesFrom = NoPushes;
        ++generation;
        // The liveness timer runs on: stopping and starting it at every set
        // would cost more than the one wake-up in vain it may cause. A
        // PING's answer, when it comes, is dropped as a late one.
        pingNumber = 0;
        confirmedPending = false;
        lostPending = false;
        const int newMode = input.mode;
        if (newMode == LinkField::None) {
            handOverCheck();
            return true;
        }
        // Row 30: an empty item names nothing a scale program could serve
        // (a link setup points the scale id at "" on every call when a
        // scale has none). The conversation is kept.
        if ((newMode == LinkField::Automatic || newMode == LinkField::Notify) && item.isEmpty())
            return refused(QStringLiteral("no item named"));

        const Deadline due = deadline();
        const Parsed &split = parsedTopic();
        if (!split.plain) {
            dropConversation(); // row 24
            return refused(topic.indexOf(u'|') < 0
                               ? QStringLiteral("the topic names no service (service|topic)")
                               : QStringLiteral("not a plain service name: ") + split.service);
        }
        const QString &service = split.service;
        const QString &topicName = split.topicName;
        const QString &file = split.file;
        if (conn && (conn->closed() ||
                     (connFor != topic && (file != connFile || !sameName(topicName, connTopic)))))
            dropConversation(); // not reusable: rows 1-3
        if (conn)
            connFor = topic;

        QString value;
        Open result = Open::Retry;
        // Row 11. The switch from a notice sends nothing now and takes the
        // value that the delivered notice brought, so it does not read the
        // socket first: a hang-up behind the notice is found when the hot
        // advise goes out. That read is a system call on the way from the
        // notice to the reply.
        if (newMode == LinkField::Automatic && switchToHotUnawaited(&value)) {
            result = Open::Done;
        } else if (conn) {
            // A hang-up or END that has come meanwhile shows here, before
            // anything is sent on a dead conversation.
            conn->readAvailable();
            if (conn->closed())
                dropConversation();
        }
        while (result == Open::Retry) {
            // Closed: rows 1-3. Stopping: rows 9, 10, 12-14. Kept: rows 15,
            // 16. A kept conversation found dead on the way: rows 1-3 after
            // all, within the same time-out.
            const bool fresh = !conn;
            if (fresh) {
                QString error;
                const QString path = lp::socketPath(service, false, &error);
                if (path.isEmpty() || !startConversation(path, topicName, due, &error))
                    return refused(QStringLiteral("no scale program serves ") + service +
                                   QStringLiteral(": ") + error); // row 24
                connFile = file;
                connFor = topic;
            }
            result = advise(newMode, fresh, due, &value);
        }
        // Row 24: Closed, or Kept (or Stopping) with a refused item.
        if (result != Open::Done)
            return refused(adviseFailure);

        // The link is complete before anyone hears of it: a handler of
        // changed() may set the mode again, and must find a consistent
        // field.
        if (state != State::HotUnsent) {
            state = newMode == LinkField::Automatic ? State::Hot
                    : newMode == LinkField::Manual  ? State::Manual
                                                    : State::Warm;
        }
        whyNotLive.clear();
        queueDeliveryIfNeeded();
        armLiveness();
        if (newMode == LinkField::Automatic)
            q->setText(value);
        return true;
    }
    case Event::Pass:
        if (!conn)
            return true;
        if (state == State::Stopping) {
            // Row 7: the stop of the advise that was left; its answer is
            // dropped. A conversation that cannot take the request is of no
            // further use.
            state = State::Kept;
            const QStringList stop{lp::verb::Unadvise, advisedItem};
            if (!conn->sendAll(&stop, 1, deadline(), 1))
                dropConversation();
        } else if (state == State::HotUnsent) {
            sendHotAdvise(); // row 19
        }
        return true;
    case Event::Answer:
        state = State::Hot;
        if (input.answer && input.answer->first() == lp::verb::Ok && input.answer->size() == 2) {
            // Row 20: the item's value when the advise was answered, before
            // any DATA behind it; delivered by the event loop.
            advisedValue = input.answer->at(1);
            confirmedValue = input.answer->at(1);
            confirmedPending = true;
        } else {
            // Row 21: refused, a peer that does not speak the protocol, or
            // no answer in time: the field holds no advise.
            lostPending = true;
        }
        queueDeliveryIfNeeded();
        return !lostPending;
    case Event::Lost: {
        // Row 22 for a live field, row 23 (mode 0 was asked for) otherwise.
        // The text keeps its last value.
        const bool wasLive = live();
        if (wasLive) {
            whyNotLive = input.why.isEmpty()
                             ? QStringLiteral("the scale program closed the conversation")
                             : input.why;
            notLiveSince = QDateTime::currentDateTimeUtc();
        }
        ++generation;
        lostPending = false;
        confirmedPending = false;
        dropConversation();
        if (wasLive)
            emit q->linkLost();
        return true;
    }
    case Event::Execute: {
        if (!conn || !live())
            return false; // row 29
        // Row 28; a hot advise not sent or not answered yet goes first, and
        // its answer is taken first.
        const Deadline due = deadline();
        QStringList answer;
        if (state == State::HotUnsent)
            sendHotAdvise();
        if (!settleBeforeSending(due))
            return false;
        const Deadline sentAt = std::chrono::steady_clock::now();
        const bool sent =
            conn && settleUnconfirmed(due) && conn->send({lp::verb::Execute, *input.command}, due);
        const LinkConnection::Outcome outcome =
            sent ? conn->waitAnswer(answer, due) : LinkConnection::Outcome::Closed;
        if (sent && outcome == LinkConnection::Outcome::Timeout) {
            lossWhy = commandUnanswered();
            peersHung(sentAt, lossWhy, nullptr);
        }
        const bool ok =
            outcome == LinkConnection::Outcome::Answer && answer.first() == lp::verb::Ok;
        // Pushes that came before the answer, or a hang-up, are for the
        // event loop to deliver.
        queueDeliveryIfNeeded();
        return ok;
    }
    case Event::Command: {
        if (!conn || !live())
            return false; // row 29
        // Row 31. A hot advise whose answer is outstanding is awaited first,
        // as for row 28: the command's answer is then the next one to come,
        // and dropped as a late one. The stream keeps the order for this
        // conversation; other conversations with the same scale program wait
        // for the answer before they send (settlePeerCommands).
        const Deadline due = deadline();
        if (state == State::HotUnsent)
            sendHotAdvise();
        if (!settleBeforeSending(due))
            return false;
        if (!conn || !settleUnconfirmed(due))
            return false;
        const quint64 number = conn->nextAnswerNumber();
        const QStringList frame{lp::verb::Execute, *input.command};
        const bool sent = conn->sendAll(&frame, 1, due, 1);
        if (sent) {
            commandAnswer = number;
            commandSent = std::chrono::steady_clock::now();
        }
        queueDeliveryIfNeeded();
        return sent;
    }
    }
    return false;
}

bool LinkField::setMode(int mode)
{
    if (mode < None || mode > Notify)
        return false; // refused, nothing changes
    return d->transition({LinkFieldPrivate::Event::Set, mode});
}

bool LinkField::execute(const QString &command)
{
    return d->transition({LinkFieldPrivate::Event::Execute, None, &command});
}

bool LinkField::sendCommand(const QString &command)
{
    return d->transition({LinkFieldPrivate::Event::Command, None, &command});
}

void LinkField::catchUp(std::initializer_list<LinkField *> fields)
{
    // One question to the kernel for all of them (the set of this
    // thread's conversations): a reply reads several fields, and most
    // calls find nothing new, so they keep no guards.
    LinkField *live[8];
    quint64 keys[8] = {};
    size_t count = 0;
    for (LinkField *field : fields) {
        if (!field || !field->d->conn || !field->d->live() || count == std::size(live))
            continue;
        live[count] = field;
        keys[count] = field->d->readyKey;
        ++count;
    }
    if (count == 0)
        return;
    quint64 ready[64];
    const int readyCount = LinkReadiness::ready(ready, int(std::size(ready)));
    const auto isReady = [&](quint64 key) {
        // A socket the set could not take is read without asking.
        return key == 0 || std::find(ready, ready + readyCount, key) != ready + readyCount;
    };
    bool work = false;
    for (size_t i = 0; i < count && !work; ++i)
        work = isReady(keys[i]) || live[i]->d->hasUndelivered();
    if (!work)
        return;
    QPointer<LinkField> held[8];
    for (size_t i = 0; i < count; ++i)
        held[i] = live[i];
    for (size_t i = 0; i < count; ++i) {
        // A handler of an earlier field may have set this one anew or
        // destroyed it.
        LinkField *field = held[i];
        if (!field || !field->d->conn || field->d->readyKey != keys[i])
            continue;
        if (isReady(keys[i]))
            field->d->onReadable();
        else if (field->d->hasUndelivered())
            field->d->deliverNow();
    }
}

bool LinkFieldPrivate::hasUndelivered() const
{
    return conn && (!pushes.empty() || conn->hasPushes() || conn->closed() || confirmedPending ||
                    lostPending);
}

void LinkFieldPrivate::deliverNow()
{
    deliver();
}

void LinkFieldPrivate::queueDeliveryIfNeeded()
{
    if (deliveryQueued || !conn)
        return;
    if (!hasUndelivered())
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
    QStringList answer;
    if (state == State::HotUnconfirmed && conn->takeAnswer(answer)) {
        transition({Event::Answer, LinkField::None, nullptr, &answer});
        armLiveness();
    }
    if (commandAnswer != 0 && conn->answersSeen() >= commandAnswer)
        commandAnswer = 0;
    if (pingNumber != 0 && conn->answersSeen() >= pingNumber) {
        // The timer waited for the answer's deadline: it is set anew for
        // the next check, not left to wake at that deadline in vain.
        pingNumber = 0;
        liveness->stop();
        armLiveness();
    }
    deliver();
}

void LinkFieldPrivate::deliver()
{
    // A handler may destroy the field; `self` tells, and `d` must not be
    // touched after that.
    QPointer<LinkField> self(q);
    const quint64 start = generation;
    if (lostPending) {
        const QString why = lossWhy.isEmpty()
                                ? QStringLiteral("the scale program refused the link or did not "
                                                 "confirm it in time")
                                : lossWhy;
        lossWhy.clear();
        transition({Event::Lost, LinkField::None, nullptr, nullptr, why});
        return;
    }
    if (confirmedPending) {
        // The answer of a hot advise sent without waiting: its value is the
        // item's value at that moment, before any DATA behind it.
        confirmedPending = false;
        if (mode() == LinkField::Automatic)
            q->setText(confirmedValue);
        if (!self || generation != start)
            return;
    }
    QString how = QStringLiteral("the scale program closed the conversation");
    while (conn && !received().empty()) {
        const LinkConnection::Push push = std::move(pushes.front());
        pushes.pop_front();
        const QString &verb = push.fields.first();
        if (verb == lp::verb::End) {
            how = QStringLiteral("the scale program ended the conversation");
            break;
        }
        if (push.answersBefore < pushesFrom) {
            // For an advise that has been stopped. A push of the advise
            // whose stop has not gone out yet is dropped like the others
            // (row 8): what it brought is no longer known, so the same
            // advise taken up again asks for the value (row 12). gravlink
            // never lets an event pass run between a set of 0 and the next
            // set, so its sets of the same advise find every push still in
            // the socket and send nothing (rows 9-11).
            if (state == State::Stopping && push.answersBefore >= resumeFrom) {
                resumeFrom = NoPushes;
                noticeValueKnown = false;
            }
            continue;
        }
        if (verb == lp::verb::Data) {
            advisedValue = push.fields.at(2);
            if (mode() == LinkField::Automatic)
                q->setText(push.fields.at(2)); // row 17
        } else if (verb == lp::verb::Notice) {
            noticeValueKnown = push.fields.size() == 3;
            noticeValue = push.fields.value(2);
            if (mode() == LinkField::Notify)
                emit q->notified(); // row 18
        }
        if (!self || generation != start)
            return; // a handler set the mode again
    }
    if (conn && conn->closed())
        transition({Event::Lost, LinkField::None, nullptr, nullptr, how});
}

void LinkFieldPrivate::armLiveness()
{
    if (!conn || !live() || livenessSeconds <= 0)
        return; // a timer still running finds nothing to do
    Deadline due;
    if (pingNumber != 0) {
        due = pingDeadline;
    } else if (state == State::HotUnconfirmed) {
        due = confirmDeadline;
    } else {
        // The idle check is the checker's alone; a field that waits for
        // nothing of its own keeps no timer.
        LinkFieldPrivate *checker = peerChecker();
        if (checker != this) {
            liveness->stop();
            if (checker)
                checker->armLiveness();
            return;
        }
        // A running idle check re-arms itself for the time left when it
        // fires, unless a field with a shorter interval has joined since.
        const int interval = peerIntervalSeconds();
        if (liveness->isActive() && armedInterval <= interval)
            return;
        armedInterval = interval;
        // A field that ran the check before this one does no longer.
        if (peers) {
            for (LinkFieldPrivate *f : *peers) {
                if (f != this && f->pingNumber == 0 && f->state != State::HotUnconfirmed)
                    f->liveness->stop();
            }
        }
        due = peerHeard() + std::chrono::seconds(interval);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        due - std::chrono::steady_clock::now());
    liveness->start(static_cast<int>(qBound(qint64(0), qint64(left.count() + 1), qint64(1 << 30))));
}

// A scale program that is alive but hung sends nothing and closes nothing:
// only a request that goes unanswered shows it. The check is a PING after
// livenessSeconds in which none of the conversations with that scale program
// (those of this thread's fields) gave a byte, sent by one field for all:
// a busy scale program gets none, and an idle one wakes the process once in
// that time, however many links it serves.
void LinkFieldPrivate::onLivenessTimer()
{
    if (!conn || !live() || livenessSeconds <= 0)
        return;
    const Deadline now = std::chrono::steady_clock::now();
    if (pingNumber != 0 || state == State::HotUnconfirmed) {
        // The answer may sit unread when both wake-ups fall together.
        QPointer<LinkField> self(q);
        onReadable();
        if (!self || !conn || !live())
            return;
        if (pingNumber == 0 && state != State::HotUnconfirmed) {
            armLiveness();
            return;
        }
        if (now >= (pingNumber != 0 ? pingDeadline : confirmDeadline)) {
            // Row 27 (row 21 without an answer).
            if (pingNumber != 0)
                pingUnanswered();
            else
                transition({Event::Lost, LinkField::None, nullptr, nullptr,
                            QStringLiteral("the link was not confirmed in time")});
            return;
        }
        armLiveness();
        return;
    }
    if (LinkFieldPrivate *checker = peerChecker(); checker != this) {
        // The check has moved to another field since this timer was set.
        if (checker)
            checker->armLiveness();
        return;
    }
    // A coarse timer may fire up to 5 % early: a check due that soon runs
    // now rather than after one more wake-up.
    const auto interval = std::chrono::milliseconds(1000LL * peerIntervalSeconds());
    if (now - peerHeard() >= interval - interval / 20) {
        if (const LinkFieldPrivate *other = peerChecking()) {
            // Its answer tells for this conversation too: look again once
            // it is due.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(other->pingDeadline - now);
            liveness->start(
                static_cast<int>(qBound(qint64(0), qint64(left.count() + 2), qint64(1 << 30))));
            return;
        }
        const quint64 number = conn->nextAnswerNumber();
        const QStringList ping{lp::verb::Ping};
        // Its answer is dropped when it comes; its number tells that it came.
        if (!conn->sendAll(&ping, 1, deadline(), 1)) {
            transition({Event::Lost, LinkField::None, nullptr, nullptr,
                        QStringLiteral("the scale program closed the conversation")});
            return;
        }
        pingNumber = number;
        pingDeadline = deadline();
        pingSent = now;
    }
    armLiveness();
}

} // namespace gravlink::links

namespace gravlink::links {

// An unanswered PING tells for every field whose conversation with the same
// scale program has heard nothing since it went out: they are lost with it.
void LinkFieldPrivate::pingUnanswered()
{
    std::vector<QPointer<LinkField>> hung;
    if (peers) {
        for (LinkFieldPrivate *f : *peers) {
            if (f != this && f->conn && f->live() && f->conn->lastHeard() <= pingSent)
                hung.emplace_back(f->q);
        }
    }
    const QString why = QStringLiteral("no answer to the liveness check in time");
    transition({Event::Lost, LinkField::None, nullptr, nullptr, why});
    for (const QPointer<LinkField> &field : hung) {
        if (field && field->d->conn)
            field->d->transition({Event::Lost, LinkField::None, nullptr, nullptr, why});
    }
}

void LinkField::confirmAlive(std::initializer_list<LinkField *> fields, int quietSeconds)
{
    // A scale program heard from since this began has answered for all.
    const Deadline start = std::chrono::steady_clock::now();
    // Most replies find every scale program heard from lately: they ask
    // nothing and keep no guards.
    const auto quiet = [&](const LinkField *field) {
        const LinkFieldPrivate *f = field ? field->d.get() : nullptr;
        return f && f->conn && f->live() && !f->conn->closed() &&
               start - f->peerHeard() >= std::chrono::seconds(quietSeconds);
    };
    if (std::none_of(fields.begin(), fields.end(), quiet))
        return;
    std::vector<QPointer<LinkField>> held(fields.begin(), fields.end());
    bool asked = false;
    for (const QPointer<LinkField> &field : held) {
        // An earlier field's check may have lost or answered for this one.
        if (!field || !field->d->conn || !field->d->live() || field->d->conn->closed())
            continue;
        LinkFieldPrivate *f = field->d.get();
        const Deadline now = std::chrono::steady_clock::now();
        const Deadline heard = f->peerHeard();
        if (heard >= start || now - heard < std::chrono::seconds(quietSeconds))
            continue;
        // The PING already out to this scale program is the question, or
        // this field asks it.
        LinkFieldPrivate *asker = f->pingNumber != 0 ? f : f->peerChecking();
        if (!asker) {
            const quint64 number = f->conn->nextAnswerNumber();
            const QStringList ping{lp::verb::Ping};
            if (!f->conn->sendAll(&ping, 1, f->deadline(), 1))
                continue; // closed: the delivery below loses it
            f->pingNumber = number;
            f->pingDeadline = f->deadline();
            f->pingSent = now;
            asker = f;
        }
        asked = true;
        QPointer<LinkField> askerField(asker->q);
        const bool answered = asker->conn->waitAnswered(asker->pingNumber, asker->pingDeadline);
        if (!askerField || !asker->conn)
            continue;
        if (answered) {
            asker->pingNumber = 0;
            asker->liveness->stop();
            asker->armLiveness();
        } else if (!asker->conn->closed()) {
            asker->pingUnanswered();
        }
    }
    if (!asked)
        return;
    // What the waits read (pushes, a hang-up) is delivered now, before the
    // holder reads the fields.
    for (const QPointer<LinkField> &field : held) {
        if (field && field->d->conn)
            field->d->onReadable(); // also the answer a HotUnconfirmed field awaits
    }
}

} // namespace gravlink::links
