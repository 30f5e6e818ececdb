// A second program on the settings file, for the tests: what it reads and
// writes goes through a process of its own, as with gravlink and gravconf.
//
//   settings_peer read PATH APP SEC KEY DEFAULT     prints the value read
//   settings_peer readtwice PATH APP SEC KEY DEFAULT
//                                                   two loads of one object
//   settings_peer write PATH APP SEC KEY VALUE      exit 0 when stored
//   settings_peer writelimited BYTES PATH APP SEC KEY VALUE
//                                                   the same, with files
//                                                   limited to BYTES, as on
//                                                   a full disk
//   settings_peer hammer PATH TAG COUNT [stale]     COUNT batches of three
//                                                   keys TAG-i-0 .. TAG-i-2;
//                                                   with "stale", each after
//                                                   leaving a stale lock where
//                                                   there is none
//   settings_peer churn PATH                        commits batches until
//                                                   killed
//   settings_peer watch PATH SECTION                prints every version of
//                                                   "Unvisible" and the ten
//                                                   link keys of SECTION it
//                                                   sees, until stdin closes
//   settings_peer holdlock LOCKPATH                 takes the lock as a third
//                                                   party would and holds it
//                                                   until killed
//   settings_peer relaylock LOCKPATH                the lock changing hands
//                                                   every 20 ms without a gap,
//                                                   until killed
//
// Texts travel as hex of their UTF-16 code units, so that NUL, line breaks
// and lone surrogates pass the command line unchanged.

#include "ProcessIdentity.h"
#include "ScaleSettings.h"
#include "SettingsFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

using gravlink::settings::SettingsFile;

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

int writeOne(const QString &path, char **address)
{
    SettingsFile file(path);
    file.WriteSetting(fromHex(address[0]), fromHex(address[1]), fromHex(address[2]),
                      fromHex(address[3]));
    QString error;
    return file.commit(&error) ? 0 : fail(error);
}

