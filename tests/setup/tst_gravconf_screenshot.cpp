// The picture tool: it must write a real picture of the window, offscreen.

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TstGravconfScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void writesThePicture();
    void refusesWithoutOutputPath();
};

void TstGravconfScreenshot::writesThePicture()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath("window.png");
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(GRAVCONF_SCREENSHOT), {out});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);

    QImage image(out);
    QVERIFY(!image.isNull());
    // The offscreen screen has 96 DPI: the client area of 9600 x 7170 twips.
    QCOMPARE(image.size(), QSize(640, 478));
    // The write button's face shows in its place, so something was drawn.
    const QColor face = image.pixelColor(300 + 150, 384 + 35);
    QVERIFY2(face.red() > 150 && face.green() < 140 && face.blue() < 90, qPrintable(face.name()));
    // And the tool wrote nothing into the store.
    QVERIFY(!QFileInfo::exists(dir.filePath("config")));
}

void TstGravconfScreenshot::refusesWithoutOutputPath()
{
    QProcess tool;
    tool.start(QStringLiteral(GRAVCONF_SCREENSHOT), {});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY(tool.readAllStandardError().contains("usage"));
}

QTEST_GUILESS_MAIN(TstGravconfScreenshot)
#include "tst_gravconf_screenshot.moc"
