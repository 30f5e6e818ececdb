/*
 * Turns one line of control text into a ControlCommand. parseControlLine() cuts off the keyword at
 * the first blank, and the branch for that keyword checks or converts the argument with one of the
 * helpers. The result is built in a local command and handed over only on success, so a failure
 * leaves the caller's command as it was and sets the error text. No state is kept between calls.
 */
#include "ControlLine.h"

namespace gravlink::scalesim {

namespace {

// Blanks around the number are allowed; an empty text or a number beyond 64 bits fails and leaves
// value untouched.
bool parseNumber(QStringView text, qint64 &value)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        return false;
    value = v;
    return true;
}

} // namespace

// Works on the characters and never goes through floating point, so no digit is rounded. "-007.5"
// splits into "007" and "5" and is shown as "-7,500"; "+7" gives "7,000". Both ".5" and "5." fail,
// and shown is then left alone.
bool formatWeight(QStringView number, QString &shown)
{
    QStringView n = number.trimmed();
    QString sign;
    if (n.startsWith(u'-') || n.startsWith(u'+')) {
        if (n.front() == u'-')
            sign = QStringLiteral("-");
        n = n.sliced(1);
    }
    // The comma is looked for first and the point only without one, so grouped digits fail:
    // "1.234,5" leaves "1.234" as the whole part, which is not all digits.
    qsizetype sep = n.indexOf(u',');
    if (sep < 0)
        sep = n.indexOf(u'.');
    const QStringView whole = sep < 0 ? n : n.first(sep);
    const QStringView fraction = sep < 0 ? QStringView() : n.sliced(sep + 1);
    auto digitsOnly = [](QStringView s) {
        for (const QChar c : s) {
            if (c < u'0' || c > u'9')
                return false;
        }
        return true;
    };
    if (whole.isEmpty() || whole.size() > 9 || fraction.size() > 3 || !digitsOnly(whole) ||
        !digitsOnly(fraction) || (sep >= 0 && fraction.isEmpty()))
        return false;
    QString decimals = fraction.toString();
    while (decimals.size() < 3)
        decimals.append(u'0');
    // Leading zeros of the whole part go, as a scale would not show them.
    QString w = whole.toString();
    while (w.size() > 1 && w.front() == u'0')
        w.remove(0, 1);
    shown = sign + w + u',' + decimals;
    return true;
}

// A short record is filled up with empty fields, so callers can index up to WedgeFieldCount
// without checking the size.
QStringList splitWedgeRecord(QStringView record)
{
    QStringList fields;
    QStringView rest = record;
    for (int i = 0; i < WedgeFieldCount - 1; ++i) {
        const qsizetype semi = rest.indexOf(u';');
        if (semi < 0) {
            fields.append(rest.toString());
            rest = QStringView();
            // The remaining fields stay empty.
            for (++i; i < WedgeFieldCount; ++i)
                fields.append(QString());
            return fields;
        }
        fields.append(rest.first(semi).toString());
        rest = rest.sliced(semi + 1);
    }
    // The last field takes all that is left, further semicolons included.
    fields.append(rest.toString());
    return fields;
}

bool parseControlLine(QStringView line, ControlCommand &command, QString &error)
{
    // Without this, the carriage return of a CRLF line would end up in the text of unit or id, and
    // "quit" would match no keyword.
    if (line.endsWith(u'\r'))
        line.chop(1);
    if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#')) {
        // Blank lines and # lines succeed with a default command, so nothing from an earlier line
        // stays in the caller's object.
        command = ControlCommand{};
        return true;
    }
    const qsizetype blank = line.indexOf(u' ');
    const QStringView keyword = blank < 0 ? line : line.first(blank);
    // The argument is everything after the one blank, taken as it stands.
    const QStringView arg = blank < 0 ? QStringView() : line.sliced(blank + 1);
    const bool hasArg = blank >= 0;

    ControlCommand c;
    auto needText = [&](ControlCommand::Kind kind) {
        c.kind = kind;
        c.text = arg.toString();
        return true;
    };
    auto noArg = [&](ControlCommand::Kind kind) {
        // Trailing blanks are no argument: "end " passes, "end now" fails.
        if (hasArg && !arg.trimmed().isEmpty()) {
            error = QStringLiteral("%1 takes no argument").arg(keyword);
            return false;
        }
        c.kind = kind;
        return true;
    };

    bool ok = false;
    if (keyword == u"weight") {
        c.kind = ControlCommand::Weight;
        ok = formatWeight(arg, c.text);
        if (!ok)
            error = QStringLiteral("weight: not a number with up to three decimals");
    } else if (keyword == u"unit") {
        ok = needText(ControlCommand::Unit);
    } else if (keyword == u"id") {
        ok = needText(ControlCommand::Id);
    } else if (keyword == u"counter" || keyword == u"error") {
        c.kind = keyword == u"counter" ? ControlCommand::Counter : ControlCommand::ErrorNumber;
        ok = parseNumber(arg, c.number);
        if (!ok)
            error = QStringLiteral("%1: not a whole number").arg(keyword);
    } else if (keyword == u"errortext") {
        ok = needText(ControlCommand::ErrorText);
    } else if (keyword == u"wedge") {
        c.kind = ControlCommand::Wedge;
        c.fields = splitWedgeRecord(arg);
        ok = true;
    } else if (keyword == u"weigh") {
        ok = noArg(ControlCommand::Weigh);
    } else if (keyword == u"refuse") {
        ok = noArg(ControlCommand::Refuse);
    } else if (keyword == u"end") {
        ok = noArg(ControlCommand::End);
    } else if (keyword == u"quit") {
        ok = noArg(ControlCommand::Quit);
    } else if (keyword == u"crlf") {
        c.kind = ControlCommand::CrLf;
        const QStringView a = arg.trimmed();
        ok = a == u"on" || a == u"off";
        c.flag = a == u"on";
        if (!ok)
            error = QStringLiteral("crlf: on or off");
    } else {
        error = QStringLiteral("unknown control line: %1").arg(keyword);
    }
    if (ok)
        command = std::move(c);
    return ok;
}

} // namespace gravlink::scalesim
