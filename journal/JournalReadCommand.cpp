/*
 * Gives a program's command line its options for reading a journal, turns the parsed options into
 * a filter and a format, and prints the matching rows. The order is fixed: addJournalReadOptions()
 * before the parser runs, journalReadRequest() after it, then printJournal() with what that
 * returned.
 */
#include "JournalReadCommand.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace gravlink::journal {

// Options with a value name at the end take an argument; the others are plain switches.
void addJournalReadOptions(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("since"),
                      QStringLiteral("With --journal: rows from this time on (\"2026-12-25\", "
                                     "\"2026-12-25 10:14\"; local time unless a zone is given)."),
                      QStringLiteral("time")});
    parser.addOption({QStringLiteral("until"),
                      QStringLiteral("With --journal: rows before this time (a day alone: up to "
                                     "its end)."),
                      QStringLiteral("time")});
    parser.addOption({QStringLiteral("scale"),
                      QStringLiteral("With --journal: rows of this scale only."),
                      QStringLiteral("name")});
    parser.addOption({QStringLiteral("blank-only"),
                      QStringLiteral("With --journal: rows that carried no weight only.")});
    parser.addOption({QStringLiteral("number"),
                      QStringLiteral("With --journal: rows of this running (record) number."),
                      QStringLiteral("N")});
    parser.addOption(
        {QStringLiteral("csv"), QStringLiteral("With --journal: CSV instead of a table.")});
    parser.addOption(
        {QStringLiteral("json"), QStringLiteral("With --journal: JSON instead of a table.")});
}

bool journalReadRequest(const QCommandLineParser &parser, JournalFilter *filter,
                        JournalFormat *format, QString *error)
{
    // Filled in locally and handed over at the end, so *filter and *format stay untouched when an
    // option is refused. `error` is written without a check and must not be null.
    JournalFilter request;
    for (const QString &name : {QStringLiteral("since"), QStringLiteral("until")}) {
        if (!parser.isSet(name))
            continue;
        const QString value = parser.value(name);
        // For "until" a day alone becomes the start of the next day. The reader compares with "<",
        // so --until 2026-12-25 still includes the last millisecond of the 25th.
        const std::optional<qint64> time = parseJournalTime(value, name == QLatin1String("until"));
        if (!time) {
            *error = QStringLiteral("--%1 %2 is not a time such as \"2026-12-25\" or "
                                    "\"2026-12-25 10:14\"")
                         .arg(name, value);
            return false;
        }
        (name == QLatin1String("since") ? request.sinceMs : request.untilMs) = time;
    }
    // An option that was not given yields an empty string, which the reader takes as no
    // restriction.
    request.scale = parser.value(QStringLiteral("scale")).trimmed();
    request.blankOnly = parser.isSet(QStringLiteral("blank-only"));
    request.number = parser.value(QStringLiteral("number")).trimmed();
    // A blank value, such as --number " ", is empty after trimming and would otherwise drop the
    // restriction and print rows of every number.
    if (parser.isSet(QStringLiteral("number")) && request.number.isEmpty()) {
        *error = QStringLiteral("--number needs a number");
        return false;
    }
    const bool csv = parser.isSet(QStringLiteral("csv"));
    const bool json = parser.isSet(QStringLiteral("json"));
    if (csv && json) {
        *error = QStringLiteral("--csv and --json exclude each other");
        return false;
    }
    *format = csv ? JournalFormat::Csv : json ? JournalFormat::Json : JournalFormat::Table;
    *filter = request;
    return true;
}

int printJournal(const QString &path, const Schema &schema, const JournalFilter &filter,
                 JournalFormat format, QTextStream &out, QTextStream &err)
{
    JournalRows rows;
    QString error;
    if (!readJournal(path, schema, filter, &rows, &error)) {
        err << error << Qt::endl;
        return 1;
    }
    // The note goes to `err`, so that CSV or JSON in `out` can still be parsed. It does not change
    // the exit status, as rows were read.
    if (!rows.note.isEmpty())
        err << rows.note << Qt::endl;
    out << formatJournalRows(rows, format);
    // Pushes the text out of the stream's buffer before the status is returned.
    out.flush();
    return 0;
}

} // namespace gravlink::journal
