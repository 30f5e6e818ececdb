#include "ServerMessageBox.h"

#include <QMessageBox>

namespace gravlink {

void ShowServerMessage(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Waage"), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ServerMessageBox"));
    box.exec();
}

} // namespace gravlink
