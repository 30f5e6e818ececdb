// station_preset [--preset BUTTON] [--unvisible 0|1] SCALE: writes into the
// settings file (of XDG_CONFIG_HOME) what the setup tool writes for SCALE
// with one of its suggestions, then sets "Unvisible" as asked. For the demos
// and for manual tries; run it with a throwaway XDG_CONFIG_HOME unless the
// station's own settings are meant. Built as request_station_preset (the
// suggestion with post registration by default) and wedge_station_preset
// (the Winwedge suggestion by default).
#include "Presets.h"
#include "ScaleSetupWrite.h"
#include "SettingsFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral(STATION_PRESET_PROGRAM));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes one of the setup tool's suggestions for one scale."));
    parser.addHelpOption();
    const QCommandLineOption presetOption(
        QStringLiteral("preset"),
        QStringLiteral("The suggestion's button: Winwedge, Bizerba1 or Command1 (default %1).")
            .arg(QStringLiteral(STATION_PRESET_DEFAULT)),
        QStringLiteral("button"), QStringLiteral(STATION_PRESET_DEFAULT));
    const QCommandLineOption unvisible(QStringLiteral("unvisible"),
                                       QStringLiteral("Value of \"Unvisible\" (default 1)."),
                                       QStringLiteral("0|1"), QStringLiteral("1"));
    parser.addOption(presetOption);
    parser.addOption(unvisible);
    parser.addPositionalArgument(QStringLiteral("scale"), QStringLiteral("The scale's name."));
    parser.process(app);

    QTextStream err(stderr);
    const QStringList names = parser.positionalArguments();
    const QString hidden = parser.value(unvisible);
    const gravlink::setup::Preset *preset =
        gravlink::setup::findPreset(parser.value(presetOption).toLatin1().constData());
    if (names.size() != 1 || names.first().isEmpty() || preset == nullptr ||
        (hidden != QLatin1String("0") && hidden != QLatin1String("1"))) {
        err << "usage: " STATION_PRESET_PROGRAM " [--preset BUTTON] [--unvisible 0|1] SCALE\n";
        return 1;
    }
    QString error;
    gravlink::settings::SettingsFile settings(gravlink::settings::SettingsFile::defaultPath());
    bool ok = gravlink::setup::writeScaleSetup(settings, names.first(), preset->fields, &error);
    if (ok) {
        settings.WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Allgemein"),
                              QStringLiteral("Unvisible"), hidden);
        ok = settings.commit(&error);
    }
    if (!ok) {
        err << STATION_PRESET_PROGRAM ": " << error << "\n";
        return 2;
    }
    return 0;
}
