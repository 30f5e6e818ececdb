// gravconf's command line: help and version through the usual options,
// also on a terminal without a display, and an error for anything else.

#include <QProcess>
#include <QTest>

class TstGravconfCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
};

void TstGravconfCommandLine::answers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--help without a display")
        << QStringList{"--help"} << 0 << "Usage: gravconf [options]"
        << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "--version"
                        << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringLiteral("gravconf " GRAVLINK_VERSION "\n") << "";
    QTest::newRow("an unknown option is refused") << QStringList{"--bogus"} << 1 << ""
                                                  << "Unknown option 'bogus'";
    QTest::newRow("an argument is refused") << QStringList{"WAAGE1"} << 1 << ""
                                            << "takes no arguments";
}

void TstGravconfCommandLine::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess gravconf;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Help and version must not need the window system; the errors come
    // after it, which needs a platform here.
    if (exitCode == 0)
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    else
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    gravconf.setProcessEnvironment(environment);
    gravconf.start(QStringLiteral(GRAVCONF_PROGRAM), arguments);
    QVERIFY(gravconf.waitForFinished(60000));
    QCOMPARE(gravconf.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gravconf.exitCode(), exitCode);
    const QString printed = QString::fromLocal8Bit(gravconf.readAllStandardOutput());
    const QString complained = QString::fromLocal8Bit(gravconf.readAllStandardError());
    QVERIFY2(printed.contains(out), qPrintable(printed));
    QVERIFY2(complained.contains(err), qPrintable(complained));
}

QTEST_GUILESS_MAIN(TstGravconfCommandLine)
#include "tst_gravconf_commandline.moc"
