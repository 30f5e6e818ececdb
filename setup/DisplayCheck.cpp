#include "DisplayCheck.h"

#include <cstdio>
#include <cstdlib>

namespace gravlink::setup {

namespace {

constexpr const char *kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// Qt reads its own options with one dash or two.
bool isQtOption(const QString &argument, QLatin1String name)
{
    QStringView text(argument);
    if (text.startsWith(u"--"))
        text = text.mid(1);
    return text.size() == name.size() + 1 && text.startsWith(u'-') && text.mid(1) == name;
}

// What the program was told about a display, as "DISPLAY=:7, -platform xcb".
QString namedDisplay(const QStringList &arguments)
{
    QStringList named;
    for (const char *variable : kDisplayVariables) {
        if (!qEnvironmentVariableIsEmpty(variable))
            named << QStringLiteral("%1=%2").arg(QLatin1String(variable),
                                                 qEnvironmentVariable(variable));
    }
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        for (const QLatin1String option : {QLatin1String("platform"), QLatin1String("display")}) {
            if (isQtOption(arguments.at(i), option))
                named << QStringLiteral("-%1 %2").arg(option, arguments.at(i + 1));
        }
    }
    return named.join(QStringLiteral(", "));
}

} // namespace

bool namesDisplay(const QStringList &arguments)
{
    for (const char *variable : kDisplayVariables) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    // The option's value is the next argument; an option with none is no
    // name for a display.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (isQtOption(arguments.at(i), QLatin1String("platform")) ||
            isQtOption(arguments.at(i), QLatin1String("display")))
            return true;
    }
    return false;
}

QString noDisplayMessage(const QStringList &arguments, bool named)
{
    const QString given = namedDisplay(arguments);
    const QString first =
        named ? QStringLiteral("gravconf: cannot open a display for its window%1.\n")
                    .arg(given.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(given))
              : QStringLiteral("gravconf: needs a display for its window, and none is set "
                               "(DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset).\n");
    return first +
           QStringLiteral(
               "Start it in the station's desktop session, or point it at a display: DISPLAY=:0 "
               "gravconf (X11), WAYLAND_DISPLAY=wayland-0 gravconf (Wayland), ssh -X from another "
               "computer, or QT_QPA_PLATFORM=<platform> gravconf for another of Qt's platforms. "
               "On a station without any display the settings file can be written by hand: see "
               "\"A station without a display\" in "
               "/usr/share/doc/gravlink/docs/installing.md.\n");
}

QtMessageHandler PlatformStartGuard::s_previous = nullptr;
QStringList PlatformStartGuard::s_arguments;

PlatformStartGuard::PlatformStartGuard(const QStringList &arguments)
{
    s_arguments = arguments;
    s_previous = qInstallMessageHandler(&PlatformStartGuard::handle);
}

PlatformStartGuard::~PlatformStartGuard()
{
    qInstallMessageHandler(s_previous);
    s_previous = nullptr;
}

void PlatformStartGuard::handle(QtMsgType type, const QMessageLogContext &context,
                                const QString &text)
{
    if (type != QtFatalMsg) {
        s_previous(type, context, text);
        return;
    }
    // Qt's own warnings before this one name the reason (the display that
    // did not answer, the plugin that is missing). Its fatal message would
    // advise to reinstall the program and then abort; nothing is half done
    // at this point, so the program just ends.
    std::fputs(noDisplayMessage(s_arguments, true).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace gravlink::setup
