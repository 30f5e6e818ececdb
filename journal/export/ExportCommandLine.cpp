/*
 * Turns the command line and environment into one export run over two journals. The arguments are
 * checked before the database is contacted, so a value refused here ends with status 2 and nothing
 * sent. Then one libpq connection serves both sources in turn, with exportJournal() doing the work
 * for each and reporting through an ExportOutcome. A journal that fails does not keep the other
 * from being shipped.
 */
#include "ExportCommandLine.h"

#include "GravlinkJournalSchema.h"
#include "GravwedgeJournalSchema.h"
#include "JournalExport.h"
#include "JournalLocation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

#include <libpq-fe.h>

#include <cstdio>

namespace gravlink::journal {

namespace {

// Messages go to stderr in the locale's encoding; the flush puts the line out at once even where
// stderr is buffered.
void say(const QString &line)
{
    std::fprintf(stderr, "gravlink-export: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// libpq's conninfo quoting: single quotes, with \ and ' escaped.
QByteArray conninfoValue(const QString &value)
{
    // The backslashes go first: the other way round, the one put before a quote would be doubled
    // itself and the quote would end the value. a'b becomes 'a\'b'.
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return "'" + escaped.toUtf8() + "'";
}

} // namespace

int runExportCommandLine(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("gravlink-export"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRAVLINK_EXPORT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Ships the rows of this station's journals (gravlink's calls, gravwedge's "
            "weighings) that the central PostgreSQL database lacks, and ends. A repeated or "
            "interrupted run neither doubles nor loses a row.\n"
            "The database is named by a libpq service (~/.pg_service.conf, or the file "
            "PGSERVICEFILE names), its password in ~/.pgpass (mode 0600): never on the "
            "command line.\n\n"
            "Exit status:\n"
            "  0  every row shipped (also none, or no journal yet)\n"
            "  1  a journal could not be read or the database refused\n"
            "  2  wrong command line\n\n"
            // The paths go here, where nothing is wrapped: in an option's column
            // Qt breaks a path longer than the column inside its name.
            "Journals read unless named:\n"
            "  gravlink's   %1\n"
            "  gravwedge's  %2")
            .arg(defaultJournalPath(GravlinkJournalFileName),
                 defaultJournalPath(GravwedgeJournalFileName)));
    parser.addHelpOption();
    parser.addVersionOption();
    // Settled before the options are made, since the help text shows it. An empty PGSERVICE counts
    // as unset.
    const QString defaultService = qEnvironmentVariableIsEmpty("PGSERVICE")
                                       ? QStringLiteral("gravlink-journal")
                                       : qEnvironmentVariable("PGSERVICE");
    const QCommandLineOption station(
        QStringLiteral("station"),
        QStringLiteral("The station's name in the central tables (default: GRAVLINK_STATION, "
                       "else the host name, %1).")
            .arg(QSysInfo::machineHostName()),
        QStringLiteral("name"));
    const QCommandLineOption service(
        QStringLiteral("service"),
        QStringLiteral("The libpq service of the central database (default %1).")
            .arg(defaultService),
        QStringLiteral("name"));
    const QCommandLineOption gravlinkJournal(QStringLiteral("gravlink-journal"),
                                             QStringLiteral("gravlink's journal (default: see "
                                                            "above)."),
                                             QStringLiteral("path"));
    const QCommandLineOption gravwedgeJournal(
        QStringLiteral("gravwedge-journal"),
        QStringLiteral("gravwedge's journal (default: see above)."), QStringLiteral("path"));
    const QCommandLineOption batch(QStringLiteral("batch"),
                                   QStringLiteral("Rows per INSERT (default 500)."),
                                   QStringLiteral("rows"));
    const QCommandLineOption maxRows(
        QStringLiteral("max-rows"),
        QStringLiteral("Ship at most this many rows of each journal in this run; the next run "
                       "goes on from there."),
        QStringLiteral("rows"));
    parser.addOptions({station, service, gravlinkJournal, gravwedgeJournal, batch, maxRows});
    // --help and --version end the program in here, before a journal or the database is touched.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        say(QStringLiteral("unexpected argument \"%1\" (see --help)")
                .arg(parser.positionalArguments().first()));
        return 2;
    }
    // toInt() sets this when --batch is given; the default has to pass as it is. "abc" fails by
    // ok, "0" and "-5" by the range. There is no upper bound here, as exportJournal() clamps the
    // number to what one statement can take.
    bool ok = true;
    const int batchRows = parser.isSet(batch) ? parser.value(batch).toInt(&ok) : 500;
    if (!ok || batchRows <= 0) {
        say(QStringLiteral("--batch needs a number of rows above 0"));
        return 2;
    }
    // ok is still true from the check above, so a run without the option passes. 0 means no limit
    // to exportJournal(), which makes --max-rows 0 the same as leaving it out.
    const qint64 most = parser.isSet(maxRows) ? parser.value(maxRows).toLongLong(&ok) : 0;
    if (!ok || most < 0) {
        say(QStringLiteral("--max-rows needs a number of rows"));
        return 2;
    }
    // The option goes before the variable, and the variable before the host name. An option given
    // as an empty string does not fall back to the others but is refused below.
    const QString stationName = (parser.isSet(station) ? parser.value(station)
                                 : !qEnvironmentVariableIsEmpty("GRAVLINK_STATION")
                                     ? qEnvironmentVariable("GRAVLINK_STATION")
                                     : QSysInfo::machineHostName())
                                    .trimmed();
    // The name is part of the central tables' key and of the search for the last row shipped.
    // Under a changed name that search finds nothing, and the whole journal is shipped again as
    // another station's.
    if (stationName.isEmpty()) {
        say(QStringLiteral("the station has no name: give --station NAME"));
        return 2;
    }

