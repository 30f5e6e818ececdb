#pragma once

#include <QRect>

class QWidget;

namespace gravlink::forms {

// One control of a window's table: its object name, its place in twips
// (left, top, width, height) and its caption (UTF-8; empty for a text
// field). Both windows are built from such tables.
struct FormControl
{
    const char *name;
    QRect twips;
    const char *caption;
};

// Gives a control made by its window the name, the place (in pixels at the
// given logical DPI) and the caption of its table entry. A label shows its
// caption as plain text (runs of blanks and names from the settings stay as
// they are), top left, wrapped at blanks within its place. Last the caption
// is fitted (fitCaption). For the GUI thread.
void placeControl(QWidget *widget, const FormControl &control, qreal dpiX, qreal dpiY);

// Whether the caption of a label or button shows whole in the widget's
// place, in the widget's font: a label's wrapped lines within its width and
// height, a button's one line within its width.
bool captionFits(const QWidget *widget);

// Puts the widget's caption into the narrow cut of its face when the face
// it has would cut it off, keeping the weight; where the narrow cut still
// needs more lines than the place holds, its size goes down a quarter point
// at a time until the caption fits (not below 6.5 points). Call it again
// after the caption or the place changed.
void fitCaption(QWidget *widget);

} // namespace gravlink::forms
