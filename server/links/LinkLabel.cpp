/*
 * Each changed() from the link field copies its text into the caption.
 */
#include "LinkLabel.h"

namespace gravlink::links {

LinkLabel::LinkLabel(QWidget *parent) : QLabel(parent)
{
    connect(&m_link, &LinkField::changed, this, [this] { QLabel::setText(m_link.text()); });
}

} // namespace gravlink::links
