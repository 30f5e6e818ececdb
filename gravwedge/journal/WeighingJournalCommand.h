#pragma once

#include "StationSettings.h"

class QCommandLineParser;

namespace gravlink::gravwedge {

// `gravwedge --journal [--since T] [--until T] [--scale NAME] [--blank-only]
// [--number N] [--csv|--json]`: the registered weighings, as gravlink's
// journal is read. The command line adds these options, asks whether
// --journal was given, and then lets this print and give the exit status
// (0 rows printed, 1 the journal cannot be read, 2 a wrong option).
void addWeighingJournalOptions(QCommandLineParser &parser);
bool wantsWeighingJournal(const QCommandLineParser &parser);
int printWeighingJournal(const QCommandLineParser &parser, const JournalSettings &settings);

} // namespace gravlink::gravwedge
