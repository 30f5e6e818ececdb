#include "ProtocolPreset.h"

namespace gravlink::gravwedge {

namespace {

QList<ProtocolPreset> makePresets()
{
    QList<ProtocolPreset> rows;

    ProtocolPreset sics;
    sics.id = ProtocolId::MtSics;
    sics.name = protocolName(sics.id);
    // The factory setting of these balances' host port: 9600 baud, 8N1, XON/XOFF, CR LF.
    sics.serial = {9600, 8, SerialDefaults::Parity::None, 1, SerialDefaults::FlowControl::Software};
    sics.recordEnd = {RecordEnd::Kind::CrLf};
    // SI answers at once, stable or not, so that a moving weight shows as moving instead of
    // as silence; S would hold the answer back until the weight settles.
    sics.pollRequest = QByteArrayLiteral("SI\r\n");
    sics.pollIntervalMs = 500;
    sics.weighCommand = QByteArrayLiteral("S\r\n");
    sics.tareCommand = QByteArrayLiteral("T\r\n");
    sics.zeroCommand = QByteArrayLiteral("Z\r\n");
    sics.commandsAcknowledged = true;
    sics.maxRecordLength = 64;
    sics.description = QStringLiteral("MT-SICS style balance or indicator: SI poll, answers "
                                      "\"S S     12.345 kg\", 9600 8N1 XON/XOFF, CR LF");
    rows.append(sics);

    ProtocolPreset sbi;
    sbi.id = ProtocolId::Sbi;
    sbi.name = protocolName(sbi.id);
    // The factory setting of these balances is 1200 baud, 7 data bits, odd parity, one
    // stop bit and a hardware handshake on CTS/DTR. The preset does not wait for CTS, so
    // that a three-wire cable works too; Linux raises RTS and DTR when a port is opened,
    // which lets a balance on hardware handshake send.
    sbi.serial = {1200, 7, SerialDefaults::Parity::Odd, 1, SerialDefaults::FlowControl::None};
    sbi.recordEnd = {RecordEnd::Kind::CrLf};
    sbi.pollRequest = QByteArrayLiteral("\x1BP");
    sbi.pollIntervalMs = 500;
    sbi.weighCommand = QByteArrayLiteral("\x1BP");
    sbi.tareCommand = QByteArrayLiteral("\x1BT");
    sbi.zeroCommand = QByteArrayLiteral("\x1B"
                                        "f3_");
    sbi.commandsAcknowledged = false;
    sbi.maxRecordLength = 22;
    sbi.description = QStringLiteral("SBI style balance: ESC P print, 16- or 22-character "
                                     "lines, unit blank while unstable, 1200 7O1, CR LF");
    rows.append(sbi);

    ProtocolPreset w8217;
    w8217.id = ProtocolId::Weight8217;
    w8217.name = protocolName(w8217.id);
    w8217.serial = {9600, 7, SerialDefaults::Parity::Even, 1, SerialDefaults::FlowControl::None};
    w8217.recordEnd = {RecordEnd::Kind::Cr};
    w8217.pollRequest = QByteArrayLiteral("W");
    w8217.pollIntervalMs = 500;
    w8217.weighCommand = QByteArrayLiteral("W");
    w8217.zeroCommand = QByteArrayLiteral("Z");
    w8217.commandsAcknowledged = false;
    w8217.maxRecordLength = 16;
    w8217.description = QStringLiteral("8217 style retail scale: W request, answers STX weight "
                                       "CR or STX ? status CR, 9600 7E1");
    rows.append(w8217);

    ProtocolPreset stream;
    stream.id = ProtocolId::AsciiStream;
    stream.name = protocolName(stream.id);
    stream.recordEnd = {RecordEnd::Kind::CrLf};
    stream.commandsAcknowledged = false;
    stream.maxRecordLength = 40;
    stream.description = QStringLiteral("continuous ASCII stream: \"ST,GS,+  1.234kg\" lines "
                                        "sent unasked, 9600 8N1, CR LF");
    rows.append(stream);

    ProtocolPreset generic;
    generic.id = ProtocolId::Generic;
    generic.name = protocolName(generic.id);
    generic.recordEnd = {RecordEnd::Kind::CrLf};
    generic.commandsAcknowledged = false;
    generic.maxRecordLength = 128;
    generic.description = QStringLiteral("generic: record end, fields and poll as configured");
    rows.append(generic);

    return rows;
}

} // namespace

const QList<ProtocolPreset> &protocolPresets()
{
    static const QList<ProtocolPreset> rows = makePresets();
    return rows;
}

const ProtocolPreset &presetFor(ProtocolId id)
{
    const QList<ProtocolPreset> &rows = protocolPresets();
    for (const ProtocolPreset &p : rows) {
        if (p.id == id)
            return p;
    }
    return rows.back();
}

} // namespace gravlink::gravwedge
