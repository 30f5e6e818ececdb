#include "ScaleChannel.h"

#include "CommandEscapes.h"
#include "HidDiscovery.h"
#include "HidScale.h"
#include "HidrawTransport.h"
#include "SerialTransport.h"
#include "TcpTransport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace gravlink::gravwedge {

namespace {

constexpr int FirstReopenMs = 500;
// A port that stays away is still looked at twice a minute; a plug-in is
// usually seen at once through the device folders (kick()).
constexpr int LongestReopenMs = 30000;

QString seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 3) + QStringLiteral(" s");
}

// The command as the scale names it in its answer: its first word, after
// any control characters that clear the scale's input first.
QString headerOf(const QByteArray &bytes)
{
    qsizetype start = 0;
    while (start < bytes.size() && static_cast<unsigned char>(bytes[start]) <= ' ')
        ++start;
    qsizetype end = start;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) > ' ')
        ++end;
    return QString::fromLatin1(bytes.mid(start, end - start));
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

} // namespace

ScaleChannel::ScaleChannel(const ScaleConfig &config, ItemSink sink, ChannelEnvironment environment,
                           QObject *parent)
    : QObject(parent), m_config(config), m_sink(std::move(sink)), m_env(std::move(environment)),
      m_framer(config.format.recordEnd, config.format.maxRecordLength),
      m_pollTimer(new QTimer(this)), m_ageTimer(new QTimer(this)), m_reopenTimer(new QTimer(this)),
      m_silenceTimer(new QTimer(this)), m_noticeTimer(new QTimer(this)),
      m_commandTimer(new QTimer(this)), m_resendTimer(new QTimer(this)), m_backoffMs(FirstReopenMs)
{
    if (m_config.way != ScaleConfig::Way::Hid)
        m_decoder = RecordDecoder::make(m_config.protocol, m_config.format);
    m_pollTimer->setInterval(std::max(m_config.pollIntervalMs, 1));
    connect(m_pollTimer, &QTimer::timeout, this, &ScaleChannel::sendPoll);
    m_ageTimer->setSingleShot(true);
    m_ageTimer->setInterval(m_config.maxAgeMs);
    connect(m_ageTimer, &QTimer::timeout, this, &ScaleChannel::onAged);
    m_reopenTimer->setSingleShot(true);
    connect(m_reopenTimer, &QTimer::timeout, this, &ScaleChannel::tryOpen);
    m_silenceTimer->setSingleShot(true);
    connect(m_silenceTimer, &QTimer::timeout, this, &ScaleChannel::flushSilence);
    m_noticeTimer->setSingleShot(true);
    connect(m_noticeTimer, &QTimer::timeout, this, &ScaleChannel::publishNumber);
    m_commandTimer->setSingleShot(true);
    connect(m_commandTimer, &QTimer::timeout, this, [this] {
        finishWait(result(CommandResult::Outcome::NoAnswer,
                          QStringLiteral("no answer from %1 within %2")
                              .arg(wayName(), seconds(m_config.commandTimeoutMs))));
    });
    connect(m_resendTimer, &QTimer::timeout, this, &ScaleChannel::resendCommand);
    // Coarse timers would let a weight outlive its age by up to 5 %; the
    // age is what the operator is promised.
    m_ageTimer->setTimerType(Qt::PreciseTimer);

    if (m_env.weighingLog)
        m_recordNumber = std::max<qint64>(0, m_env.weighingLog->lastRecordNumber(m_config.name));
    m_publishedNumber = m_recordNumber;
    m_snapshot.scale = m_config.name;
    m_snapshot.way = m_config.describeWay();
    m_snapshot.recordNumber = m_recordNumber;
    for (int i = 1; i <= MaxFields; ++i)
        set(item::field(i), QString());
    set(QLatin1StringView(item::RecordNumber), QString::number(m_recordNumber));
    m_lastErrorText = QStringLiteral("%1 not opened yet").arg(wayName());
    serveNoWeight(nullptr, ScaleError::NotConnected,
                  QStringLiteral("%1 not opened yet").arg(wayName()),
                  QStringLiteral("disconnected"));
}

