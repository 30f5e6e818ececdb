/*
 * Translates serial line settings between the words of the configuration and Qt's enums, and puts
 * them together in the short form for messages. The parse functions accept several spellings for
 * some values, while the name functions give one spelling each, which the matching parse function
 * reads back to the same value. A new value therefore has to be added on both sides. The parse
 * functions write the target after a match, so a refused text leaves it as it was.
 */
#include "PortSettings.h"

namespace gravlink::gravwedge {

namespace {

QChar parityLetter(QSerialPort::Parity p)
{
    switch (p) {
    case QSerialPort::EvenParity:
        return u'E';
    case QSerialPort::OddParity:
        return u'O';
    case QSerialPort::MarkParity:
        return u'M';
    case QSerialPort::SpaceParity:
        return u'S';
    // A value without a case of its own is shown as N, the same as no parity.
    default:
        return u'N';
    }
}

} // namespace

QString describePortSettings(const PortSettings &s)
{
    // Each arg() fills the lowest marker left, so the order of the calls is the order in the text:
    // 9600, 7, E and 1 give "9600 7E1". One and a half stop bits give "9600 8N1.5".
    QString text = QStringLiteral("%1 %2%3%4")
                       .arg(s.baud)
                       .arg(int(s.dataBits))
                       .arg(parityLetter(s.parity))
                       .arg(stopBitsName(s.stopBits));
    // Flow control is named only when there is some, which keeps the common case as short as "9600
    // 8N1".
    if (s.flowControl != QSerialPort::NoFlowControl)
        text += QStringLiteral(" %1 flow control").arg(flowControlName(s.flowControl));
    return text;
}

bool parseParity(const QString &text, QSerialPort::Parity *out)
{
    // Spaces around the word and its case do not matter: " Even " and "E" both mean even parity.
    const QString t = text.trimmed().toLower();
    if (t == u"none" || t == u"n")
        *out = QSerialPort::NoParity;
    else if (t == u"even" || t == u"e")
        *out = QSerialPort::EvenParity;
    else if (t == u"odd" || t == u"o")
        *out = QSerialPort::OddParity;
    else if (t == u"mark" || t == u"m")
        *out = QSerialPort::MarkParity;
    else if (t == u"space" || t == u"s")
        *out = QSerialPort::SpaceParity;
    else
        return false;
    return true;
}

bool parseStopBits(const QString &text, QSerialPort::StopBits *out)
{
    // Compared as text and not as a number, so "1.0" or "2.0" is refused.
    const QString t = text.trimmed();
    if (t == u"1")
        *out = QSerialPort::OneStop;
    else if (t == u"1.5")
        *out = QSerialPort::OneAndHalfStop;
    else if (t == u"2")
        *out = QSerialPort::TwoStop;
    else
        return false;
    return true;
}

bool parseFlowControl(const QString &text, QSerialPort::FlowControl *out)
{
    // The signal names are accepted as well: "RTS/CTS" means hardware and "XON/XOFF" means
    // software.
    const QString t = text.trimmed().toLower();
    if (t == u"none")
        *out = QSerialPort::NoFlowControl;
    else if (t == u"hardware" || t == u"rts/cts")
        *out = QSerialPort::HardwareControl;
    else if (t == u"software" || t == u"xon/xoff")
        *out = QSerialPort::SoftwareControl;
    else
        return false;
    return true;
}

bool parseDataBits(const QString &text, QSerialPort::DataBits *out)
{
    // An empty text or a number outside 5 to 8 matches nothing and is refused.
    const QString t = text.trimmed();
    if (t == u"5")
        *out = QSerialPort::Data5;
    else if (t == u"6")
        *out = QSerialPort::Data6;
    else if (t == u"7")
        *out = QSerialPort::Data7;
    else if (t == u"8")
        *out = QSerialPort::Data8;
    else
        return false;
    return true;
}

QString parityName(QSerialPort::Parity p)
{
    switch (p) {
    case QSerialPort::EvenParity:
        return QStringLiteral("even");
    case QSerialPort::OddParity:
        return QStringLiteral("odd");
    case QSerialPort::MarkParity:
        return QStringLiteral("mark");
    case QSerialPort::SpaceParity:
        return QStringLiteral("space");
    default:
        return QStringLiteral("none");
    }
}

// The result serves both the configuration and describePortSettings(), so a change here also
// changes the short form in messages.
QString stopBitsName(QSerialPort::StopBits s)
{
    switch (s) {
    case QSerialPort::OneAndHalfStop:
        return QStringLiteral("1.5");
    case QSerialPort::TwoStop:
        return QStringLiteral("2");
    default:
        return QStringLiteral("1");
    }
}

QString flowControlName(QSerialPort::FlowControl f)
{
    switch (f) {
    case QSerialPort::HardwareControl:
        return QStringLiteral("hardware");
    case QSerialPort::SoftwareControl:
        return QStringLiteral("software");
    // Gives "none" for a value without a case above, which parseFlowControl() reads as
    // NoFlowControl.
    default:
        return QStringLiteral("none");
    }
}

} // namespace gravlink::gravwedge
