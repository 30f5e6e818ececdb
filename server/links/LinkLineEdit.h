#pragma once

#include "LinkField.h"

#include <QLineEdit>

namespace gravlink::links {

// A text field whose text is a LinkField's: link data show in it, and what
// the operator types (when the field is not read-only) becomes the link
// field's text, raising its change event.
class LinkLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit LinkLineEdit(QWidget *parent = nullptr);

    LinkField &link() { return m_link; }
    const LinkField &link() const { return m_link; }

private:
    LinkField m_link;
};

} // namespace gravlink::links
