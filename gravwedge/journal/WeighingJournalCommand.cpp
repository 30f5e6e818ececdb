/*
 * Prints journal rows for a command line and gives the exit status. The options have to be added
 * before the parser runs; after that the parser is asked for --journal, and the filter and the
 * format are read from it. Rows go to standard output and messages to standard error, so the
 * output can be piped.
 */
#include "WeighingJournalCommand.h"

#include "GravwedgeJournalSchema.h"
#include "JournalReadCommand.h"
#include "WeighingJournal.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <cstdio>

namespace gravlink::gravwedge {

void addWeighingJournalOptions(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("journal"),
                      QStringLiteral("Print the registered weighings kept in the journal "
                                     "(see --since, --until, --scale, --number, --csv, "
                                     "--json).")});
    journal::addJournalReadOptions(parser);
}

bool wantsWeighingJournal(const QCommandLineParser &parser)
{
    return parser.isSet(QStringLiteral("journal"));
}

int printWeighingJournal(const QCommandLineParser &parser, const JournalSettings &settings)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    journal::JournalFilter filter;
    journal::JournalFormat format = journal::JournalFormat::Table;
    QString error;
    // A wrong option ends here with 2, before the journal is read.
    if (!journal::journalReadRequest(parser, &filter, &format, &error)) {
        err << "gravwedge: " << error << Qt::endl;
        return 2;
    }
    // Messages are collected first, so that the program name goes before them once, and only if
    // there are some.
    QString reason;
    QTextStream reasons(&reason);
    const int status =
        journal::printJournal(weighingJournalPath(settings), journal::gravwedgeJournalSchema(),
                              filter, format, out, reasons);
    reasons.flush();
    if (!reason.isEmpty())
        err << "gravwedge: " << reason;
    err.flush();
    return status;
}

} // namespace gravlink::gravwedge
