/*
 * Turns SIGTERM, SIGINT and SIGHUP into an orderly quit: the handler writes a byte to a pipe, and
 * a notifier on its read end calls quit() from the event loop.
 */
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace gravlink::gravwedge {

namespace {

int g_pipe[2] = {-1, -1};

// Only a write is safe in a signal handler; the loop sees the byte.
void onSignal(int)
{
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
}

} // namespace

void quitOnTerminationSignals(QObject *parent)
{
    // Made before the handlers that write to it. Non-blocking, so a full pipe cannot hang the
    // handler and the draining read loop ends.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *n = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, parent);
    QObject::connect(n, &QSocketNotifier::activated, parent, [] {
        char b[16];
        while (::read(g_pipe[0], b, sizeof b) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &sa, nullptr);
}

} // namespace gravlink::gravwedge
