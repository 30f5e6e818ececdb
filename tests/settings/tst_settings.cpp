/*
 * Tests the settings file from both ends: what a reader gets from hand-written or stored text, and
 * what a commit leaves on disk when it succeeds, fails, is killed or meets another writer. Nearly
 * every test goes through a file below a temporary folder, written by short-lived SettingsFile
 * objects and read back by one long-lived reader. Where a second process matters, the tests start
 * the settings_peer program and pass it names and values as hex. Lock tests put a lock file beside
 * the settings file, by hand or through a peer, and check whether a writer takes it over or gives
 * way.
 */
#include "LockWait.h"
#include "ProcessIdentity.h"
#include "ScaleSettings.h"
#include "SettingsDocument.h"
#include "SettingsFile.h"
#include "SettingsLock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace gravlink::settings;

namespace {

// One write: application, section, key, value.
struct Write
{
    QString application;
    QString section;
    QString key;
    QString value;
};
using Writes = QList<Write>;

// One step of two writers, A and B, on one file: a reload, a note, or a
// commit, in the order the row gives them.
struct Step
{
    // A Note calls WriteSetting() and reaches the file with the next Commit of the same writer.
    // That gap is what the steps play with, since the other writer can commit in between.
    enum Op
    {
        Reload,
        Note,
        Commit
    } op;
    // 'A' selects the first object; any other letter selects the second.
    char writer;
    // Filled for a Note and left empty for the other two operations.
    Write note;
};
using Steps = QList<Step>;

// Turns the UTF-16 code units into hex in the byte order of the machine, four digits per unit. On
// a little-endian machine "A" becomes "4100". The peer decodes on the same machine, so both sides
// agree, and an empty text becomes an empty argument.
QByteArray toHex(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2).toHex();
}

// Inverse of toHex(). Four hex digits make two bytes and so one code unit, hence the halved size;
// the length is given explicitly, so a NUL inside the text does not end it.
QString fromHex(const QByteArray &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    return QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
}

// An empty result can mean an empty file, a missing one, or something that cannot be opened as a
// file, such as a folder. Tests that compare the bytes before and after a refused write rely on
// getting the same answer both times.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Writes the bytes as they are, past the settings code, and creates the missing folders. The
// checks in here return from this helper alone: a failure marks the test as failed, but the caller
// goes on.
void putFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

const QString kTaragate = QStringLiteral("TARAGATE");

} // namespace

// The tables carry these lists as columns, and QTest stores and fetches column values through Qt's
// meta-type system.
Q_DECLARE_METATYPE(Writes)
Q_DECLARE_METATYPE(Steps)

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsHandWrittenForms_data();
    void readsHandWrittenForms();
    void readsThroughTheIndirection_data();
    void readsThroughTheIndirection();
    void everyLinkKeyLandsInItsField();
    void scaleReadSeesNotedValues();

    void roundTripsThroughANewProcess_data();
    void roundTripsThroughANewProcess();
    void namesKeepTheCaseFirstWritten();
    void keepsTheOperatorsCommentsAndLayout();
    void createsAPrivateFolderAndFile();
    void batchesOfTwoWritersLoseNoEdit_data();
    void batchesOfTwoWritersLoseNoEdit();
    void failedCommitReadsBackAsBefore_data();
    void failedCommitReadsBackAsBefore();
    void writeKeepsTheFilesMode_data();
    void writeKeepsTheFilesMode();

    void readsSeeChangesOfOtherWriters_data();
    void readsSeeChangesOfOtherWriters();

    void damagedFileIsLeftAlone_data();
    void damagedFileIsLeftAlone();
    void damageIsReportedOnceOnStderr();
    void unwritableLocationFailsWithTheReason_data();
    void unwritableLocationFailsWithTheReason();
    void fullDiskFailsAndKeepsTheFile();

    void systemReasonIsNamed_data();
    void systemReasonIsNamed();
    void writeKeepsTheByteOrderMarkAndRewritesOnlyTheChangedLine();
    void writeThroughASymbolicLinkChangesItsTarget();
    void writeFollowsEachLinkFromItsRealFolder_data();
    void writeFollowsEachLinkFromItsRealFolder();

    void concurrentWritersLoseNothing_data();
    void concurrentWritersLoseNothing();
    void killedWriterLeavesAWholeFile();
    void lockOfAKilledWriterDoesNotBlock();
    void liveLockOfAThirdPartyIsRespected();
    void lockOfAProcessIdReusedIsTakenOver_data();
    void lockOfAProcessIdReusedIsTakenOver();
    void takeOverLeavesARivalsLockAlone();
    void waitersPauseStaysShortWhileTheLockChangesHands();
    void lockChangingHandsIsSaidAsSuch();

private:
    // One value stored as a batch of its own, by an object of its own.
    bool write(const QString &application, const QString &section, const QString &key,
               const QString &value, QString *error = nullptr)
    {
        // A fresh object has nothing loaded and no notes of its own, so the commit stands for a
        // program that starts, stores one value and ends.
        SettingsFile file(m_path);
        file.WriteSetting(application, section, key, value);
        return file.commit(error);
    }
    // One value read by the test's long-lived reader, after a reload, as the
    // server reads at each link setup.
    QString read(const QString &application, const QString &section, const QString &key,
                 const QString &defaultValue)
    {
        m_reader->reload();
        return m_reader->ReadSetting(application, section, key, defaultValue);
    }
    // Reloads first, as read() does. A test that wants to see values noted but not yet committed
    // must call ReadScaleSettings() itself.
    ScaleSettings readScale(const QString &scale)
    {
        m_reader->reload();
        return ReadScaleSettings(*m_reader, scale);
    }
    QString peerRead(const Write &address, const QString &defaultValue, QByteArray *stderrOut);
    bool waitForLine(QProcess &process, const QByteArray &prefix, int count);

    // Owns the folder and deletes it with its contents, so it must outlive whatever a test does
    // below m_path.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    // Lives for one test run and is reloaded before reads, so it also shows whether an object that
    // loaded an earlier state notices a change.
    std::unique_ptr<SettingsFile> m_reader;
};

// Qt Test calls this before each test function and before each row of its table, so no row sees
// the file of another. The folders config/gravlink are named but not created: a test starts
// without a file, and its first write has to create them.
void TestSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->path() + QStringLiteral("/config/gravlink/settings.conf");
    m_reader = std::make_unique<SettingsFile>(m_path);
}

void TestSettings::cleanup()
{
    // Undo a read-only folder so that the temporary folder can go.
    QFile::setPermissions(QFileInfo(m_path).path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The reader goes before the folder that holds its file.
    m_reader.reset();
    m_dir.reset();
}

// Reads one value in a new process, where nothing loaded or cached here can help. If the peer
// fails, the marker text comes back instead of a value, so the caller's comparison fails and shows
// why. Standard error is handed out on request, for tests that expect it to be empty.
QString TestSettings::peerRead(const Write &address, const QString &defaultValue,
                               QByteArray *stderrOut)
{
    QProcess peer;
    peer.start(QStringLiteral(SETTINGS_PEER),
               {QStringLiteral("read"), m_path, QString::fromLatin1(toHex(address.application)),
                QString::fromLatin1(toHex(address.section)),
                QString::fromLatin1(toHex(address.key)), QString::fromLatin1(toHex(defaultValue))});
    if (!peer.waitForFinished(30000) || peer.exitCode() != 0)
        return QStringLiteral("<peer failed>");
    if (stderrOut)
        *stderrOut = peer.readAllStandardError();
    // Trimming drops the line end after the hex. It cannot touch the value, since blanks within it
    // are hex digits too.
    return fromHex(peer.readAllStandardOutput().trimmed());
}

// Reads the output of a running process until the given number of lines with this prefix has come.
// Other lines are read and dropped. The 30 seconds limit each wait for output, not the whole call;
// false means that the wait ran out or the process ended first.
bool TestSettings::waitForLine(QProcess &process, const QByteArray &prefix, int count)
{
    int seen = 0;
    while (seen < count) {
        // One wake-up may bring just part of a line, so it waits on until a whole one is there.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(30000))
                return false;
        }
        if (process.readLine().startsWith(prefix))
            ++seen;
    }
    return true;
}

void TestSettings::readsHandWrittenForms_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QString w = QStringLiteral("W1");
    const QString t = QStringLiteral("LinkTopic");
    QTest::newRow("blanks and tabs around the equals sign")
        << QByteArray("[TARAGATE][W1]\n \t LinkTopic\t=  BSP|HUScale \t\n") << w << t
        << QStringLiteral("BSP|HUScale");
    QTest::newRow("blanks around the brackets of a header")
        << QByteArray("  [ TARAGATE ]  [ W1 ]  \nLinkTopic=x\n") << w << t << QStringLiteral("x");
    QTest::newRow("CRLF line ends")
        << QByteArray("[TARAGATE][W1]\r\nLinkTopic = x\r\n") << w << t << QStringLiteral("x");
    QTest::newRow("byte order mark at the start")
        << QByteArray("\xEF\xBB\xBF[TARAGATE][W1]\nLinkTopic = x\n") << w << t
        << QStringLiteral("x");
    QTest::newRow("no line end after the last line")
        << QByteArray("[TARAGATE][W1]\nLinkTopic = x") << w << t << QStringLiteral("x");
    // The third header spells W1 in another case and comes after W2, yet its key must join the
    // first section.
    QTest::newRow("repeated header continues the section")
        << QByteArray(
               "[TARAGATE][W1]\nLinkVal = v\n[TARAGATE][W2]\n[taragate][w1]\nLinkTopic = x\n")
        << w << t << QStringLiteral("x");
    QTest::newRow("semicolon and hash inside a value are no comment")
        << QByteArray("[TARAGATE][W1]\nLinkTopic = a ; b # c\n") << w << t
        << QStringLiteral("a ; b # c");
    QTest::newRow("indented comment lines")
        << QByteArray("  # one\n\t; two\n[TARAGATE][W1]\n   # LinkTopic = no\nLinkTopic = x\n") << w
        << t << QStringLiteral("x");
    // A key with nothing after the equals sign is set to the empty text, which is not the same as
    // a missing key: the default "<missing>" must not come back.
    QTest::newRow("empty value after the equals sign")
        << QByteArray("[TARAGATE][W1]\nLinkTopic =\n") << w << t << QString();
    // Plain blanks at the ends of a value are dropped as layout, so \s is the way to keep them:
    // "\s1\s\s" reads as one blank, "1" and two blanks.
    QTest::newRow("escaped blanks keep the ends")
        << QByteArray("[TARAGATE][W1]\nLinkTopic = \\s1\\s\\s\n") << w << t
        << QStringLiteral(" 1  ");
    // The literal is split after \xBC because the "d" that follows would count as a hex digit. The
    // file then holds "Waage \[Süd\]" between the brackets, and the escaped ones do not end the
    // name.
    QTest::newRow("escaped brackets in a header")
        << QByteArray("[TARAGATE][Waage \\[S\xC3\xBC"
                      "d\\]]\nLinkTopic = x\n")
        << QStringLiteral("Waage [Süd]") << t << QStringLiteral("x");
    QTest::newRow("empty section name")
        << QByteArray("[TARAGATE][]\nLinkTopic = x\n") << QString() << t << QStringLiteral("x");
    QTest::newRow("lower-case hex escapes")
        << QByteArray("[TARAGATE][W1]\nLinkTopic = \\x1b\\u00e4\n") << w << t
        << QStringLiteral("\x1b\u00e4");
}

