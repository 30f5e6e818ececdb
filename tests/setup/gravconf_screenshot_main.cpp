// Renders the setup window offscreen into a PNG, with a preset applied and
// a scale name typed, for the documentation.

#include "Form1.h"
#include "SettingsFile.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // The picture must not depend on a display being there, nor on its DPI.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        err << "usage: gravconf_screenshot <out.png>\n";
        return 2;
    }

    // The picture tool writes nothing; its file is never committed to.
    gravlink::settings::SettingsFile settings(gravlink::settings::SettingsFile::defaultPath());
    gravlink::setup::Form1 window(settings);
    // Through the window's own controls, so the picture shows what an
    // operator would see.
    window.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
    window.findChild<QLineEdit *>(QStringLiteral("NameOstrel"))->setText(QStringLiteral("WAAGE1"));
    window.show();
    QApplication::processEvents();

    const QString out = args.at(1);
    if (!window.grab().save(out, "PNG")) {
        err << "gravconf_screenshot: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}
