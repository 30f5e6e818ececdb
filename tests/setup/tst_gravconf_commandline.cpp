// gravconf's command line: help and version through the usual options,
// also on a terminal without a display; without a display a message and
// status 1, never an abort; Qt's own options for Qt; any other argument
// named and the window shown all the same.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Starts the built programs as child processes and judges them from outside, by exit code,
// standard output and standard error. The rows of answers() run the program itself where it must
// end without a window; those of windowShown() run the variant that reports on its shown window
// and then closes it. Both go through run(), which gives the child a controlled environment and
// turns a timeout or a crash into a negative exit code, so that such an end never matches an
// expected 0 or 1.
class TstGravconfCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void windowShown_data();
    void windowShown();

private:
    // exitCode stays -1 when the program did not end in time and becomes -2 when it crashed or
    // aborted; other values are the program's own.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Runs `program` with DISPLAY and WAYLAND_DISPLAY unset and the
    // variables of `environment` (an empty value unsets it).
    static Run run(const QString &program, const QStringList &arguments,
                   const QMap<QString, QString> &environment);
};

TstGravconfCommandLine::Run TstGravconfCommandLine::run(const QString &program,
                                                        const QStringList &arguments,
                                                        const QMap<QString, QString> &environment)
{
    // Lives until run() returns, so the child has its own empty configuration directory for as
    // long as it runs, and the user's settings stay out of the result.
    QTemporaryDir config;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An inherited platform such as offscreen would let a window open in the rows that expect
    // none.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // Comes after the removals, so a row can put a variable back: DISPLAY is first dropped and
    // then set to ":4711" where a row asks for it.
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run r;
    // Also false when the program could not be started. The second wait lets the killed child be
    // reaped before `process` is destroyed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        r.err = QStringLiteral("(did not end)");
        return r;
    }
    // An abort is no exit code at all.
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    r.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(process.readAllStandardError());
    return r;
}

void TstGravconfCommandLine::answers_data()
{
    // The program itself, where no window opens: without a display, or
    // asked for help or the version.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, empty: unset
    QTest::addColumn<QString>("display");  // DISPLAY, empty: unset
    QTest::addColumn<int>("exitCode");
    // A part of standard output; an empty text matches whatever was printed.
    QTest::addColumn<QString>("out");
    // Texts that must all occur in standard error, in whatever order.
    QTest::addColumn<QStringList>("err");

    const QString version = QStringLiteral("gravconf " GRAVLINK_VERSION "\n");
    QTest::newRow("--help without a display")
        << QStringList{"--help"} << ""
        << "" << 0 << "Usage: gravconf [options]" << QStringList();
    QTest::newRow("-h") << QStringList{"-h"} << ""
                        << "" << 0 << "--version" << QStringList();
    QTest::newRow("--version") << QStringList{"--version"} << ""
                               << "" << 0 << version << QStringList();
    QTest::newRow("-v") << QStringList{"-v"} << ""
                        << "" << 0 << version << QStringList();
    QTest::newRow("--help-all without a display lists Qt's options")
        << QStringList{"--help-all"} << ""
        << "" << 0 << "--reverse" << QStringList();
    // gtk3 is the value of Qt's option; --version must still be found behind it.
    QTest::newRow("version after Qt's options")
        << QStringList{"-platformtheme", "gtk3", "--version"} << ""
        << "" << 0 << version << QStringList();

    const QStringList none{"gravconf: needs a display",
                           "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
    QTest::newRow("no display: said, not aborted") << QStringList() << ""
                                                   << "" << 1 << "" << none;
    QTest::newRow("no display, with an argument") << QStringList{"WAAGE1"} << ""
                                                  << "" << 1 << "" << none;
    // QCommandLineParser by default reads a single dash as a cluster of short options, so
    // "-reverse" would contain -v, and "-stylesheet" in the next row -h. Status 1 shows that
    // neither was taken that way.
    QTest::newRow("-reverse is not -v without a display") << QStringList{"-reverse"} << ""
                                                          << "" << 1 << "" << none;
    QTest::newRow("-stylesheet is not -h without a display")
        << QStringList{"-stylesheet", "x.qss"} << ""
        << "" << 1 << "" << none;
    QTest::newRow("a display that does not answer")
        << QStringList() << ""
        << ":4711" << 1 << ""
        << QStringList{"gravconf: cannot open a display", "DISPLAY=:4711", "QT_QPA_PLATFORM="};
    QTest::newRow("a platform that cannot start")
        << QStringList() << "xcb"
        << "" << 1 << "" << QStringList{"gravconf: cannot open a display", "QT_QPA_PLATFORM=xcb"};
    // The platform comes from the command line here, so the message has to name the option instead
    // of the variable.
    QTest::newRow("a platform option that cannot start")
        << QStringList{"-platform", "xcb"} << ""
        << "" << 1 << "" << QStringList{"gravconf: cannot open a display", "-platform xcb"};
}

void TstGravconfCommandLine::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QStringList, err);

    const Run r =
        run(QStringLiteral(GRAVCONF_PROGRAM), arguments,
            {{QStringLiteral("QT_QPA_PLATFORM"), platform}, {QStringLiteral("DISPLAY"), display}});
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    QVERIFY2(r.out.contains(out), qPrintable(r.out));
    for (const QString &text : err)
        QVERIFY2(r.err.contains(text), qPrintable(r.err));
    // Matches "Reinstall" and "reinstall" alike, as in Qt's own advice when no platform plugin
    // starts.
    QVERIFY2(!r.err.contains(QLatin1String("einstall")), qPrintable(r.err));
    // A successful answer leaves standard error empty; only --help-all is exempt.
    if (exitCode == 0 && arguments != QStringList{"--help-all"})
        QCOMPARE(r.err, QString());
}

