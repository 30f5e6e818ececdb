// Finding and loading libvell32, and stopping with a clear message when the
// file or an operation is missing (checked in child processes, since the
// server ends there).
#include "VellLibrary.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace gravlink;

namespace {

// What is known about a child process after runChild(). The defaults describe one that never
// started: exit code -1 and both texts empty.
struct ChildResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end with blocking waits and tells the outcomes apart by exit code: the
// child's own code after a normal end, -2 after a crash, -1 if it never started or ran out of
// time. Only the time-out also fills err with "child did not end".
ChildResult runChild(const QString &program, const QStringList &arguments,
                     const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(program, arguments);
    ChildResult result;
    if (!child.waitForStarted(30000))
        return result;
    // QProcess keeps collecting both output channels while it waits, so a child that prints a lot
    // does not block on a full pipe.
    if (!child.waitForFinished(60000)) {
        child.kill();
        // The second wait lets the killed process be collected before `child` is destroyed on
        // return.
        child.waitForFinished(5000);
        result.err = QStringLiteral("child did not end");
        return result;
    }
    // exitCode() means something only after a normal exit, so a crash gets its own value.
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    result.out = QString::fromLocal8Bit(child.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(child.readAllStandardError());
    return result;
}

// Starts from the environment of the test run and overrides four variables. The child can then
// create windows without a display, and its runtime, config and state folders lie under the
// caller's temporary directory instead of the user's own.
QProcessEnvironment offscreenEnvironment(const QString &runtimeDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), runtimeDir + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), runtimeDir + QStringLiteral("/state"));
    return environment;
}

// The server's own line among whatever else the toolkit printed.
QString serverLine(const QString &err)
{
    // The first matching line wins and comes back without its line break; an empty string means
    // that no line had the prefix.
    const QStringList lines = err.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("gravlink: ")))
            return line;
    return QString();
}

// A copy of `program` in `dir`, where no libvell32.so lies next to it.
QString copyInto(const QString &program, const QString &dir)
{
    // Only the file name is taken over, so `dir` becomes the folder of the running executable,
    // which is where the library search begins. An empty result means that the copy failed.
    const QString copy = dir + QStringLiteral("/") + QFileInfo(program).fileName();
    if (!QFile::copy(program, copy))
        return QString();
    // The copy can be started only if it is executable, so it takes over the permissions of the
    // original.
    QFile::setPermissions(copy, QFile::permissions(program));
    return copy;
}

} // namespace

// Qt Test runs the private slots as tests and pairs each `_data` slot with the test of the same
// name, so the two must be renamed together. Tests that need files make their own temporary
// directory, and no test relies on an earlier one.
class TestVellLoading : public QObject
{
    Q_OBJECT

private slots:
    void searchOrder_data();
    void searchOrder();
    void missingPiecesStopTheServerWithAMessage_data();
    void missingPiecesStopTheServerWithAMessage();
    void missingEverywhereNamesEveryPlace();
    void headlessServerReportsOnStderrOnly();
    void loadsByFileNameAtFirstUse();
    void serverHandsItsWholeCommandLineToTheLibrary();
    void installedServerFindsItsPrivateLibrary();
};

// Each row streams its values in the order and with the types of the addColumn() calls; QFETCH
// later looks them up by column name.
void TestVellLoading::searchOrder_data()
{
    QTest::addColumn<QString>("explicitPath");
    QTest::addColumn<QString>("applicationDir");
    QTest::addColumn<QStringList>("expected");

    const QString privateDir = QStringLiteral(GRAVLINK_PRIVATE_LIBDIR);
    const QString fromBin = QStringLiteral(GRAVLINK_PRIVATE_LIBDIR_FROM_BINDIR);
    QTest::newRow("explicit path is the only place")
        << QStringLiteral("/opt/fake/libvell32.so") << QStringLiteral("/usr/bin")
        << QStringList{QStringLiteral("/opt/fake/libvell32.so")};
    // The relative folder is resolved against the executable's folder. If fromBin were "../lib/x",
    // "/srv/app/bin/../lib/x/libvell32.so" would be expected as "/srv/app/lib/x/libvell32.so". The
    // last entry has no folder, which leaves the search to the system.
    QTest::newRow("next to the executable, private folder beside it, configured one, linker")
        << QString() << QStringLiteral("/srv/app/bin")
        << QStringList{QStringLiteral("/srv/app/bin/libvell32.so"),
                       QDir::cleanPath(QStringLiteral("/srv/app/bin/") + fromBin +
                                       QStringLiteral("/libvell32.so")),
                       privateDir + QStringLiteral("/libvell32.so"), QStringLiteral("vell32")};
    const QString installBin = QStringLiteral(GRAVLINK_INSTALL_BINDIR);
    // From the install folder, the relative and the configured private folder are the same place,
    // so three entries are expected here instead of four.
    QTest::newRow("private folder beside the installed program is looked in once")
        << QString() << installBin
        << QStringList{installBin + QStringLiteral("/libvell32.so"),
                       privateDir + QStringLiteral("/libvell32.so"), QStringLiteral("vell32")};
}

