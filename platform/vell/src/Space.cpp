// Parameter spaces and tables: VellAllocParamSpace, VellAddTable,
// VellGetTableHandle, ItGetLine, ItGupLine, VellFreeParamSpace and the
// client's table helpers.

#include "Objects.h"
#include "SpaceOps.h"
#include "vell32.h"
#include "vell32_status.h"
#include "vellclient.h"

#include <cstring>
#include <new>

using namespace vell;

namespace {

// Far more than any remote function declares; keeps a wild count from
// reserving memory for nothing.
constexpr int32_t kMaxParameters = 1024;

// Lines count from 1, so a table with three lines accepts 1 to 3, and an empty table accepts none.
// An unknown handle and a line out of range both give null, so callers cannot tell them apart.
Table *lineTable(VellHandle table, int32_t line)
{
    Table *t = Registry::instance().table(table);
    if (!t || line < 1 || uint32_t(line) > t->lineCount)
        return nullptr;
    return t;
}

} // namespace

namespace vell {

// Stops at the first mismatch and changes nothing in the space. With two declared tables, a frame
// carrying one gives VELL_E_TABLE_MISSING at index 1, and a frame with three good tables or more
// gets through the loop and gives VELL_E_TABLE_COUNT.
int16_t matchTables(const Space &space, const std::vector<wire::TableView> &tables,
                    std::string &why)
{
    for (size_t i = 0; i < space.tables.size(); ++i) {
        const TableSlot &slot = space.tables[i];
        // Must come before the name and length checks: VellAddTable sets slot.table, and those
        // checks dereference it.
        if (!slot.declared) {
            why = "table " + std::to_string(i) + " is not declared";
            return VELL_E_TABLE_MISSING;
        }
        if (i >= tables.size()) {
            why = "table " + std::to_string(i) + " '" + slot.table->name + "' is missing";
            return VELL_E_TABLE_MISSING;
        }
        const wire::TableView &got = tables[i];
        if (got.name != slot.table->name) {
            why = "table " + std::to_string(i) + " is named '" + std::string(got.name) +
                  "', expected '" + slot.table->name + "'";
            return VELL_E_TABLE_NAME;
        }
        if (got.lineLength != slot.table->lineLength) {
            why = "table " + std::to_string(i) + " '" + slot.table->name + "' has line length " +
                  std::to_string(got.lineLength) + ", expected " +
                  std::to_string(slot.table->lineLength);
            return VELL_E_LINE_LENGTH;
        }
    }
    // Too few tables were caught inside the loop, so only a surplus is left to detect here.
    if (tables.size() > space.tables.size()) {
        why = std::to_string(tables.size()) + " tables sent, " +
              std::to_string(space.tables.size()) + " expected";
        return VELL_E_TABLE_COUNT;
    }
    return VELL_OK;
}

// Replaces the old lines instead of adding to them. If memory runs out midway, the tables before
// the failing one already hold the new lines.
int16_t fillTables(Space &space, const std::vector<wire::TableView> &tables)
{
    try {
        for (size_t i = 0; i < tables.size() && i < space.tables.size(); ++i) {
            Table &t = *space.tables[i].table;
            const size_t bytes = size_t(tables[i].lineLength) * tables[i].lineCount;
            t.lines.assign(tables[i].data, tables[i].data + bytes);
            // Set after the copy, so that a failed allocation does not announce lines that were
            // never stored.
            t.lineCount = tables[i].lineCount;
        }
    } catch (const std::bad_alloc &) {
        return VELL_E_NO_MEMORY;
    }
    return VELL_OK;
}

// The refs point into the tables' own line storage, so they must be used before a table changes or
// the space is freed. When an undeclared slot is met, refs still holds the entries before it.
int16_t tableRefs(const Space &space, std::vector<wire::TableRef> &refs, std::string &why)
{
    refs.clear();
    for (size_t i = 0; i < space.tables.size(); ++i) {
        const TableSlot &slot = space.tables[i];
        if (!slot.declared) {
            why = "table " + std::to_string(i) + " is not declared";
            return VELL_E_TABLE_MISSING;
        }
        const Table &t = *slot.table;
        // An empty table may give a null data pointer here; the encoder skips the data when the
        // line count is 0.
        refs.push_back({t.name, t.lineLength, t.lineCount, t.lines.data()});
    }
    return VELL_OK;
}

} // namespace vell

