/*
 * Plays a scale program by publishing its readings as items on two link servers and answering the
 * commands that clients execute there. The constructor sets the items and installs the handlers
 * before start() listens, so the first client already finds a full set of values. Later changes
 * come from apply(), which carries out control lines, and from commands that register a weighing;
 * those only start a timer, and the running number rises when it fires. Both ways work on the same
 * counter in m_options.
 */
#include "ScaleSimulator.h"

#include "LinkServer.h"

#include <QTimer>

#include <cstdio>

namespace gravlink::scalesim {

namespace {

const QString Bsp = QStringLiteral("BSP");
const QString HuScale = QStringLiteral("HUScale");
const QString Wedge = QStringLiteral("winwedge");
const QString Com1 = QStringLiteral("com1");

QString wedgeItem(int n)
{
    return QStringLiteral("field(%1)").arg(n);
}

void traceLine(const QString &line)
{
    std::fprintf(stderr, "scalesim: %s\n", line.toLocal8Bit().constData());
}

} // namespace

ScaleSimulator::ScaleSimulator(const SimulatorOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_bsp(std::make_unique<linkserver::LinkServer>(Bsp)),
      m_wedge(std::make_unique<linkserver::LinkServer>(Wedge))
{
    publishWeight();
    m_bsp->setValue(HuScale, QStringLiteral("ScaleUnit"), m_options.unit);
    m_bsp->setValue(HuScale, QStringLiteral("SystemNumber"), m_options.id);
    m_bsp->setValue(HuScale, QStringLiteral("ConsecutiveNumber"),
                    QString::number(m_options.counter));
    m_bsp->setValue(HuScale, QStringLiteral("ErrorNumber"), QStringLiteral("0"));
    m_bsp->setValue(HuScale, QStringLiteral("ErrorText"), QString());
    // The command object is an item too, so a client may link to it; its
    // value means nothing.
    m_bsp->setValue(HuScale, QStringLiteral("foScale"), QString());
    // With the defaults the record is "N;+;;1,250;kg": field(4) is the weight, field(5) the unit,
    // and field(3) and field(6) to field(8) are empty. Later weight and unit changes leave these
    // items alone; only a Wedge control line replaces them.
    const QStringList record =
        splitWedgeRecord(QStringLiteral("N;+;;%1;%2").arg(m_options.weight, m_options.unit));
    for (int i = 0; i < WedgeFieldCount; ++i)
        m_wedge->setValue(Com1, wedgeItem(i + 1), record.at(i));

    // One handler serves both services, so a pending refusal hits whichever of them gets the next
    // command.
    auto exec = [this](const QString &topic, const QString &command) {
        return onExecute(topic, command);
    };
    m_bsp->setExecuteHandler(exec);
    m_wedge->setExecuteHandler(exec);
    if (m_options.verbose) {
        m_bsp->setTraceHandler(traceLine);
        m_wedge->setTraceHandler(traceLine);
    }
}

// Defined here because the header only forward-declares LinkServer, and unique_ptr needs the
// complete type to delete it.
ScaleSimulator::~ScaleSimulator() = default;

bool ScaleSimulator::start(QString *error)
{
    // If the first service fails, the second is not tried, and `error` keeps the first one's
    // message.
    return m_bsp->listen(error) && m_wedge->listen(error);
}

void ScaleSimulator::publishWeight()
{
    // The line end goes on a copy; m_options.weight stays bare, so switching crlf off and
    // publishing again gives the plain text back.
    QString shown = m_options.weight;
    if (m_options.crlf)
        shown += QStringLiteral("\r\n");
    m_bsp->setValue(HuScale, QStringLiteral("GrossWeight"), shown);
}

bool ScaleSimulator::registersWeighing(const QString &command)
{
    // "X|G{8}Y" registers, as its second part begins with the mark; "XG{8}" does not.
    const QStringList parts = command.split(u'|');
    for (const QString &p : parts) {
        if (p.startsWith(QStringLiteral("G{8}")))
            return true;
    }
    return false;
}

bool ScaleSimulator::onExecute(const QString &topic, const QString &command)
{
    // The refusal is used up by one command, and that command registers no weighing even if it
    // carries the mark.
    if (m_refuseNext) {
        m_refuseNext = false;
        if (m_options.verbose)
            traceLine(QStringLiteral("refused command %1 on %2").arg(command, topic));
        return false;
    }
    // The command is accepted before the number changes, so a client sees the new one only
    // settleMs later. Each registering command starts its own timer: two in quick succession take
    // 1000 to 1002.
    if (registersWeighing(command))
        QTimer::singleShot(m_options.settleMs, this, &ScaleSimulator::registerWeighing);
    return true;
}

void ScaleSimulator::registerWeighing()
{
    // Counts from the value at the time the timer fires, so a Counter line given while a weighing
    // is pending is the base for it.
    ++m_options.counter;
    m_bsp->setValue(HuScale, QStringLiteral("ConsecutiveNumber"),
                    QString::number(m_options.counter));
}

void ScaleSimulator::apply(const ControlCommand &c)
{
    switch (c.kind) {
    case ControlCommand::Nothing:
        break;
    case ControlCommand::Weight:
        m_options.weight = c.text;
        publishWeight();
        break;
    case ControlCommand::Unit:
        m_options.unit = c.text;
        m_bsp->setValue(HuScale, QStringLiteral("ScaleUnit"), c.text);
        break;
    case ControlCommand::Id:
        m_bsp->setValue(HuScale, QStringLiteral("SystemNumber"), c.text);
        break;
    case ControlCommand::Counter:
        m_options.counter = c.number;
        m_bsp->setValue(HuScale, QStringLiteral("ConsecutiveNumber"), QString::number(c.number));
        break;
    case ControlCommand::ErrorNumber:
        m_bsp->setValue(HuScale, QStringLiteral("ErrorNumber"), QString::number(c.number));
        break;
    case ControlCommand::ErrorText:
        m_bsp->setValue(HuScale, QStringLiteral("ErrorText"), c.text);
        break;
    case ControlCommand::Wedge:
        // A list shorter than eight leaves the remaining items as they were.
        for (int i = 0; i < WedgeFieldCount && i < c.fields.size(); ++i)
            m_wedge->setValue(Com1, wedgeItem(i + 1), c.fields.at(i));
        break;
    case ControlCommand::Weigh:
        QTimer::singleShot(m_options.settleMs, this, &ScaleSimulator::registerWeighing);
        break;
    case ControlCommand::Refuse:
        m_refuseNext = true;
        break;
    case ControlCommand::CrLf:
        m_options.crlf = c.flag;
        publishWeight();
        break;
    case ControlCommand::End:
        m_bsp->endAllConversations();
        m_wedge->endAllConversations();
        break;
    case ControlCommand::Quit:
        emit quitRequested();
        break;
    }
}

} // namespace gravlink::scalesim
