// vell_echo_server [ACCEPT-OPTION...]: the reference server; the arguments,
// joined by blanks, are the accept text of libvell32.

#include "EchoServer.h"

#include <string>

int main(int argc, char **argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return vell::runEchoServer(text);
}
