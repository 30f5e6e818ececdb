// Feeds arbitrary text to the simulator's control-line parser.
#include "ControlLine.h"

#include <cstdint>
#include <cstdlib>

using namespace gravlink::scalesim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    ControlCommand command;
    QString error;
    if (parseControlLine(line, command, error)) {
        // A wedge command that parses must carry exactly WedgeFieldCount fields.
        if (command.kind == ControlCommand::Wedge && command.fields.size() != WedgeFieldCount)
            std::abort();
    } else if (error.isEmpty()) {
        // A refused line must come with a reason.
        std::abort();
    }
    // The same text also goes through formatWeight; whatever it accepts must come out with a
    // comma.
    QString shown;
    if (formatWeight(line, shown) && !shown.contains(u','))
        std::abort();
    return 0;
}
