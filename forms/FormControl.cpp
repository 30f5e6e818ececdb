/*
 * Applies a form's control description to a live widget: name, pixel rectangle, caption, then a
 * font in which the caption fits. placeControl ends in fitCaption, which asks captionFits again
 * after each font change. The widget itself carries the state between them, as its current font,
 * text and size are what gets measured, so geometry and caption must be set first.
 */
#include "FormControl.h"

#include "FormFonts.h"
#include "Twips.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>

namespace gravlink::forms {

namespace {

constexpr qreal kFitStepPoints = 0.25;
constexpr qreal kSmallestPointSize = 6.5;

// What a button needs across besides its text: the style's margins, and a
// check box's indicator with its spacing.
int buttonChrome(const QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QStyle *style = button->style();
    if (qobject_cast<const QCheckBox *>(button))
        return style->pixelMetric(QStyle::PM_IndicatorWidth, &option, button) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, button);
    // Doubled because margin and frame take room on both the left and the right.
    return 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, &option, button) +
                style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button));
}

} // namespace

void placeControl(QWidget *widget, const FormControl &control, qreal dpiX, qreal dpiY)
{
    widget->setObjectName(QString::fromLatin1(control.name));
    widget->setGeometry(twipsToPixels(control.twips, dpiX, dpiY));
    const QString caption = QString::fromUtf8(control.caption);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        // Keeps a caption that looks like markup from being rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setText(caption);
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->setText(caption);
    }
    fitCaption(widget);
}

// A label is measured in both directions with its own wrapping, a button only across. Other
// widgets count as fitting, so their font stays as it is.
bool captionFits(const QWidget *widget)
{
    const QFontMetrics metrics(widget->font());
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().isEmpty())
            return true;
        const QRect room = label->contentsRect();
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect needed =
            metrics.boundingRect(QRect(QPoint(0, 0), room.size()), flags, label->text());
        return needed.width() <= room.width() && needed.height() <= room.height();
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return metrics.horizontalAdvance(button->text()) + buttonChrome(button) <= button->width();
    return true;
}

// The font only ever narrows or shrinks; a later call with more room doesn't restore it. From 8 pt
// the loop can take six steps, to 6.5, and stops there even if the caption still doesn't fit.
void fitCaption(QWidget *widget)
{
    if (captionFits(widget))
        return;
    QFont narrow = widget->font();
    narrow.setFamily(QString::fromLatin1(kNarrowFamily));
    widget->setFont(narrow);
    // Where even the narrow cut needs more lines than the place has room
    // for, a quarter point less at a time, but never below the smallest size
    // that still reads.
    while (!captionFits(widget) && narrow.pointSizeF() - kFitStepPoints >= kSmallestPointSize) {
        narrow.setPointSizeF(narrow.pointSizeF() - kFitStepPoints);
        // Must be set before the next check, which reads the widget's font and not this copy.
        widget->setFont(narrow);
    }
}

} // namespace gravlink::forms