void TestVellLoading::searchOrder()
{
    QFETCH(QString, explicitPath);
    QFETCH(QString, applicationDir);
    QFETCH(QStringList, expected);
    // Comparing whole lists checks the order and the number of places too, so a duplicate or an
    // extra entry fails.
    QCOMPARE(VellLibraryCandidates(explicitPath, applicationDir), expected);
}

// The temporary directory does not exist yet when the rows are built, so they carry the
// placeholder %tmp%, which the test replaces with the real path.
void TestVellLoading::missingPiecesStopTheServerWithAMessage_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("mentions");

    QTest::newRow("no such file") << QStringLiteral("%tmp%/nowhere/libvell32.so")
                                  << QStringLiteral("accept")
                                  << QStringList{QStringLiteral("libvell32.so cannot be loaded"),
                                                 QStringLiteral(
                                                     "%tmp%/nowhere/libvell32.so (no such file)")};
    // The expected text ends at the opening bracket, which leaves the wording of the reason open.
    QTest::newRow("file that is no library")
        << QStringLiteral("%tmp%/libvell32.so") << QStringLiteral("accept")
        << QStringList{QStringLiteral("libvell32.so cannot be loaded"),
                       QStringLiteral("%tmp%/libvell32.so (")};
    // This row is about a failed lookup in a file that exists, so the message has to name both the
    // file and the operation.
    QTest::newRow("operation missing") << QStringLiteral(FAKE_VELL_NONAME) << QStringLiteral("name")
                                       << QStringList{QStringLiteral(FAKE_VELL_NONAME),
                                                      QStringLiteral("no operation VellGetName")};
}

void TestVellLoading::missingPiecesStopTheServerWithAMessage()
{
    QFETCH(QString, library);
    QFETCH(QString, operation);
    QFETCH(QStringList, mentions);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Written for every row, though only the row with "%tmp%/libvell32.so" points at it. Closing
    // it flushes the text to disk before the child looks at the file.
    QFile notALibrary(tmp.filePath(QStringLiteral("libvell32.so")));
    QVERIFY(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.write("not a shared object\n");
    notALibrary.close();
    // QFETCH made local copies, so the replacements do not alter the stored rows.
    library.replace(QLatin1String("%tmp%"), tmp.path());
    for (QString &mention : mentions)
        mention.replace(QLatin1String("%tmp%"), tmp.path());

    const ChildResult child = runChild(QStringLiteral(VELL_LOADING_CHILD), {library, operation},
                                       offscreenEnvironment(tmp.path()));

    QCOMPARE(child.exitCode, VellLibrary::kMissingLibraryExitCode);
    // The line has lost its line break here, so the comparison with the child's standard output
    // adds one again.
    const QString line = serverLine(child.err);
    QVERIFY2(!line.isEmpty(), qPrintable(child.err));
    for (const QString &mention : mentions)
        QVERIFY2(line.contains(mention), qPrintable(line));
    // The operator sees the same line in the server's box.
    QCOMPARE(child.out, QStringLiteral("box: Waage|") + line + QLatin1Char('\n'));
}

// The child runs as a copy in an otherwise empty directory, and the expected places come from the
// same function that searchOrder() checks. The test needs a machine where none of these places
// holds a loadable library.
void TestVellLoading::missingEverywhereNamesEveryPlace()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString child = copyInto(QStringLiteral(VELL_LOADING_CHILD), tmp.path());
    QVERIFY(!child.isEmpty());

    const ChildResult result = runChild(child, {QStringLiteral("-"), QStringLiteral("accept")},
                                        offscreenEnvironment(tmp.path()));

    QCOMPARE(result.exitCode, VellLibrary::kMissingLibraryExitCode);
    for (const QString &place : VellLibraryCandidates(QString(), tmp.path()))
        QVERIFY2(result.err.contains(place), qPrintable(result.err));
    // The bare name "vell32" is also part of "libvell32.so", so the system search is checked by
    // its own wording.
    QVERIFY2(result.err.contains(QLatin1String("system's library search")), qPrintable(result.err));
}

void TestVellLoading::headlessServerReportsOnStderrOnly()
{
    // Without a display nobody could close a box: the server must say why
    // it stops on stderr and end instead of waiting.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString server = copyInto(QStringLiteral(GRAVLINK_PROGRAM), tmp.path());
    QVERIFY(!server.isEmpty());
    // offscreenEnvironment() would set QT_QPA_PLATFORM and so give the server a platform to show a
    // box on. This environment is therefore built by hand, without that variable and without
    // either display variable.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), tmp.filePath(QStringLiteral("state")));

    // A server that waited for a box to be closed would run into the time limit of runChild() and
    // come back with -1.
    const ChildResult result = runChild(server, {QStringLiteral("port=0")}, environment);

    QCOMPARE(result.exitCode, VellLibrary::kMissingLibraryExitCode);
    QVERIFY2(result.err.contains(QLatin1String("libvell32.so cannot be loaded")),
             qPrintable(result.err));
    QVERIFY2(result.err.contains(tmp.path() + QStringLiteral("/libvell32.so")),
             qPrintable(result.err));
}

