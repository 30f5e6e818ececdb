#pragma once

#include "Transport.h"

class QSocketNotifier;

namespace gravlink::gravwedge {

// A USB HID point-of-sale scale through its hidraw node: every read gives
// one whole input report, handed on as one received(). The scale takes no
// commands on this way (write() refuses).
class HidrawTransport : public Transport
{
    Q_OBJECT

public:
    explicit HidrawTransport(const QString &nodePath, QObject *parent = nullptr);
    ~HidrawTransport() override;

    bool open(QString *error) override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    bool write(const QByteArray &bytes, QString *error) override;
    QString name() const override { return m_path; }
    bool deliversMessages() const override { return true; }

private:
    void readReports();

    QString m_path;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace gravlink::gravwedge