ScaleChannel::~ScaleChannel()
{
    if (m_wait && m_wait->answer)
        std::exchange(m_wait->answer, nullptr)(
            result(CommandResult::Outcome::Refused, QStringLiteral("the scale program ends")));
}

QString ScaleChannel::wayName() const
{
    if (m_transport)
        return m_transport->name();
    return m_config.way == ScaleConfig::Way::Tcp
               ? QStringLiteral("%1:%2").arg(m_config.host).arg(m_config.port)
           : m_config.device.isEmpty() ? QStringLiteral("HID scale")
                                       : m_config.device;
}

bool ScaleChannel::isOpen() const
{
    return m_transport && m_transport->isOpen();
}

void ScaleChannel::start()
{
    tryOpen();
}

void ScaleChannel::kick()
{
    // A network scale does not come and go with the device folders.
    if (m_config.way == ScaleConfig::Way::Tcp)
        return;
    if (isOpen()) {
        // Some adapters go without a failing read; their by-id link goes
        // with them all the same.
        const QString path = m_transport->name();
        if (!QFileInfo::exists(path)) {
            m_transport->close();
            onLost(QStringLiteral("%1 was removed (unplugged?)").arg(path));
        }
        return;
    }
    m_backoffMs = FirstReopenMs;
    tryOpen();
}

std::unique_ptr<Transport> ScaleChannel::makeTransport(QString *error)
{
    switch (m_config.way) {
    case ScaleConfig::Way::Tcp:
        return std::make_unique<TcpTransport>(m_config.host, m_config.port);
    case ScaleConfig::Way::Hid: {
        QString node = m_config.device;
        if (node.isEmpty()) {
            const QList<HidScaleInfo> found = findHidScales(m_env.sysRoot, m_env.devRoot);
            if (found.isEmpty()) {
                *error =
                    QStringLiteral("no HID scale found under %1/class/hidraw").arg(m_env.sysRoot);
                return nullptr;
            }
            node = found.first().node;
        }
        return std::make_unique<HidrawTransport>(node);
    }
    case ScaleConfig::Way::Serial:
        break;
    }
    return std::make_unique<SerialTransport>(m_config.device, m_config.serial);
}

void ScaleChannel::tryOpen()
{
    m_reopenTimer->stop();
    if (m_transport) {
        // Not deleted here: this may run inside one of its signals.
        m_transport->disconnect(this);
        m_transport->close();
        m_transport.release()->deleteLater();
    }
    QString error;
    m_transport = makeTransport(&error);
    if (!m_transport) {
        serveNoWeight(nullptr, ScaleError::NotConnected, error, QStringLiteral("disconnected"));
        scheduleReopen();
        return;
    }
    connect(m_transport.get(), &Transport::opened, this, &ScaleChannel::onOpened);
    connect(m_transport.get(), &Transport::received, this, &ScaleChannel::onBytes);
    connect(m_transport.get(), &Transport::lost, this, &ScaleChannel::onLost);
    if (!m_transport->open(&error)) {
        serveNoWeight(nullptr, ScaleError::NotConnected, error, QStringLiteral("disconnected"));
        scheduleReopen();
        return;
    }
    if (m_transport->isOpen())
        onOpened();
}

void ScaleChannel::scheduleReopen()
{
    m_reopenTimer->start(m_backoffMs);
    m_backoffMs = std::min(m_backoffMs * 2, LongestReopenMs);
}

void ScaleChannel::onOpened()
{
    m_framer.reset();
    say(QStringLiteral("%1 open").arg(
        m_config.way == ScaleConfig::Way::Serial ? m_config.describeWay() : m_transport->name()));
    QString error;
    if (!m_config.continuousStart.isEmpty() &&
        !m_transport->write(m_config.continuousStart, &error))
        say(error);
    // Said only if it lasts (onAged).
    m_lastErrorText = QStringLiteral("no answer from %1 yet").arg(m_transport->name());
    serveNoWeight(nullptr, ScaleError::NoAnswer, m_lastErrorText, QStringLiteral("waiting"));
    m_ageTimer->start();
    if (!m_config.pollRequest.isEmpty() && m_config.way != ScaleConfig::Way::Hid) {
        m_pollTimer->start();
        sendPoll();
    }
}

