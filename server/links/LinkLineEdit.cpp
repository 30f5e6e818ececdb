#include "LinkLineEdit.h"

namespace gravlink::links {

LinkLineEdit::LinkLineEdit(QWidget *parent) : QLineEdit(parent)
{
    // Connected before anyone else can connect to the field, so the shown
    // text is already the field's when the window's own handlers run.
    connect(&m_link, &LinkField::changed, this, [this] {
        if (QLineEdit::text() != m_link.text())
            QLineEdit::setText(m_link.text());
    });
    connect(this, &QLineEdit::textEdited, &m_link, &LinkField::setText);
}

} // namespace gravlink::links
