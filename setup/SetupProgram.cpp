#include "SetupProgram.h"

#include "DisplayCheck.h"
#include "Form1.h"
#include "SettingsFile.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace gravlink::setup {

namespace {

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Writes the link settings of one scale into the settings file that gravlink reads, "
        "$XDG_CONFIG_HOME/gravlink/settings.conf (~/.config/gravlink/settings.conf). "
        "Everything is entered in its window, which needs a display (DISPLAY, WAYLAND_DISPLAY "
        "or QT_QPA_PLATFORM). Qt's own options (see --help-all) go to Qt; any other argument "
        "is named on standard error and the window opens all the same."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Qt's own options are words after one dash (-reverse, -stylesheet
    // x.qss, -platformtheme gtk3): read as bundles of one-letter options
    // they would be taken for -v or -h.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

void printError(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

} // namespace

int runSetupProgram(int &argc, char **argv, const std::function<void(QWidget &)> &shown)
{
    QApplication::setApplicationName(QStringLiteral("gravconf"));
    QApplication::setApplicationVersion(QStringLiteral(GRAVLINK_VERSION));

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Help and version are answered before the window system is asked for,
    // so that they work on a terminal without a display too. Whatever else
    // this first reading finds is told once Qt has taken its own options.
    QCommandLineParser early;
    describe(early);
    early.parse(arguments);
    if (early.isSet(QStringLiteral("help"))) {
        // Without an application object Qt cannot know the program's name.
        QString text = early.helpText();
        text.replace(QLatin1String("<executable_name>"), QLatin1String("gravconf"));
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (early.isSet(QStringLiteral("version"))) {
        std::printf("gravconf %s\n", GRAVLINK_VERSION);
        return 0;
    }
    const bool helpAll = early.isSet(QStringLiteral("help-all"));
    // Qt lists its own options only through an application object; no
    // window is opened for the list, so none is needed either.
    if (helpAll)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else if (!namesDisplay(arguments)) {
        printError(noDisplayMessage(arguments, false));
        return 1;
    }

    std::optional<PlatformStartGuard> guard(std::in_place, arguments);
    QApplication app(argc, argv);
    guard.reset();

    QCommandLineParser parser;
    describe(parser);
    if (helpAll)
        parser.process(app); // prints and ends the program
    // What is left once Qt has taken its own options is no reason to refuse
    // the window, which asks for everything itself.
    parser.parse(QApplication::arguments());
    for (const QString &name : parser.unknownOptionNames())
        printError(
            QStringLiteral("gravconf: ignores the unknown option '%1' (see gravconf --help)\n")
                .arg(name));
    for (const QString &argument : parser.positionalArguments())
        printError(QStringLiteral("gravconf: ignores the argument '%1': it takes none, the "
                                  "scale's name is typed into its window\n")
                       .arg(argument));

    settings::SettingsFile settings(settings::SettingsFile::defaultPath());
    Form1 window(settings);
    window.show();
    if (shown)
        QTimer::singleShot(0, &window, [&window, &shown] { shown(window); });
    return QApplication::exec();
}

} // namespace gravlink::setup
