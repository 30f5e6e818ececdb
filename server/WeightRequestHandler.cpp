#include "WeightRequestHandler.h"

#include "HuDataStructures.h"
#include "VellApi.h"
#include "WeightAcquisition.h"

namespace gravlink {

namespace {

constexpr char kTableName[] = "ET_WEIGHT";
constexpr int32_t kTableNameLength = 9;
static_assert(sizeof(kTableName) == kTableNameLength + 1);
constexpr int32_t kCharacterLines = 0;

} // namespace

int16_t HandleWeightRequest(VellApi &vell, uint32_t connection, WeightAcquisition &acquisition)
{
    const uint32_t space = vell.allocParamSpace(0, 0, 1);
    if (space == 0)
        return 1;

    // Table handle 0: the library provides the table when the data arrive.
    // A failed description shows up as a failed receive or a missing line.
    vell.addTable(space, 0, kTableName, kTableNameLength, kCharacterLines, kWeightLineLength, 0);

    if (vell.getDataExt(connection, space) != 0) {
        vell.freeParamSpace(space);
        return 1;
    }

    const uint32_t table = vell.getTableHandle(space, 0);
    int16_t status = acquisition.AcquireWeight(table);
    if (status == 0)
        status = vell.sendDataExt(connection, space);

    vell.freeParamSpace(space);
    return status;
}

} // namespace gravlink
