#pragma once

#include <QStringList>
#include <QtGlobal>

namespace gravlink::setup {

// Whether the environment or the command line names a window system for
// Qt: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set and not empty, or the
// options -platform or -display (with one dash or two). Without any of them
// Qt's platform plugin cannot start, and Qt ends the program with an abort.
bool namesDisplay(const QStringList &arguments);

// The lines for standard error when gravconf has no display: that it needs
// one and how to name one. `named` says whether one was named (and could
// not be opened) or none was.
QString noDisplayMessage(const QStringList &arguments, bool named);

// While it lives, a fatal message (the one the platform plugin gives when it
// cannot start, which would abort the program with the advice to reinstall
// it) is replaced by noDisplayMessage on standard error and the exit status
// 1. Other messages go where they went before. Live only around the
// construction of the application object; one at a time.
class PlatformStartGuard
{
public:
    explicit PlatformStartGuard(const QStringList &arguments);
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    static QtMessageHandler s_previous;
    static QStringList s_arguments;
};

} // namespace gravlink::setup
