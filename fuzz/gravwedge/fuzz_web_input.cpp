// What a web client sends beyond the HTTP framing: the first byte picks a
// weighing wait's query, a command body or a WebSocket message, the rest is
// that text. Each answers with a value within its limits or with a reason.

#include "FuzzReading.h"
#include "WebInput.h"

using namespace gravlink::gravwedge;
using namespace gravlink::gravwedge::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest = fuzz::bytesOf(data + 1, size - 1);
    QString error;
    switch (data[0] % 3) {
    case 0: {
        const auto wait = parseWeighingWait(QUrlQuery(QString::fromUtf8(rest)), &error);
        fuzz::check(wait.has_value() == error.isEmpty());
        if (wait) {
            fuzz::check(wait->timeoutMs >= 0 && wait->timeoutMs <= LongestWaitMs);
            fuzz::check(!wait->after || *wait->after >= 0);
        }
        break;
    }
    case 1: {
        const auto command = parseCommandBody(rest, &error);
        fuzz::check(command.has_value() == error.isEmpty());
        if (command)
            fuzz::check(!command->isEmpty() && command->size() <= LongestCommand);
        break;
    }
    default: {
        const auto message = parseClientMessage(rest, &error);
        fuzz::check(message.has_value() == error.isEmpty());
        break;
    }
    }
    return 0;
}
