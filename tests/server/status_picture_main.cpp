// request_status_picture OUT.png: renders the status window offscreen, as
// the server shows it after one weight request against the scale simulator
// (started here, next to this program, in a throwaway runtime and settings
// folder), for the documentation.
#include "LinkedWeightAcquisition.h"
#include "Presets.h"
#include "RequestTestSupport.h"
#include "ScaleSetupWrite.h"
#include "SettingsFile.h"
#include "StatusWindow.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

using namespace gravlink;

int main(int argc, char *argv[])
{
    // The picture must depend neither on a display nor on its DPI, nor on
    // the user's own settings or scale programs.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    QTemporaryDir config;
    if (!runtime.isValid() || !config.isValid()) {
        return 2;
    }
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    QApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        err << "usage: request_status_picture <out.png>\n";
        return 2;
    }

    testing::ScaleSimProcess sim;
    QString error;
    if (!sim.start({"--weight", "12,5", "--unit", "kg", "--id", "BSP-4711", "--counter", "1041",
                    "--settle-ms", "50"},
                   &error)) {
        err << "request_status_picture: " << error << "\n";
        return 1;
    }
    // The station as the setup tool leaves it with its post-registration
    // suggestion, the window shown.
    settings::SettingsFile store(settings::SettingsFile::defaultPath());
    bool stored =
        setup::writeScaleSetup(store, QStringLiteral("PT01"),
                               setup::findPreset(setup::kPostRegistrationPreset)->fields, &error);
    store.WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Allgemein"),
                       QStringLiteral("Unvisible"), QStringLiteral("0"));
    if (!stored || !store.commit(&error)) {
        err << "request_status_picture: " << error << "\n";
        return 1;
    }

    testing::TableOnlyVell vell;
    vell.lines[1] = testing::RequestLine("PT01");
    ServerState state;
    StatusWindowHolder holder(state);
    LinkedWeightAcquisition acquisition(vell, state, holder, store);
    if (acquisition.AcquireWeight(1) != 0) {
        err << "request_status_picture: the request was not answered\n";
        return 1;
    }
    StatusWindow &window = holder.window();
    QApplication::processEvents();
    const QString out = args.at(1);
    if (!window.grab().save(out, "PNG")) {
        err << "request_status_picture: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}
