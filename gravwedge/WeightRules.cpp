#include "WeightRules.h"

namespace gravlink::gravwedge {

namespace {

QString seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 3) + QStringLiteral(" s");
}

} // namespace

struct WeightRules::Private
{
    explicit Private(const ScaleConfig &c) : config(c)
    {
        items.fields = QStringList(MaxFields, QString());
    }

    bool isGeneric() const
    {
        return config.way != ScaleConfig::Way::Hid && config.protocol == ProtocolId::Generic;
    }
    int weightField() const { return isGeneric() ? config.format.weightField : 4; }
    int unitField() const { return isGeneric() ? config.format.unitField : 5; }
    // An unreadable record is told apart from the line it came on: for a
    // serial scale with the line's settings, which are the likely cause.
    QString lineName() const
    {
        return config.way == ScaleConfig::Way::Serial ? config.describeWay() : wayName;
    }

    void serveWeight(const ScaleReading &r);
    void serveNoWeight(const ScaleReading *r, ScaleError error, const QString &text,
                       const QString &status);

    ScaleConfig config;
    TopicItems items;
    QStringList notices;
    QString wayName;
    bool open = false;
    QString waitingFor;
    std::optional<qint64> deadline;
    std::optional<qint64> lastRecord;
    // Said once until it changes.
    QString lastErrorText;
    int lastErrorNumber = -1;
};

WeightRules::WeightRules(const ScaleConfig &config, const QString &wayName)
    : d(std::make_unique<Private>(config))
{
    d->wayName = wayName;
    d->lastErrorText = QStringLiteral("%1 not opened yet").arg(wayName);
    d->serveNoWeight(nullptr, ScaleError::NotConnected, d->lastErrorText,
                     QStringLiteral("disconnected"));
}

WeightRules::~WeightRules() = default;

const TopicItems &WeightRules::items() const
{
    return d->items;
}

QStringList WeightRules::takeNotices()
{
    return std::exchange(d->notices, {});
}

std::optional<qint64> WeightRules::ageDeadline() const
{
    return d->deadline;
}

std::optional<qint64> WeightRules::lastRecordAt() const
{
    return d->lastRecord;
}

void WeightRules::closed(const QString &reason)
{
    d->open = false;
    d->deadline.reset();
    d->serveNoWeight(nullptr, ScaleError::NotConnected, reason, QStringLiteral("disconnected"));
}

void WeightRules::opened(qint64 nowMs, const QString &wayName)
{
    d->open = true;
    d->wayName = wayName;
    // Said only if it lasts (advance()).
    d->lastErrorText = QStringLiteral("no answer from %1 yet").arg(wayName);
    d->serveNoWeight(nullptr, ScaleError::NoAnswer, d->lastErrorText, QStringLiteral("waiting"));
    d->deadline = nowMs + d->config.maxAgeMs;
}

void WeightRules::setWaitingFor(const QString &text)
{
    d->waitingFor = text;
}

void WeightRules::reading(qint64 nowMs, const ScaleReading &r, bool answersCommand)
{
    auto alive = [&] {
        d->lastRecord = nowMs;
        d->deadline = nowMs + d->config.maxAgeMs;
    };
    switch (r.kind) {
    case ScaleReading::Kind::Weight:
        alive();
        if (r.hasWeight())
            d->serveWeight(r);
        else if (r.status == ScaleReading::Status::Overload)
            d->serveNoWeight(&r, ScaleError::Overload, QStringLiteral("overload"), r.statusText);
        else if (r.status == ScaleReading::Status::Underload)
            d->serveNoWeight(&r, ScaleError::UnderZero, QStringLiteral("under zero"), r.statusText);
        else
            d->serveNoWeight(&r, ScaleError::NoWeight,
                             r.errorText.isEmpty() ? r.statusText : r.errorText, r.statusText);
        break;
    case ScaleReading::Kind::CommandAccepted:
        break; // a tare value or a confirmation: never a gross weight, nor news of one
    case ScaleReading::Kind::CommandRefused:
        if (answersCommand)
            break;
        // The scale refused our request for a weight; the line is alive.
        alive();
        d->serveNoWeight(&r, ScaleError::NoWeight,
                         QStringLiteral("the scale refused the request for a weight (%1)")
                             .arg(r.errorText.isEmpty() ? r.statusText : r.errorText),
                         r.statusText);
        break;
    case ScaleReading::Kind::Error:
        // The line is alive, only unreadable: that, not silence, is the news.
        alive();
        d->serveNoWeight(&r, ScaleError::BadRecord,
                         QStringLiteral("%1: %2").arg(d->lineName(), r.errorText),
                         QStringLiteral("unreadable"));
        break;
    }
}

void WeightRules::advance(qint64 nowMs)
{
    if (!d->open || !d->deadline || nowMs < *d->deadline)
        return;
    d->deadline.reset();
    if (!d->waitingFor.isEmpty()) {
        // The scale is not polled while its command waits, and a balance
        // asked for a stable weight says nothing while the load still
        // moves: the weight is too old to serve, but the scale is not
        // silent.
        d->serveNoWeight(nullptr, ScaleError::NoAnswer, d->waitingFor, QStringLiteral("waiting"));
        return;
    }
    d->serveNoWeight(
        nullptr, ScaleError::NoAnswer,
        QStringLiteral("no answer from %1 for %2").arg(d->wayName, seconds(d->config.maxAgeMs)),
        QStringLiteral("silent"));
}

void WeightRules::Private::serveWeight(const ScaleReading &r)
{
    const QString unit = r.unit.isEmpty() ? config.unit : r.unit;
    const bool stable = r.status == ScaleReading::Status::Stable;
    // What a business system reads is a weighing, not a load on its way.
    const bool forBusiness = stable || config.serveMoving;
    for (int i = 1; i <= MaxFields; ++i) {
        QString value = !isGeneric() && i == 5 ? unit : r.fields.value(i - 1);
        if (!forBusiness && (i == weightField() || i == unitField()))
            value.clear();
        items.fields[i - 1] = value;
    }
    items.weight = weightWithComma(r.weight);
    items.weightText = r.weight;
    items.unit = unit;
    items.stable = stable;
    items.net = r.net;
    items.status = r.statusText;
    items.error = ScaleError::None;
    items.errorText.clear();
    if (!lastErrorText.isEmpty()) {
        lastErrorText.clear();
        notices << QStringLiteral("weights from %1").arg(wayName);
    }
    lastErrorNumber = 0;
}

void WeightRules::Private::serveNoWeight(const ScaleReading *r, ScaleError error,
                                         const QString &text, const QString &status)
{
    // The fields of a fresh record stay readable (the status the scale
    // sent), but never its weight.
    for (int i = 1; i <= MaxFields; ++i)
        items.fields[i - 1] = r && i != weightField() ? r->fields.value(i - 1) : QString();
    items.weight.clear();
    items.weightText.clear();
    items.unit.clear();
    items.stable = false;
    items.net = r && r->net;
    items.status = status;
    items.error = error;
    items.errorText = text;
    // Once per change; unreadable records that differ only in their
    // bytes are one change, or garbage at 10 records a second would flood
    // the log.
    const bool news =
        int(error) != lastErrorNumber || (error != ScaleError::BadRecord && text != lastErrorText);
    lastErrorNumber = int(error);
    if (text != lastErrorText) {
        lastErrorText = text;
        if (news)
            notices << text;
    }
}

} // namespace gravlink::gravwedge
