#include "ScaleLine.h"

#include "HidScale.h"
#include "RecordDecoder.h"
#include "RecordFramer.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace gravlink::gravwedge {

namespace {

constexpr int FirstReopenMs = 500;
// A port that stays away is still looked at twice a minute; a plug-in is
// usually seen at once through the device folders (kick()).
constexpr int LongestReopenMs = 30000;
// A network scale quiet for this many ages is taken for a connection whose
// far end went without a word (its host switched off, a cable pulled
// between switches): TCP itself would notice only after many minutes.
constexpr int QuietAgesBeforeReconnect = 3;

QString seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 3) + QStringLiteral(" s");
}

} // namespace

struct ScaleLine::Private
{
    Private(ScaleLine *line, const ScaleConfig &c, TransportFactory f)
        : q(line), config(c), factory(std::move(f)),
          framer(c.format.recordEnd, c.format.maxRecordLength), pollTimer(new QTimer(line)),
          reopenTimer(new QTimer(line)), gapTimer(new QTimer(line)), quietTimer(new QTimer(line))
    {
    }

    void tryOpen();
    void onOpened();
    void onLost(const QString &reason);
    void scheduleReopen();
    void onBytes(const QByteArray &bytes);
    void onRecord(const FramedRecord &record);
    void deliver(const ScaleReading &r, const QByteArray &record);
    void sendPoll();
    void updatePolling();
    bool polled() const
    {
        return !config.pollRequest.isEmpty() && config.way != ScaleConfig::Way::Hid;
    }
    void dropTransport();

    ScaleLine *q;
    ScaleConfig config;
    TransportFactory factory;
    std::unique_ptr<Transport> transport;
    std::unique_ptr<RecordDecoder> decoder;
    RecordFramer framer;
    QTimer *pollTimer;
    QTimer *reopenTimer;
    QTimer *gapTimer;   // the silence that ends a record, for that record end
    QTimer *quietTimer; // a network scale that says nothing at all
    int backoffMs = FirstReopenMs;
    bool pollingWanted = true;
    QString pollFailure; // said already
};

ScaleLine::ScaleLine(const ScaleConfig &config, TransportFactory factory, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this, config, std::move(factory)))
{
    if (config.way != ScaleConfig::Way::Hid)
        d->decoder = RecordDecoder::make(config.protocol, config.format);
    d->pollTimer->setInterval(std::max(config.pollIntervalMs, 1));
    connect(d->pollTimer, &QTimer::timeout, this, [this] { d->sendPoll(); });
    d->reopenTimer->setSingleShot(true);
    connect(d->reopenTimer, &QTimer::timeout, this, [this] { d->tryOpen(); });
    d->gapTimer->setSingleShot(true);
    connect(d->gapTimer, &QTimer::timeout, this, [this] {
        if (std::optional<FramedRecord> r = d->framer.flush())
            d->onRecord(*r);
    });
    d->quietTimer->setSingleShot(true);
    d->quietTimer->setInterval(QuietAgesBeforeReconnect * std::max(config.maxAgeMs, 1));
    connect(d->quietTimer, &QTimer::timeout, this, [this] {
        const QString why = QStringLiteral("%1 sent nothing for %2; connecting again")
                                .arg(name(), seconds(d->quietTimer->interval()));
        d->dropTransport();
        d->onLost(why);
    });
}

ScaleLine::~ScaleLine()
{
    if (d->transport)
        d->transport->disconnect(this);
}

QString ScaleLine::name() const
{
    return d->transport ? d->transport->name() : configuredWayName(d->config);
}

bool ScaleLine::isOpen() const
{
    return d->transport && d->transport->isOpen();
}

void ScaleLine::open()
{
    d->tryOpen();
}

void ScaleLine::kick()
{
    // A network scale does not come and go with the device folders.
    if (d->config.way == ScaleConfig::Way::Tcp)
        return;
    if (isOpen()) {
        // Some adapters go without a failing read; their by-id link goes
        // with them all the same.
        const QString path = d->transport->name();
        if (!QFileInfo::exists(path)) {
            d->transport->close();
            d->onLost(QStringLiteral("%1 was removed (unplugged?)").arg(path));
        }
        return;
    }
    d->backoffMs = FirstReopenMs;
    d->tryOpen();
}

