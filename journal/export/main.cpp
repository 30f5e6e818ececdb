/*
 * Hands the process arguments to runExportCommandLine and returns its exit code.
 */
#include "ExportCommandLine.h"

int main(int argc, char *argv[])
{
    return gravlink::journal::runExportCommandLine(argc, argv);
}
