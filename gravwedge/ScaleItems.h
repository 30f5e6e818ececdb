#pragma once

#include <QString>
#include <QStringList>

namespace gravlink::gravwedge {

// The items a scale's topic serves, by name as clients ask for them.
namespace item {
inline constexpr const char *Weight = "Weight";
inline constexpr const char *Unit = "Unit";
inline constexpr const char *Stable = "Stable";
inline constexpr const char *Status = "Status";
inline constexpr const char *RecordNumber = "RecordNumber";
inline constexpr const char *ErrorNumber = "ErrorNumber";
inline constexpr const char *ErrorText = "ErrorText";
// "field(1)" .. "field(8)"
QString field(int number);
} // namespace item

// Every item name of a topic, field(1) first.
QStringList allItemNames();

// What ErrorNumber says. The numbers are part of the link interface
// (docs/scales.md); they never change meaning.
enum class ScaleError
{
    None = 0,         // a fresh weight is served
    NoAnswer = 1,     // the scale sent nothing usable within the age limit
    NotConnected = 2, // the port is absent, unplugged, refused or failed
    Overload = 3,
    UnderZero = 4,
    BadRecord = 5, // a record that does not parse, an over-long line, garbage
    NoWeight = 6,  // the scale says it has no weight (fault, refused poll, calibration)
};

// "-12.345" -> "-12,345": weights are served with a decimal comma, as
// scale programs show them.
QString weightWithComma(const QString &weight);

} // namespace gravlink::gravwedge
