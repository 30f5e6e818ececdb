#include "ScaleChannel.h"

#include "ScaleItems.h"
#include "ScaleLine.h"
#include "WeighingCounter.h"
#include "WeightRules.h"

#include <QTimer>

#include <algorithm>

namespace gravlink::gravwedge {

namespace {

QString seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 3) + QStringLiteral(" s");
}

bool sameSnapshot(const ScaleSnapshot &a, const ScaleSnapshot &b)
{
    return a.scale == b.scale && a.way == b.way && a.connected == b.connected &&
           a.weight == b.weight && a.weightText == b.weightText && a.unit == b.unit &&
           a.stable == b.stable && a.net == b.net && a.status == b.status &&
           a.errorNumber == b.errorNumber && a.errorText == b.errorText &&
           a.recordNumber == b.recordNumber && a.recordTimeMs == b.recordTimeMs;
}

CommandResult result(CommandResult::Outcome outcome, const QString &reason = {})
{
    return CommandResult{outcome, reason};
}

qint64 lastNumberOf(const ChannelEnvironment &env, const QString &scale)
{
    return env.weighingLog ? env.weighingLog->lastRecordNumber(scale) : 0;
}

} // namespace

struct ScaleChannel::Private
{
    Private(ScaleChannel *channel, const ScaleConfig &c, ItemSink s, ChannelEnvironment e)
        : q(channel), config(c), sink(std::move(s)), env(std::move(e)),
          clock(env.clock ? *env.clock : SystemClock::instance()),
          line(new ScaleLine(
              c, env.transports ? env.transports : systemTransports(env.sysRoot, env.devRoot),
              channel)),
          rules(c, configuredWayName(c)), counter(lastNumberOf(env, c.name)),
          ageTimer(new QTimer(channel)), noticeTimer(new QTimer(channel)),
          commandTimer(new QTimer(channel)), resendTimer(new QTimer(channel))
    {
    }

    void onOpened();
    void onClosed(const QString &reason);
    void onReading(const ScaleReading &r, const QByteArray &record);
    void onAged();
    void armAge();
    void registerWeighing(qint64 number, const ScaleReading &r, const QByteArray &record);
    void finishWait(const CommandResult &outcome);
    void resendCommand();
    void serveItems();
    void publishNumber();
    void publishSnapshot();
    void set(const QString &item, const QString &value)
    {
        if (sink)
            sink(item, value);
    }
    void say(const QString &text)
    {
        if (env.message)
            env.message(QStringLiteral("%1: %2").arg(config.name, text));
    }

    ScaleChannel *q;
    ScaleConfig config;
    ItemSink sink;
    ChannelEnvironment env;
    const ScaleClock &clock;
    ScaleLine *line;
    WeightRules rules;
    WeighingCounter counter;
    CommandWait wait;
    QTimer *ageTimer;
    QTimer *noticeTimer;  // publishes a running number decided during an execute
    QTimer *commandTimer; // the command time of the execute that waits
    QTimer *resendTimer;  // asks a one-shot printer again while a weigh waits

    bool numberHeld = false;       // a number registered during an execute, not yet published
    long long commandStation = -1; // who sent the command that waits
    // Whose notify advise publishes the held number once the command is
    // answered (-1: only the delay does).
    long long heldFor = -1;
    qint64 publishedNumber = 0;
    std::optional<Weighing> unpublished; // the weighing of the number not yet served
    std::optional<qint64> lastRecordAt;  // on the monotonic clock, as the rules saw it
    qint64 lastRecordEpochMs = 0;
    ScaleSnapshot snapshot;
    ScaleSnapshot shown; // as last emitted
};

ScaleChannel::ScaleChannel(const ScaleConfig &config, ItemSink sink, ChannelEnvironment environment,
                           QObject *parent)
    : QObject(parent),
      d(std::make_unique<Private>(this, config, std::move(sink), std::move(environment)))
{
    connect(d->line, &ScaleLine::opened, this, [this] { d->onOpened(); });
    connect(d->line, &ScaleLine::closed, this, [this](const QString &why) { d->onClosed(why); });
    connect(d->line, &ScaleLine::reading, this,
            [this](const ScaleReading &r, const QByteArray &record) { d->onReading(r, record); });
    connect(d->line, &ScaleLine::notice, this, [this](const QString &text) { d->say(text); });

    d->ageTimer->setSingleShot(true);
    // Coarse timers would let a weight outlive its age by up to 5 %; the
    // age is what the operator is promised.
    d->ageTimer->setTimerType(Qt::PreciseTimer);
    connect(d->ageTimer, &QTimer::timeout, this, [this] { d->onAged(); });
    d->noticeTimer->setSingleShot(true);
    connect(d->noticeTimer, &QTimer::timeout, this, [this] { d->publishNumber(); });
    d->commandTimer->setSingleShot(true);
    connect(d->commandTimer, &QTimer::timeout, this, [this] {
        d->finishWait(result(CommandResult::Outcome::NoAnswer,
                             QStringLiteral("no answer from %1 within %2")
                                 .arg(wayName(), seconds(d->config.commandTimeoutMs))));
    });
    connect(d->resendTimer, &QTimer::timeout, this, [this] { d->resendCommand(); });

    d->publishedNumber = d->counter.number();
    d->snapshot.scale = d->config.name;
    d->snapshot.way = d->config.describeWay();
    d->snapshot.recordNumber = d->publishedNumber;
    d->serveItems();
    d->set(QLatin1StringView(item::RecordNumber), QString::number(d->publishedNumber));
}

