#pragma once

#include "GenericFormat.h"
#include "PortSettings.h"
#include "ProtocolId.h"
#include "SerialDefaults.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace gravlink::gravwedge {

inline constexpr const char *DefaultService = "winwedge";
inline constexpr const char *DefaultTopic = "com1";

// Everything gravwedge needs to serve one scale: where it is, how it talks,
// and under which service and topic its items are served.
struct ScaleConfig
{
    enum class Way
    {
        Serial,
        Tcp,
        Hid,
    };

    QString name; // the section's name, for messages
    Way way = Way::Serial;
    // Records of a serial or network scale; unused for a HID scale, whose
    // reports have one format.
    ProtocolId protocol = ProtocolId::MtSics;
    QString device;      // serial device or hidraw node; empty with Hid: the first scale found
    QString host;        // Tcp
    quint16 port = 0;    // Tcp
    PortSettings serial; // Serial

    QString service = QString::fromLatin1(DefaultService);
    QString topic = QString::fromLatin1(DefaultTopic);

    QByteArray pollRequest; // empty: the scale sends unasked
    int pollIntervalMs = 0;
    QByteArray continuousStart;
    QByteArray weighCommand, tareCommand, zeroCommand;
    bool commandsAcknowledged = false;
    GenericFormat format; // record end, split and length; for the presets only the end and
                          // the length are taken from here

    // The unit of a scale whose records carry none (most 8217 scales).
    QString unit;

    // A weight older than this is not served.
    int maxAgeMs = 2000;
    // Whether field(4) and field(5), what a business system reads, carry a
    // weight while the scale is still moving. Weight, Unit and Stable show
    // the moving weight either way.
    bool serveMoving = false;
    // How long an execute waits for the scale's answer.
    int commandTimeoutMs = 2000;
    // A weighing registered while an execute waits is published this long
    // after the execute's answer: a client that sent the command sets up
    // its wait for the running number only after the answer.
    int registerDelayMs = 300;

    // The short text of the way: "/dev/ttyUSB0 (9600 8N1)", "10.0.0.5:4001", "HID scale".
    QString describeWay() const;
};

// The configuration of one scale as a preset gives it, before the
// section's own keys are applied.
ScaleConfig presetConfig(ProtocolId protocol);

// A preset's line settings as the serial port takes them.
PortSettings portSettingsOf(const SerialDefaults &defaults);

} // namespace gravlink::gravwedge
