#pragma once

#include "ScaleConfig.h"
#include "ScaleItems.h"
#include "ScaleReading.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace gravlink::gravwedge {

// What a scale's topic serves at one moment, item by item.
struct TopicItems
{
    QStringList fields;  // field(1)..field(8)
    QString weight;      // the Weight item, with a decimal comma; empty: none
    QString weightText;  // the same as the scale gave it ("-12.345")
    QString unit;        // the Unit item
    bool stable = false; // the Stable item
    bool net = false;    // the record marks the weight as net
    QString status;      // the Status item
    ScaleError error = ScaleError::NotConnected;
    QString errorText; // the ErrorText item
};

// The rules that keep a topic's items honest. A weight is served only from
// a record younger than the configured age; field(4) and field(5), what a
// business system reads, carry it only once the scale says it is stable
// (unless the scale is set to serve moving weights). When the scale is
// silent, unplugged, overloaded or under zero the weight items are empty
// and ErrorNumber/ErrorText say why.
//
// Plain: it is told what happened and when, and answers with the items.
// It does no I/O and keeps no timer: its owner calls advance() at
// ageDeadline() (or later; a late call still takes the weight away).
class WeightRules
{
public:
    // `wayName`: what the operator knows the way by until it is open.
    WeightRules(const ScaleConfig &config, const QString &wayName);
    ~WeightRules();
    WeightRules(const WeightRules &) = delete;
    WeightRules &operator=(const WeightRules &) = delete;

    // The way is closed: it could not be opened, or it was lost.
    void closed(const QString &reason);
    // The way `wayName` is open at `nowMs`; nothing has come yet.
    void opened(qint64 nowMs, const QString &wayName);
    // A decoded record at `nowMs`. `answersCommand`: the record is the
    // scale's answer to the command that waits (a refusal then is the
    // command's, not the poll's).
    void reading(qint64 nowMs, const ScaleReading &reading, bool answersCommand = false);
    // While a command waits, the scale is not polled: a weight that grows
    // too old meanwhile is taken away as "waiting", not as silence. Empty
    // when no command waits.
    void setWaitingFor(const QString &text);
    // Applies the age limit at `nowMs`.
    void advance(qint64 nowMs);
    // When advance() must be called next; empty when no age runs.
    std::optional<qint64> ageDeadline() const;
    // When the last record that counted as a sign of life came; empty
    // before the first.
    std::optional<qint64> lastRecordAt() const;

    const TopicItems &items() const;
    // Lines for the operator, each said once when the state changes.
    QStringList takeNotices();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace gravlink::gravwedge