bool stdinClosed()
{
    struct pollfd p = {0, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if ((command == "read" || command == "readtwice") && argc == 7) {
        SettingsFile file(path);
        const int times = command == "read" ? 1 : 2;
        for (int i = 0; i < times; ++i) {
            file.reload();
            const QString v = file.ReadSetting(fromHex(argv[3]), fromHex(argv[4]), fromHex(argv[5]),
                                               fromHex(argv[6]));
            std::printf("%s\n", toHex(v).constData());
        }
        return 0;
    }
    if (command == "write" && argc == 7)
        return writeOne(path, argv + 3);
    if (command == "writelimited" && argc == 8) {
        // The limit makes a write past it fail with EFBIG instead of
        // killing the process, as a full disk fails it with ENOSPC.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = static_cast<rlim_t>(QByteArray(argv[2]).toLongLong());
        const struct rlimit lim = {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return fail(QStringLiteral("cannot limit the file size"));
        return writeOne(QString::fromLocal8Bit(argv[3]), argv + 4);
    }
    if (command == "hammer" && (argc == 5 || (argc == 6 && QByteArray(argv[5]) == "stale"))) {
        const QString tag = QString::fromLocal8Bit(argv[3]);
        const int count = QByteArray(argv[4]).toInt();
        const QByteArray lockPath = QFile::encodeName(path) + ".lock";
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        // A lock of a boot that is over: stale for everyone.
        const QByteArray staleLines =
            "1\ndead-writer\n" + QByteArray(host) + "\n00000000-1111-2222-3333-444444444444\n1\n";
        SettingsFile file(path);
        for (int i = 0; i < count; ++i) {
            if (argc == 6) {
                const int fd = ::open(lockPath.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd >= 0) {
                    if (::write(fd, staleLines.constData(), size_t(staleLines.size())) !=
                        staleLines.size())
                        return fail(QStringLiteral("cannot write the stale lock"));
                    ::close(fd);
                }
            }
            for (int k = 0; k < 3; ++k)
                file.WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Shared"),
                                  QStringLiteral("%1-%2-%3").arg(tag).arg(i).arg(k),
                                  QStringLiteral("value %1.%2 of %3").arg(i).arg(k).arg(tag));
            QString error;
            if (!file.commit(&error))
                return fail(error);
        }
        return 0;
    }
    if (command == "churn" && argc == 3) {
        // Big values make each commit take long enough to be killed inside it.
        SettingsFile file(path);
        for (int n = 1; n < 100000; ++n) {
            file.WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Churn"),
                              QStringLiteral("Filler"),
                              QString::number(n) + QString(200000 + n, QLatin1Char('x')));
            file.WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Churn"),
                              QStringLiteral("Counter"), QString::number(n));
            QString error;
            if (!file.commit(&error))
                return fail(error);
            std::printf("written %d\n", n);
            std::fflush(stdout);
        }
        return 0;
    }
    if (command == "watch" && argc == 4) {
        const QString section = QString::fromLocal8Bit(argv[3]);
        const QString taragate = QString::fromLatin1(gravlink::settings::kApplication);
        SettingsFile file(path);
        QByteArray last;
        std::printf("watching\n");
        std::fflush(stdout);
        while (!stdinClosed()) {
            file.reload();
            QByteArray seen = toHex(file.ReadSetting(taragate, QStringLiteral("Allgemein"),
                                                     QStringLiteral("Unvisible"), QString()));
            for (const auto &entry : gravlink::settings::scaleSettingKeys())
                seen +=
                    ' ' + toHex(file.ReadSetting(taragate, section, QString::fromLatin1(entry.key),
                                                 QStringLiteral("-")));
            if (seen != last) {
                std::printf("%s\n", seen.constData());
                std::fflush(stdout);
                last = seen;
            }
        }
        return 0;
    }
    if (command == "holdlock" && argc == 3) {
        // The lock as docs/settings-file.md tells a third party to take it:
        // created exclusively, then its process id, program and host.
        const QByteArray lockPath = QFile::encodeName(path);
        const int fd = ::open(lockPath.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return fail(QStringLiteral("cannot take the lock"));
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const QByteArray content =
            QByteArray::number(qint64(::getpid())) + "\nthird-party-tool\n" + host + "\n";
        if (::write(fd, content.constData(), size_t(content.size())) != content.size())
            return fail(QStringLiteral("cannot write the lock"));
        ::close(fd);
        std::printf("locked\n");
        std::fflush(stdout);
        // Bounded, so that a test that forgets to kill it cannot hang.
        QThread::sleep(60);
        ::unlink(lockPath.constData());
        return 0;
    }
    if (command == "relaylock" && argc == 3) {
        // Each turn a new lock file, put in place by rename, so that the
        // lock is never free: what waiters see is one holder after another.
        const QByteArray lockPath = QFile::encodeName(path);
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const QByteArray lines =
            QByteArray::number(qint64(::getpid())) + "\nrelay-tool\n" + host + "\n" +
            gravlink::settings::detail::currentBootId() + "\n" +
            QByteArray::number(*gravlink::settings::detail::processStartTicks(::getpid())) + "\n";
        for (int turn = 0; turn < 3000; ++turn) {
            const QByteArray next = lockPath + ".next";
            QFile file(QFile::decodeName(next));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                file.write(lines + QByteArray::number(turn) + "\n") < 0)
                return fail(QStringLiteral("cannot write the lock"));
            file.close();
            if (::rename(next.constData(), lockPath.constData()) != 0)
                return fail(QStringLiteral("cannot put the lock in place"));
            if (turn == 0) {
                std::printf("locked\n");
                std::fflush(stdout);
            }
            QThread::msleep(20);
        }
        ::unlink(lockPath.constData());
        return 0;
    }
    return fail(QStringLiteral("usage: see the comment at the top of settings_peer.cpp"));
}
