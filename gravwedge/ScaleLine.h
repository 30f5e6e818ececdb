#pragma once

#include "ScaleConfig.h"
#include "ScaleReading.h"
#include "TransportFactory.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace gravlink::gravwedge {

// The line to one scale: owns its transport (made by the factory at each
// open), opens it and opens it again with back-off when it is lost, asks
// for weights at the poll interval, and cuts and decodes what comes into
// readings. A network scale that goes quiet for a few ages is taken for a
// connection whose far end is gone without a word, and connected again.
//
// Runs on the owning thread's event loop; its signals come from there.
class ScaleLine : public QObject
{
    Q_OBJECT

public:
    ScaleLine(const ScaleConfig &config, TransportFactory factory, QObject *parent = nullptr);
    ~ScaleLine() override;

    // Opens the way (and on failure keeps trying).
    void open();
    // The devices changed: a closed way is tried again now rather than at
    // the end of its back-off; an open one whose device went is closed.
    void kick();
    bool isOpen() const;
    // The device a HID scale was found at, or the configured way.
    QString name() const;
    // False, with a reason, when the way is not open or refuses the bytes.
    bool write(const QByteArray &bytes, QString *error);
    // Polls stop while a command waits for its answer: a refusal that names
    // no command must be the command's.
    void setPolling(bool on);

signals:
    void opened();
    // The way could not be opened or was lost; it is tried again later.
    void closed(const QString &reason);
    // One record of the scale, decoded, with its bytes.
    void reading(const ScaleReading &reading, const QByteArray &record);
    // Trouble the operator should read that does not close the way.
    void notice(const QString &text);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace gravlink::gravwedge
