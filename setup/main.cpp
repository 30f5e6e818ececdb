#include "Form1.h"
#include "SettingsFile.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("gravconf"));
    QApplication::setApplicationVersion(QStringLiteral(GRAVLINK_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the link settings of one scale into the settings file that "
                       "gravlink reads, $XDG_CONFIG_HOME/gravlink/settings.conf "
                       "(~/.config/gravlink/settings.conf). Takes no arguments: everything is "
                       "entered in its window."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // Help and version are answered before the window system is asked for,
    // so that they work on a terminal without a display too.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);
    if (parser.isSet(help)) {
        // Without an application object Qt cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QLatin1String("<executable_name>"), QLatin1String("gravconf"));
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("gravconf %s\n", GRAVLINK_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    // What is left once Qt has taken its own options: anything is an error,
    // told on standard error with the exit code 1.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fputs("gravconf: takes no arguments; see gravconf --help\n", stderr);
        return 1;
    }
    gravlink::settings::SettingsFile settings(gravlink::settings::SettingsFile::defaultPath());
    gravlink::setup::Form1 window(settings);
    window.show();
    return QApplication::exec();
}
