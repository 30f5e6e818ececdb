/*
 * Builds the list of item names a topic serves and rewrites a weight's decimal point as a comma.
 */
#include "ScaleItems.h"

#include "GenericFormat.h"

namespace gravlink::gravwedge {

QString item::field(int number)
{
    return QStringLiteral("field(%1)").arg(number);
}

QStringList allItemNames()
{
    QStringList names;
    // Fields count from 1, so MaxFields itself is included; the named items follow them.
    for (int i = 1; i <= MaxFields; ++i)
        names << item::field(i);
    for (const char *n : {item::Weight, item::Unit, item::Stable, item::Status, item::RecordNumber,
                          item::ErrorNumber, item::ErrorText})
        names << QLatin1StringView(n);
    return names;
}

QString weightWithComma(const QString &weight)
{
    QString w = weight;
    w.replace(u'.', u',');
    return w;
}

} // namespace gravlink::gravwedge
