// A scripted stand-in for libvell32, loaded by the server under test by its
// file name exactly like the real one. It records every call (name and
// arguments, one text line each) and answers from per-operation queues that
// the test fills through the FakeVell_* functions; the test resolves those
// from the same file with QLibrary, so both share this one copy of the state.
//
// When a queue is empty the answer is a harmless default, and a poll on an
// empty queue reports the connection unusable, so a test can never hang in
// the server's loop.
#include "vell32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kLineLength = 88;
// A poll past the script finds the caller gone, as at a session's normal end.
constexpr int16_t kUnusable = 5;

struct Fake
{
    std::vector<std::string> calls;
    std::map<std::string, std::deque<long long>> results;
    std::deque<std::string> names;
    std::map<uint32_t, std::vector<char>> tables; // line bytes, kLineLength each
    uint32_t nextSpace = 101;
    void (*listenHook)(void *) = nullptr;
    void *listenHookContext = nullptr;
};

Fake &fake()
{
    static Fake *instance = new Fake; // outlives every caller, never torn down
    return *instance;
}

bool pop(const char *operation, long long &value)
{
    auto &queue = fake().results[operation];
    if (queue.empty())
        return false;
    value = queue.front();
    queue.pop_front();
    return true;
}

long long popOr(const char *operation, long long fallback)
{
    long long value = fallback;
    pop(operation, value);
    return value;
}

// With FAKE_VELL_RECORD naming a file, every call is appended to it as
// well, for a test that runs the server as a process of its own.
void record(const std::string &text)
{
    fake().calls.push_back(text);
    if (const char *file = std::getenv("FAKE_VELL_RECORD")) {
        if (FILE *out = std::fopen(file, "a")) {
            std::fprintf(out, "%s\n", text.c_str());
            std::fclose(out);
        }
    }
}

std::string args(std::initializer_list<long long> values)
{
    std::string text;
    for (long long value : values) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(value);
    }
    return text;
}

char *line(uint32_t table, int32_t number, const char *operation)
{
    long long present = 1;
    pop(operation, present);
    auto found = fake().tables.find(table);
    if (!present || found == fake().tables.end() || number < 1 ||
        static_cast<size_t>(number) * kLineLength > found->second.size())
        return nullptr;
    return found->second.data() + static_cast<size_t>(number - 1) * kLineLength;
}

} // namespace

// --- control API for the tests ---------------------------------------------

FAKE_API void FakeVell_Reset()
{
    Fake &f = fake();
    f = Fake();
}

// Queues the next result of `operation` (its C name). For ItGetLine and
// ItGupLine, 0 makes that call give no line.
FAKE_API void FakeVell_PushResult(const char *operation, long long value)
{
    fake().results[operation].push_back(value);
}

// The bytes the next VellGetName writes (at most 256; no NUL is added).
FAKE_API void FakeVell_PushName(const char *bytes, int length)
{
    fake().names.emplace_back(bytes, static_cast<size_t>(length));
}

FAKE_API void FakeVell_SetTable(uint32_t table, const char *bytes, int lineCount)
{
    fake().tables[table].assign(bytes, bytes + lineCount * kLineLength);
}

// The table's lines as they are now; *lineCount receives their number.
FAKE_API const char *FakeVell_Table(uint32_t table, int *lineCount)
{
    auto &lines = fake().tables[table];
    *lineCount = static_cast<int>(lines.size() / kLineLength);
    return lines.data();
}

FAKE_API int FakeVell_CallCount()
{
    return static_cast<int>(fake().calls.size());
}

FAKE_API const char *FakeVell_Call(int index)
{
    return fake().calls.at(static_cast<size_t>(index)).c_str();
}

// Called at every VellListen, before it answers.
FAKE_API void FakeVell_SetListenHook(void (*hook)(void *), void *context)
{
    fake().listenHook = hook;
    fake().listenHookContext = context;
}

