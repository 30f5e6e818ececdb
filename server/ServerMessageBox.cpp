#include "ServerMessageBox.h"

#include <QMessageBox>

#include <cstdio>

namespace gravlink {

namespace {

bool messagesToStandardError = false;

} // namespace

void SendServerMessagesToStandardError(bool on)
{
    messagesToStandardError = on;
}

void ShowServerMessage(const QString &text)
{
    if (messagesToStandardError) {
        // One line per message, whatever line breaks a setting's text holds.
        QString line = text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '));
        std::fprintf(stderr, "Waage: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Waage"), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ServerMessageBox"));
    // The texts carry names from the settings: shown as they stand, never
    // read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace gravlink
