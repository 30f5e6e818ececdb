/*
 * Answers a command line whose first argument is --journal by parsing the rest, printing the
 * matching rows and returning the exit status. Every check that fails writes one line to standard
 * error and returns 2 before the journal is touched.
 */
#include "JournalCommand.h"

#include "GravlinkJournalSchema.h"
#include "JournalLocation.h"
#include "JournalReadCommand.h"

#include <QCommandLineParser>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <cstring>

namespace gravlink {

std::optional<int> RunJournalCommand(int argc, const char *const *argv)
{
    // Only the first argument decides, so --journal further back leaves the command line to the
    // other readers.
    if (argc < 2 || std::strcmp(argv[1], "--journal") != 0)
        return std::nullopt;
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    // A word after a single dash is one long option: -json means --json, not four short options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Prints gravlink's journal of calls, oldest first, and ends."));
    // The whole argv is parsed again, so the parser must know --journal or it would refuse it as
    // unknown.
    parser.addOption({QStringLiteral("journal"), QStringLiteral("Print gravlink's journal.")});
    const QCommandLineOption help = parser.addHelpOption();
    journal::addJournalReadOptions(parser);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // parse() only reports a failure, where process() would end the program itself. It skips the
    // first entry as the program's name.
    if (!parser.parse(arguments)) {
        err << "gravlink: " << parser.errorText() << Qt::endl;
        return 2;
    }
    // Help comes before the remaining checks, so it is printed even beside a stray argument or a
    // bad filter value.
    if (parser.isSet(help)) {
        // No application object: the parser does not know the program's name.
        out << parser.helpText().replace(QStringLiteral("<executable_name> [options]"),
                                         QStringLiteral("gravlink --journal [options]"));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << "gravlink: --journal takes no " << parser.positionalArguments().first() << Qt::endl;
        return 2;
    }
    journal::JournalFilter filter;
    // The table stands unless the request names another format.
    journal::JournalFormat format = journal::JournalFormat::Table;
    QString error;
    if (!journal::journalReadRequest(parser, &filter, &format, &error)) {
        err << "gravlink: " << error << Qt::endl;
        return 2;
    }
    const QString path = journal::defaultJournalPath(journal::GravlinkJournalFileName);
    return journal::printJournal(path, journal::gravlinkJournalSchema(), filter, format, out, err);
}

} // namespace gravlink