void ScaleChannel::onLost(const QString &reason)
{
    m_pollTimer->stop();
    m_ageTimer->stop();
    m_silenceTimer->stop();
    m_framer.reset();
    serveNoWeight(nullptr, ScaleError::NotConnected, reason, QStringLiteral("disconnected"));
    scheduleReopen();
    if (m_wait)
        finishWait(result(CommandResult::Outcome::NotConnected,
                          QStringLiteral("%1 was lost meanwhile").arg(wayName())));
}

void ScaleChannel::sendPoll()
{
    if (!isOpen())
        return;
    QString error;
    if (!m_transport->write(m_config.pollRequest, &error))
        say(error);
}

void ScaleChannel::onBytes(const QByteArray &bytes)
{
    if (m_transport && m_transport->deliversMessages()) {
        onReading(decodeHidScaleReport(bytes), bytes);
        return;
    }
    const QList<FramedRecord> records = m_framer.feed(bytes);
    for (const FramedRecord &r : records)
        onRecord(r);
    if (m_config.format.recordEnd.kind == RecordEnd::Kind::Silence && m_framer.hasPending())
        m_silenceTimer->start(m_config.format.recordEnd.silenceMs);
}

void ScaleChannel::flushSilence()
{
    if (std::optional<FramedRecord> r = m_framer.flush())
        onRecord(*r);
}

void ScaleChannel::onRecord(const FramedRecord &record)
{
    if (m_decoder)
        onReading(m_decoder->decode(record), record.bytes);
}

bool ScaleChannel::isAnswerToWait(const ScaleReading &r) const
{
    const Wait &w = *m_wait;
    const bool namesCommand =
        !r.answerTo.isEmpty() && r.answerTo.compare(w.header, Qt::CaseInsensitive) == 0;
    const bool namesPoll =
        !namesCommand && !r.answerTo.isEmpty() && !m_config.pollRequest.isEmpty() &&
        r.answerTo.compare(headerOf(m_config.pollRequest), Qt::CaseInsensitive) == 0;
    // A refusal that is not the poll's (a syntax error names no command)
    // answers the last thing sent, which is the command.
    const bool refusesCommand = r.kind == ScaleReading::Kind::CommandRefused && !namesPoll;
    if (w.weigh) {
        if (r.kind == ScaleReading::Kind::Weight)
            return r.status == ScaleReading::Status::Stable && r.hasWeight();
        return refusesCommand;
    }
    return namesCommand || refusesCommand;
}

void ScaleChannel::onReading(const ScaleReading &r, const QByteArray &record)
{
    const bool answersWait = m_wait && isAnswerToWait(r);
    switch (r.kind) {
    case ScaleReading::Kind::Weight:
        m_ageTimer->start();
        m_backoffMs = FirstReopenMs;
        if (r.hasWeight()) {
            serveWeight(r);
            if (r.status == ScaleReading::Status::Stable)
                registerIfNew(r, record);
        } else if (r.status == ScaleReading::Status::Overload) {
            serveNoWeight(&r, ScaleError::Overload, QStringLiteral("overload"), r.statusText);
        } else if (r.status == ScaleReading::Status::Underload) {
            serveNoWeight(&r, ScaleError::UnderZero, QStringLiteral("under zero"), r.statusText);
        } else {
            serveNoWeight(&r, ScaleError::NoWeight,
                          r.errorText.isEmpty() ? r.statusText : r.errorText, r.statusText);
        }
        break;
    case ScaleReading::Kind::CommandAccepted:
        break; // a tare value or a confirmation: never a gross weight
    case ScaleReading::Kind::CommandRefused:
        if (answersWait)
            break;
        // The scale refused our request for a weight; the line is alive.
        m_ageTimer->start();
        serveNoWeight(&r, ScaleError::NoWeight,
                      QStringLiteral("the scale refused the request for a weight (%1)")
                          .arg(r.errorText.isEmpty() ? r.statusText : r.errorText),
                      r.statusText);
        break;
    case ScaleReading::Kind::Error:
        // The line is alive, only unreadable: that, not silence, is the news.
        m_ageTimer->start();
        serveNoWeight(&r, ScaleError::BadRecord,
                      QStringLiteral("%1: %2").arg(m_config.way == ScaleConfig::Way::Serial
                                                       ? m_config.describeWay()
                                                       : wayName(),
                                                   r.errorText),
                      QStringLiteral("unreadable"));
        break;
    }
    // Answered after the record is served: its pushes reach the client
    // before the answer, and a weighing it registers is held (registerIfNew).
    if (answersWait && m_wait) {
        const bool accepted = r.kind == ScaleReading::Kind::CommandAccepted ||
                              (r.kind == ScaleReading::Kind::Weight && r.hasWeight());
        finishWait(accepted ? result(CommandResult::Outcome::Accepted)
                            : result(CommandResult::Outcome::Refused,
                                     QStringLiteral("the scale refused it")));
    }
}

