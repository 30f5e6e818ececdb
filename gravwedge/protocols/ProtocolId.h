#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace gravlink::gravwedge {

// The record formats gravwedge can read. Each has one row in protocolPresets().
enum class ProtocolId
{
    MtSics,      // "mt-sics": S / SI / SIR polls, answers "S S     12.345 kg"
    Sbi,         // "sbi": ESC P print, 16- or 22-character lines
    Weight8217,  // "8217": W request, STX weight CR or STX ? status CR
    AsciiStream, // "ascii-stream": continuous "ST,GS,+  1.234kg" lines
    Generic,     // "generic": record end and fields as configured
};

// The configuration name of a protocol: "mt-sics", "sbi", "8217", "ascii-stream", "generic".
QString protocolName(ProtocolId id);

// The protocol of a configuration name, compared exactly (lower case, as protocolName gives
// it). std::nullopt for any other text, so that the caller can report an unknown protocol.
std::optional<ProtocolId> protocolFromName(QStringView name);

// All protocols in the order of protocolPresets().
QList<ProtocolId> allProtocols();

} // namespace gravlink::gravwedge
