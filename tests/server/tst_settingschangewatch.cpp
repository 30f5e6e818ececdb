// The watch that spares a link setup the look at an unchanged settings file:
// every way a writer changes the file must say "changed" at the next ask,
// and nothing done beside the file may hide a change or invent one where
// the watch cannot tell.

#include "SettingsChangeWatch.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

using gravlink::SettingsChangeWatch;

// Asks the watch directly and at once after each change, without running an event loop in between.
// The watch must therefore find out at the ask itself and cannot wait for a signal.
class SettingsChangeWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void changes_data();
    void changes();
    void unwatchableFileAlwaysChanged_data();
    void unwatchableFileAlwaysChanged();
};

namespace {

// The file is closed when the function returns, so the bytes have left Qt's buffer before the
// watch is asked.
bool write(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

} // namespace

void SettingsChangeWatchTest::changes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing done") << "none" << false;
    // The neighbour's name begins with the full name of the watched file, so a comparison by
    // prefix would report a change here.
    QTest::newRow("another file of the folder written") << "neighbour" << false;
    QTest::newRow("replaced by rename, as the settings store writes") << "rename" << true;
    QTest::newRow("written in place by an editor") << "inplace" << true;
    QTest::newRow("removed") << "remove" << true;
    QTest::newRow("permissions changed") << "chmod" << true;
}

void SettingsChangeWatchTest::changes()
{
    QFETCH(QString, change);
    QFETCH(bool, changed);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.conf"));
    QVERIFY(write(path, "[TARAGATE]\n", QIODevice::WriteOnly));
    SettingsChangeWatch watch(path);
    // This ask and the next bring the watch to rest. Without them the result below could still
    // come from the writing of the file above.
    QVERIFY(watch.changedSinceLastAsked()); // the first ask: nothing read yet
    QVERIFY(!watch.changedSinceLastAsked());

    if (change == QLatin1String("neighbour")) {
        QVERIFY(
            write(dir.filePath(QStringLiteral("settings.conf.lock")), "1", QIODevice::WriteOnly));
    } else if (change == QLatin1String("rename")) {
        // QSaveFile writes a temporary file and renames it over the old one at commit. The path
        // then leads to a different file, which a watch on the old file itself would miss.
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[TARAGATE]\nx=1\n");
        QVERIFY(file.commit());
    } else if (change == QLatin1String("inplace")) {
        QVERIFY(write(path, "x=2\n", QIODevice::Append));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("chmod")) {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    }
    QCOMPARE(watch.changedSinceLastAsked(), changed);
    // Holds for the removed file too: its absence is reported once and not at each ask.
    QVERIFY(!watch.changedSinceLastAsked()); // said once
}

void SettingsChangeWatchTest::unwatchableFileAlwaysChanged_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("file is a symbolic link") << "link";
    QTest::newRow("folder missing") << "nofolder";
    QTest::newRow("folder removed after the start") << "folderremoved";
}

// The safe answer is "changed": a needless read costs little, while a missed change would leave
// old settings in use.
void SettingsChangeWatchTest::unwatchableFileAlwaysChanged()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("gravlink"));
    const QString path = folder + QStringLiteral("/settings.conf");
    if (kind != QLatin1String("nofolder")) {
        QVERIFY(QDir().mkpath(folder));
        if (kind == QLatin1String("link")) {
            const QString target = dir.filePath(QStringLiteral("elsewhere.conf"));
            QVERIFY(write(target, "[TARAGATE]\n", QIODevice::WriteOnly));
            // Writing to the target changes nothing in the folder that holds the link, so a watch
            // there could not notice it.
            QVERIFY(QFile::link(target, path));
        } else {
            QVERIFY(write(path, "[TARAGATE]\n", QIODevice::WriteOnly));
        }
    }
    SettingsChangeWatch watch(path);
    QVERIFY(watch.changedSinceLastAsked());
    if (kind == QLatin1String("folderremoved")) {
        // The watch started on a good folder and loses it here. From then on it must keep
        // answering "changed" like the other cases.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(watch.changedSinceLastAsked());
    }
    // What it cannot watch may change at any time.
    QVERIFY(watch.changedSinceLastAsked());
    // Asked again because a watch that can tell would now say "unchanged", as the other test
    // expects.
    QVERIFY(watch.changedSinceLastAsked());
}

// No window is involved, so the test runs on a core application and needs no display.
QTEST_GUILESS_MAIN(SettingsChangeWatchTest)
#include "tst_settingschangewatch.moc"
