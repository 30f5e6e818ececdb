#pragma once

#include "ScaleSettings.h"
#include "VellApi.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <map>

namespace gravlink::testing {

// 88 bytes of line 1 with the given scale name (padded or cut to ten bytes)
// and every written field filled with 'x', so that a field the acquisition
// forgets to write shows.
QByteArray RequestLine(const QByteArray &scaleName, const QByteArray &reserved = QByteArray());

// The few operations the acquisition calls, over tables held in memory: a
// table handle maps to its line 1; a handle without an entry has no line.
// Every other operation reports failure. Counts the close calls, which the
// error routine makes.
class TableOnlyVell final : public VellApi
{
public:
    std::map<uint32_t, QByteArray> lines;
    bool noLineForUpdate = false;
    QList<uint32_t> closedHandles;

    uint32_t acceptExt(const QByteArray &) override { return 0; }
    int16_t listen(uint32_t) override { return 1; }
    int16_t getName(uint32_t, char *) override { return 1; }
    uint32_t allocParamSpace(int32_t, int32_t, int32_t) override { return 0; }
    int16_t addTable(uint32_t, int32_t, const char *, int32_t, int32_t, int32_t, uint32_t) override
    {
        return 1;
    }
    int16_t getDataExt(uint32_t, uint32_t) override { return 1; }
    uint32_t getTableHandle(uint32_t, int32_t) override { return 0; }
    const char *itGetLine(uint32_t table, int32_t line) override;
    char *itGupLine(uint32_t table, int32_t line) override;
    int16_t sendDataExt(uint32_t, uint32_t) override { return 1; }
    int16_t freeParamSpace(uint32_t) override { return 0; }
    int16_t close(uint32_t connection) override
    {
        closedHandles << connection;
        return 0;
    }
    int socketDescriptor(uint32_t) override { return -1; }
    int16_t checkConnection(uint32_t) override { return kCannotTell; }
};

// The scale simulator as a child process, tracing every link message on its
// standard error. Started in the link folder of the test's XDG_RUNTIME_DIR.
class ScaleSimProcess
{
public:
    ScaleSimProcess() = default;
    ~ScaleSimProcess();

    // Starts scalesim with the given extra options and waits (at most ten
    // seconds) until both of its services listen.
    bool start(const QStringList &options, QString *error);
    // One control line, e.g. "counter 4711".
    void send(const QByteArray &line);
    // Ends the simulator by closing its input and returns everything it
    // traced.
    QByteArray finish();
    // Commands received in the trace given.
    static int executeCount(const QByteArray &trace);

    QProcess &process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Path of a program built alongside the tests.
QString BuiltProgram(const char *name);

// The settings file of the test's own config folder (RequestTestMain.h
// points XDG_CONFIG_HOME there).
QString TestSettingsPath();

// One value stored into, or read from, that file, as another program
// would: each its own commit or load.
bool WriteTestSetting(const QString &application, const QString &section, const QString &key,
                      const QString &value);
QString ReadTestSetting(const QString &application, const QString &section, const QString &key,
                        const QString &defaultValue);

// The ten link settings of a scale stored under its section of TARAGATE in
// one commit, as the setup tool stores them (without its "Unvisible").
bool WriteTestScale(const QString &section, const settings::ScaleSettings &values);

} // namespace gravlink::testing
