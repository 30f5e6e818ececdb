/*
 * Takes one weight call from reception to reply inside a single parameter space. The table is
 * declared, received, filled, recorded and sent in that order, and the space is freed last because
 * the table handle comes from it. The recorder hears of failed calls too.
 */
#include "WeightRequestHandler.h"

#include "CallRecorder.h"
#include "HuDataStructures.h"
#include "VellApi.h"
#include "WeightAcquisition.h"

namespace gravlink {

namespace {

constexpr char kTableName[] = "ET_WEIGHT";
constexpr int32_t kTableNameLength = 9;
// Nine characters plus the closing zero make ten bytes; the length given to the library leaves the
// zero out.
static_assert(sizeof(kTableName) == kTableNameLength + 1);
constexpr int32_t kCharacterLines = 0;

} // namespace

int16_t HandleWeightRequest(VellApi &vell, uint32_t connection, WeightAcquisition &acquisition,
                            CallRecorder *recorder)
{
    if (recorder)
        recorder->callArrived(connection);
    auto notReceived = [&] {
        if (recorder) {
            recorder->record(0, 1, {});
            recorder->replied(1);
        }
        return int16_t{1};
    };
    const uint32_t space = vell.allocParamSpace(0, 0, 1);
    if (space == 0)
        return notReceived();

    // Table handle 0: the library provides the table when the data arrive.
    // A failed description shows up as a failed receive or a missing line.
    vell.addTable(space, 0, kTableName, kTableNameLength, kCharacterLines, kWeightLineLength, 0);

    if (vell.getDataExt(connection, space) != 0) {
        vell.freeParamSpace(space);
        return notReceived();
    }

    const uint32_t table = vell.getTableHandle(space, 0);
    int16_t status = acquisition.AcquireWeight(table);
    if (recorder)
        recorder->record(table, status, acquisition.blankReasons());
    // A status such as 99 skips the send and goes unchanged to the recorder and the caller.
    if (status == 0)
        status = vell.sendDataExt(connection, space);
    if (recorder)
        recorder->replied(status);

    vell.freeParamSpace(space);
    return status;
}

} // namespace gravlink
