#pragma once

namespace gravlink::journal {

// The whole of gravlink-export behind main(): ships the station's journals
// to the central database. Exit status: 0 everything shipped (also when
// there was nothing, or no journal yet), 1 a journal or the database
// failed, 2 a wrong command line.
int runExportCommandLine(int argc, char *argv[]);

} // namespace gravlink::journal