void ScaleChannel::onAged()
{
    if (!isOpen())
        return;
    if (m_wait) {
        // The scale is not polled while its command waits, and a balance asked for a stable
        // weight says nothing while the load still moves: the weight is too old to serve, but
        // the scale is not silent.
        serveNoWeight(
            nullptr, ScaleError::NoAnswer,
            m_wait->weigh
                ? QStringLiteral("waiting for a stable weight from %1").arg(m_transport->name())
                : QStringLiteral("waiting for the answer of %1 to \"%2\"")
                      .arg(m_transport->name(), m_wait->command),
            QStringLiteral("waiting"));
        return;
    }
    serveNoWeight(nullptr, ScaleError::NoAnswer,
                  QStringLiteral("no answer from %1 for %2")
                      .arg(m_transport->name(), seconds(m_config.maxAgeMs)),
                  QStringLiteral("silent"));
}

void ScaleChannel::serveWeight(const ScaleReading &r)
{
    const QString unit = r.unit.isEmpty() ? m_config.unit : r.unit;
    const bool preset =
        m_config.way == ScaleConfig::Way::Hid || m_config.protocol != ProtocolId::Generic;
    for (int i = 1; i <= MaxFields; ++i)
        set(item::field(i), preset && i == 5 ? unit : r.fields.value(i - 1));
    set(QLatin1StringView(item::Weight), weightWithComma(r.weight));
    set(QLatin1StringView(item::Unit), unit);
    set(QLatin1StringView(item::Stable),
        r.status == ScaleReading::Status::Stable ? QStringLiteral("1") : QStringLiteral("0"));
    set(QLatin1StringView(item::Status), r.statusText);
    set(QLatin1StringView(item::ErrorNumber), QStringLiteral("0"));
    set(QLatin1StringView(item::ErrorText), QString());
    if (!m_lastErrorText.isEmpty()) {
        m_lastErrorText.clear();
        say(QStringLiteral("weights from %1").arg(wayName()));
    }
    m_lastErrorNumber = 0;

    bool numeric = false;
    const double value = r.weight.toDouble(&numeric);
    m_snapshot.weight = numeric ? std::optional<double>(value) : std::nullopt;
    m_snapshot.weightText = r.weight;
    m_snapshot.unit = unit;
    m_snapshot.stable = r.status == ScaleReading::Status::Stable;
    m_snapshot.net = r.net;
    m_snapshot.status = r.statusText;
    m_snapshot.errorNumber = 0;
    m_snapshot.errorText.clear();
    m_snapshot.recordTimeMs = QDateTime::currentMSecsSinceEpoch();
    publishSnapshot();
}

