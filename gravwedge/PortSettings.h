#pragma once

#include <QSerialPort>
#include <QString>

namespace gravlink::gravwedge {

// The settings of a serial line as the configuration gives them.
struct PortSettings
{
    qint32 baud = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;

    friend bool operator==(const PortSettings &, const PortSettings &) = default;
};

// "9600 8N1", "9600 7E1 hardware flow control": the short form that manuals
// and error messages use.
QString describePortSettings(const PortSettings &s);

// The configuration's names of each setting. Each returns false for a
// text it does not know; the target is left unchanged then.
bool parseParity(const QString &text, QSerialPort::Parity *out);
bool parseStopBits(const QString &text, QSerialPort::StopBits *out);
bool parseFlowControl(const QString &text, QSerialPort::FlowControl *out);
bool parseDataBits(const QString &text, QSerialPort::DataBits *out);
QString parityName(QSerialPort::Parity p);
QString stopBitsName(QSerialPort::StopBits s);
QString flowControlName(QSerialPort::FlowControl f);

} // namespace gravlink::gravwedge