// Puts the row's bytes on disk by hand, reads the value, then stores a key in another section and
// reads again. The second read shows that the rewrite of the file carried the hand-written form
// over without changing its meaning.
void TestSettings::readsHandWrittenForms()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    putFile(m_path, file);
    QCOMPARE(read(kTaragate, section, key, QStringLiteral("<missing>")), value);
    // A write elsewhere keeps the hand-written value.
    QString error;
    QVERIFY2(write(kTaragate, QStringLiteral("Other"), key, QStringLiteral("o"), &error),
             qPrintable(error));
    QCOMPARE(read(kTaragate, section, key, QStringLiteral("<missing>")), value);
}

void TestSettings::readsThroughTheIndirection_data()
{
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("val");
    QTest::addColumn<QString>("unvisible");

    const QString g = QString::fromLatin1(kGeneralSection);
    const QString u = QString::fromLatin1(kUnvisibleKey);
    const QString t = QStringLiteral("LinkTopic");
    const QString v = QStringLiteral("LinkVal");

    // W2 has a topic, but scale W1 must not pick it up: a scale without a section of its own gets
    // empty texts.
    QTest::newRow("scale without a section reads empty links")
        << Writes{{kTaragate, QStringLiteral("W2"), t, QStringLiteral("other")}}
        << QStringLiteral("W1") << QString() << QString() << QString();
    QTest::newRow("Unvisible missing reads empty")
        << Writes{} << QStringLiteral("W1") << QString() << QString() << QString();
    QTest::newRow("Unvisible empty is kept empty")
        << Writes{{kTaragate, g, u, QString()}} << QStringLiteral("W1") << QString() << QString()
        << QString();
    QTest::newRow("Unvisible word comes back unchanged")
        << Writes{{kTaragate, g, u, QStringLiteral("ja")}} << QStringLiteral("W1") << QString()
        << QString() << QStringLiteral("ja");
    // The blank is part of the stored value and must come back, so whoever compares the value with
    // "1" sees " 1" as something else.
    QTest::newRow("Unvisible blank before 1 is not trimmed")
        << Writes{{kTaragate, g, u, QStringLiteral(" 1")}} << QStringLiteral("W1") << QString()
        << QString() << QStringLiteral(" 1");
    QTest::newRow("Unvisible blank after 1 is not trimmed")
        << Writes{{kTaragate, g, u, QStringLiteral("1 ")}} << QStringLiteral("W1") << QString()
        << QString() << QStringLiteral("1 ");
    // The scale is named like the general section, so its link keys and Unvisible stand side by
    // side in one section, and each must be found by its own name.
    QTest::newRow("scale Allgemein shares the section without clash")
        << Writes{{kTaragate, g, u, QStringLiteral("1")},
                  {kTaragate, g, t, QStringLiteral("BSP|HUScale")},
                  {kTaragate, g, v, QStringLiteral("GrossWeight")}}
        << g << QStringLiteral("BSP|HUScale") << QStringLiteral("GrossWeight")
        << QStringLiteral("1");
    // The key Section in W1 sends the read to W2. The topic there, "second", wins over W1's own,
    // which shows that the redirect replaces the section instead of filling its gaps.
    QTest::newRow("Section redirects to a second scale")
        << Writes{{kTaragate, QStringLiteral("W1"), QStringLiteral("Section"),
                   QStringLiteral("W2")},
                  {kTaragate, QStringLiteral("W1"), t, QStringLiteral("own")},
                  {kTaragate, QStringLiteral("W2"), t, QStringLiteral("second")},
                  {kTaragate, QStringLiteral("W2"), v, QStringLiteral("item2")}}
        << QStringLiteral("W1") << QStringLiteral("second") << QStringLiteral("item2") << QString();
    // The scale's keys come from the application Other, but Unvisible does not follow: Other has
    // it set to 1, and the expected text is still empty because it is looked up under TARAGATE.
    QTest::newRow("Application redirects to another application")
        << Writes{{kTaragate, QStringLiteral("W1"), QStringLiteral("Application"),
                   QStringLiteral("Other")},
                  {kTaragate, QStringLiteral("W1"), t, QStringLiteral("own")},
                  {QStringLiteral("Other"), QStringLiteral("W1"), t, QStringLiteral("elsewhere")},
                  {QStringLiteral("Other"), g, u, QStringLiteral("1")}}
        << QStringLiteral("W1") << QStringLiteral("elsewhere") << QString() << QString();
    // Other has sections for both W1 and W9. Taking the application but not the section would
    // yield "wrong".
    QTest::newRow("Application and Section redirect together")
        << Writes{{kTaragate, QStringLiteral("W1"), QStringLiteral("Application"),
                   QStringLiteral("Other")},
                  {kTaragate, QStringLiteral("W1"), QStringLiteral("Section"),
                   QStringLiteral("W9")},
                  {QStringLiteral("Other"), QStringLiteral("W1"), t, QStringLiteral("wrong")},
                  {QStringLiteral("Other"), QStringLiteral("W9"), t, QStringLiteral("right")}}
        << QStringLiteral("W1") << QStringLiteral("right") << QString() << QString();
    // An empty Section is a value like any other and leads to the section with the empty name.
    // Were it treated like a missing key, the read would stay in W1 and find no topic.
    QTest::newRow("empty Section names the empty section")
        << Writes{{kTaragate, QStringLiteral("W1"), QStringLiteral("Section"), QString()},
                  {kTaragate, QString(), t, QStringLiteral("nameless")}}
        << QStringLiteral("W1") << QStringLiteral("nameless") << QString() << QString();
    QTest::newRow("empty Application names the empty application")
        << Writes{{kTaragate, QStringLiteral("W1"), QStringLiteral("Application"), QString()},
                  {QString(), QStringLiteral("W1"), t, QStringLiteral("nameless")}}
        << QStringLiteral("W1") << QStringLiteral("nameless") << QString() << QString();
    QTest::newRow("lower case name found in upper case")
        << Writes{{QStringLiteral("taragate"), QStringLiteral("waage ä"),
                   QStringLiteral("linktopic"), QStringLiteral("BSP|HUScale")}}
        << QStringLiteral("WAAGE Ä") << QStringLiteral("BSP|HUScale") << QString() << QString();
    // U+017F, the long s, is already lower case, so lower-casing would leave "Waage ſ" and "WAAGE
    // S" apart. Case folding maps it to a plain "s", and the redirect finds its section.
    QTest::newRow("redirect and keys fold beyond lower-casing")
        << Writes{{QStringLiteral("taragate"), QStringLiteral("w1"), QStringLiteral("SECTION"),
                   QStringLiteral("Waage \u017F")},
                  {kTaragate, QStringLiteral("WAAGE S"), QStringLiteral("LINKTOPIC"),
                   QStringLiteral("folded")},
                  {kTaragate, QStringLiteral("WAAGE S"), QStringLiteral("linkVAL"),
                   QStringLiteral("val")}}
        << QStringLiteral("W1") << QStringLiteral("folded") << QStringLiteral("val") << QString();
    // Full case folding would turn "ß" into "ss" and make the two names equal. The comparison
    // folds character by character, so "Straße" and "STRASSE" stay two sections.
    QTest::newRow("sharp s does not match SS")
        << Writes{{kTaragate, QStringLiteral("STRASSE"), t, QStringLiteral("other")}}
        << QStringLiteral("Stra\u00DFe") << QString() << QString() << QString();
    // Names are compared with their blanks, so "W1 " is a section of its own and the scale W1 has
    // none.
    QTest::newRow("trailing blank names another section")
        << Writes{{kTaragate, QStringLiteral("W1 "), t, QStringLiteral("typed")}}
        << QStringLiteral("W1") << QString() << QString() << QString();
    QTest::newRow("values keep blanks and case")
        << Writes{{kTaragate, QStringLiteral("W1"), t, QStringLiteral(" bsp|HUScale ")}}
        << QStringLiteral("W1") << QStringLiteral(" bsp|HUScale ") << QString() << QString();
}

// Stores the row's values one commit at a time, then reads the scale as a whole. None of the rows
// sets LinkUnit, so it must stay empty whichever way the redirects lead. Unvisible is read
// straight from the general section, outside the scale's redirects.
void TestSettings::readsThroughTheIndirection()
{
    QFETCH(Writes, writes);
    QFETCH(QString, scale);
    QFETCH(QString, topic);
    QFETCH(QString, val);
    QFETCH(QString, unvisible);

    for (const Write &w : writes) {
        QString error;
        QVERIFY2(write(w.application, w.section, w.key, w.value, &error), qPrintable(error));
    }
    const ScaleSettings s = readScale(scale);
    QCOMPARE(s.LinkTopic, topic);
    QCOMPARE(s.LinkVal, val);
    QCOMPARE(s.LinkUnit, QString());
    QCOMPARE(read(kTaragate, QString::fromLatin1(kGeneralSection),
                  QString::fromLatin1(kUnvisibleKey), QString()),
             unvisible);
}

void TestSettings::scaleReadSeesNotedValues()
{
    QVERIFY(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                  QStringLiteral("stored")));
    m_reader->reload();
    // Noted in other cases, not yet committed: the scale's read sees them.
    m_reader->WriteSetting(QStringLiteral("taragate"), QStringLiteral("w1"),
                           QStringLiteral("section"), QStringLiteral("\u017Fecond"));
    m_reader->WriteSetting(kTaragate, QStringLiteral("SECOND"), QStringLiteral("linkval"),
                           QStringLiteral("noted"));
    // Called directly because readScale() would reload first. The noted redirect leads from W1 to
    // SECOND by case folding, and the value noted there must win over the stored one in W1.
    const ScaleSettings s = ReadScaleSettings(*m_reader, QStringLiteral("W1"));
    QCOMPARE(s.LinkVal, QStringLiteral("noted"));
    // SECOND has no topic, so the field stays empty.
    QCOMPARE(s.LinkTopic, QString());
}

