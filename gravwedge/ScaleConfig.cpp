/*
 * Builds a scale's starting configuration from its protocol's preset and words its way for people.
 * presetConfig() copies the commands, polling and record limits, and passes the line settings
 * through portSettingsOf(), which maps plain numbers and enums to the serial port's types. Values
 * without a match fall back to 8 data bits, no parity, one stop bit and no flow control instead of
 * failing.
 */
#include "ScaleConfig.h"

#include "ProtocolPreset.h"

namespace gravlink::gravwedge {

namespace {

QSerialPort::Parity mapParity(SerialDefaults::Parity p)
{
    switch (p) {
    case SerialDefaults::Parity::Even:
        return QSerialPort::EvenParity;
    case SerialDefaults::Parity::Odd:
        return QSerialPort::OddParity;
    case SerialDefaults::Parity::Mark:
        return QSerialPort::MarkParity;
    case SerialDefaults::Parity::Space:
        return QSerialPort::SpaceParity;
    case SerialDefaults::Parity::None:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::FlowControl mapFlow(SerialDefaults::FlowControl f)
{
    switch (f) {
    case SerialDefaults::FlowControl::Hardware:
        return QSerialPort::HardwareControl;
    case SerialDefaults::FlowControl::Software:
        return QSerialPort::SoftwareControl;
    case SerialDefaults::FlowControl::None:
        break;
    }
    return QSerialPort::NoFlowControl;
}

} // namespace

PortSettings portSettingsOf(const SerialDefaults &d)
{
    PortSettings s;
    s.baud = d.baud;
    s.dataBits = d.dataBits == 7   ? QSerialPort::Data7
                 : d.dataBits == 6 ? QSerialPort::Data6
                 : d.dataBits == 5 ? QSerialPort::Data5
                                   : QSerialPort::Data8;
    s.parity = mapParity(d.parity);
    s.stopBits = d.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
    s.flowControl = mapFlow(d.flowControl);
    return s;
}

ScaleConfig presetConfig(ProtocolId protocol)
{
    const ProtocolPreset &p = presetFor(protocol);
    // What is not copied below keeps its default from the struct: the way stays Serial, the age
    // limit 2000 ms, the unit empty.
    ScaleConfig c;
    c.protocol = protocol;
    c.serial = portSettingsOf(p.serial);
    c.pollRequest = p.pollRequest;
    c.pollIntervalMs = p.pollIntervalMs;
    c.continuousStart = p.continuousStart;
    c.weighCommand = p.weighCommand;
    c.tareCommand = p.tareCommand;
    c.zeroCommand = p.zeroCommand;
    c.commandsAcknowledged = p.commandsAcknowledged;
    c.format.recordEnd = p.recordEnd;
    c.format.maxRecordLength = p.maxRecordLength;
    return c;
}

QString ScaleConfig::describeWay() const
{
    // Of the three ways only the serial one reaches the last line, so line settings do not appear
    // in the text of a network or HID scale.
    switch (way) {
    case Way::Tcp:
        return QStringLiteral("%1:%2").arg(host).arg(port);
    case Way::Hid:
        return device.isEmpty() ? QStringLiteral("the first HID scale found") : device;
    case Way::Serial:
        break;
    }
    return QStringLiteral("%1 (%2)").arg(device, describePortSettings(serial));
}

} // namespace gravlink::gravwedge