void ScaleChannel::serveNoWeight(const ScaleReading *r, ScaleError error, const QString &text,
                                 const QString &status)
{
    // The fields of a fresh record stay readable (the status the scale
    // sent), but never its weight.
    const bool generic =
        m_config.way != ScaleConfig::Way::Hid && m_config.protocol == ProtocolId::Generic;
    const int weightField = generic ? m_config.format.weightField : 4;
    for (int i = 1; i <= MaxFields; ++i)
        set(item::field(i), r && i != weightField ? r->fields.value(i - 1) : QString());
    set(QLatin1StringView(item::Weight), QString());
    set(QLatin1StringView(item::Unit), QString());
    set(QLatin1StringView(item::Stable), QStringLiteral("0"));
    set(QLatin1StringView(item::Status), status);
    set(QLatin1StringView(item::ErrorNumber), QString::number(int(error)));
    set(QLatin1StringView(item::ErrorText), text);
    // Once per change; unreadable records that differ only in their
    // bytes are one change, or garbage at 10 records a second would flood
    // the log.
    const bool news = int(error) != m_lastErrorNumber ||
                      (error != ScaleError::BadRecord && text != m_lastErrorText);
    m_lastErrorNumber = int(error);
    if (text != m_lastErrorText) {
        m_lastErrorText = text;
        if (news)
            say(text);
    }

    m_snapshot.weight.reset();
    m_snapshot.weightText.clear();
    m_snapshot.unit.clear();
    m_snapshot.stable = false;
    m_snapshot.net = r && r->net;
    m_snapshot.status = status;
    m_snapshot.errorNumber = int(error);
    m_snapshot.errorText = text;
    // Without a record (silence, a lost way) the last record's time stays:
    // its age tells how long the scale has been quiet.
    if (r)
        m_snapshot.recordTimeMs = QDateTime::currentMSecsSinceEpoch();
    publishSnapshot();
}

void ScaleChannel::publishNumber()
{
    if (m_publishedNumber == m_recordNumber)
        return;
    m_publishedNumber = m_recordNumber;
    set(QLatin1StringView(item::RecordNumber), QString::number(m_recordNumber));
    m_snapshot.recordNumber = m_recordNumber;
    publishSnapshot();
    if (std::optional<Weighing> w = std::exchange(m_unpublished, std::nullopt))
        emit weighingRegistered(*w);
}

void ScaleChannel::publishSnapshot()
{
    m_snapshot.connected = isOpen();
    if (!m_transport || m_config.way == ScaleConfig::Way::Serial)
        m_snapshot.way = m_config.describeWay();
    else
        m_snapshot.way = m_transport->name();
    if (sameSnapshot(m_snapshot, m_shown))
        return;
    m_shown = m_snapshot;
    emit snapshotChanged(m_snapshot);
}

void ScaleChannel::registerIfNew(const ScaleReading &r, const QByteArray &record)
{
    bool ok = false;
    const double value = r.weight.toDouble(&ok);
    // An empty scale is no weighing; it also ends the last one, so that the
    // same weight put on again counts anew.
    if (ok && value == 0.0) {
        m_lastRegistered.clear();
        return;
    }
    const QString weighing =
        r.weight + u' ' + r.unit + (r.net ? QStringLiteral(" net") : QString());
    if (!m_registerNext && weighing == m_lastRegistered)
        return;
    m_registerNext = false;
    m_lastRegistered = weighing;
    ++m_recordNumber;
    Weighing w;
    w.scale = m_config.name;
    w.recordNumber = m_recordNumber;
    w.weight = r.weight;
    w.unit = r.unit.isEmpty() ? m_config.unit : r.unit;
    w.net = r.net;
    w.record = record;
    w.timeMs = QDateTime::currentMSecsSinceEpoch();
    // Kept before it is served: a number once served is never handed out again.
    if (m_env.weighingLog)
        m_env.weighingLog->append(w);
    m_unpublished = std::move(w);
    // Inside an execute the number waits for the answer (see finishWait()).
    if (m_wait) {
        m_numberHeld = true;
        return;
    }
    m_noticeTimer->stop();
    publishNumber();
}

void ScaleChannel::execute(const QString &command, CommandAnswer answer)
{
    executeCommand(command, [answer = std::move(answer)](const CommandResult &r) {
        if (answer)
            answer(r.accepted(), r.reason);
    });
}

