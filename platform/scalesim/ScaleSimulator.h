#pragma once

#include "ControlLine.h"

#include <QObject>
#include <QString>

#include <memory>

namespace gravlink::linkserver {
class LinkServer;
}

namespace gravlink::scalesim {

struct SimulatorOptions
{
    QString weight = QStringLiteral("1,250"); // as shown, decimal comma
    QString unit = QStringLiteral("kg");
    QString id = QStringLiteral("SIM-0001");
    qint64 counter = 1000;
    int settleMs = 300; // from a registering command to the new running number
    bool crlf = false;  // weights end in CR LF
    bool verbose = false;
};

// The scale program: service "BSP", topic "HUScale" with the scale's items
// and the command object "foScale", and service "winwedge", topic "com1"
// with the wedge's items "field(1)" .. "field(8)". Runs on the event loop
// of the thread that owns it.
class ScaleSimulator : public QObject
{
    Q_OBJECT

public:
    explicit ScaleSimulator(const SimulatorOptions &options, QObject *parent = nullptr);
    ~ScaleSimulator() override;

    // Listens on both services; false with `error` set when either fails.
    bool start(QString *error);
    // Carries out one parsed control line.
    void apply(const ControlCommand &command);
    // True when the command text registers a weighing: one of its parts
    // between "|" begins with "G{8}".
    static bool registersWeighing(const QString &command);

signals:
    void quitRequested();

private:
    bool onExecute(const QString &topic, const QString &command);
    void registerWeighing();
    void publishWeight();

    SimulatorOptions m_options;
    std::unique_ptr<linkserver::LinkServer> m_bsp;
    std::unique_ptr<linkserver::LinkServer> m_wedge;
    bool m_refuseNext = false;
};

} // namespace gravlink::scalesim
