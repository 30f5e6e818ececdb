/*
 * Builds the windows' QFont objects; dialogFont is sansFont at the dialog size, regular weight.
 */
#include "FormFonts.h"

namespace gravlink::forms {

QFont sansFont(qreal pointSize, bool bold)
{
    QFont font(QString::fromLatin1(kSansFamily));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont dialogFont()
{
    return sansFont(kDialogPointSize);
}

} // namespace gravlink::forms
