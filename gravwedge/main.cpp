/*
 * Hands the arguments to runCommandLine and exits with its result.
 */
#include "CommandLine.h"

int main(int argc, char *argv[])
{
    return gravlink::gravwedge::runCommandLine(argc, argv);
}