ScaleChannel::~ScaleChannel()
{
    // The line goes first, or its last signals would reach a half-gone
    // channel; a command that waits is refused by its wait.
    delete std::exchange(d->line, nullptr);
}

const ScaleConfig &ScaleChannel::config() const
{
    return d->config;
}

const ScaleSnapshot &ScaleChannel::snapshot() const
{
    // A reader that comes before the age timer (a busy event loop) must
    // not get a weight older than the age either.
    const std::optional<qint64> deadline = d->rules.ageDeadline();
    if (deadline && d->clock.monotonicMs() >= *deadline)
        d->onAged();
    return d->snapshot;
}

bool ScaleChannel::isExecuting() const
{
    return d->wait.isWaiting();
}

QString ScaleChannel::wayName() const
{
    return d->line ? d->line->name() : configuredWayName(d->config);
}

bool ScaleChannel::isOpen() const
{
    return d->line && d->line->isOpen();
}

void ScaleChannel::start()
{
    d->line->open();
}

void ScaleChannel::kick()
{
    d->line->kick();
}

void ScaleChannel::Private::onOpened()
{
    say(QStringLiteral("%1 open").arg(config.way == ScaleConfig::Way::Serial ? config.describeWay()
                                                                             : line->name()));
    rules.opened(clock.monotonicMs(), line->name());
    serveItems();
    armAge();
}

void ScaleChannel::Private::onClosed(const QString &reason)
{
    ageTimer->stop();
    rules.closed(reason);
    serveItems();
    if (wait.isWaiting())
        finishWait(result(CommandResult::Outcome::NotConnected,
                          QStringLiteral("%1 was lost meanwhile").arg(line->name())));
}

void ScaleChannel::Private::onReading(const ScaleReading &r, const QByteArray &record)
{
    const bool answersWait = wait.isAnsweredBy(r);
    rules.reading(clock.monotonicMs(), r, answersWait);
    if (rules.lastRecordAt() != lastRecordAt) {
        lastRecordAt = rules.lastRecordAt();
        lastRecordEpochMs = clock.epochMs();
    }
    serveItems();
    armAge();
    if (std::optional<qint64> number = counter.offer(r))
        registerWeighing(*number, r, record);
    // Answered after the record is served: its pushes reach the client
    // before the answer, and a weighing it registers is held.
    if (answersWait && wait.isWaiting())
        finishWait(CommandWait::resultOf(r));
}

void ScaleChannel::Private::armAge()
{
    const std::optional<qint64> deadline = rules.ageDeadline();
    if (!deadline) {
        ageTimer->stop();
        return;
    }
    ageTimer->start(int(std::clamp<qint64>(*deadline - clock.monotonicMs(), 0, INT_MAX)));
}

void ScaleChannel::Private::onAged()
{
    const qint64 now = clock.monotonicMs();
    rules.advance(now);
    serveItems();
    // A timer that fired early leaves the deadline standing.
    if (rules.ageDeadline())
        armAge();
}

void ScaleChannel::Private::registerWeighing(qint64 number, const ScaleReading &r,
                                             const QByteArray &record)
{
    Weighing w;
    w.scale = config.name;
    w.recordNumber = number;
    w.weight = r.weight;
    w.unit = r.unit.isEmpty() ? config.unit : r.unit;
    w.net = r.net;
    w.record = record;
    w.timeMs = lastRecordEpochMs;
    // Kept before it is served: a number once served is never handed out
    // again, also after a crash.
    if (env.weighingLog)
        env.weighingLog->append(w);
    unpublished = std::move(w);
    // Inside an execute the number waits for the answer (see finishWait()).
    if (wait.isWaiting()) {
        numberHeld = true;
        return;
    }
    noticeTimer->stop();
    publishNumber();
}

void ScaleChannel::Private::serveItems()
{
    const TopicItems &items = rules.items();
    for (int i = 1; i <= MaxFields; ++i)
        set(item::field(i), items.fields.value(i - 1));
    set(QLatin1StringView(item::Weight), items.weight);
    set(QLatin1StringView(item::Unit), items.unit);
    set(QLatin1StringView(item::Stable), items.stable ? QStringLiteral("1") : QStringLiteral("0"));
    set(QLatin1StringView(item::Status), items.status);
    set(QLatin1StringView(item::ErrorNumber), QString::number(int(items.error)));
    set(QLatin1StringView(item::ErrorText), items.errorText);
    for (const QString &notice : rules.takeNotices())
        say(notice);

    bool numeric = false;
    const double value = items.weightText.toDouble(&numeric);
    snapshot.weight = numeric ? std::optional<double>(value) : std::nullopt;
    snapshot.weightText = items.weightText;
    snapshot.unit = items.unit;
    snapshot.stable = items.stable;
    snapshot.net = items.net;
    snapshot.status = items.status;
    snapshot.errorNumber = int(items.error);
    snapshot.errorText = items.errorText;
    snapshot.recordTimeMs = lastRecordEpochMs;
    publishSnapshot();
}