void TestVellLoading::loadsByFileNameAtFirstUse()
{
    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    // Constructing the object loads nothing; the call to listen() below is the first use and makes
    // loadedFile() known.
    QVERIFY(vell.loadedFile().isEmpty());
    QCOMPARE(vell.listen(0), int16_t(5));
    // Canonical paths are compared so that symbolic links or a different spelling of the same file
    // do not matter.
    QCOMPARE(QFileInfo(vell.loadedFile()).canonicalFilePath(),
             QFileInfo(QStringLiteral(FAKE_VELL_FULL)).canonicalFilePath());
    QCOMPARE(QFileInfo(vell.loadedFile()).fileName(), QStringLiteral("libvell32.so"));
}

void TestVellLoading::serverHandsItsWholeCommandLineToTheLibrary()
{
    // gravlink with the stand-in next to it: found there, and given the
    // arguments as they came, the toolkit's own options included.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString server = copyInto(QStringLiteral(GRAVLINK_PROGRAM), tmp.path());
    QVERIFY(!server.isEmpty());
    QVERIFY(
        QFile::copy(QStringLiteral(FAKE_VELL_FULL), tmp.filePath(QStringLiteral("libvell32.so"))));
    QProcessEnvironment environment = offscreenEnvironment(tmp.path());
    const QString recordFile = tmp.filePath(QStringLiteral("record"));
    environment.insert(QStringLiteral("FAKE_VELL_RECORD"), recordFile);

    // The arguments are chosen to show any change on the way: options that the toolkit normally
    // takes out of argv, a double blank inside one argument, and a letter outside ASCII.
    const ChildResult result =
        runChild(server,
                 {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                  QStringLiteral("port=0  two blanks"), QString::fromUtf8("w\u00e4hlen"),
                  QStringLiteral("-style"), QStringLiteral("fusion")},
                 environment);

    QCOMPARE(result.exitCode, 0);
    QFile record(recordFile);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QList<QByteArray> calls = record.readAll().split('\n');
    // Guards the three index accesses below. A final line break adds an empty last element, so
    // three recorded lines split into four parts.
    QVERIFY(calls.size() >= 3);
    // The arguments arrive joined by single blanks, with the double blank kept and the umlaut as
    // its two UTF-8 bytes, c3 a4.
    QCOMPARE(calls[0], QByteArray("VellAcceptExt(\"-platform offscreen port=0  two blanks "
                                  "w\xc3\xa4hlen -style fusion\")"));
    // Listening and closing must follow in this order and use the same number, 17.
    QCOMPARE(calls[1], QByteArray("VellListen(17)"));
    QCOMPARE(calls[2], QByteArray("VellClose(17)"));
}

void TestVellLoading::installedServerFindsItsPrivateLibrary()
{
    // The layout of an install moved elsewhere (cmake --install --prefix, or a
    // package unpacked with dpkg -x): bin/gravlink and the library in the
    // private folder relative to it, none next to the program, and no
    // LD_LIBRARY_PATH.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString bin = tmp.filePath(QStringLiteral("bin"));
    // With a relative part of "../lib/x", "<tmp>/bin/../lib/x" becomes "<tmp>/lib/x", so the
    // library lies beside bin and not in it.
    const QString privateDir = QDir::cleanPath(bin + QLatin1Char('/') +
                                               QStringLiteral(GRAVLINK_PRIVATE_LIBDIR_FROM_BINDIR));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QDir().mkpath(privateDir));
    const QString server = copyInto(QStringLiteral(GRAVLINK_PROGRAM), bin);
    QVERIFY(!server.isEmpty());
    QVERIFY(
        QFile::copy(QStringLiteral(FAKE_VELL_FULL), privateDir + QStringLiteral("/libvell32.so")));
    QProcessEnvironment environment = offscreenEnvironment(tmp.path());
    // An inherited value could let the system's search find a library elsewhere and hide a failure
    // of the relative lookup.
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    const QString recordFile = tmp.filePath(QStringLiteral("record"));
    environment.insert(QStringLiteral("FAKE_VELL_RECORD"), recordFile);

    const ChildResult result = runChild(server, {QStringLiteral("port=0")}, environment);

    QCOMPARE(result.exitCode, 0);
    QFile record(recordFile);
    // If the record cannot be opened, the server's stderr is printed, as it may tell why the
    // library was not used.
    QVERIFY2(record.open(QIODevice::ReadOnly), qPrintable(result.err));
    // readLine() keeps the line break, so the expected text ends with one, unlike the split lines
    // in the previous test.
    QCOMPARE(record.readLine(), QByteArray("VellAcceptExt(\"port=0\")\n"));
}

// The test program itself gets only a QCoreApplication and needs no display; the graphical part
// runs in the children. The moc file is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestVellLoading)
#include "tst_vellloading.moc"
