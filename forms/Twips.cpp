/*
 * Turns lengths in twips into pixels at a given logical DPI; the rectangle and size overloads send
 * each component through the scalar one.
 */
#include "Twips.h"

#include <cmath>

namespace gravlink::forms {

namespace {
constexpr double kTwipsPerInch = 1440.0;
}

int twipsToPixels(int twips, qreal logicalDpi)
{
    // At 96 DPI, 15 twips make one pixel: 22 twips give 1.47 and become 1, 23 give 1.53 and become
    // 2.
    return static_cast<int>(std::lround(twips * logicalDpi / kTwipsPerInch));
}

QRect twipsToPixels(const QRect &twips, qreal logicalDpiX, qreal logicalDpiY)
{
    return QRect(twipsToPixels(twips.x(), logicalDpiX), twipsToPixels(twips.y(), logicalDpiY),
                 twipsToPixels(twips.width(), logicalDpiX),
                 twipsToPixels(twips.height(), logicalDpiY));
}

QSize twipsToPixels(const QSize &twips, qreal logicalDpiX, qreal logicalDpiY)
{
    return QSize(twipsToPixels(twips.width(), logicalDpiX),
                 twipsToPixels(twips.height(), logicalDpiY));
}

} // namespace gravlink::forms