void TestSettings::everyLinkKeyLandsInItsField()
{
    // The same table the server reads and the setup tool writes by.
    const auto keys = scaleSettingKeys();
    // A key added to or taken out of the table fails here first and makes the number a deliberate
    // change.
    QCOMPARE(keys.size(), std::size_t(10));
    SettingsFile file(m_path);
    for (const ScaleSettingKey &entry : keys)
        file.WriteSetting(kTaragate, QStringLiteral("W1"), QString::fromLatin1(entry.key),
                          QString::fromLatin1(entry.key) + QStringLiteral("-value"));
    QString error;
    QVERIFY2(file.commit(&error), qPrintable(error));
    // The value of each key carries the key's own name, so two entries whose members were mixed up
    // would show each other's text in the loop below.
    const ScaleSettings s = readScale(QStringLiteral("W1"));
    for (const ScaleSettingKey &entry : keys)
        QCOMPARE(s.*entry.member, QString::fromLatin1(entry.key) + QStringLiteral("-value"));
}

// Each row is stored, read back here and read again by the peer. The first group puts awkward text
// into the value, the second into the names, where an unescaped character could end a header,
// split a key or turn the line into a comment.
void TestSettings::roundTripsThroughANewProcess_data()
{
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QString k = QStringLiteral("LinkTopic");
    auto row = [&](const char *name, const QString &a, const QString &s, const QString &key,
                   const QString &v) { QTest::newRow(name) << a << s << key << v; };
    const QString w = QStringLiteral("W1");

    // Values.
    row("empty value is not the default", kTaragate, w, k, QString());
    row("leading and trailing blanks survive", kTaragate, w, k, QStringLiteral("  a b  "));
    row("blanks only survive", kTaragate, w, k, QStringLiteral("   "));
    row("tabs at the ends survive", kTaragate, w, k, QStringLiteral("\ta\t"));
    // A line end written as it is would cut the value and leave "b" and "d" as lines without an
    // equals sign, which count as damage.
    row("CR LF and CRLF do not split the line", kTaragate, w, k, QStringLiteral("a\rb\nc\r\nd\n"));
    row("equals sign in a value", kTaragate, w, k, QStringLiteral("=a=b="));
    row("comment characters in a value", kTaragate, w, k, QStringLiteral("; not # a comment"));
    row("comma quote and at-sign", kTaragate, w, k, QStringLiteral("@\"a,b\"@"));
    row("brackets in a value", kTaragate, w, k, QStringLiteral("[TARAGATE][W2]"));
    row("backslashes and escape look-alikes", kTaragate, w, k, QStringLiteral("\\\\s\\n\\x41\\"));
    row("non-ASCII value", kTaragate, w, k, QStringLiteral("Gewicht ä ß € 日本 😀"));
    // The length of 5 is given because the text begins with a NUL, at which a search for the end
    // would stop at once.
    row("NUL inside and at the ends", kTaragate, w, k, QString::fromUtf16(u"\0a\0b\0", 5));
    row("other control characters", kTaragate, w, k, QString::fromUtf16(u"\x01\x1b\x7f", 3));
    row("byte order mark at the start", kTaragate, w, k, QString::fromUtf16(u"\xFEFFx", 2));
    // Half of a surrogate pair has no valid UTF-8 form, so the file must hold it in some other way
    // to give it back.
    row("lone surrogate", kTaragate, w, k, QString::fromUtf16(u"a\xD800z", 3));
    row("long value", kTaragate, w, k, QString(70000, QLatin1Char('v')));

    // Names: none of them nests, splits or comments out a section.
    const QString v = QStringLiteral("value");
    row("slash in a section", kTaragate, QStringLiteral("A/B"), k, v);
    row("backslash in a section", kTaragate, QStringLiteral("A\\B"), k, v);
    row("brackets in a section", kTaragate, QStringLiteral("][x]["), k, v);
    // Written without escapes, this name would give the header [TARAGATE][W1][TARAGATE], with
    // three parts instead of two.
    row("header look-alike as a section", kTaragate, QStringLiteral("W1][TARAGATE"), k, v);
    row("blanks around a section", kTaragate, QStringLiteral("  W1  "), k, v);
    row("comment characters in names", QStringLiteral("#app"), QStringLiteral(";sec"),
        QStringLiteral("#key;"), v);
    // The key holds an equals sign and the value begins with one, so the reader must split at the
    // right one of three.
    row("equals sign in a key", kTaragate, w, QStringLiteral("a=b"), QStringLiteral("=c"));
    row("bracket at the start of a key", kTaragate, w, QStringLiteral("[x]"), v);
    row("blanks around a key", kTaragate, w, QStringLiteral(" key "), v);
    row("non-ASCII names", QStringLiteral("Prüfung"), QStringLiteral("Waage Süd"),
        QStringLiteral("Schlüssel"), v);
    row("line break in a name", kTaragate, QStringLiteral("a\nb"), QStringLiteral("c\rd"), v);
    row("empty names everywhere", QString(), QString(), QString(), v);
}

// Stores the value, then two neighbours, so that the file is rewritten around it, and reads it in
// this process and in a new one. The closing loop casts to unsigned char because the bytes of
// UTF-8 letters above 0x7F would be negative as a signed char and fail the comparison with 0x20.
void TestSettings::roundTripsThroughANewProcess()
{
    QFETCH(QString, application);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QString missing = QStringLiteral("<missing>");

    QString error;
    QVERIFY2(write(application, section, key, value, &error), qPrintable(error));
    // A neighbour written afterwards rewrites the file around the value.
    QVERIFY(write(application, section, QStringLiteral("Neighbour"), QStringLiteral("n")));
    QVERIFY(write(kTaragate, QStringLiteral("Other"), key, QStringLiteral("other")));

    QCOMPARE(read(application, section, key, missing), value);
    QByteArray peerErrors;
    QCOMPARE(peerRead({application, section, key, {}}, missing, &peerErrors), value);
    // Silence on standard error shows that the peer loaded the file without reporting damage.
    QCOMPARE(peerErrors, QByteArray());

    // The file stays a text file of lines: no raw control character.
    for (const char c : fileBytes(m_path))
        QVERIFY2(static_cast<unsigned char>(c) >= 0x20 || c == '\n', "raw control character");
}

// Three writes name the same section in three spellings. The file must end with one header and two
// keys: the second write changes the value but keeps "LinkTopic", and the third adds LinkVal under
// the header as first written.
void TestSettings::namesKeepTheCaseFirstWritten()
{
    QVERIFY(write(QStringLiteral("TaraGate"), QStringLiteral("WAAGE Ö"),
                  QStringLiteral("LinkTopic"), QStringLiteral("first")));
    QVERIFY(write(QStringLiteral("taragate"), QStringLiteral("waage ö"),
                  QStringLiteral("LINKTOPIC"), QStringLiteral("second")));
    QVERIFY(write(QStringLiteral("TARAGATE"), QStringLiteral("Waage ö"), QStringLiteral("LinkVal"),
                  QStringLiteral("v")));
    QCOMPARE(QString::fromUtf8(fileBytes(m_path)),
             QStringLiteral("[TaraGate][WAAGE Ö]\nLinkTopic = second\nLinkVal = v\n"));
}

void TestSettings::keepsTheOperatorsCommentsAndLayout()
{
    const QByteArray before = "# written by hand\n"
                              "[TARAGATE] [Allgemein]\n"
                              "  Unvisible=0   \n"
                              "\n"
                              "; the first scale\n"
                              "[TARAGATE][W1]\n"
                              "LinkTopic = BSP|HUScale\r\n";
    putFile(m_path, before);
    QVERIFY(write(kTaragate, QStringLiteral("allgemein"), QStringLiteral("LinkVal"),
                  QStringLiteral("x")));
    QVERIFY(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkTopic"),
                  QStringLiteral("winwedge|com1")));
    // The new key goes behind the last key of its section, before the blank line, not to the end
    // of the file. The changed line is written anew in the plain form and loses its CR, while "
    // Unvisible=0   " keeps its blanks because nothing touched it.
    QCOMPARE(fileBytes(m_path), QByteArray("# written by hand\n"
                                           "[TARAGATE] [Allgemein]\n"
                                           "  Unvisible=0   \n"
                                           "LinkVal = x\n"
                                           "\n"
                                           "; the first scale\n"
                                           "[TARAGATE][W1]\n"
                                           "LinkTopic = winwedge|com1\n"));
}

void TestSettings::createsAPrivateFolderAndFile()
{
    // The config home itself is missing too: the whole chain is created.
    QVERIFY(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), QStringLiteral("v")));
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(m_path).path()).constData(), &st), 0);
    // The file may be read and the folder entered by its owner alone, whatever the umask of the
    // test run would allow beyond that.
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QVERIFY(!QFile::exists(m_path + QStringLiteral(".lock")));
}

