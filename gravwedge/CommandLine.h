#pragma once

namespace gravlink::gravwedge {

// The whole program behind main(): parses the command line and runs the
// mode it asks for. Returns the exit status: 0 success, 1 a check or probe
// that found problems, 2 a bad command line or nothing that can be served.
int runCommandLine(int argc, char *argv[]);

} // namespace gravlink::gravwedge
