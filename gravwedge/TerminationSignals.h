#pragma once

class QObject;

namespace gravlink::gravwedge {

// Ends the event loop of the application on SIGTERM, SIGINT and SIGHUP, so
// that the link sockets are removed as on a normal end. Call once, after
// the application object exists.
void quitOnTerminationSignals(QObject *parent);

} // namespace gravlink::gravwedge
