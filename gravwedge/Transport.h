#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace gravlink::gravwedge {

// One way to a scale: a serial line, a TCP connection or a hidraw node.
// A transport is opened, delivers what the scale sends, takes what is to be
// sent, and says when the way is lost. It does not reopen itself: the
// channel that owns it decides when to try again.
//
// All calls on the owning thread. Signals are emitted from the event loop
// (a SerialTransport's also from inside its waitForData(), for --probe),
// never from inside open() or write().
class Transport : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts to open. Returns false, with a reason in *error, when the
    // way cannot be opened now (missing device, permission, refused). On
    // true the way is open at once (isOpen()), or, for a transport that
    // connects later (TCP), opened() or lost() follows from the event loop.
    virtual bool open(QString *error) = 0;
    // Closes without emitting lost(). Safe to call when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Queues the bytes for the scale. False, with a reason, when the way is
    // not open or refuses them.
    virtual bool write(const QByteArray &bytes, QString *error) = 0;
    // What the operator knows the way by: the device path, host:port.
    virtual QString name() const = 0;
    // True when each received() is one whole message (a HID report)
    // rather than a piece of a byte stream.
    virtual bool deliversMessages() const { return false; }

signals:
    void opened(); // only for a way that was not open when open() returned
    void received(const QByteArray &bytes);
    // The way is gone (unplugged, hung up, reset); it is closed already.
    void lost(const QString &reason);
};

} // namespace gravlink::gravwedge
