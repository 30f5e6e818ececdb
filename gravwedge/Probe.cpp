/*
 * Tries the known protocols on one serial port in turn, and keeps the configuration of the first
 * whose decoder accepts a record. For each try the port is opened with that preset's settings, the
 * request is sent if there is one, and incoming bytes run through framer and decoder until an
 * answer or the time limit. The loop blocks while it waits.
 */
#include "Probe.h"

#include "ProtocolPreset.h"
#include "RecordDecoder.h"
#include "RecordFramer.h"
#include "SerialTransport.h"

#include <QElapsedTimer>

namespace gravlink::gravwedge {

ProbeResult probePort(const QString &device, int listenMs,
                      const std::function<void(const QString &)> &progress)
{
    ProbeResult result;
    // Adds the line to the report and passes it on at once, so the operator sees progress while
    // later tries still run.
    auto note = [&](const QString &line) {
        result.report += line + u'\n';
        if (progress)
            progress(line);
    };
    for (const ProtocolPreset &preset : protocolPresets()) {
        if (preset.id == ProtocolId::Generic)
            continue; // nothing to recognise it by
        ScaleConfig c = presetConfig(preset.id);
        c.device = device;
        const QString tried =
            QStringLiteral("%1 at %2").arg(preset.name, describePortSettings(c.serial));
        SerialTransport port(device, c.serial);
        QString error;
        if (!port.open(&error)) {
            note(QStringLiteral("%1: %2").arg(tried, error));
            return result; // the same for every try
        }
        result.opened = true;
        // Framer and decoder are made anew for each preset, so that bytes left over from one try
        // cannot spoil the next.
        RecordFramer framer(c.format.recordEnd, c.format.maxRecordLength);
        const std::unique_ptr<RecordDecoder> decoder = RecordDecoder::make(preset.id);
        std::optional<ScaleReading> answer;
        int unreadable = 0;
        // The first record that is not an error settles the try, and later ones do not replace it.
        // Errors are counted, to tell a device that talks in another form from a silent one.
        QObject::connect(&port, &Transport::received, [&](const QByteArray &bytes) {
            for (const FramedRecord &r : framer.feed(bytes)) {
                const ScaleReading reading = decoder->decode(r);
                if (reading.kind == ScaleReading::Kind::Error)
                    ++unreadable;
                else if (!answer)
                    answer = reading;
            }
        });
        // A poll request is preferred to the start of continuous sending. With neither, nothing is
        // written and the try just listens.
        const QByteArray ask =
            !preset.pollRequest.isEmpty() ? preset.pollRequest : preset.continuousStart;
        if (!ask.isEmpty() && !port.write(ask, &error)) {
            note(QStringLiteral("%1: %2").arg(tried, error));
            continue;
        }
        QElapsedTimer clock;
        clock.start();
        // Waits for the time that is left and not for the full limit again: after 400 of 1500 ms
        // the next wait is 1100. The loop also ends when the port closes meanwhile.
        while (!answer && port.isOpen() && clock.elapsed() < listenMs)
            port.waitForData(int(listenMs - clock.elapsed()));
        port.close();
        if (answer) {
            // Shows the sixth field of the answer, or the status text when that field is empty or
            // missing.
            note(QStringLiteral("%1: answers (%2)")
                     .arg(tried, answer->fields.value(5).isEmpty() ? answer->statusText
                                                                   : answer->fields.value(5)));
            result.found = c;
            // A weight that is not stable leaves this false, even when it has no unit.
            result.unitMissing = answer->hasWeight() &&
                                 answer->status == ScaleReading::Status::Stable &&
                                 answer->unit.isEmpty();
            return result;
        }
        note(unreadable > 0
                 ? QStringLiteral("%1: %2 unreadable record(s)").arg(tried).arg(unreadable)
                 : QStringLiteral("%1: no answer").arg(tried));
    }
    return result;
}

} // namespace gravlink::gravwedge