// Each row is a script of steps for two writers on one file and the exact bytes expected at the
// end. The helpers below build the steps, so that a row reads in the order in which things happen.
void TestSettings::batchesOfTwoWritersLoseNoEdit_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QByteArray>("after");

    auto reload = [](char w) { return Step{Step::Reload, w, {}}; };
    auto commit = [](char w) { return Step{Step::Commit, w, {}}; };
    auto note = [](char w, const char *app, const char *section, const char *key,
                   const char *value) {
        return Step{Step::Note, w,
                    Write{QString::fromUtf8(app), QString::fromUtf8(section),
                          QString::fromUtf8(key), QString::fromUtf8(value)}};
    };
    const QByteArray w1 = "[TARAGATE][W1]\nLinkVal = old\nLinkUnit = kg\n";

    QTest::newRow("an edit of an existing value is stored")
        << w1 << Steps{reload('A'), note('A', "TARAGATE", "W1", "LinkVal", "new"), commit('A')}
        << QByteArray("[TARAGATE][W1]\nLinkVal = new\nLinkUnit = kg\n");
    // A batch merged into what its writer loaded earlier would drop the
    // other writer's scale.
    QTest::newRow("another writer's scale stored meanwhile survives")
        << w1
        << Steps{reload('A'), note('B', "TARAGATE", "W2", "LinkVal", "two"), commit('B'),
                 note('A', "TARAGATE", "W1", "LinkVal", "new"), commit('A')}
        << QByteArray("[TARAGATE][W1]\nLinkVal = new\nLinkUnit = kg\n\n"
                      "[TARAGATE][W2]\nLinkVal = two\n");
    // B's key goes behind the last key of W1, and A's later commit changes LinkVal in its place.
    // The order LinkVal, LinkUnit, LinkTopic shows that A merged into the file as B had left it.
    QTest::newRow("another writer's key of the same scale survives")
        << w1
        << Steps{reload('A'), note('B', "TARAGATE", "W1", "LinkTopic", "t"), commit('B'),
                 note('A', "TARAGATE", "W1", "LinkVal", "new"), commit('A')}
        << QByteArray("[TARAGATE][W1]\nLinkVal = new\nLinkUnit = kg\nLinkTopic = t\n");
    // Against the version loaded before, the edit would look like nothing
    // to store.
    QTest::newRow("an edit back to the value loaded earlier is stored")
        << w1
        << Steps{reload('A'), note('B', "TARAGATE", "W1", "LinkVal", "other"), commit('B'),
                 note('A', "TARAGATE", "W1", "LinkVal", "old"), commit('A')}
        << w1;
    // LinkVal of W1 is first a1, then b3, as B commits last. W2 gets b1 and b2 from B's first
    // commit and a3 from A's second. A note made before the other writer's commit, such as b1,
    // must still apply afterwards.
    QTest::newRow("batches interleaved over two scales keep every value")
        << QByteArray()
        << Steps{reload('A'),
                 reload('B'),
                 note('A', "TARAGATE", "W1", "LinkVal", "a1"),
                 note('B', "TARAGATE", "W2", "LinkVal", "b1"),
                 commit('A'),
                 note('B', "TARAGATE", "W2", "LinkUnit", "b2"),
                 commit('B'),
                 note('A', "TARAGATE", "W1", "LinkUnit", "a2"),
                 note('A', "TARAGATE", "W2", "LinkTopic", "a3"),
                 commit('A'),
                 note('B', "TARAGATE", "W1", "LinkVal", "b3"),
                 commit('B')}
        << QByteArray("[TARAGATE][W1]\nLinkVal = b3\nLinkUnit = a2\n\n"
                      "[TARAGATE][W2]\nLinkVal = b1\nLinkUnit = b2\nLinkTopic = a3\n");
    // The notes apply in their order: the last value of a key wins, and the
    // names keep the spelling in which the batch first wrote them.
    QTest::newRow("several notes of one key in one batch")
        << QByteArray("[TARAGATE][W1]\nLinkUnit = kg\n")
        << Steps{note('A', "TARAGATE", "W2", "LinkVal", "first"),
                 note('A', "taragate", "w2", "LINKVAL", "second"),
                 note('A', "TARAGATE", "W1", "LinkUnit", "g"),
                 note('A', "TARAGATE", "w1", "LINKUNIT", "kg"),
                 note('A', "TARAGATE", "W2", "linkval", "last"),
                 commit('A')}
        << QByteArray("[TARAGATE][W1]\nLinkUnit = kg\n\n[TARAGATE][W2]\nLinkVal = last\n");
}

// Both writers exist from the start and keep what they loaded, which is what could make them
// overwrite each other. After the steps the file is compared byte for byte, then each noted key is
// read back.
void TestSettings::batchesOfTwoWritersLoseNoEdit()
{
    QFETCH(QByteArray, before);
    QFETCH(Steps, steps);
    QFETCH(QByteArray, after);

    if (!before.isEmpty())
        putFile(m_path, before);
    SettingsFile a(m_path);
    SettingsFile b(m_path);
    for (const Step &step : steps) {
        SettingsFile &writer = step.writer == 'A' ? a : b;
        switch (step.op) {
        case Step::Reload:
            writer.reload();
            break;
        case Step::Note:
            writer.WriteSetting(step.note.application, step.note.section, step.note.key,
                                step.note.value);
            break;
        case Step::Commit: {
            QString error;
            QVERIFY2(writer.commit(&error), qPrintable(error));
            break;
        }
        }
    }
    QCOMPARE(fileBytes(m_path), after);
    // What the file holds is what a new reader reads.
    for (const Step &step : steps) {
        if (step.op != Step::Note)
            continue;
        const auto doc = detail::SettingsDocument::parse(after, nullptr);
        QVERIFY(doc);
        // The expected value comes from the final file, not from the step, because a later note
        // may have replaced it: in the last row "first" and "second" both end as "last".
        const QString *expected =
            doc->find(step.note.application, step.note.section, step.note.key);
        QVERIFY(expected);
        QCOMPARE(read(step.note.application, step.note.section, step.note.key, {}), *expected);
    }
}

// Two ways for a commit to fail: the file on disk no longer parses, or the file that should
// replace it cannot be written in full.
void TestSettings::failedCommitReadsBackAsBefore_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("damaged file") << QStringLiteral("damaged");
    QTest::newRow("new file cannot be written") << QStringLiteral("limit");
}

// A failed commit must leave the file as it was and drop the batch, so that the writer does not go
// on reading values that were not stored. The test follows one object from before the commit to
// after the next reload.
void TestSettings::failedCommitReadsBackAsBefore()
{
    QFETCH(QString, cause);
    const QString w1 = QStringLiteral("W1");
    const QString val = QStringLiteral("LinkVal");
    QVERIFY(write(kTaragate, w1, val, QStringLiteral("old")));
    // The filler lifts the size of the file, and so the limit set further down, above 4000 bytes.
    // Something as small as a lock file then still fits, and the new settings file is what runs
    // past the limit.
    QVERIFY(write(kTaragate, QStringLiteral("Filler"), val, QString(4000, QLatin1Char('f'))));
    SettingsFile file(m_path);
    QVERIFY(file.reload());
    // The damage is added after the reload, so the object still holds a sound state in memory
    // while the file on disk is broken.
    if (cause == QLatin1String("damaged")) {
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::Append));
        f.write("no key and no value\n");
    }
    const QByteArray before = fileBytes(m_path);

    file.WriteSetting(kTaragate, w1, val, QStringLiteral("new"));
    file.WriteSetting(kTaragate, QStringLiteral("W2"), val, QStringLiteral("added"));
    // Before the commit, the writer already sees its own note.
    QCOMPARE(file.ReadSetting(kTaragate, w1, val, {}), QStringLiteral("new"));
    QString error;
    bool stored = false;
    if (cause == QLatin1String("limit")) {
        // Files limited below the new file's size, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit saved
        {
        };
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // The new file is larger than the present one, as it gains a section W2, so a limit of
        // exactly the present size stops it. The hard limit stays as it is, since a process
        // without privileges could not raise it again.
        const struct rlimit limited = {rlim_t(before.size()), saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
        stored = file.commit(&error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Signal and limit hold for the whole process, so both are put back before the first check
        // that could leave the function.
        std::signal(SIGXFSZ, SIG_DFL);
    } else {
        stored = file.commit(&error);
    }
    QVERIFY(!stored);
    QVERIFY2(error.startsWith(QStringLiteral("cannot store the settings in ")), qPrintable(error));
    QCOMPARE(fileBytes(m_path), before);
    // Neither the writer itself nor a reader sees anything of the batch.
    QCOMPARE(file.ReadSetting(kTaragate, w1, val, {}), QStringLiteral("old"));
    QCOMPARE(file.ReadSetting(kTaragate, QStringLiteral("W2"), val, QStringLiteral("none")),
             QStringLiteral("none"));
    file.reload();
    // After a reload the damaged file counts as having no values, so the default, here empty,
    // comes back. In the other case the file is sound and still says "old".
    const QString afterReload =
        cause == QLatin1String("damaged") ? QString() : QStringLiteral("old");
    QCOMPARE(file.ReadSetting(kTaragate, w1, val, {}), afterReload);
    QCOMPARE(file.ReadSetting(kTaragate, QStringLiteral("W2"), val, QStringLiteral("none")),
             QStringLiteral("none"));
}

void TestSettings::writeKeepsTheFilesMode_data()
{
    QTest::addColumn<uint>("mode");
    QTest::newRow("a private file stays private") << 0600u;
    QTest::newRow("a file shared with the group stays shared") << 0640u;
    QTest::newRow("a file the group may write keeps that") << 0660u;
}

// Stores twice after the chmod, each time under a umask that would shorten a new file's mode. With
// 0660, a mask of 077 would leave 0600 and one of 022 would leave 0640, so the mode must be set on
// the new file explicitly.
void TestSettings::writeKeepsTheFilesMode()
{
    QFETCH(uint, mode);
    QVERIFY(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), QStringLiteral("v")));
    const QByteArray local = QFile::encodeName(m_path);
    QCOMPARE(::chmod(local.constData(), mode), 0);
    // Under a umask that would take bits away from a new file, too.
    const mode_t savedMask = ::umask(077);
    // The result is kept and checked after the umask is restored. A failing check here would
    // return at once and leave the mask to the tests that follow.
    const bool stored =
        write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), QStringLiteral("w"));
    ::umask(022);
    const bool storedAgain =
        write(kTaragate, QStringLiteral("W2"), QStringLiteral("LinkVal"), QStringLiteral("x"));
    ::umask(savedMask);
    QVERIFY(stored && storedAgain);
    struct stat st
    {
    };
    QCOMPARE(::stat(local.constData(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits, so one of those turning up would fail as
    // well.
    QCOMPARE(uint(st.st_mode & 07777), mode);
    QCOMPARE(read(kTaragate, QStringLiteral("W2"), QStringLiteral("LinkVal"), {}),
             QStringLiteral("x"));
}

// The first row changes the file through another process; the second overwrites one byte in the
// same file, where neither size nor inode gives the change away.
void TestSettings::readsSeeChangesOfOtherWriters_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("replaced by another process") << false;
    QTest::newRow("edited in place with the same size within one time tick") << true;
}

void TestSettings::readsSeeChangesOfOtherWriters()
{
    QFETCH(bool, inPlace);
    const Write address{kTaragate, QStringLiteral("W1"), QStringLiteral("LinkMode"), {}};
    QVERIFY(write(address.application, address.section, address.key, QStringLiteral("1")));
    QCOMPARE(read(address.application, address.section, address.key, {}), QStringLiteral("1"));
    if (inPlace) {
        // Same inode, same size; edits in quick succession also share the
        // file systems' time tick, so size and times alone cannot tell them.
        const QByteArray original = fileBytes(m_path);
        // "LinkMode = " has 11 characters, so this is the offset of the digit. If the line were
        // not found, indexOf() would give -1 and the sum would be 10, which the next check
        // refuses.
        const qsizetype at = original.indexOf("LinkMode = 1") + 11;
        QVERIFY(at > 11);
        for (int i = 0; i < 200; ++i) {
            // Runs through 1 to 9 and starts over, so from the second round on each digit differs
            // from the one before: i = 8 gives '9' and i = 9 gives '1'. A read that returned an
            // earlier state would show.
            const char digit = char('0' + (i % 9) + 1);
            QFile f(m_path);
            // Opened for reading and writing, the file is not truncated, so it keeps its size and
            // its inode.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(at));
            QCOMPARE(f.write(&digit, 1), qint64(1));
            f.close();
            QCOMPARE(read(address.application, address.section, address.key, {}),
                     QString(QLatin1Char(digit)));
        }
    } else {
        QProcess peer;
        peer.start(
            QStringLiteral(SETTINGS_PEER),
            {QStringLiteral("write"), m_path, QString::fromLatin1(toHex(address.application)),
             QString::fromLatin1(toHex(address.section)), QString::fromLatin1(toHex(address.key)),
             QString::fromLatin1(toHex(QStringLiteral("3")))});
        QVERIFY(peer.waitForFinished(30000));
        QCOMPARE(peer.exitCode(), 0);
        QCOMPARE(read(address.application, address.section, address.key, {}), QStringLiteral("3"));
    }
}

void TestSettings::damagedFileIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<int>("line");

    // Line 1 and 2 are sound; each row breaks line 3.
    QTest::newRow("line without equals sign") << QByteArray("LinkVal GrossWeight\n") << 3;
    QTest::newRow("header missing its closing bracket") << QByteArray("[TARAGATE][W1\n") << 3;
    QTest::newRow("header with one name only") << QByteArray("[TARAGATE]\n") << 3;
    QTest::newRow("text after a header") << QByteArray("[TARAGATE][W1] x\n") << 3;
    QTest::newRow("unknown escape") << QByteArray("LinkVal = a\\qb\n") << 3;
    QTest::newRow("backslash ends the value") << QByteArray("LinkVal = a\\\n") << 3;
    QTest::newRow("short hex escape") << QByteArray("LinkVal = \\x4\n") << 3;
    // 0xC3 opens a sequence of two bytes, and the second must lie between 0x80 and 0xBF, which
    // 0x28 does not.
    QTest::newRow("invalid UTF-8") << QByteArray("LinkVal = \xC3\x28\n") << 3;
    // These are the first two of three bytes, with the end of the file where the third should be.
    QTest::newRow("truncated UTF-8 at the end of the file")
        << QByteArray("LinkVal = \xE2\x82") << 3;
    // The length of 8 is given because the literal's text would otherwise end at the first NUL.
    QTest::newRow("NUL bytes from a torn write") << QByteArray("Link\0\0\0\0", 8) << 3;
    // A repeated key is damage, not an override: the file does not say which of the two values is
    // meant, so neither is taken.
    QTest::newRow("key set twice") << QByteArray("Unvisible = 0\n") << 3;
    QTest::newRow("key set twice in another case") << QByteArray("UNVISIBLE = 0\n") << 3;
    QTest::newRow("key set twice under a repeated header")
        << QByteArray("[taragate][allgemein]\nUnvisible = 0\n") << 4;
    QTest::newRow("damage after a comment") << QByteArray("# fine\n\nbroken\n") << 5;
}

