// gravlink's command line: the help and the version are answered without
// accepting, and every other command line still goes to the remote-call
// library. The program runs from a folder without the library, where a
// command line that reaches the library ends with the missing library's code.

#include "VellLibrary.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Starts a copy of the program once for each data row and judges it from outside, by exit code and
// output. A row expects either exit code 0 with given text on standard output, or the missing
// library's code, which shows that the command line was passed on.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void helpAndVersionDoNotAccept_data();
    void helpAndVersionDoNotAccept();
};

void TestCommandLine::helpAndVersionDoNotAccept_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("printed");

    // Each entry is searched for on its own, so the help may change its order and layout but must
    // keep these words.
    const QStringList keys = {"Usage: gravlink",   "host=",        "port=",    "timeout=",
                              "handshaketimeout=", "sendtimeout=", "portfile="};
    const int library = gravlink::VellLibrary::kMissingLibraryExitCode;
    QTest::newRow("--help lists the connection text's keys") << QStringList{"--help"} << 0 << keys;
    QTest::newRow("-h is the same") << QStringList{"-h"} << 0 << keys;
    // The line break belongs to the expected text: a longer version that merely begins with this
    // one does not match.
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringList{QStringLiteral("gravlink " GRAVLINK_VERSION "\n")};
    QTest::newRow("-v, as the other programs take it")
        << QStringList{"-v"} << 0 << QStringList{QStringLiteral("gravlink " GRAVLINK_VERSION "\n")};
    // Help counts only as the sole argument; with port=0 beside it the library's exit code is
    // expected. The empty list leaves standard output unchecked.
    QTest::newRow("help among options goes to the library")
        << QStringList{"--help", "port=0"} << library << QStringList{};
    QTest::newRow("a look-alike goes to the library")
        << QStringList{"--helpx"} << library << QStringList{};
    QTest::newRow("a connection text goes to the library")
        << QStringList{"port=0"} << library << QStringList{};
}

void TestCommandLine::helpAndVersionDoNotAccept()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, printed);

    // Declared before the process, so it is destroyed after it: the folder goes only once the
    // program has ended.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("gravlink"));
    QVERIFY(QFile::copy(QStringLiteral(GRAVLINK_PROGRAM), program));
    QFile::setPermissions(program, QFile::permissions(QStringLiteral(GRAVLINK_PROGRAM)));

    QProcess gravlink;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Runtime, config and state folders all lie in the temporary folder, which keeps the user's
    // own settings and state out of the run.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    gravlink.setProcessEnvironment(environment);
    gravlink.start(program, arguments);
    // A program that keeps running fails here after 60 s, and QProcess's destructor then kills it.
    QVERIFY(gravlink.waitForFinished(60000));
    // Comes before the exit code, which means nothing after a crash.
    QCOMPARE(gravlink.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gravlink.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(gravlink.readAllStandardOutput());
    for (const QString &text : printed)
        QVERIFY2(out.contains(text), qPrintable(out));
    if (exitCode == 0)
        QCOMPARE(gravlink.readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
