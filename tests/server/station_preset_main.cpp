// request_station_preset [--unvisible 0|1] SCALE: writes into the settings
// store (of XDG_CONFIG_HOME) what the setup tool writes for SCALE with its
// suggestion for a scale program with post registration, then sets
// "Unvisible" as asked. For the demo and for manual tries; run it with a
// throwaway XDG_CONFIG_HOME unless the station's own settings are meant.
#include "Presets.h"
#include "ScaleSetupWrite.h"
#include "SettingsFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("request_station_preset"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the post-registration preset for one scale."));
    parser.addHelpOption();
    const QCommandLineOption unvisible(QStringLiteral("unvisible"),
                                       QStringLiteral("Value of \"Unvisible\" (default 1)."),
                                       QStringLiteral("0|1"), QStringLiteral("1"));
    parser.addOption(unvisible);
    parser.addPositionalArgument(QStringLiteral("scale"), QStringLiteral("The scale's name."));
    parser.process(app);

    QTextStream err(stderr);
    const QStringList names = parser.positionalArguments();
    const QString hidden = parser.value(unvisible);
    if (names.size() != 1 || names.first().isEmpty() ||
        (hidden != QLatin1String("0") && hidden != QLatin1String("1"))) {
        err << "usage: request_station_preset [--unvisible 0|1] SCALE\n";
        return 1;
    }

    const gravlink::setup::Preset *preset =
        gravlink::setup::findPreset(gravlink::setup::kPostRegistrationPreset);
    QString error;
    gravlink::settings::SettingsFile settings(gravlink::settings::SettingsFile::defaultPath());
    bool ok = gravlink::setup::writeScaleSetup(settings, names.first(), preset->fields, &error);
    if (ok) {
        settings.WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Allgemein"),
                              QStringLiteral("Unvisible"), hidden);
        ok = settings.commit(&error);
    }
    if (!ok) {
        err << "request_station_preset: " << error << "\n";
        return 2;
    }
    return 0;
}
