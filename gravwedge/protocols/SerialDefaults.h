#pragma once

namespace gravlink::gravwedge {

// A scale's factory line settings as plain values, so that this library needs no serial
// port module; the transport maps them onto its port.
struct SerialDefaults
{
    enum class Parity
    {
        None,
        Even,
        Odd,
        Mark,
        Space,
    };
    enum class FlowControl
    {
        None,
        Hardware, // RTS/CTS
        Software, // XON/XOFF
    };

    int baud = 9600;
    int dataBits = 8; // 7 or 8
    Parity parity = Parity::None;
    int stopBits = 1; // 1 or 2
    FlowControl flowControl = FlowControl::None;

    friend bool operator==(const SerialDefaults &, const SerialDefaults &) = default;
};

} // namespace gravlink::gravwedge
