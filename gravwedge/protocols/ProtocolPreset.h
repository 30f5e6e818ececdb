#pragma once

#include "ProtocolId.h"
#include "RecordEnd.h"
#include "SerialDefaults.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace gravlink::gravwedge {

// The factory settings of one protocol: what a scale of that kind expects on its line and
// how it is asked for a weight. A configuration starts from a preset and may override any of
// it; `--probe` walks the table and tries each row in turn.
struct ProtocolPreset
{
    ProtocolId id = ProtocolId::Generic;
    QString name; // protocolName(id)
    SerialDefaults serial;
    RecordEnd recordEnd;

    // Sent every `pollIntervalMs` to ask for a weight; empty for a scale that streams on its
    // own (then `pollIntervalMs` is 0).
    QByteArray pollRequest;
    int pollIntervalMs = 0;

    // Sent once after the port opens to start a continuous stream (MT-SICS "SIR"); empty
    // when the protocol has none or streams unasked.
    QByteArray continuousStart;

    // The named commands an execute may give instead of command text; empty where the
    // protocol has none. `weigh` asks for the next stable weight.
    QByteArray weighCommand;
    QByteArray tareCommand;
    QByteArray zeroCommand;

    // True when the scale answers tare and zero with a record of its own (accepted or
    // refused); false when it silently obeys, so that only a later weight shows the effect.
    bool commandsAcknowledged = false;

    // A record longer than this (terminator not counted) is reported as over-long.
    int maxRecordLength = 64;

    QString description; // one line for --help and --probe
};

// One row per protocol, in the order of allProtocols(). The rows are fixed at compile time;
// any thread may read them.
const QList<ProtocolPreset> &protocolPresets();

// The row of `id`; every ProtocolId has one.
const ProtocolPreset &presetFor(ProtocolId id);

} // namespace gravlink::gravwedge
