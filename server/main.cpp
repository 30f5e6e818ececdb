#include "CallJournal.h"
#include "CallRecorder.h"
#include "CommandLineHelp.h"
#include "JournalCommand.h"
#include "JournalFile.h"
#include "LinkPaths.h"
#include "LinkedWeightAcquisition.h"
#include "ScaleErrorTextWatch.h"
#include "ServerMain.h"
#include "ServerMessageBox.h"
#include "ServerState.h"
#include "SettingsFile.h"
#include "StatusWindow.h"
#include "VellLibrary.h"
#include "VellLibraryFailure.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Before QApplication takes its own options (-platform ...) out of argv:
    // the whole command line belongs to the remote-call library.
    const QByteArray argumentText = gravlink::CommandLineText(argc, argv);
    if (const auto help = gravlink::CommandLineHelp(argc, argv)) {
        std::fputs(help->constData(), stdout);
        return 0;
    }
    if (const auto status = gravlink::RunJournalCommand(argc, argv))
        return *status;

    // A station without a display still serves, on Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Outside a login session XDG_RUNTIME_DIR is unset, and Qt warns about
    // its fallback at every look-up: once while the application starts and
    // again for the links. Looked up once here and set for the rest of the
    // process (gravlink starts no other program), the warning comes once.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = gravlink::linkproto::runtimeDirectory();
        if (!runtime.isEmpty())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }

    // Between two polls the server sleeps on the library's descriptor with a
    // notifier it switches on and off around every pause. Qt's glib-based
    // event dispatcher wakes its own loop on each such switch (two extra
    // writes, a read and a poll per call); Qt's plain UNIX dispatcher does
    // not, which keeps a call's round trip close to the library's own.
    // Whoever sets QT_NO_GLIB explicitly keeps their choice.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // Nobody could close a message box where no window is seen: the
    // messages go to standard error there, and the library's stop message,
    // which goes there anyway, is not repeated.
    const QString platform = QGuiApplication::platformName();
    const bool headless =
        platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    if (headless)
        gravlink::SendServerMessagesToStandardError();

    gravlink::VellLibrary vell;
    gravlink::ServerState state;
    // Holds the status window; it goes before the application does.
    gravlink::StatusWindowHolder window(state);
    gravlink::settings::SettingsFile settings(gravlink::settings::SettingsFile::defaultPath());
    gravlink::LinkedWeightAcquisition acquisition(vell, state, window, settings);
    // The record beside the replies: a journal that cannot be written is
    // said once and the calls go on without it.
    settings.reload();
    const std::unique_ptr<gravlink::journal::JournalFile> journal = gravlink::OpenCallJournal(
        gravlink::ReadCallJournalSettings(settings), [](const QString &trouble) {
            gravlink::CallRecorder::sayOnStandardError(QStringLiteral("journal: ") + trouble);
        });
    gravlink::ScaleErrorTextWatch errorTextWatch;
    gravlink::CallRecorder recorder(vell, journal.get(), &errorTextWatch);
    try {
        return gravlink::ServerMain(vell, state, acquisition, argumentText, &recorder);
    } catch (const gravlink::VellLibraryError &error) {
        return gravlink::ReportVellLibraryFailure(error, !headless);
    }
}
