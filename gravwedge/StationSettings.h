#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace gravlink::gravwedge {

// The port of the HTTP and WebSocket face when the configuration names none.
inline constexpr quint16 DefaultHttpPort = 47310;

// Where and for whom gravwedge serves its HTTP and WebSocket face.
struct HttpSettings
{
    bool enabled = true;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = DefaultHttpPort; // 0: any free port
    // Origins of web pages that may read the scales (and command them when
    // commands are allowed), e.g. "https://erp.example.com". A request
    // without an Origin comes from a program, not a page.
    QStringList allowOrigins;
    bool allowCommands = true;
    // Beyond loopback a token and TLS are required. The token itself is
    // never in the configuration: a file only the user can read holds it.
    QString tokenFile;
    QString certificateFile;
    QString keyFile;
};

// gravwedge's journal of registered weighings.
struct JournalSettings
{
    bool enabled = true;
    int keepDays = 400; // rows older than this are pruned
    QString path;       // empty: the default beside the station's state
};

// What the configuration file says beyond its scales.
struct StationSettings
{
    HttpSettings http;
    JournalSettings journal;
};

} // namespace gravlink::gravwedge
