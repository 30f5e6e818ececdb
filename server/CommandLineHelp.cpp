/*
 * Answers a command line that is nothing but a help or version option with the text to print, and
 * gives nullopt for every other one. It prints nothing itself. The defaults and exit statuses in
 * the help are plain text that no code here ties to the real values, so a change to those has to
 * be made in the text too.
 */
#include "CommandLineHelp.h"

#include <cstring>

#ifndef GRAVLINK_VERSION
// Must be a string literal, as it is joined to its neighbours at compile time in the version
// answer; a bare number would not compile there.
#define GRAVLINK_VERSION "unknown"
#endif

namespace gravlink {

namespace {

// The library's accept options, as docs/remote-call-protocol.md gives them;
// the library itself is not loaded to answer a question about them.
constexpr char kHelp[] =
    "Usage: gravlink [key=value ...]\n"
    "\n"
    "Connects the packing station's scale to the business system: accepts one\n"
    "connection of the remote-call library libvell32, answers its weight requests\n"
    "with the values of the scale program, and ends when the connection ends or\n"
    "the operator presses \"Beenden\".\n"
    "\n"
    "The command line is the connection text, handed unchanged to the library:\n"
    "key=value tokens separated by blanks, every key at most once.\n"
    "  host=ADDRESS         address or host name to listen on, IPv4 or IPv6\n"
    "                       (default 127.0.0.1, loopback only)\n"
    "  port=N               0 to 65535; 0 lets the system choose a free port\n"
    "                       (default 33300)\n"
    "  timeout=MS           accept time-out in ms; 0 waits forever (default)\n"
    "  handshaketimeout=MS  ms a connected caller has for its hello, at least 1\n"
    "                       (default 5000)\n"
    "  sendtimeout=MS       ms the caller has to take a reply, at least 1\n"
    "                       (default 30000)\n"
    "  portfile=FILE        file into which the bound port is written before the\n"
    "                       accept waits (default none)\n"
    "The empty command line listens on 127.0.0.1 port 33300 and waits forever.\n"
    "\n"
    "The scales' link settings are read from\n"
    "$XDG_CONFIG_HOME/gravlink/settings.conf (~/.config/gravlink/settings.conf),\n"
    "which gravconf writes.\n"
    "\n"
    "  -h, --help     print this text and end\n"
    "  -v, --version  print the version and end\n"
    "  --journal      print the journal of calls instead of serving (its options:\n"
    "                 gravlink --journal --help)\n"
    "\n"
    "Exit status:\n"
    "  0  the operator pressed \"Beenden\", or the caller closed the connection\n"
    "  1  no caller was accepted (bad connection text, address not bound, port\n"
    "     file not written, or no caller before the accept time-out)\n"
    "  2  the caller broke the protocol, or sent a call that could not be received\n"
    "  3  the remote-call library libvell32, or an operation of it, is missing\n"
    "  4  the connection failed otherwise (socket error, reply not taken in time)\n";

} // namespace

// The caller must tell nullopt, which means go on with this command line, from a text, which means
// the question has been answered.
std::optional<QByteArray> CommandLineHelp(int argc, const char *const *argv)
{
    // argv[0] is the program, so 2 means exactly one argument. "--journal --help" makes 3 and is
    // left to the journal's own help, and "--help port=0" is not answered either.
    if (argc != 2)
        return std::nullopt;
    // The whole argument is compared, case included: "--HELP" or "--help=1" does not match.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
        return QByteArray(kHelp);
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)
        return QByteArray("gravlink " GRAVLINK_VERSION "\n");
    // A single connection token such as "port=0" ends here, and so does "--journal" alone.
    return std::nullopt;
}

} // namespace gravlink