extern "C" {

// The exporting and importing counts are only checked against the range, while the table count
// creates that many undeclared slots for VellAddTable to fill. 0 means failure.
VellHandle VellAllocParamSpace(int32_t exporting, int32_t importing, int32_t tables)
{
    if (exporting < 0 || importing < 0 || tables < 0 || exporting > kMaxParameters ||
        importing > kMaxParameters || tables > kMaxParameters)
        return 0;
    try {
        auto space = std::make_shared<Space>();
        space->tables.resize(static_cast<size_t>(tables));
        return Registry::instance().addSpace(std::move(space));
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Declares one slot. The name is taken by length, so it needs no NUL at its end. Declaring an
// index again replaces its table with an empty one and ends the old handle.
VellStatus VellAddTable(VellHandle space, int32_t index, const char *name, int32_t nameLength,
                        int32_t lineType, int32_t lineLength, VellHandle table)
{
    const std::shared_ptr<Space> s = Registry::instance().space(space);
    if (!s)
        return VELL_E_BAD_HANDLE;
    if (index < 0 || size_t(index) >= s->tables.size() || !name || nameLength < 0 ||
        size_t(nameLength) > wire::kMaxTableName || lineType != 0 || lineLength < 1 ||
        uint32_t(lineLength) > wire::kMaxFrameBody || table != 0)
        return VELL_E_BAD_ARGUMENT;
    TableSlot &slot = s->tables[size_t(index)];
    try {
        auto t = std::make_unique<Table>();
        t->name.assign(name, size_t(nameLength));
        t->lineLength = uint32_t(lineLength);
        // The new table is built and registered before the slot is touched, so running out of
        // memory leaves an earlier declaration as it was.
        const uint32_t handle = Registry::instance().addTable(t.get());
        if (slot.declared)
            Registry::instance().removeTable(slot.handle);
        // The slot owns the table, and this assignment destroys the previous one; that is why its
        // handle is removed first.
        slot.table = std::move(t);
        slot.handle = handle;
        slot.declared = true;
    } catch (const std::bad_alloc &) {
        return VELL_E_NO_MEMORY;
    }
    return VELL_OK;
}

// The index counts from 0, unlike line numbers, which count from 1.
VellHandle VellGetTableHandle(VellHandle space, int32_t index)
{
    const std::shared_ptr<Space> s = Registry::instance().space(space);
    if (!s || index < 0 || size_t(index) >= s->tables.size())
        return 0;
    return s->tables[size_t(index)].handle;
}

const void *ItGetLine(VellHandle table, int32_t line)
{
    Table *t = lineTable(table, line);
    return t ? t->lines.data() + size_t(line - 1) * t->lineLength : nullptr;
}

// Same address as ItGetLine, but writable. The next line follows directly, so write no more than
// the table's line length.
void *ItGupLine(VellHandle table, int32_t line)
{
    Table *t = lineTable(table, line);
    return t ? t->lines.data() + size_t(line - 1) * t->lineLength : nullptr;
}

// The local shared pointer keeps the space alive while its table handles are removed; these are
// registered apart from the space and would otherwise outlive the tables.
VellStatus VellFreeParamSpace(VellHandle space)
{
    const std::shared_ptr<Space> s = Registry::instance().takeSpace(space);
    if (!s)
        return VELL_E_BAD_HANDLE;
    for (const TableSlot &slot : s->tables)
        if (slot.declared)
            Registry::instance().removeTable(slot.handle);
    return VELL_OK;
}

// Copies exactly the table's line length from the caller, who passes no size and must supply that
// many bytes.
VellStatus VellTableAppendLine(VellHandle table, const void *line)
{
    Table *t = Registry::instance().table(table);
    if (!t)
        return VELL_E_BAD_HANDLE;
    if (!line)
        return VELL_E_BAD_ARGUMENT;
    // Worked out in 64 bits, so the product cannot wrap. It counts line data alone; names and
    // headers are added when the frame is encoded.
    if (uint64_t(t->lineLength) * (uint64_t(t->lineCount) + 1) > wire::kMaxFrameBody)
        return VELL_E_FRAME_TOO_LARGE;
    try {
        const auto *p = static_cast<const unsigned char *>(line);
        t->lines.insert(t->lines.end(), p, p + t->lineLength);
    } catch (const std::bad_alloc &) {
        return VELL_E_NO_MEMORY;
    }
    // Raised only after the insert, which keeps the stored bytes equal to line length times line
    // count.
    ++t->lineCount;
    return VELL_OK;
}

// -1 marks a bad handle, as 0 is a valid count for an empty table.
int32_t VellTableLineCount(VellHandle table)
{
    Table *t = Registry::instance().table(table);
    return t ? static_cast<int32_t>(t->lineCount) : -1;
}

} // extern "C"