    // Path, schema and central table belong together: the schema decides which columns are read
    // from the journal and which ones the table must have.
    const QList<ExportSource> sources{
        {parser.isSet(gravlinkJournal) ? parser.value(gravlinkJournal)
                                       : defaultJournalPath(GravlinkJournalFileName),
         gravlinkJournalSchema(), QStringLiteral("gravlink_calls")},
        {parser.isSet(gravwedgeJournal) ? parser.value(gravwedgeJournal)
                                        : defaultJournalPath(GravwedgeJournalFileName),
         gravwedgeJournalSchema(), QStringLiteral("gravwedge_weighings")},
    };

    // Only the service's name is ours to say; where the database is and how
    // to log in stay in libpq's files, so that nothing here or in a log
    // holds them.
    const QString serviceName = parser.isSet(service) ? parser.value(service) : defaultService;
    // The service name is quoted, so that a space or a quote in it cannot start another setting.
    // The timeout is in seconds.
    const QByteArray conninfo = "service=" + conninfoValue(serviceName) +
                                " application_name='gravlink-export' connect_timeout=20";
    // libpq hands back a connection object for a failed attempt too. It holds the message, and
    // PQfinish() has to free it on both ways out.
    PGconn *connection = PQconnectdb(conninfo.constData());
    if (PQstatus(connection) != CONNECTION_OK) {
        say(QStringLiteral("cannot reach the central database of service %1: %2")
                .arg(serviceName, QString::fromUtf8(PQerrorMessage(connection)).trimmed()));
        PQfinish(connection);
        return 1;
    }
    // Set to 1 by a failure and not reset, so a second journal that goes well does not hide the
    // first one's trouble.
    int status = 0;
    for (const ExportSource &source : sources) {
        // A station may run one of the two programs alone; a journal that is not there leaves the
        // status as it is.
        if (!QFileInfo::exists(source.path)) {
            say(QStringLiteral("%1: no journal yet, nothing to ship").arg(source.path));
            continue;
        }
        ExportOutcome outcome;
        QString error;
        const bool shipped =
            exportJournal(connection, stationName, source, batchRows, most, &outcome, &error);
        // Said after a failure as well, because the batches before it stay in the central table:
        // if the third batch of 500 fails, this reports 1000 rows and the error follows. The rows
        // shipped less the new ones are those the table already had.
        say(QStringLiteral("%1: %2 rows shipped to %3 (%4 new), up to row %5")
                .arg(source.path)
                .arg(outcome.sent)
                .arg(source.centralTable)
                .arg(outcome.added)
                .arg(outcome.lastId));
        if (!shipped) {
            say(QStringLiteral("%1: %2").arg(source.path, error));
            status = 1;
        }
    }
    PQfinish(connection);
    return status;
}

} // namespace gravlink::journal
