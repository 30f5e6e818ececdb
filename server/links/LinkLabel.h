#pragma once

#include "LinkField.h"

#include <QLabel>

namespace gravlink::links {

// A label whose caption is a LinkField's text. Used for the command link,
// which only ever runs in mode 2, where link data do not touch the caption.
class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit LinkLabel(QWidget *parent = nullptr);

    LinkField &link() { return m_link; }
    const LinkField &link() const { return m_link; }

private:
    LinkField m_link;
};

} // namespace gravlink::links