void ScaleChannel::Private::publishNumber()
{
    const qint64 number = counter.number();
    if (publishedNumber == number)
        return;
    publishedNumber = number;
    set(QLatin1StringView(item::RecordNumber), QString::number(number));
    snapshot.recordNumber = number;
    publishSnapshot();
    if (std::optional<Weighing> w = std::exchange(unpublished, std::nullopt))
        emit q->weighingRegistered(*w);
}

void ScaleChannel::Private::publishSnapshot()
{
    snapshot.connected = line && line->isOpen();
    // A serial scale is known by its port and settings, which never
    // change; another by the way found at its open (a HID node).
    if (config.way != ScaleConfig::Way::Serial && line)
        snapshot.way = line->name();
    if (sameSnapshot(snapshot, shown))
        return;
    shown = snapshot;
    emit q->snapshotChanged(snapshot);
}

void ScaleChannel::execute(const QString &command, CommandAnswer answer, long long station)
{
    executeCommand(
        command,
        [answer = std::move(answer)](const CommandResult &r) {
            if (answer)
                answer(r.accepted(), r.reason);
        },
        station);
}

void ScaleChannel::numberAdvised(long long station)
{
    if (station < 0 || station != d->heldFor || !d->noticeTimer->isActive())
        return;
    d->noticeTimer->stop();
    d->heldFor = -1;
    d->publishNumber();
}

void ScaleChannel::executeCommand(const QString &text, ResultAnswer answer, long long station)
{
    using Outcome = CommandResult::Outcome;
    auto refuse = [&](Outcome outcome, const QString &why) {
        d->say(QStringLiteral("command \"%1\" refused: %2").arg(text, why));
        answer(result(outcome, why));
    };
    ScaleCommand command = ScaleCommand::fromText(d->config, text);
    if (command.isRefused())
        return refuse(Outcome::Refused, command.refusal);
    // Answers name no command of ours for sure (a syntax error names none),
    // so two commands in flight could not be told apart.
    if (d->wait.isWaiting())
        return refuse(
            Outcome::Busy,
            QStringLiteral("busy: an earlier command still waits for the scale's answer"));
    if (!isOpen())
        return refuse(Outcome::NotConnected, QStringLiteral("%1 is not connected").arg(wayName()));
    if (command.weigh)
        d->counter.countNext();
    QString error;
    if (!command.bytes.isEmpty() && !d->line->write(command.bytes, &error))
        return refuse(Outcome::Refused, error); // open, but the line takes nothing now
    if (!command.weigh && !d->config.commandsAcknowledged) {
        // The scale obeys silently; only a later weight shows it.
        answer(result(Outcome::Accepted));
        return;
    }

    const bool resend =
        command.weigh && !d->config.commandsAcknowledged && !command.bytes.isEmpty();
    d->commandStation = station;
    d->wait.begin(std::move(command), std::move(answer),
                  d->config.pollRequest.isEmpty() ? QString()
                                                  : commandHeader(d->config.pollRequest));
    d->rules.setWaitingFor(d->wait.waitingText(wayName()));
    // No polls meanwhile: a refusal that names no command is taken for the
    // answer to the last thing sent, which must be the command.
    d->line->setPolling(false);
    d->commandTimer->start(d->config.commandTimeoutMs);
    // A scale whose weigh request is a one-shot print is asked again while
    // its weight moves; one that waits for stability itself is asked once.
    if (resend)
        d->resendTimer->start(std::max(d->config.pollIntervalMs, 100));
}

void ScaleChannel::Private::resendCommand()
{
    if (!wait.isWaiting() || !line->isOpen())
        return;
    QString error;
    if (!line->write(wait.command().bytes, &error))
        finishWait(result(CommandResult::Outcome::NotConnected, error));
}

void ScaleChannel::Private::finishWait(const CommandResult &outcome)
{
    commandTimer->stop();
    resendTimer->stop();
    const QString text = wait.command().text;
    rules.setWaitingFor({});
    if (line)
        line->setPolling(true);
    // The station that sent `weigh` (gravlink's link setup) advises the
    // running number only after this answer; a number pushed before would
    // pass it by and leave it waiting for the next weighing. Its notify
    // advise publishes the number (numberAdvised()); the delay is for a
    // station that does not advise it again.
    if (std::exchange(numberHeld, false)) {
        heldFor = commandStation;
        noticeTimer->start(config.registerDelayMs);
    }
    commandStation = -1;
    if (!outcome.accepted())
        say(QStringLiteral("command \"%1\" refused: %2").arg(text, outcome.reason));
    wait.finish(outcome);
}

} // namespace gravlink::gravwedge
