/*
 * Turns scale snapshots, weighings and errors into the JSON bytes the web face sends. Readings,
 * the frequent case, are appended piece by piece to one byte array in a fixed key order; the other
 * objects are built as QJsonObject trees and serialized by compact(). Nothing is kept between
 * calls, and the caller passes in the current time.
 */
#include "WebMessages.h"

#include <QJsonDocument>
#include <QLocale>

#include <cmath>

namespace gravlink::gravwedge::web {

QString weightState(const ScaleSnapshot &s)
{
    if (!s.weight)
        return QStringLiteral("no-weight");
    return s.stable ? QStringLiteral("stable") : QStringLiteral("moving");
}

namespace {

// Written by hand rather than through QJsonObject, which builds a tree and
// sorts its keys: a reading goes out at every record of every scale, and
// that tree was a third of the time from the record to the client
// (bench/web).
class JsonWriter
{
public:
    explicit JsonWriter(QByteArray *out) : m_out(out) { m_out->append('{'); }
    void key(const char *k)
    {
        if (!m_first)
            m_out->append(',');
        m_first = false;
        // Keys are copied without escaping, so they must be plain literals; only values pass
        // through quoted().
        m_out->append('"');
        m_out->append(k);
        m_out->append("\":");
    }
    void text(const char *k, const QString &v)
    {
        key(k);
        quoted(v);
    }
    void number(const char *k, double v)
    {
        key(k);
        // JSON has no infinity or NaN, so those become null. A finite value gets the fewest digits
        // that read back as the same double: 0.1 goes out as 0.1.
        if (std::isfinite(v))
            m_out->append(QByteArray::number(v, 'g', QLocale::FloatingPointShortest));
        else
            m_out->append("null");
    }
    void integer(const char *k, qint64 v)
    {
        key(k);
        m_out->append(QByteArray::number(v));
    }
    void boolean(const char *k, bool v)
    {
        key(k);
        m_out->append(v ? "true" : "false");
    }
    void null(const char *k)
    {
        key(k);
        m_out->append("null");
    }
    void end() { m_out->append('}'); }

private:
    void quoted(const QString &v)
    {
        static const char hex[] = "0123456789abcdef";
        m_out->append('"');
        const QByteArray utf8 = v.toUtf8();
        for (const char c : utf8) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                m_out->append('\\');
                m_out->append(c);
            } else if (u < 0x20) {
                m_out->append("\\u00");
                m_out->append(hex[u >> 4]);
                m_out->append(hex[u & 15]);
            } else {
                m_out->append(c);
            }
        }
        m_out->append('"');
    }

    QByteArray *m_out;
    bool m_first = true;
};

} // namespace

QByteArray readingJson(const ScaleSnapshot &s, qint64 nowMs, const char *type)
{
    QByteArray out;
    out.reserve(384);
    JsonWriter w(&out);
    if (type)
        w.text("type", QLatin1StringView(type));
    w.text("scale", s.scale);
    w.text("way", s.way);
    w.boolean("connected", s.connected);
    w.text("state", weightState(s));
    if (s.weight) {
        w.number("weight", *s.weight);
        w.text("weightText", s.weightText);
        w.text("unit", s.unit);
    } else {
        w.null("weight");
        w.null("weightText");
        w.null("unit");
    }
    // Without a weight both flags go out as false, whatever the snapshot holds, to agree with the
    // nulls above.
    w.boolean("stable", s.weight && s.stable);
    w.boolean("net", s.weight && s.net);
    w.text("status", s.status);
    w.integer("errorNumber", s.errorNumber);
    w.text("errorText", s.errorText);
    w.integer("recordNumber", s.recordNumber);
    // Without a record time there is no age to give. If the clock was set back since the record,
    // the difference would be negative, so it stops at 0.
    if (s.recordTimeMs > 0)
        w.integer("ageMs", std::max<qint64>(0, nowMs - s.recordTimeMs));
    else
        w.null("ageMs");
    w.end();
    return out;
}

QJsonObject weighingObject(const Weighing &w)
{
    bool ok = false;
    const double value = w.weight.toDouble(&ok);
    QJsonObject o;
    o.insert(QStringLiteral("scale"), w.scale);
    o.insert(QStringLiteral("recordNumber"), double(w.recordNumber));
    // A weight that does not parse as a number is sent as null; its text still goes out below.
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
