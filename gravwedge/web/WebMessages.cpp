#include "WebMessages.h"

#include <QJsonDocument>

namespace gravlink::gravwedge::web {

QString weightState(const ScaleSnapshot &s)
{
    if (!s.weight)
        return QStringLiteral("no-weight");
    return s.stable ? QStringLiteral("stable") : QStringLiteral("moving");
}

QJsonObject readingObject(const ScaleSnapshot &s, qint64 nowMs)
{
    QJsonObject o;
    o.insert(QStringLiteral("scale"), s.scale);
    o.insert(QStringLiteral("way"), s.way);
    o.insert(QStringLiteral("connected"), s.connected);
    o.insert(QStringLiteral("state"), weightState(s));
    o.insert(QStringLiteral("weight"), s.weight ? QJsonValue(*s.weight) : QJsonValue());
    o.insert(QStringLiteral("weightText"), s.weight ? QJsonValue(s.weightText) : QJsonValue());
    o.insert(QStringLiteral("unit"), s.weight ? QJsonValue(s.unit) : QJsonValue());
    o.insert(QStringLiteral("stable"), s.weight && s.stable);
    o.insert(QStringLiteral("net"), s.weight && s.net);
    o.insert(QStringLiteral("status"), s.status);
    o.insert(QStringLiteral("errorNumber"), s.errorNumber);
    o.insert(QStringLiteral("errorText"), s.errorText);
    o.insert(QStringLiteral("recordNumber"), double(s.recordNumber));
    o.insert(QStringLiteral("ageMs"),
             s.recordTimeMs > 0 ? QJsonValue(double(std::max<qint64>(0, nowMs - s.recordTimeMs)))
                                : QJsonValue());
    return o;
}

QJsonObject weighingObject(const Weighing &w)
{
    bool ok = false;
    const double value = w.weight.toDouble(&ok);
    QJsonObject o;
    o.insert(QStringLiteral("scale"), w.scale);
    o.insert(QStringLiteral("recordNumber"), double(w.recordNumber));
    o.insert(QStringLiteral("weight"), ok ? QJsonValue(value) : QJsonValue());
    o.insert(QStringLiteral("weightText"), w.weight);
    o.insert(QStringLiteral("unit"), w.unit);
    o.insert(QStringLiteral("net"), w.net);
    o.insert(QStringLiteral("timeMs"), double(w.timeMs));
    return o;
}

QByteArray errorBody(const char *code, const QString &text)
{
    QJsonObject error;
    error.insert(QStringLiteral("code"), QLatin1StringView(code));
    error.insert(QStringLiteral("text"), text);
    return compact(QJsonObject{{QStringLiteral("error"), error}});
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace gravlink::gravwedge::web
