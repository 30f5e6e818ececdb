// A second program on the settings store, for the tests: what it reads and
// writes goes through a process of its own, as with gravlink and gravconf.
//
//   settings_peer read APP SEC KEY DEFAULT    prints the value read
//   settings_peer readtwice APP SEC KEY DEFAULT
//   settings_peer write APP SEC KEY VALUE     exit 0 when stored
//   settings_peer writelimited BYTES APP SEC KEY VALUE
//                                             the same, with files limited to
//                                             BYTES, as on a full disk
//   settings_peer hammer TAG COUNT            writes TAG-0 .. TAG-(COUNT-1)
//   settings_peer churn                       writes until killed
//   settings_peer holdlock PATH               holds a QLockFile until killed
//
// Texts travel as hex of their UTF-16 code units, so that NUL, line breaks
// and lone surrogates pass the command line unchanged.

#include "SettingsStore.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLockFile>
#include <QString>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using gravlink::settings::ReadSetting;
using gravlink::settings::WriteSetting;

namespace {

QString fromHex(const char *hex)
{
    const QByteArray bytes = QByteArray::fromHex(QByteArray(hex));
    return QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
}

QByteArray toHex(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2).toHex();
}

int fail(const QString &message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if ((command == "read" || command == "readtwice") && argc == 6) {
        const int times = command == "read" ? 1 : 2;
        for (int i = 0; i < times; ++i) {
            const QString v =
                ReadSetting(fromHex(argv[2]), fromHex(argv[3]), fromHex(argv[4]), fromHex(argv[5]));
            std::printf("%s\n", toHex(v).constData());
        }
        return 0;
    }
    if (command == "write" && argc == 6) {
        QString error;
        if (!WriteSetting(fromHex(argv[2]), fromHex(argv[3]), fromHex(argv[4]), fromHex(argv[5]),
                          &error))
            return fail(error);
        return 0;
    }
    if (command == "writelimited" && argc == 7) {
        // The limit makes a write past it fail with EFBIG instead of
        // killing the process, as a full disk fails it with ENOSPC.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = static_cast<rlim_t>(QByteArray(argv[2]).toLongLong());
        const struct rlimit lim = {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return fail(QStringLiteral("cannot limit the file size"));
        QString error;
        if (!WriteSetting(fromHex(argv[3]), fromHex(argv[4]), fromHex(argv[5]), fromHex(argv[6]),
                          &error))
            return fail(error);
        return 0;
    }
    if (command == "hammer" && argc == 4) {
        const QString tag = QString::fromLocal8Bit(argv[2]);
        const int count = QByteArray(argv[3]).toInt();
        for (int i = 0; i < count; ++i) {
            QString error;
            if (!WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Shared"),
                              tag + QLatin1Char('-') + QString::number(i),
                              QStringLiteral("value %1 of %2").arg(i).arg(tag), &error))
                return fail(error);
        }
        return 0;
    }
    if (command == "churn" && argc == 2) {
        // Big values make each write take long enough to be killed inside it.
        for (int n = 1; n < 100000; ++n) {
            QString error;
            const QString filler = QString(200000 + n, QLatin1Char('x'));
            if (!WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Churn"),
                              QStringLiteral("Filler"), QString::number(n) + filler, &error) ||
                !WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Churn"),
                              QStringLiteral("Counter"), QString::number(n), &error))
                return fail(error);
            std::printf("written %d\n", n);
            std::fflush(stdout);
        }
        return 0;
    }
    if (command == "holdlock" && argc == 3) {
        QLockFile lock(QString::fromLocal8Bit(argv[2]));
        if (!lock.tryLock(5000))
            return fail(QStringLiteral("cannot take the lock"));
        std::printf("locked\n");
        std::fflush(stdout);
        // Bounded, so that a test that forgets to kill it cannot hang.
        QThread::sleep(60);
        return 0;
    }
    return fail(QStringLiteral("usage: see the comment at the top of settings_peer.cpp"));
}