void TestSettings::damagedFileIsLeftAlone()
{
    QFETCH(QByteArray, damage);
    QFETCH(int, line);

    const QByteArray bytes = QByteArray("[TARAGATE][Allgemein]\nUnvisible = 1\n") + damage;
    putFile(m_path, bytes);

    QCOMPARE(read(kTaragate, QStringLiteral("Allgemein"), QStringLiteral("Unvisible"),
                  QStringLiteral("default")),
             QStringLiteral("default"));
    QString error;
    QVERIFY(!write(kTaragate, QStringLiteral("Allgemein"), QStringLiteral("Unvisible"),
                   QStringLiteral("0"), &error));
    QVERIFY2(error.contains(m_path), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("line %1:").arg(line)), qPrintable(error));
    QCOMPARE(fileBytes(m_path), bytes);
    // A key in a section that the damage does not concern is refused as well.
    QVERIFY(
        !write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), QStringLiteral("x")));
    QCOMPARE(fileBytes(m_path), bytes);

    // Repaired by hand, the file is read again.
    putFile(m_path, "[TARAGATE][Allgemein]\nUnvisible = 1\n");
    // The same reader that met the damage must pick up the repaired file at its next reload.
    QCOMPARE(read(kTaragate, QStringLiteral("Allgemein"), QStringLiteral("Unvisible"),
                  QStringLiteral("default")),
             QStringLiteral("1"));
}

// The peer loads the file twice with one object. Both reads print the default, but the report must
// come once, or a long-running program that reloads often would fill its log with the same line.
void TestSettings::damageIsReportedOnceOnStderr()
{
    putFile(m_path, "[TARAGATE][W1]\nLinkVal\n");
    QProcess peer;
    peer.start(QStringLiteral(SETTINGS_PEER),
               {QStringLiteral("readtwice"), m_path, QString::fromLatin1(toHex(kTaragate)),
                QString::fromLatin1(toHex(QStringLiteral("W1"))),
                QString::fromLatin1(toHex(QStringLiteral("LinkVal"))),
                QString::fromLatin1(toHex(QStringLiteral("d")))});
    QVERIFY(peer.waitForFinished(30000));
    QCOMPARE(peer.exitCode(), 0);
    const QString out = QString::fromUtf8(peer.readAllStandardOutput());
    QCOMPARE(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({QString::fromLatin1(toHex(QStringLiteral("d"))),
                          QString::fromLatin1(toHex(QStringLiteral("d")))}));
    const QString err = QString::fromLocal8Bit(peer.readAllStandardError());
    QCOMPARE(err.count(m_path + QStringLiteral(":2:")), 1);
}

void TestSettings::unwritableLocationFailsWithTheReason_data()
{
    QTest::addColumn<QString>("blocker"); // what stands in the way
    // The blocker is a path below the temporary folder. A name ending in .conf becomes a folder
    // where the file should be, any other a file where a folder should be. Left empty, the file
    // itself exists and its mode or its folder refuses the write.
    QTest::addColumn<uint>("fileMode");   // of an existing file, 0: left as written
    QTest::addColumn<bool>("needsNonRoot");
    QTest::addColumn<QString>("said"); // part of the reason
    QTest::newRow("config home is a file") << QStringLiteral("config") << 0u << false << QString();
    QTest::newRow("program folder is a file")
        << QStringLiteral("config/gravlink") << 0u << false << QString();
    QTest::newRow("settings file is a folder")
        << QStringLiteral("config/gravlink/settings.conf") << 0u << false << QString();
    // Root may write whatever a folder's permission bits say, so this row needs an ordinary user.
    // An empty last column means that no particular wording is expected.
    QTest::newRow("read-only program folder") << QString() << 0u << true << QString();
    // The owner's own read-only file is refused for root as well.
    QTest::newRow("settings file made read-only by its owner")
        << QString() << 0400u << false << QStringLiteral(" is read-only (mode 0400)");
    QTest::newRow("settings file read-only for everyone")
        << QString() << 0444u << false << QStringLiteral(" is read-only (mode 0444)");
}

// Sets up the obstacle, tries a write and checks the error, the unchanged bytes and mode, and that
// a read still works as far as it can.
void TestSettings::unwritableLocationFailsWithTheReason()
{
    QFETCH(QString, blocker);
    QFETCH(uint, fileMode);
    QFETCH(bool, needsNonRoot);
    QFETCH(QString, said);
    if (needsNonRoot && ::geteuid() == 0)
        QSKIP("root writes into read-only folders");

    if (blocker.isEmpty()) {
        QVERIFY(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                      QStringLiteral("old")));
        if (fileMode != 0)
            QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(fileMode)), 0);
        else
            QVERIFY(QFile::setPermissions(QFileInfo(m_path).path(),
                                          QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else {
        const QString path = m_dir->path() + QLatin1Char('/') + blocker;
        if (blocker.endsWith(QStringLiteral(".conf")))
            QVERIFY(QDir().mkpath(path));
        else
            putFile(path, "not a folder\n");
    }
    // With a blocker in place there is no settings file to open, and both this and the later
    // comparison are of empty arrays.
    const QByteArray before = fileBytes(m_path);

    QString error;
    QVERIFY(!write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                   QStringLiteral("new"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot store the settings in ") + m_path +
                              QStringLiteral(": ")),
             qPrintable(error));
    // The fixed words and the colon take 29 + 2 = 31 characters beside the path. More than 32
    // means that at least two characters of reason follow.
    QVERIFY2(error.size() > m_path.size() + 32, qPrintable(error));
    if (!said.isEmpty())
        QVERIFY2(error.contains(m_path + said), qPrintable(error));
    QCOMPARE(fileBytes(m_path), before);
    if (fileMode != 0) {
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
        // Replacing the file and refusing afterwards would pass the check of the bytes; a changed
        // mode would show here.
        QCOMPARE(uint(st.st_mode & 07777), fileMode);
    }
    // The file stays readable by its owner in the rows without a blocker, so its old value is
    // still found. With a blocker there is nothing to load, and the default comes back.
    const QString expected = blocker.isEmpty() ? QStringLiteral("old") : QStringLiteral("default");
    QCOMPARE(
        read(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), QStringLiteral("default")),
        expected);
}

// Runs the write in a peer, because the file size limit applies to a whole process. The value of
// 5000 characters runs past a limit set 100 bytes above the present size.
void TestSettings::fullDiskFailsAndKeepsTheFile()
{
    QVERIFY(
        write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), QStringLiteral("old")));
    const QByteArray before = fileBytes(m_path);
    QProcess peer;
    peer.start(QStringLiteral(SETTINGS_PEER),
               {QStringLiteral("writelimited"), QString::number(before.size() + 100), m_path,
                QString::fromLatin1(toHex(kTaragate)),
                QString::fromLatin1(toHex(QStringLiteral("W1"))),
                QString::fromLatin1(toHex(QStringLiteral("LinkVal"))),
                QString::fromLatin1(toHex(QString(5000, QLatin1Char('n'))))});
    QVERIFY(peer.waitForFinished(30000));
    // The peer must end by itself with its error message, not through the signal that the system
    // sends at the limit.
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(peer.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(peer.readAllStandardError());
    QVERIFY2(error.startsWith(QStringLiteral("cannot store the settings in ") + m_path +
                              QStringLiteral(": ")),
             qPrintable(error));
    // The system's own reason, not a vague one.
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
    QCOMPARE(fileBytes(m_path), before);
    // Hidden files are listed too, so neither a lock nor a partly written file under another name
    // may remain.
    const QStringList left = QDir(QFileInfo(m_path).path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, QStringList{QStringLiteral("settings.conf")});
}