void ScaleChannel::executeCommand(const QString &command, ResultAnswer answer)
{
    using Outcome = CommandResult::Outcome;
    const QString named = command.trimmed().toLower();
    QByteArray bytes;
    bool weigh = false;
    auto refuse = [&](Outcome outcome, const QString &why) {
        say(QStringLiteral("command \"%1\" refused: %2").arg(command, why));
        answer(result(outcome, why));
    };
    const QString protocol = m_config.way == ScaleConfig::Way::Hid
                                 ? QStringLiteral("hid")
                                 : protocolName(m_config.protocol);
    if (named == u"weigh") {
        weigh = true;
        bytes = m_config.weighCommand;
    } else if (named == u"tare" || named == u"zero") {
        bytes = named == u"tare" ? m_config.tareCommand : m_config.zeroCommand;
        if (bytes.isEmpty())
            return refuse(Outcome::Refused,
                          QStringLiteral("protocol %1 has no %2 command").arg(protocol, named));
    } else {
        QString why;
        bytes = unescapeCommand(command, &why);
        if (!why.isEmpty())
            return refuse(Outcome::Refused, why);
        if (bytes.isEmpty())
            return refuse(Outcome::Refused, QStringLiteral("empty command"));
    }
    // Answers name no command of ours for sure (a syntax error names none),
    // so two commands in flight could not be told apart.
    if (m_wait)
        return refuse(
            Outcome::Busy,
            QStringLiteral("busy: an earlier command still waits for the scale's answer"));
    if (!isOpen())
        return refuse(Outcome::NotConnected, QStringLiteral("%1 is not connected").arg(wayName()));
    if (weigh)
        m_registerNext = true;
    QString error;
    if (!bytes.isEmpty() && !m_transport->write(bytes, &error))
        return refuse(Outcome::NotConnected, error);
    if (!weigh && !m_config.commandsAcknowledged) {
        // The scale obeys silently; only a later weight shows it.
        answer(result(Outcome::Accepted));
        return;
    }

    m_wait = Wait{weigh, headerOf(bytes), command, bytes, std::move(answer)};
    // No polls meanwhile: a refusal that names no command is taken for the
    // answer to the last thing sent, which must be the command.
    m_pollTimer->stop();
    m_commandTimer->start(m_config.commandTimeoutMs);
    // A scale whose weigh request is a one-shot print is asked again while
    // its weight moves; one that waits for stability itself is asked once.
    if (weigh && !m_config.commandsAcknowledged && !bytes.isEmpty())
        m_resendTimer->start(std::max(m_config.pollIntervalMs, 100));
}

void ScaleChannel::resendCommand()
{
    if (!m_wait || !isOpen())
        return;
    QString error;
    if (!m_transport->write(m_wait->bytes, &error))
        finishWait(result(CommandResult::Outcome::NotConnected, error));
}

void ScaleChannel::finishWait(const CommandResult &outcome)
{
    m_commandTimer->stop();
    m_resendTimer->stop();
    Wait w = std::move(*m_wait);
    m_wait.reset();
    if (isOpen() && !m_config.pollRequest.isEmpty() && m_config.way != ScaleConfig::Way::Hid)
        m_pollTimer->start();
    // The station that sent `weigh` (gravlink's link setup) advises the
    // running number only after this answer; a number pushed before would
    // pass it by and leave it waiting for the next weighing.
    if (std::exchange(m_numberHeld, false))
        m_noticeTimer->start(m_config.registerDelayMs);
    if (!outcome.accepted())
        say(QStringLiteral("command \"%1\" refused: %2").arg(w.command, outcome.reason));
    if (w.answer)
        w.answer(outcome);
}

void ScaleChannel::set(const QString &item, const QString &value)
{
    if (m_sink)
        m_sink(item, value);
}

void ScaleChannel::say(const QString &text)
{
    if (m_env.message)
        m_env.message(QStringLiteral("%1: %2").arg(m_config.name, text));
}

} // namespace gravlink::gravwedge
