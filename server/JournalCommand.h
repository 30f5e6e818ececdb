#pragma once

#include <optional>

namespace gravlink {

// `gravlink --journal [--since T] [--until T] [--scale NAME] [--blank-only]
// [--number N] [--csv | --json]`: prints the rows of gravlink's journal and
// ends, instead of serving. Like --help, a command line that starts with
// --journal is no connection text of the remote-call library (whose tokens
// are key=value), so it is told apart without loading the library. Nothing
// for every other command line. The exit status: 0 rows printed (also
// none), 1 the journal could not be read, 2 a bad option.
std::optional<int> RunJournalCommand(int argc, const char *const *argv);

} // namespace gravlink
