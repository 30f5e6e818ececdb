#include "Form1.h"
#include "SettingsFile.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("gravconf"));
    gravlink::settings::SettingsFile settings(gravlink::settings::SettingsFile::defaultPath());
    gravlink::setup::Form1 window(settings);
    window.show();
    return QApplication::exec();
}
