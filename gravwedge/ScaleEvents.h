#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace gravlink::gravwedge {

// The state of one scale as gravwedge serves it, for faces other than the
// link protocol (the web face, the journal). It says the same as the items:
// a weight only while the items carry one.
struct ScaleSnapshot
{
    QString scale; // the configuration's name of the scale
    QString way;   // "/dev/ttyUSB0 (9600 8N1)", "10.0.0.5:4001", "HID scale"
    bool connected = false;
    std::optional<double> weight; // empty whenever the items carry no weight
    QString weightText;           // the weight as the scale gave it ("-12.345"), or empty
    QString unit;
    bool stable = false;
    bool net = false;
    QString status; // the Status item: "stable", "dynamic", "silent", "disconnected", ...
    int errorNumber = 0;
    QString errorText;
    qint64 recordNumber = 0; // the RecordNumber item
    qint64 recordTimeMs = 0; // when the reading's record arrived (ms since the epoch); 0: none
};

// One registered weighing: the reading that raised RecordNumber.
struct Weighing
{
    QString scale;
    qint64 recordNumber = 0;
    QString weight; // as in ScaleSnapshot::weightText
    QString unit;
    bool net = false;
    QByteArray record; // the record's bytes as they came from the scale
    qint64 timeMs = 0; // when the record arrived (ms since the epoch)
};

// Where registered weighings are kept. A channel asks it once, before it
// serves anything, for the last number it handed out, and records each new
// weighing here before the new number is served, so that a number is never
// handed out twice, also across a restart or a crash. Called on the
// channel's thread only.
class WeighingLog
{
public:
    virtual ~WeighingLog() = default;
    // The highest record number kept for the scale; 0 when there is none.
    virtual qint64 lastRecordNumber(const QString &scale) = 0;
    // False when the weighing could not be kept; the channel still serves
    // it (a journal's trouble never stops a scale) and the log says why once.
    virtual bool append(const Weighing &weighing) = 0;
};

} // namespace gravlink::gravwedge
