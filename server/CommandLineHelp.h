#pragma once

#include <QByteArray>

#include <optional>

namespace gravlink {

// What gravlink prints instead of serving when its whole command line is
// one of "--help", "-h" (what the command line takes: the remote-call
// library's connection text) or "--version", "-v". Nothing for every other
// command line, which belongs to the remote-call library unchanged.
std::optional<QByteArray> CommandLineHelp(int argc, const char *const *argv);

} // namespace gravlink
