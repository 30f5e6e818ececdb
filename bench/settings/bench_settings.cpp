// Cost of the settings reads of one link setup (ReadScaleSettings: Application,
// Section and the ten link keys; then Unvisible) against a file of 50 scales, as a ratio to
// reading the same file's bytes once with open+read+close. Both run
// interleaved in the same process, so the machine's noise hits both.
// Also prints, for information, the first read after the file changed
// (read and parse anew) and a read shortly after a change (bytes compared),
// and the cost of taking and releasing the writers' lock (which says who
// holds it, boot id and start time included) against creating and removing
// a file of the same three lines.

#include "Presets.h"
#include "ScaleSettings.h"
#include "SettingsDocument.h"
#include "SettingsFile.h"
#include "SettingsLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace gravlink::settings;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kScales = 50;

QString scaleName(int i)
{
    return QStringLiteral("WAAGE%1").arg(i, 2, 10, QLatin1Char('0'));
}

bool writeFile(const QString &path, int generation)
{
    detail::SettingsDocument doc;
    const QString app = QString::fromLatin1(kApplication);
    doc.set(app, QString::fromLatin1(kGeneralSection), QString::fromLatin1(kUnvisibleKey),
            QStringLiteral("1"));
    // Every scale with the setup tool's post-registration suggestion; the
    // command tells the generations of the file apart.
    ScaleSettings values =
        gravlink::setup::findPreset(gravlink::setup::kPostRegistrationPreset)->fields;
    values.LinkExecuteArg1 = QStringLiteral("S{1}|G{%1}|I{1}}").arg(generation);
    for (int i = 0; i < kScales; ++i) {
        for (const ScaleSettingKey &entry : scaleSettingKeys())
            doc.set(app, scaleName(i), QString::fromLatin1(entry.key), values.*entry.member);
    }
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(doc.serialize());
    return f.commit();
}

struct Stats
{
    double p50 = 0;
    double p99 = 0;
    double mean = 0;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Stats s;
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    double sum = 0;
    for (double x : v)
        sum += x;
    s.mean = sum / double(v.size());
    return s;
}

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

std::vector<char> g_buffer(1 << 20);

// The baseline: the file's bytes, read once.
std::size_t rawRead(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, g_buffer.data(), g_buffer.size());
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

// The 13 reads of one link setup, from one load of the file.
std::size_t linkSetupReads(SettingsFile &file, const QString &scale)
{
    file.reload();
    const ScaleSettings s = ReadScaleSettings(file, scale);
    const QString u =
        file.ReadSetting(QString::fromLatin1(kApplication), QString::fromLatin1(kGeneralSection),
                         QString::fromLatin1(kUnvisibleKey), QString());
    return static_cast<std::size_t>(s.LinkTopic.size() + s.LinkErrorText.size() + u.size());
}

// The same 13 reads, each after a load of its own (a look at the file).
std::size_t separateReads(SettingsFile &file, const QString &scale)
{
    const QString app = QString::fromLatin1(kApplication);
    auto read = [&file](const QString &a, const QString &s, const QString &k, const QString &d) {
        file.reload();
        return file.ReadSetting(a, s, k, d);
    };
    const QString a = read(app, scale, QStringLiteral("Application"), app);
    const QString sec = read(app, scale, QStringLiteral("Section"), scale);
    std::size_t n = 0;
    for (const ScaleSettingKey &k : scaleSettingKeys())
        n += static_cast<std::size_t>(read(a, sec, QString::fromLatin1(k.key), QString()).size());
    return n + static_cast<std::size_t>(read(app, QString::fromLatin1(kGeneralSection),
                                             QString::fromLatin1(kUnvisibleKey), QString())
                                            .size());
}

