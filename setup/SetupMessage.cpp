#include "SetupMessage.h"

#include <QMessageBox>

namespace gravlink::setup {

void showSetupMessage(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("gravconf"), text, QMessageBox::Ok, parent);
    // File names and reasons in the text must show as they are, never be
    // taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace gravlink::setup
