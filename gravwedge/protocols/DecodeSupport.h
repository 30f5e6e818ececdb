#pragma once

// Pieces every record decoder shares. Internal to the record layer.

#include "ScaleReading.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace gravlink::gravwedge::detail {

// True when the record holds bytes no scale of these protocols prints: control characters
// and bytes from 0x7F up. That is what a wrong baud rate or parity looks like.
bool hasBinaryNoise(QByteArrayView record);

// "+  1.234", "-0012,5", "[12.3]4" -> "1.234", "-12.5", "12.34": blanks, brackets around
// digits the scale does not vouch for, and a plus sign dropped, a decimal comma made a point,
// leading zeros dropped down to one before the point, a trailing point dropped. std::nullopt
// for anything that is not one optionally signed decimal number.
std::optional<QString> normalizeWeight(QStringView text);

// Splits "1.234kg" or "-12 lb" into number text and the unit after it (blanks trimmed).
// The number part is everything up to the first letter or '%'; both may be empty.
void splitNumberAndUnit(QStringView text, QString &number, QString &unit);

// An Error reading for a record that could not be read: errorText is
// "<what>: <why>: "<record shown>"", the record cut at 60 characters.
ScaleReading unreadable(const QString &why, QByteArrayView record,
                        const QString &what = QStringLiteral("unreadable record"));

// The eight preset fields: header, status, gross/net mark, weight, unit, the whole record
// shown with its control characters named, and two empty ones.
QStringList presetFields(const QString &header, const QString &status, const QString &mark,
                         const QString &weight, const QString &unit, QByteArrayView record);

// Fills kind Weight with `status`, the matching statusText and, for a status without a
// weight, the errorText that says why ("overload", "under zero").
void setWeightStatus(ScaleReading &reading, ScaleReading::Status status);

} // namespace gravlink::gravwedge::detail
