#pragma once

#include <QRect>
#include <QSize>

namespace gravlink::forms {

// A window's places are kept in twips (1/1440 inch), the unit its
// forms were drawn in; the screen's logical DPI turns them into pixels, so
// that the window keeps its proportions to the text on any screen. Each
// value is rounded on its own to the nearest pixel, halves upwards.
int twipsToPixels(int twips, qreal logicalDpi);

// Left and width are taken at the horizontal DPI, top and height at the
// vertical one.
QRect twipsToPixels(const QRect &twips, qreal logicalDpiX, qreal logicalDpiY);
QSize twipsToPixels(const QSize &twips, qreal logicalDpiX, qreal logicalDpiY);

} // namespace gravlink::forms
