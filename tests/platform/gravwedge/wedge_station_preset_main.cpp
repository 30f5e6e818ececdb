// wedge_station_preset [--unvisible 0|1] SCALE: writes into the settings
// store (of XDG_CONFIG_HOME) what the setup tool writes for SCALE with its
// suggestion "Vorschlag: Winwedge", then sets "Unvisible" as asked. For the
// demo of gravwedge; run it with a throwaway XDG_CONFIG_HOME unless the
// station's own settings are meant.
#include "Presets.h"
#include "ScaleSetupWrite.h"
#include "SettingsStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wedge_station_preset"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes the Winwedge preset for one scale."));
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
    if (names.size() != 1 || names.first().isEmpty() || (hidden != u"0" && hidden != u"1")) {
        err << "usage: wedge_station_preset [--unvisible 0|1] SCALE\n";
        return 1;
    }
    const auto all = gravlink::setup::presets();
    const auto preset = std::find_if(
        all.begin(), all.end(), [](const auto &p) { return qstrcmp(p.button, "Winwedge") == 0; });
    if (preset == all.end()) {
        err << "wedge_station_preset: the setup tool has no Winwedge preset\n";
        return 2;
    }
    QString error;
    const auto write = [](const QString &a, const QString &s, const QString &k, const QString &v,
                          QString *e) { return gravlink::settings::WriteSetting(a, s, k, v, e); };
    if (!gravlink::setup::writeScaleSetup(names.first(), preset->fields, write, &error) ||
        !gravlink::settings::WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Allgemein"),
                                          QStringLiteral("Unvisible"), hidden, &error)) {
        err << "wedge_station_preset: " << error << "\n";
        return 2;
    }
    return 0;
}
