/*
 * Gives the server tests their request lines, in-memory tables, settings and a simulated scale.
 * Settings go through a fresh SettingsFile on each call, so nothing is carried over in memory
 * between a write and a read. The simulator runs as a child process: start waits for its ready
 * file, send writes control lines to its input, and finish closes that input and collects the
 * trace.
 */
#include "RequestTestSupport.h"

#include "HuDataStructures.h"
#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

namespace gravlink::testing {

QByteArray RequestLine(const QByteArray &scaleName, const QByteArray &reserved)
{
    QByteArray line(kWeightLineLength, 'x');
    QByteArray name = scaleName.left(10);
    name.append(QByteArray(10 - name.size(), ' '));
    line.replace(78, 10, name);
    // Null means keep the x filler; an empty, non-null value becomes 20 blanks.
    if (!reserved.isNull()) {
        QByteArray r = reserved.left(20);
        r.append(QByteArray(20 - r.size(), ' '));
        line.replace(18, 20, r);
    }
    return line;
}

const char *TableOnlyVell::itGetLine(uint32_t table, int32_t line)
{
    auto it = lines.find(table);
    if (line != 1 || it == lines.end()) {
        return nullptr;
    }
    return it->second.constData();
}

char *TableOnlyVell::itGupLine(uint32_t table, int32_t line)
{
    auto it = lines.find(table);
    if (line != 1 || it == lines.end() || noLineForUpdate) {
        return nullptr;
    }
    return it->second.data();
}

QString BuiltProgram(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(name);
}

QString TestSettingsPath()
{
    return settings::SettingsFile::defaultPath();
}

bool WriteTestSetting(const QString &application, const QString &section, const QString &key,
                      const QString &value)
{
    settings::SettingsFile file(TestSettingsPath());
    file.WriteSetting(application, section, key, value);
    return file.commit();
}

QString ReadTestSetting(const QString &application, const QString &section, const QString &key,
                        const QString &defaultValue)
{
    settings::SettingsFile file(TestSettingsPath());
    file.reload();
    return file.ReadSetting(application, section, key, defaultValue);
}

bool WriteTestScale(const QString &section, const settings::ScaleSettings &values)
{
    settings::SettingsFile file(TestSettingsPath());
    // Each entry pairs a key's name with a pointer to the member holding its value, so the loop
    // follows the key table without naming a setting.
    for (const settings::ScaleSettingKey &entry : settings::scaleSettingKeys())
        file.WriteSetting(QString::fromLatin1(settings::kApplication), section,
                          QString::fromLatin1(entry.key), values.*entry.member);
    return file.commit();
}

// Covers a test that fails before finish, or a start that gave up waiting and left the child
// running.
ScaleSimProcess::~ScaleSimProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// error is written through on failure, so it must not be null.
bool ScaleSimProcess::start(const QStringList &options, QString *error)
{
    const QString ready = m_dir.filePath(QStringLiteral("ready"));
    // The file of a simulator started before must not pass for this one's.
    QFile::remove(ready);
    m_process.setProgram(BuiltProgram("scalesim"));
    m_process.setArguments(
        QStringList{QStringLiteral("--verbose"), QStringLiteral("--ready-file"), ready} + options);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        *error = m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(ready)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            *error = QStringLiteral("scalesim did not get ready: ") +
                     QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
        // Serves as a 20 ms pause that also notices the child ending, so an early exit is reported
        // without waiting out the ten seconds.
        m_process.waitForFinished(20);
    }
    return true;
}

void ScaleSimProcess::send(const QByteArray &line)
{
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(5000);
}

// If the child has already ended, the wait returns false at once and the kill has no effect; the
// trace is still returned.
QByteArray ScaleSimProcess::finish()
{
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    return m_process.readAllStandardError();
}

int ScaleSimProcess::executeCount(const QByteArray &trace)
{
    return int(trace.count("<- EXECUTE"));
}

} // namespace gravlink::testing