void TstGravconfCommandLine::windowShown_data()
{
    // Through the program's own start-up, up to the shown window, on the
    // offscreen platform.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err"); // all of standard error

    const QString shown = QStringLiteral("shown: Setup: Ostrel-Waage\n");
    QTest::newRow("no arguments") << QStringList() << QStringList{shown, "layout: left-to-right"}
                                  << "";
    QTest::newRow("-reverse reaches Qt")
        << QStringList{"-reverse"} << QStringList{shown, "layout: right-to-left"} << "";
    QTest::newRow("-stylesheet reaches Qt")
        << QStringList{"-stylesheet", "STYLE"} << QStringList{shown, "style sheet: file:///STYLE"}
        << "";
    QTest::newRow("-platformtheme reaches Qt")
        << QStringList{"-platformtheme", "gtk3"} << QStringList{shown} << "";
    QTest::newRow("an argument is named, the window shown")
        << QStringList{"WAAGE1"} << QStringList{shown}
        << "gravconf: ignores the argument 'WAAGE1': it takes none, the scale's name is typed "
           "into its window\n";
    // Two unknown options give two lines, in the order given and without their dashes.
    QTest::newRow("an unknown option is named, the window shown")
        << QStringList{"--bogus", "-x"} << QStringList{shown}
        << "gravconf: ignores the unknown option 'bogus' (see gravconf --help)\n"
           "gravconf: ignores the unknown option 'x' (see gravconf --help)\n";
}

void TstGravconfCommandLine::windowShown()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, out);
    QFETCH(QString, err);

    QTemporaryDir runtime;
    // A style sheet file that Qt can read, so that it says nothing.
    const QString style = runtime.filePath(QStringLiteral("x.qss"));
    QFile file(style);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("QPushButton { margin: 0px }\n");
    file.close();
    // Both lists need the same replacement, or the expected address would not match the argument
    // passed.
    arguments.replaceInStrings(QStringLiteral("STYLE"), style);
    out.replaceInStrings(QStringLiteral("STYLE"), style);

    const Run r = run(QStringLiteral(GRAVCONF_SHOWN_PROGRAM), arguments,
                      {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                       {QStringLiteral("XDG_RUNTIME_DIR"), runtime.path()}});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    for (const QString &text : out)
        QVERIFY2(r.out.contains(text), qPrintable(r.out));
    // Compared whole, so one extra warning from Qt fails the row.
    QCOMPARE(r.err, err);
}

// The test only starts processes, so it needs no display of its own.
QTEST_GUILESS_MAIN(TstGravconfCommandLine)
#include "tst_gravconf_commandline.moc"