// The tags keep the keys of the writers apart, so that a missing value can be laid to one of them.
void TestSettings::concurrentWritersLoseNothing_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<bool>("staleLocks");
    QTest::newRow("two writers") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false;
    // Each writer leaves a stale lock before each batch, so that several
    // take one over at the same moment: only one of them may hold the lock.
    QTest::newRow("four writers taking stale locks over at once")
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                       QStringLiteral("d")}
        << true;
}

// Lets several processes commit to one file at the same time and then looks for every value they
// stored. One commit based on an outdated state would wipe out values of another writer and leave
// a gap.
void TestSettings::concurrentWritersLoseNothing()
{
    QFETCH(QStringList, tags);
    QFETCH(bool, staleLocks);
    constexpr int kCount = 120;
    std::vector<std::unique_ptr<QProcess>> peers;
    for (const QString &tag : tags) {
        auto peer = std::make_unique<QProcess>();
        peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = {QStringLiteral("hammer"), m_path, tag, QString::number(kCount)};
        if (staleLocks)
            arguments.append(QStringLiteral("stale"));
        // All peers are started before the first is waited for; waiting in this loop would run
        // them one after another.
        peer->start(QStringLiteral(SETTINGS_PEER), arguments);
        peers.push_back(std::move(peer));
    }
    for (auto &peer : peers) {
        QVERIFY(peer->waitForFinished(180000));
        QCOMPARE(peer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer->exitCode(), 0);
    }
    detail::ParseError parseError;
    const auto doc = detail::SettingsDocument::parse(fileBytes(m_path), &parseError);
    QVERIFY2(doc, qPrintable(parseError.reason));
    // The count catches lost and surplus values alike: 120 batches of 3 keys make 720 values for
    // two writers and 1440 for four.
    QCOMPARE(doc->size(), qsizetype(kCount * 3 * tags.size()));
    for (const QString &tag : tags) {
        for (int i = 0; i < kCount; ++i) {
            for (int k = 0; k < 3; ++k) {
                const QString *v = doc->find(kTaragate, QStringLiteral("Shared"),
                                             QStringLiteral("%1-%2-%3").arg(tag).arg(i).arg(k));
                QVERIFY2(v, qPrintable(tag + QString::number(i)));
                QCOMPARE(*v, QStringLiteral("value %1.%2 of %3").arg(i).arg(k).arg(tag));
            }
        }
    }
}

// Kills a writer at an arbitrary moment and requires that the file is then complete, whether from
// before or after the interrupted commit. Three rounds with a random number of awaited commits
// vary the moment.
void TestSettings::killedWriterLeavesAWholeFile()
{
    for (int round = 0; round < 3; ++round) {
        QProcess peer;
        peer.start(QStringLiteral(SETTINGS_PEER), {QStringLiteral("churn"), m_path});
        QVERIFY(peer.waitForStarted(30000));
        // Between 1 and 6 commits, so at least one is complete before the kill and both keys must
        // be in the file.
        const int writes = 1 + QRandomGenerator::global()->bounded(6);
        QVERIFY(waitForLine(peer, "written", writes));
        ::kill(static_cast<pid_t>(peer.processId()), SIGKILL);
        QVERIFY(peer.waitForFinished(30000));

        // Old or new, but whole: both keys of one batch parse, and belong to
        // the same batch.
        detail::ParseError parseError;
        const auto doc = detail::SettingsDocument::parse(fileBytes(m_path), &parseError);
        QVERIFY2(doc, qPrintable(parseError.reason));
        const QString *counter =
            doc->find(kTaragate, QStringLiteral("Churn"), QStringLiteral("Counter"));
        const QString *filler =
            doc->find(kTaragate, QStringLiteral("Churn"), QStringLiteral("Filler"));
        QVERIFY(counter && filler);
        bool numeric = false;
        const int n = counter->toInt(&numeric);
        QVERIFY(numeric && n >= 1);
        // The filler depends on the counter twice, through its first digits and its length: for 7
        // it is "7" and 200007 times "x". A counter from one batch with a filler from another
        // would not match.
        QVERIFY(*filler == QString::number(n) + QString(200000 + n, u'x'));

        // The next writer is not kept out by whatever the killed one left.
        QString error;
        QVERIFY2(write(kTaragate, QStringLiteral("Churn"), QStringLiteral("After"),
                       QString::number(round), &error),
                 qPrintable(error));
    }
    // Read after the last round's own write, which has to clear away a lock the killed peer may
    // have left.
    const QStringList leftovers =
        QDir(QFileInfo(m_path).path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : leftovers)
        QVERIFY2(!name.endsWith(QStringLiteral(".lock")), qPrintable(name));
}

// The holder creates its lock and is killed before it can remove it. The file then names a process
// that no longer exists, and the next write must take the lock over.
void TestSettings::lockOfAKilledWriterDoesNotBlock()
{
    QVERIFY(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                  QStringLiteral("before")));
    const QString lockPath = m_path + QStringLiteral(".lock");
    QProcess holder;
    holder.start(QStringLiteral(SETTINGS_PEER), {QStringLiteral("holdlock"), lockPath});
    QVERIFY(holder.waitForStarted(30000));
    QVERIFY(waitForLine(holder, "locked", 1));
    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    // A killed process keeps its id until its parent has collected it. After this wait the id in
    // the lock no longer belongs to the holder.
    QVERIFY(holder.waitForFinished(30000));
    QVERIFY(QFile::exists(lockPath));

    QString error;
    QVERIFY2(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                   QStringLiteral("after"), &error),
             qPrintable(error));
    QCOMPARE(read(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), {}),
             QStringLiteral("after"));
}

void TestSettings::systemReasonIsNamed_data()
{
    // Each row runs the peer's write in a shell that first makes the
    // folder of the file fail as named; mounts happen in a mount namespace
    // of the shell's own, so nothing outlives the row.
    QTest::addColumn<QString>("script");
    // Compared through strerror(), so the message must carry the system's own words for this code.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("step"); // the step of the write that fails
    QTest::newRow("read-only file system")
        << QStringLiteral("mount --bind \"$DIR\" \"$DIR\" && "
                          "mount -o remount,bind,ro \"$DIR\" && $WRITE")
        << EROFS << "cannot create the lock";
    // 64 KiB less 57344 bytes leaves 8192. With pages of 4096 bytes, the settings file takes one
    // and a lock can have the other, but the new file with its 5000-character value no longer
    // fits.
    QTest::newRow("no space left for the new file")
        << QStringLiteral("cp \"$FILE\" \"$OUT/orig\" && "
                          "mount -t tmpfs -o size=64k tmpfs \"$DIR\" && "
                          "cp \"$OUT/orig\" \"$FILE\" && "
                          "head -c 57344 /dev/zero > \"$DIR/fill\" && $WRITE")
        << ENOSPC << "cannot write the new file";
    // Two inodes are enough for the root folder of the file system and the settings file. The lock
    // would be the third, so creating it fails although there is space for data.
    QTest::newRow("no space left for the lock")
        << QStringLiteral("cp \"$FILE\" \"$OUT/orig\" && "
                          "mount -t tmpfs -o size=64k,nr_inodes=2 tmpfs \"$DIR\" && "
                          "cp \"$OUT/orig\" \"$FILE\" && $WRITE")
        << ENOSPC << "cannot create the lock";
    // User 65534 may enter a folder of mode 755 but not create a file in it.
    QTest::newRow("permission denied")
        << QStringLiteral("chmod 755 \"$DIR\" && "
                          "setpriv --reuid=65534 --regid=65534 --clear-groups $WRITE")
        << EACCES << "cannot create the lock";
}

// Runs the peer's write as a shell command after the row's preparation, all in a mount namespace
// of its own, and checks the message, the file and what is left in the folder. It is skipped
// without root or where the probe shows that the needed tools or rights are missing.
void TestSettings::systemReasonIsNamed()
{
    QFETCH(QString, script);
    QFETCH(int, error);
    QFETCH(QString, step);
    if (::geteuid() != 0)
        QSKIP("needs root: the rows mount file systems and change user");
    // What the rows need: a mount namespace in which a file system can be
    // mounted and remounted read-only, and a way to run as another user.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QProcess probe;
    // The scratch path comes after the script and is therefore $0 in it. The chain ends with
    // looking up setpriv, so exit code 0 means that mounting, remounting and that program are all
    // available.
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\" && "
                                "mount -o remount,ro \"$0\" && command -v setpriv"),
                 scratch.path()});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        QSKIP("mounting in a namespace of its own, or setpriv, is not available here");

    QVERIFY(
        write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), QStringLiteral("old")));
    const QByteArray before = fileBytes(m_path);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    // Temporary folder and config folder belong to their owner alone at first. The row that
    // changes user would otherwise fail on the way to the file instead of at the step it names.
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
    QFile::setPermissions(m_dir->path() + QStringLiteral("/config"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::ExeOther);

    // $FILE is left in the text for the shell to fill in later. The hex arguments consist of
    // digits and letters and need no quotes.
    const QString write =
        QStringLiteral("\"%1\" write \"$FILE\" %2 %3 %4 %5")
            .arg(QStringLiteral(SETTINGS_PEER), QString::fromLatin1(toHex(kTaragate)),
                 QString::fromLatin1(toHex(QStringLiteral("W1"))),
                 QString::fromLatin1(toHex(QStringLiteral("LinkVal"))),
                 QString::fromLatin1(toHex(QString(5000, QLatin1Char('n')))));
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DIR"), QFileInfo(m_path).path());
    environment.insert(QStringLiteral("FILE"), m_path);
    environment.insert(QStringLiteral("OUT"), out.path());
    // The variable holds quotes and a $FILE of its own. Plain expansion would pass them on as
    // characters; the eval below parses the text once more and so runs it as a command.
    environment.insert(QStringLiteral("WRITE"), write);
    shell.setProcessEnvironment(environment);
    // The file as the failed write left it is copied out before the
    // namespace, and with it any mount, goes.
    shell.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("eval \"%1\"; rc=$?; cat \"$FILE\" > \"$OUT/after\"; "
                                "ls -a \"$DIR\" > \"$OUT/left\"; exit $rc")
                     .arg(script.replace(QLatin1String("$WRITE"), QLatin1String("$WRITE")))});
    QVERIFY(shell.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(shell.readAllStandardError());
    // The shell keeps the write's exit code in rc before it copies and lists, as cat and ls would
    // replace it. The peer returns 1 after printing its error.
    QCOMPARE(shell.exitCode(), 1);
    QVERIFY2(err.startsWith(QStringLiteral("cannot store the settings in ") + m_path +
                            QStringLiteral(": ")),
             qPrintable(err));
    // The step must be followed by a blank or a colon, so that a longer word beginning the same
    // way does not count.
    QVERIFY2(err.contains(step + QStringLiteral(" ")) || err.contains(step + QStringLiteral(":")),
             qPrintable(err));
    QVERIFY2(err.contains(QString::fromLocal8Bit(std::strerror(error))), qPrintable(err));
    // Compares the copy made inside the namespace. The folder seen from here lies under the mount
    // and would show the old file in any case. The listing below is filtered by "settings" because
    // a row may leave its own fill file there.
    QCOMPARE(fileBytes(out.filePath(QStringLiteral("after"))), before);
    // Neither a lock nor a half-written new file is left behind.
    QCOMPARE(QString::fromLocal8Bit(fileBytes(out.filePath(QStringLiteral("left"))))
                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                 .filter(QStringLiteral("settings")),
             QStringList{QStringLiteral("settings.conf")});
}