bool ScaleLine::write(const QByteArray &bytes, QString *error)
{
    if (!isOpen()) {
        *error = QStringLiteral("%1 is not connected").arg(name());
        return false;
    }
    return d->transport->write(bytes, error);
}

void ScaleLine::setPolling(bool on)
{
    d->pollingWanted = on;
    d->updatePolling();
}

void ScaleLine::Private::updatePolling()
{
    if (pollingWanted && polled() && q->isOpen()) {
        if (!pollTimer->isActive())
            pollTimer->start();
    } else {
        pollTimer->stop();
    }
}

void ScaleLine::Private::dropTransport()
{
    if (!transport)
        return;
    // Not deleted here: this may run inside one of its signals.
    transport->disconnect(q);
    transport->close();
    transport.release()->deleteLater();
}

void ScaleLine::Private::tryOpen()
{
    reopenTimer->stop();
    dropTransport();
    QString error;
    transport = factory(config, &error);
    if (!transport) {
        emit q->closed(error);
        scheduleReopen();
        return;
    }
    connect(transport.get(), &Transport::opened, q, [this] { onOpened(); });
    connect(transport.get(), &Transport::received, q,
            [this](const QByteArray &bytes) { onBytes(bytes); });
    connect(transport.get(), &Transport::lost, q, [this](const QString &why) { onLost(why); });
    if (!transport->open(&error)) {
        emit q->closed(error);
        scheduleReopen();
        return;
    }
    if (transport->isOpen())
        onOpened();
}

void ScaleLine::Private::scheduleReopen()
{
    reopenTimer->start(backoffMs);
    backoffMs = std::min(backoffMs * 2, LongestReopenMs);
}

void ScaleLine::Private::onOpened()
{
    framer.reset();
    emit q->opened();
    QString error;
    if (!config.continuousStart.isEmpty() && !transport->write(config.continuousStart, &error))
        emit q->notice(error);
    if (config.way == ScaleConfig::Way::Tcp)
        quietTimer->start();
    updatePolling();
    if (pollTimer->isActive())
        sendPoll();
}

void ScaleLine::Private::onLost(const QString &reason)
{
    pollTimer->stop();
    gapTimer->stop();
    quietTimer->stop();
    framer.reset();
    emit q->closed(reason);
    scheduleReopen();
}

void ScaleLine::Private::sendPoll()
{
    if (!q->isOpen())
        return;
    QString error;
    if (transport->write(config.pollRequest, &error)) {
        pollFailure.clear();
        return;
    }
    // Once until it changes: a poll fails again every interval.
    if (error != std::exchange(pollFailure, error))
        emit q->notice(error);
}

void ScaleLine::Private::onBytes(const QByteArray &bytes)
{
    if (quietTimer->isActive())
        quietTimer->start();
    if (transport && transport->deliversMessages()) {
        deliver(decodeHidScaleReport(bytes), bytes);
        return;
    }
    const QList<FramedRecord> records = framer.feed(bytes);
    for (const FramedRecord &r : records) {
        onRecord(r);
        if (!transport)
            return; // closed by a receiver
    }
    if (config.format.recordEnd.kind == RecordEnd::Kind::Silence && framer.hasPending())
        gapTimer->start(config.format.recordEnd.silenceMs);
}

void ScaleLine::Private::onRecord(const FramedRecord &record)
{
    if (decoder)
        deliver(decoder->decode(record), record.bytes);
}

void ScaleLine::Private::deliver(const ScaleReading &r, const QByteArray &record)
{
    // A scale that answers is there: a later loss starts its back-off anew.
    if (r.kind == ScaleReading::Kind::Weight)
        backoffMs = FirstReopenMs;
    emit q->reading(r, record);
}

} // namespace gravlink::gravwedge
