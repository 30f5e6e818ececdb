/*
 * Passes control to the setup program and returns its exit code.
 */
#include "SetupProgram.h"

int main(int argc, char *argv[])
{
    return gravlink::setup::runSetupProgram(argc, argv);
}