// The setup tool's write of one scale: "Unvisible" and the ten link keys,
// as one batch, or (the way it was before batches) eleven commits of one
// value each, each with its own lock, re-read and replace.
void setupToolWrite(const QString &path, int generation, bool oneBatch)
{
    const QString app = QString::fromLatin1(kApplication);
    ScaleSettings values =
        gravlink::setup::findPreset(gravlink::setup::kPostRegistrationPreset)->fields;
    values.LinkExecuteArg1 = QStringLiteral("S{1}|G{%1}|I{1}}").arg(generation);
    SettingsFile file(path);
    file.WriteSetting(app, QString::fromLatin1(kGeneralSection), QString::fromLatin1(kUnvisibleKey),
                      QStringLiteral("1"));
    if (!oneBatch)
        file.commit();
    for (const ScaleSettingKey &entry : scaleSettingKeys()) {
        // A value that differs at every write, so that every commit writes.
        file.WriteSetting(app, scaleName(generation % kScales), QString::fromLatin1(entry.key),
                          values.*entry.member + QString::number(generation));
        if (!oneBatch)
            file.commit();
    }
    file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("gravlink/settings.conf"));
    SettingsFile file(path);
    const QByteArray localPath = QFile::encodeName(path);
    if (!writeFile(path, 0))
        return 1;
    // A file is trusted by its identity only once its time lies clearly in
    // the past; the server normally reads a file written long before.
    QThread::msleep(2300);

    std::size_t sink = 0;
    const std::size_t fileSize = rawRead(localPath);
    for (int i = 0; i < 2000; ++i) {
        sink += rawRead(localPath);
        sink += linkSetupReads(file, scaleName(i % kScales));
    }

    constexpr int kRounds = 40;
    constexpr int kPerRound = 500;
    std::vector<double> raw;
    std::vector<double> setup;
    std::vector<double> separate;
    separate.reserve(kRounds * kPerRound);
    raw.reserve(kRounds * kPerRound);
    setup.reserve(kRounds * kPerRound);
    std::vector<QString> names;
    for (int i = 0; i < kScales; ++i)
        names.push_back(scaleName(i));
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i) {
            const auto t0 = Clock::now();
            sink += rawRead(localPath);
            const auto t1 = Clock::now();
            raw.push_back(microseconds(t1 - t0));
        }
        for (int i = 0; i < kPerRound; ++i) {
            const QString &name = names[std::size_t(i % kScales)];
            const auto t0 = Clock::now();
            sink += linkSetupReads(file, name);
            const auto t1 = Clock::now();
            setup.push_back(microseconds(t1 - t0));
        }
        for (int i = 0; i < kPerRound; ++i) {
            const QString &name = names[std::size_t(i % kScales)];
            const auto t0 = Clock::now();
            sink += separateReads(file, name);
            const auto t1 = Clock::now();
            separate.push_back(microseconds(t1 - t0));
        }
    }

    // After a change: the first read parses anew; reads soon after compare
    // the bytes as well.
    std::vector<double> firstAfterChange;
    std::vector<double> soonAfterChange;
    for (int i = 1; i <= 200; ++i) {
        if (!writeFile(path, i))
            return 1;
        auto t0 = Clock::now();
        sink += linkSetupReads(file, names[std::size_t(i % kScales)]);
        auto t1 = Clock::now();
        firstAfterChange.push_back(microseconds(t1 - t0));
        t0 = Clock::now();
        sink += linkSetupReads(file, names[std::size_t((i + 1) % kScales)]);
        t1 = Clock::now();
        soonAfterChange.push_back(microseconds(t1 - t0));
    }

    // The setup tool's write, both ways, interleaved.
    std::vector<double> batchWrites;
    std::vector<double> singleWrites;
    for (int i = 0; i < 60; ++i) {
        auto t0 = Clock::now();
        setupToolWrite(path, 1000 + 2 * i, true);
        auto t1 = Clock::now();
        batchWrites.push_back(microseconds(t1 - t0));
        t0 = Clock::now();
        setupToolWrite(path, 1001 + 2 * i, false);
        t1 = Clock::now();
        singleWrites.push_back(microseconds(t1 - t0));
    }

    // The lock, taken and released, against a bare exclusive create, write
    // and removal of a file, interleaved.
    std::vector<double> lockTakes;
    std::vector<double> bareCreates;
    const QString lockPath = path + QStringLiteral(".lock");
    const QByteArray bareLocal = QFile::encodeName(path + QStringLiteral(".bare"));
    for (int i = 0; i < 2000; ++i) {
        auto t0 = Clock::now();
        {
            detail::SettingsLock lock(lockPath);
            QString reason;
            if (lock.acquire(0, &reason) != detail::SettingsLock::Result::Taken)
                return 1;
        }
        auto t1 = Clock::now();
        lockTakes.push_back(microseconds(t1 - t0));
        t0 = Clock::now();
        const int fd = ::open(bareLocal.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "4711\ngravconf\nstation1\n", 23) != 23)
            return 1;
        ::close(fd);
        ::unlink(bareLocal.constData());
        t1 = Clock::now();
        bareCreates.push_back(microseconds(t1 - t0));
    }

    const Stats r = stats(raw);
    const Stats s = stats(setup);
    const Stats p = stats(separate);
    const Stats f = stats(firstAfterChange);
    const Stats n = stats(soonAfterChange);
    std::printf("settings file: %d scales, %zu bytes\n", kScales, fileSize);
    std::printf("baseline  open+read+close of the file   p50 %8.2f us  p99 %8.2f us  "
                "%10.0f ops/s\n",
                r.p50, r.p99, 1e6 / r.mean);
    std::printf("link setup 13 reads, file unchanged      p50 %8.2f us  p99 %8.2f us  "
                "%10.0f ops/s  (%.2f us per read)\n",
                s.p50, s.p99, 1e6 / s.mean, s.p50 / 13.0);
    std::printf("ratio link setup / baseline              p50 %8.2fx     p99 %8.2fx     "
                "(goal <= 3x)\n",
                s.p50 / r.p50, s.p99 / r.p99);
    std::printf("for information, the same 13 reads, each after a load of its own (a look at the "
                "file each):\n");
    std::printf("                                         p50 %8.2f us  p99 %8.2f us  "
                "ratio p50 %.2fx  p99 %.2fx\n",
                p.p50, p.p99, p.p50 / r.p50, p.p99 / r.p99);
    std::printf("for information, link setup right after a change:\n");
    std::printf("  first, file parsed anew                p50 %8.2f us  p99 %8.2f us  "
                "ratio p50 %.2fx\n",
                f.p50, f.p99, f.p50 / r.p50);
    std::printf("  next, bytes compared (file < 2 s old)  p50 %8.2f us  p99 %8.2f us  "
                "ratio p50 %.2fx\n",
                n.p50, n.p99, n.p50 / r.p50);
    const Stats b = stats(batchWrites);
    const Stats w = stats(singleWrites);
    std::printf("setup tool write, 11 values as 1 commit  p50 %8.2f us  p99 %8.2f us\n", b.p50,
                b.p99);
    std::printf("baseline: 11 values as 11 commits        p50 %8.2f us  p99 %8.2f us\n", w.p50,
                w.p99);
    std::printf("ratio one commit / eleven commits        p50 %8.2fx     p99 %8.2fx\n",
                b.p50 / w.p50, b.p99 / w.p99);
    const Stats l = stats(lockTakes);
    const Stats c = stats(bareCreates);
    std::printf("lock taken and released                  p50 %8.2f us  p99 %8.2f us\n", l.p50,
                l.p99);
    std::printf("baseline: bare create, write, remove     p50 %8.2f us  p99 %8.2f us\n", c.p50,
                c.p99);
    std::printf("ratio lock / bare file                   p50 %8.2fx     p99 %8.2fx\n",
                l.p50 / c.p50, l.p99 / c.p99);
    return sink == 0 ? 1 : 0;
}