// The write names section and key in lower case but must change the existing line. Its new value
// begins with a blank, which is stored as \s; the byte order mark, the comment and the uneven
// blanks of LinkUnit stay as they were.
void TestSettings::writeKeepsTheByteOrderMarkAndRewritesOnlyTheChangedLine()
{
    putFile(m_path, "\xEF\xBB\xBF# by hand\n[TARAGATE][W1]\n  LinkVal=old  \n LinkUnit =  kg\n");
    QVERIFY(
        write(kTaragate, QStringLiteral("w1"), QStringLiteral("linkval"), QStringLiteral(" new")));
    QCOMPARE(
        fileBytes(m_path),
        QByteArray("\xEF\xBB\xBF# by hand\n[TARAGATE][W1]\nLinkVal = \\snew\n LinkUnit =  kg\n"));
}

void TestSettings::writeThroughASymbolicLinkChangesItsTarget()
{
    const QString target = m_dir->filePath(QStringLiteral("shared/real.conf"));
    putFile(target, "[TARAGATE][W1]\nLinkVal = old\n");
    QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
    // A relative link starts from its own folder, so two steps up from config/gravlink lead to the
    // temporary folder and on to shared.
    QVERIFY(QFile::link(QStringLiteral("../../shared/real.conf"), m_path));

    QString error;
    QVERIFY2(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                   QStringLiteral("new"), &error),
             qPrintable(error));
    // Replacing m_path itself would turn the link into a plain file and leave the target with its
    // old value.
    QVERIFY(QFileInfo(m_path).isSymLink());
    QCOMPARE(fileBytes(target), QByteArray("[TARAGATE][W1]\nLinkVal = new\n"));
    QCOMPARE(read(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), {}),
             QStringLiteral("new"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".lock")));
}

void TestSettings::writeFollowsEachLinkFromItsRealFolder_data()
{
    // Links are made relative to the temporary folder: "L name target"
    // makes a symbolic link, "F name" a file holding one value, "D name" a
    // folder. The settings file is config/gravlink/settings.conf.
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("real"); // the file the write must change; empty: refused
    QTest::addColumn<bool>("peer");    // written by a process of its own

    // config/gravlink is a link to station/gravlink, so settings.conf really lies there, and ".."
    // from there leads to station/shared. Worked out from the text of the path alone, it would be
    // config/shared, which does not exist.
    const QStringList symlinkedFolder = {
        QStringLiteral("D station/gravlink"), QStringLiteral("F station/shared/settings.conf"),
        QStringLiteral("D config"), QStringLiteral("L config/gravlink ../station/gravlink"),
        QStringLiteral("L config/gravlink/settings.conf ../shared/settings.conf")};
    QTest::newRow("relative link with .. in a symbolically linked folder")
        << symlinkedFolder << QStringLiteral("station/shared/settings.conf") << false;
    QTest::newRow("the same written by another process")
        << symlinkedFolder << QStringLiteral("station/shared/settings.conf") << true;
    // settings.conf leads to hop/settings.conf, and hop is a link to deep/a/b. The link found
    // there says ../real.conf, which is deep/a/real.conf; taken from hop by text, it would be
    // real.conf in the temporary folder.
    QTest::newRow("link into a linked folder whose file links on")
        << QStringList{QStringLiteral("D deep/a/b"),
                       QStringLiteral("F deep/a/real.conf"),
                       QStringLiteral("L hop deep/a/b"),
                       QStringLiteral("L deep/a/b/settings.conf ../real.conf"),
                       QStringLiteral("D config/gravlink"),
                       QStringLiteral("L config/gravlink/settings.conf ../../hop/settings.conf")}
        << QStringLiteral("deep/a/real.conf") << false;

    // A chain of n links: settings.conf -> chain/1 -> ... -> chain/(n-1) -> chain/real.conf.
    auto chain = [](int n) {
        QStringList layout = {QStringLiteral("D config/gravlink"), QStringLiteral("D chain"),
                              QStringLiteral("F chain/real.conf"),
                              QStringLiteral("L config/gravlink/settings.conf ../../chain/1")};
        // Makes links 1 to n - 1, which with settings.conf itself are n. For n = 32 the numbers
        // run to 31, and link 31 points to real.conf.
        for (int i = 1; i < n; ++i)
            layout.append(
                QStringLiteral("L chain/%1 %2")
                    .arg(i)
                    .arg(i + 1 < n ? QString::number(i + 1) : QStringLiteral("real.conf")));
        return layout;
    };
    QTest::newRow("a chain of 32 links is followed")
        << chain(32) << QStringLiteral("chain/real.conf") << false;
    QTest::newRow("a chain of 33 links is refused") << chain(33) << QString() << false;
}

// Builds the row's layout, writes through m_path and checks which file changed. The list of names
// before and after must be the same, as a path resolved wrongly would leave a new file in some
// other folder.
void TestSettings::writeFollowsEachLinkFromItsRealFolder()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, real);
    QFETCH(bool, peer);

    const QDir dir(m_dir->path());
    const QByteArray original = "[TARAGATE][W1]\nLinkVal = old\n";
    for (const QString &line : layout) {
        // Names in a layout must not contain blanks, and the lines are carried out in order: a
        // folder or a link to one has to come before what is put into it.
        const QStringList part = line.split(QLatin1Char(' '));
        if (part[0] == QLatin1String("D")) {
            QVERIFY(dir.mkpath(part[1]));
        } else if (part[0] == QLatin1String("F")) {
            putFile(dir.filePath(part[1]), original);
        } else {
            // symlink() stores the target text as given, without looking whether it exists, so a
            // chain can be laid from its front.
            QCOMPARE(::symlink(QFile::encodeName(part[2]).constData(),
                               QFile::encodeName(dir.filePath(part[1])).constData()),
                     0);
        }
    }
    // The iterator lists symbolic links but does not enter them, so what lies behind a linked
    // folder appears once. Sorting makes two listings comparable.
    auto listing = [&dir] {
        QStringList all;
        QDirIterator it(dir.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all.append(it.next());
        all.sort();
        return all;
    };
    const QStringList before = listing();

    QString error;
    bool stored = false;
    if (peer) {
        QProcess writer;
        writer.start(QStringLiteral(SETTINGS_PEER),
                     {QStringLiteral("write"), m_path, QString::fromLatin1(toHex(kTaragate)),
                      QString::fromLatin1(toHex(QStringLiteral("W1"))),
                      QString::fromLatin1(toHex(QStringLiteral("LinkVal"))),
                      QString::fromLatin1(toHex(QStringLiteral("new")))});
        QVERIFY(writer.waitForFinished(30000));
        stored = writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
        error = QString::fromLocal8Bit(writer.readAllStandardError());
    } else {
        stored = write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                       QStringLiteral("new"), &error);
    }

    // Nothing is created beside the real file: no file where the path's
    // text would lead, no lock left.
    QCOMPARE(listing(), before);
    QVERIFY(QFileInfo(m_path).isSymLink());
    if (real.isEmpty()) {
        // The refusal is the settings code's own limit. Linux follows up to 40 links, which is why
        // the file can still be read through the chain of 33 below.
        QVERIFY(!stored);
        QVERIFY2(error.contains(QStringLiteral("is a chain of more than 32 symbolic links")),
                 qPrintable(error));
        QCOMPARE(fileBytes(m_path), original);
        return;
    }
    QVERIFY2(stored, qPrintable(error));
    QCOMPARE(fileBytes(dir.filePath(real)), QByteArray("[TARAGATE][W1]\nLinkVal = new\n"));
    QCOMPARE(read(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), {}),
             QStringLiteral("new"));
}

void TestSettings::liveLockOfAThirdPartyIsRespected()
{
    // A third party that takes the lock as the settings page says, holds it
    // longer than any of our writes would and never uses flock(): its lock
    // stands while it lives, however its program is named.
    QVERIFY(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                  QStringLiteral("before")));
    const QByteArray before = fileBytes(m_path);
    const QString lockPath = m_path + QStringLiteral(".lock");
    QProcess holder;
    holder.start(QStringLiteral(SETTINGS_PEER), {QStringLiteral("holdlock"), lockPath});
    QVERIFY(holder.waitForStarted(30000));
    QVERIFY(waitForLine(holder, "locked", 1));

    QString error;
    // The holder is alive, so this write waits for the lock, gives up and names the process id and
    // program that it found in the lock's lines.
    QVERIFY(!write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                   QStringLiteral("during"), &error));
    QVERIFY2(
        error.contains(QStringLiteral("process %1 (third-party-tool)").arg(holder.processId())),
        qPrintable(error));
    QCOMPARE(fileBytes(m_path), before);
    QVERIFY(QFile::exists(lockPath));

    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    QVERIFY(holder.waitForFinished(30000));
    // With the holder gone, the same lock file no longer protects anything, and the write goes
    // through.
    QVERIFY2(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                   QStringLiteral("after"), &error),
             qPrintable(error));
}

