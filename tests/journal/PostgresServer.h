/*
 * Sets up and starts a database server entirely within the constructor, step by step, each step
 * needing the one before. The first failure stores its reason and returns, so callers must ask
 * isRunning() before they use serviceFile(), whose path is given either way. Both set-up and
 * shutdown go through run(), which changes user according to m_asNobody. The destructor stops the
 * server before the temporary folder is removed.
 */
#pragma once

// A throw-away PostgreSQL server for one test: initdb and pg_ctl of
// Debian's postgresql in a temporary folder, listening on a Unix socket in
// that folder only. PostgreSQL refuses to run as root, so as root the
// server runs as nobody. Stopped (immediately) when the object goes.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

class PostgresServer
{
public:
    PostgresServer()
    {
        // QTemporaryDir opens its folder to the owner alone; with 0755 the user nobody can reach
        // the folders inside.
        m_dir.setAutoRemove(true);
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        m_asNobody = ::geteuid() == 0;
        const QString data = m_dir.filePath(QStringLiteral("data"));
        const QString socket = socketFolder();
        QDir().mkpath(data);
        QDir().mkpath(socket);
        if (m_asNobody) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody) {
                m_why = QStringLiteral("no user nobody to run PostgreSQL as");
                return;
            }
            // initdb insists on owning its data folder, and the server creates its socket in the
            // other.
            for (const QString &folder : {data, socket})
                if (::chown(QFile::encodeName(folder).constData(), nobody->pw_uid,
                            nobody->pw_gid) != 0) {
                    m_why = QStringLiteral("cannot hand %1 to nobody").arg(folder);
                    return;
                }
            // initdb names the superuser after the account it runs under, so the service file must
            // log in by this name.
            m_user = QStringLiteral("nobody");
        } else {
            m_user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        }
        QString output;
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("--auth=trust"),
                  QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C")},
                 &output)) {
            m_why = QStringLiteral("initdb failed: ") + output;
            return;
        }
        // -w returns only once the server accepts connections. With no listen address there is no
        // TCP port: 5432 merely names the socket file, so other servers do not clash. Without
        // fsync it is faster, and the data need not survive.
        if (!run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), data, QStringLiteral("-w"), QStringLiteral("-l"),
                  m_dir.filePath(QStringLiteral("data/server.log")), QStringLiteral("-o"),
                  QStringLiteral("-k %1 -c listen_addresses= -p 5432 -c fsync=off").arg(socket),
                  QStringLiteral("start")},
                 &output)) {
            m_why = QStringLiteral("pg_ctl start failed: ") + output;
            return;
        }
        m_running = true;
        // A host that is a folder makes libpq use the socket there.
        QFile service(serviceFile());
        service.open(QIODevice::WriteOnly);
        service.write(QStringLiteral("[gravlink-journal]\nhost=%1\nport=5432\ndbname=postgres\n"
                                     "user=%2\n")
                          .arg(socket, m_user)
                          .toUtf8());
    }

    ~PostgresServer()
    {
        // Immediate skips the closing checkpoint, as the data is discarded anyway.
        if (m_running) {
            QString output;
            run(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                 QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
                &output);
        }
    }

    bool isRunning() const { return m_running; }
    QString whyNot() const { return m_why; }
    // A libpq service file naming the server as service "gravlink-journal".
    QString serviceFile() const { return m_dir.filePath(QStringLiteral("pg_service.conf")); }
    QString folder() const { return m_dir.path(); }

private:
    QString socketFolder() const { return m_dir.filePath(QStringLiteral("socket")); }

    // True only if the program started, ended by itself within 120 s and returned 0. `output` gets
    // both its channels, so the reason for a failure is in it.
    bool run(const QString &program, const QStringList &args, QString *output) const
    {
        const QString path = QStringLiteral(PG_BINDIR "/") + program;
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The test's own working folder may be closed to nobody.
        process.setWorkingDirectory(m_dir.path());
        if (m_asNobody)
            process.start(QStringLiteral("runuser"),
                          QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                      QStringLiteral("--"), path} +
                              args);
        else
            process.start(path, args);
        const bool done = process.waitForFinished(120000);
        *output = QString::fromLocal8Bit(process.readAll());
        return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    bool m_asNobody = false;
    bool m_running = false;
    QString m_user;
    QString m_why;
};
