#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace gravlink::scalesim {

// One control line of the simulator, as typed on its standard input.
struct ControlCommand
{
    enum Kind
    {
        Nothing,     // empty line or comment
        Weight,      // text: the weight as shown, "12,500"
        Unit,        // text
        Id,          // text: the scale's system number
        Counter,     // number
        ErrorNumber, // number
        ErrorText,   // text
        Wedge,       // fields: field(1) .. field(8)
        Weigh,       // register a weighing
        Refuse,      // refuse the next command
        CrLf,        // flag: weights end in CR LF
        End,         // end every conversation (the simulator listens on)
        Quit,
    };
    Kind kind = Nothing;
    QString text;
    QStringList fields;
    qint64 number = 0;
    bool flag = false;
};

// Parses one line (without its line feed; a CR before it is ignored).
// Returns false with `error` set for an unknown keyword or a bad argument;
// `command` is then untouched. Any thread may call it.
bool parseControlLine(QStringView line, ControlCommand &command, QString &error);

// "12.5", "12,5", "-0,12", "3" -> "12,500", "12,500", "-0,120", "3,000":
// a decimal comma and three decimals, as scale programs show weights.
// False for anything else, or more than three decimals or nine digits.
bool formatWeight(QStringView number, QString &shown);

// Splits a wedge record at every ";" into exactly eight fields: missing
// fields are empty, and the eighth keeps the rest of the record, semicolons
// included. Blanks belong to the fields.
QStringList splitWedgeRecord(QStringView record);

inline constexpr int WedgeFieldCount = 8;

} // namespace gravlink::scalesim