namespace {

QByteArray thisHost()
{
    // The buffer starts as zeros and one byte less is offered, so the name ends with a NUL even if
    // gethostname() cuts it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return QByteArray(host);
}

// A lock's lines: process id, program, host and, when given, boot id and
// start time.
QByteArray lockLines(long long pid, const QByteArray &boot = {}, long long start = -1)
{
    // Without a boot id the result is the three-line form, which leaves the file's time as the one
    // hint at when it was written. The start time is added together with the boot id and ignored
    // without it.
    QByteArray text = QByteArray::number(pid) + "\ngravconf\n" + thisHost() + '\n';
    if (!boot.isEmpty())
        text += boot + '\n' + QByteArray::number(start) + '\n';
    return text;
}

} // namespace

// A process id in a lock proves little, since the system may give the number to another process.
// The rows pair ids of running processes with matching and differing boot ids, start times and
// file times, and say whether the lock counts as left over.
void TestSettings::lockOfAProcessIdReusedIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<qint64>("writtenSecondsBeforeItsProcess"); // 0: written now
    QTest::addColumn<bool>("stale");

    const QByteArray boot = detail::currentBootId();
    // Process 1 and the test itself are certain to be running, so a lock naming them can be found
    // stale only by something other than a missing process.
    const long long initStart = *detail::processStartTicks(1);
    const long long ownStart = *detail::processStartTicks(::getpid());
    const QByteArray otherBoot = "00000000-1111-2222-3333-444444444444";
    // After a reboot, process 1 always runs: what names it must tell the
    // dead writer from init.
    QTest::newRow("a lock of an earlier boot whose id init has now")
        << lockLines(1, otherBoot, initStart) << qint64(0) << true;
    // One tick more than the real start time is enough: the id is in use, but by a process other
    // than the one that wrote the lock.
    QTest::newRow("a lock whose id a later process of this boot has")
        << lockLines(1, boot, initStart + 1) << qint64(0) << true;
    // With three lines there is no start time to compare. The file's time is set an hour before
    // process 1 started, so that process cannot have written it.
    QTest::newRow("an earlier writer's lock written before its id's process started")
        << lockLines(1) << qint64(3600) << true;
    QTest::newRow("an earlier writer's lock naming this process, from before it started")
        << lockLines(::getpid()) << qint64(60) << true;
    QTest::newRow("the lock of a live process with its start time is respected")
        << lockLines(1, boot, initStart) << qint64(0) << false;
    QTest::newRow("an earlier writer's lock written by its live process is respected")
        << lockLines(::getpid()) << qint64(0) << false;
    // Earlier writers were free to add lines after the third.
    QTest::newRow("further lines of an earlier writer are no boot id")
        << lockLines(1) + "written by a script\n42\n"
        << qint64(0) << false;
    QTest::newRow("a lock of this very process is respected")
        << lockLines(::getpid(), boot, ownStart) << qint64(0) << false;
}

// Places the row's lock by hand, backdates it if asked and makes one attempt to commit. A stale
// lock must be replaced and gone afterwards; a valid one must stay byte for byte, together with
// the old value.
void TestSettings::lockOfAProcessIdReusedIsTakenOver()
{
    QFETCH(QByteArray, lock);
    QFETCH(qint64, writtenSecondsBeforeItsProcess);
    QFETCH(bool, stale);

    QVERIFY(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                  QStringLiteral("before")));
    const QString lockPath = m_path + QStringLiteral(".lock");
    putFile(lockPath, lock);
    if (writtenSecondsBeforeItsProcess > 0) {
        const long long pid = lock.left(lock.indexOf('\n')).toLongLong();
        // Nanoseconds become whole seconds, the unit of utime(). The file's time is then the
        // process start less the row's seconds, such as 1000 - 60 = 940.
        const std::int64_t start = *detail::processStartRealTimeNs(pid) / 1'000'000'000;
        struct utimbuf times = {time_t(start - writtenSecondsBeforeItsProcess),
                                time_t(start - writtenSecondsBeforeItsProcess)};
        QCOMPARE(::utime(QFile::encodeName(lockPath).constData(), &times), 0);
    }

    SettingsFile file(m_path);
    file.WriteSetting(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                      QStringLiteral("after"));
    QString error;
    // The attempt that does not wait tells a busy lock from other failures by its result, and
    // spares the rows with a valid lock the full waiting time.
    const SettingsFile::CommitResult result = file.commitWithoutWaiting(&error);
    if (stale) {
        QVERIFY2(result == SettingsFile::CommitResult::Stored, qPrintable(error));
        QCOMPARE(read(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), {}),
                 QStringLiteral("after"));
        QVERIFY(!QFile::exists(lockPath));
    } else {
        QVERIFY(result == SettingsFile::CommitResult::LockBusy);
        QCOMPARE(error, QStringLiteral("cannot store the settings in %1: the lock %2 is taken by "
                                       "another writer")
                            .arg(m_path, lockPath));
        QCOMPARE(fileBytes(lockPath), lock);
        QCOMPARE(read(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"), {}),
                 QStringLiteral("before"));
    }
}

void TestSettings::takeOverLeavesARivalsLockAlone()
{
    // Both writers find the same stale lock. The rival takes it over as the
    // settings page says, at the worst moment: when this writer has made
    // every check and is about to remove it. Whoever gets it, only one may
    // think it holds the lock, and the file must name that one.
    QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
    const QString lockPath = m_path + QStringLiteral(".lock");
    const QByteArray local = QFile::encodeName(lockPath);
    // Boot id and start time match no running process, so both writers are entitled to remove this
    // lock.
    putFile(lockPath, lockLines(1, "00000000-1111-2222-3333-444444444444", 1));
    // The rival's lines name this test's own process with its true start time. Once written, they
    // describe a living holder, which must not be taken for stale.
    const QByteArray rivalLines = QByteArray::number(qint64(::getpid())) + "\nrival\n" +
                                  thisHost() + '\n' + detail::currentBootId() + '\n' +
                                  QByteArray::number(*detail::processStartTicks(::getpid())) + '\n';
    bool rivalHolds = false;
    // Runs inside acquire(), as the callback given to the lock below. It opens the lock, tries
    // flock() without waiting, makes sure that the name still leads to the opened file, removes it
    // and creates its own. Two separate opens exclude each other under flock() even within one
    // process, so the rival can play a second writer here.
    auto rival = [&] {
        const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat opened
        {
        }, named{};
        // The inode and device are compared after flock() succeeds, because the name may by then
        // belong to a new lock, and unlink() would remove that one.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            ::lstat(local.constData(), &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev && ::unlink(local.constData()) == 0) {
            // O_EXCL lets the creation fail if someone else has made a lock since the unlink().
            const int own = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (own >= 0) {
                rivalHolds = ::write(own, rivalLines.constData(), size_t(rivalLines.size())) ==
                             rivalLines.size();
                ::close(own);
            }
        }
        ::close(fd);
    };
    detail::SettingsLock lock(lockPath, rival);
    QString reason;
    const detail::SettingsLock::Result result = lock.acquire(0, &reason);
    const bool weHold = result == detail::SettingsLock::Result::Taken;
    // Exactly one of the two must hold the lock: both would be a double owner, and neither would
    // mean that the stale lock was lost to no one's gain.
    QVERIFY2(weHold != rivalHolds, qPrintable(reason));
    const auto holder = detail::parseLockHolder(fileBytes(lockPath));
    QVERIFY(holder.parsed);
    // The file must name the winner; "tst_settings" is the name this test program enters for
    // itself.
    QCOMPARE(holder.program, rivalHolds ? QByteArray("rival") : QByteArray("tst_settings"));
    if (rivalHolds)
        QFile::remove(lockPath);
}

// Feeds LockWait made-up lock contents and looks at the pauses it returns. It needs no lock file
// and does not sleep.
void TestSettings::waitersPauseStaysShortWhileTheLockChangesHands()
{
    // Newcomers try every few milliseconds; a waiter whose pause had grown
    // meanwhile would hardly ever get the lock while it changes hands.
    detail::LockWait changing(60000);
    for (int holder = 0; holder < 40; ++holder)
        QCOMPARE(changing.pauseAfterSeeing(QByteArray::number(holder)),
                 detail::LockWait::kFirstPauseMs);
    // The first holder is no change, so 40 different ones count as 39.
    QCOMPARE(changing.handsChanged(), 39);

    // While one holder keeps it, the pause grows, so that a long wait costs
    // few wake-ups, and starts short again when the lock changes hands.
    detail::LockWait kept(60000);
    int pause = 0;
    for (int look = 0; look < 10; ++look) {
        const int next = kept.pauseAfterSeeing("one");
        // The pause may stay equal but must not shrink while the content is the same. By the tenth
        // look it has to be at its upper bound.
        QVERIFY(next >= pause);
        pause = next;
    }
    QCOMPARE(pause, detail::LockWait::kLongestPauseMs);
    QCOMPARE(kept.pauseAfterSeeing("two"), detail::LockWait::kFirstPauseMs);
}

void TestSettings::lockChangingHandsIsSaidAsSuch()
{
    // The lock is never free, but no one holds it for long: the message
    // must not blame one process for the whole wait.
    QVERIFY(write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                  QStringLiteral("before")));
    const QString lockPath = m_path + QStringLiteral(".lock");
    QProcess relay;
    relay.start(QStringLiteral(SETTINGS_PEER), {QStringLiteral("relaylock"), lockPath});
    QVERIFY(relay.waitForStarted(30000));
    QVERIFY(waitForLine(relay, "locked", 1));
    // Kept now because QProcess reports 0 as the id once the process has ended, and the message is
    // checked after that.
    const qint64 relayPid = relay.processId();

    QString error;
    // The relay can go on for 3000 turns of 20 ms, about 60 seconds, so it outlasts the 6000 ms
    // after which this write gives up.
    const bool stored = write(kTaragate, QStringLiteral("W1"), QStringLiteral("LinkVal"),
                              QStringLiteral("during"), &error);
    ::kill(static_cast<pid_t>(relayPid), SIGKILL);
    QVERIFY(relay.waitForFinished(30000));
    QVERIFY(!stored);
    QVERIFY2(error.contains(QStringLiteral("was held by one writer after another for more than "
                                           "6000 ms in all; it changed hands ")),
             qPrintable(error));
    // The id and program of the last holder are still named, as a hint where to look.
    QVERIFY2(error.contains(QStringLiteral("last to process %1 (relay-tool)").arg(relayPid)),
             qPrintable(error));
}

// Creates a QCoreApplication, which needs no display, for the tests that start processes.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
