#include "FocusedKeyButton.h"

#include <QKeyEvent>

namespace gravlink::forms {

void FocusedKeyButton::keyPressEvent(QKeyEvent *event)
{
    // One press per key stroke: a held key's repeats would write the
    // settings again and again.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

} // namespace gravlink::forms