// --- the library's operations ---------------------------------------------

VELL_API VellHandle VellAcceptExt(const char *commandLine)
{
    record(std::string("VellAcceptExt(\"") + commandLine + "\")");
    return static_cast<VellHandle>(popOr("VellAcceptExt", 17));
}

VELL_API VellStatus VellListen(VellHandle connection)
{
    record("VellListen(" + args({connection}) + ")");
    if (fake().listenHook)
        fake().listenHook(fake().listenHookContext);
    if (connection == 0)
        return kUnusable;
    return static_cast<VellStatus>(popOr("VellListen", kUnusable));
}

#ifndef FAKE_VELL_WITHOUT_GETNAME
VELL_API VellStatus VellGetName(VellHandle connection, char *nameBuffer)
{
    // The server must hand over 256 zero bytes; anything else is recorded.
    int dirty = 0;
    for (int i = 0; i < VELL_NAME_BUFFER_SIZE; ++i)
        dirty += nameBuffer[i] != 0;
    record("VellGetName(" + args({connection}) + (dirty ? ", dirty buffer)" : ")"));
    std::string name = "HU_GET_VELL_DATA";
    if (!fake().names.empty()) {
        name = fake().names.front();
        fake().names.pop_front();
    }
    std::memcpy(nameBuffer, name.data(), std::min<size_t>(name.size(), VELL_NAME_BUFFER_SIZE));
    return static_cast<VellStatus>(popOr("VellGetName", 0));
}
#endif

VELL_API VellHandle VellAllocParamSpace(int32_t exporting, int32_t importing, int32_t tables)
{
    record("VellAllocParamSpace(" + args({exporting, importing, tables}) + ")");
    return static_cast<VellHandle>(popOr("VellAllocParamSpace", fake().nextSpace++));
}

VELL_API VellStatus VellAddTable(VellHandle space, int32_t index, const char *name,
                                 int32_t nameLength, int32_t lineType, int32_t lineLength,
                                 VellHandle table)
{
    record("VellAddTable(" + args({space, index}) + ", \"" +
           std::string(name, static_cast<size_t>(nameLength)) + "\", " +
           args({nameLength, lineType, lineLength, table}) + ")");
    return 0;
}

VELL_API VellStatus VellGetDataExt(VellHandle connection, VellHandle space)
{
    record("VellGetDataExt(" + args({connection, space}) + ")");
    return static_cast<VellStatus>(popOr("VellGetDataExt", 0));
}

VELL_API VellHandle VellGetTableHandle(VellHandle space, int32_t index)
{
    record("VellGetTableHandle(" + args({space, index}) + ")");
    return static_cast<VellHandle>(popOr("VellGetTableHandle", 200));
}

VELL_API const void *ItGetLine(VellHandle table, int32_t number)
{
    record("ItGetLine(" + args({table, number}) + ")");
    return line(table, number, "ItGetLine");
}

VELL_API void *ItGupLine(VellHandle table, int32_t number)
{
    record("ItGupLine(" + args({table, number}) + ")");
    return line(table, number, "ItGupLine");
}

VELL_API VellStatus VellSendDataExt(VellHandle connection, VellHandle space)
{
    record("VellSendDataExt(" + args({connection, space}) + ")");
    return static_cast<VellStatus>(popOr("VellSendDataExt", 0));
}

VELL_API VellStatus VellFreeParamSpace(VellHandle space)
{
    record("VellFreeParamSpace(" + args({space}) + ")");
    return 0;
}

VELL_API VellStatus VellClose(VellHandle connection)
{
    record("VellClose(" + args({connection}) + ")");
    return 0;
}

#ifndef FAKE_VELL_WITHOUT_GETSOCKET
VELL_API int32_t VellGetSocket(VellHandle connection)
{
    record("VellGetSocket(" + args({connection}) + ")");
    return static_cast<int32_t>(popOr("VellGetSocket", -1));
}
#endif
