// The write button: what it stores, in one batch, and what the operator is
// told when there is nothing to write under or the store refuses the batch.

#include "Form1.h"
#include "MessageBoxCatcher.h"
#include "Presets.h"
#include "ScaleSettings.h"
#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

using gravlink::settings::ReadScaleSettings;
using gravlink::settings::ScaleSettingKey;
using gravlink::settings::scaleSettingKeys;
using gravlink::settings::ScaleSettings;
using gravlink::settings::SettingsFile;
using gravlink::setup::Form1;

namespace {

// Gives the string's UTF-16 units as hex, two bytes per unit in the machine's byte order, so "1"
// becomes "3100" on a little-endian one. An empty string gives empty hex. Blanks inside a value
// disappear into the digits, which leaves the blank free to separate values on one line.
QByteArray toHex(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2).toHex();
}

// Passed as the default to ReadSetting, so that a key which is absent can be told from one stored
// with an empty value. An empty default would make the two look alike.
const QString kMissing = QStringLiteral("<no value>");
const QString kSuccess = QStringLiteral("Registry-Eintrag erfolgreich angelegt!");
const QString kNoName = QStringLiteral("Bitte geben Sie den Namen der Waage im Ostrel ein!");
const QString kFailedPrefix =
    QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: ");

// Returns a marker when the path can't be opened, so an absent file never compares equal to an
// empty one. A folder at that path gives the marker too.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<no file>");
    return file.readAll();
}

// The result of mkpath is not looked at, because a folder that could not be made shows up when the
// open below fails. A write that takes fewer bytes than given also counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// QTest::keyClicks takes ASCII only; the operator also types umlauts.
void typeKeys(QWidget *widget, const QString &text)
{
    // The line edit takes what it inserts from the event's text, not from the key code, so
    // Qt::Key_unknown serves for every character. Each QChar is sent as its own press and release.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

// Each test drives a real Form1 over a settings file in a temporary folder. The results are then
// read from disk, as raw bytes or through a separate SettingsFile, and not from the object the
// window holds. A value that stayed in the window's memory would therefore fail the test.
class TstGravconfWrite : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyNameWritesNothing_data();
    void emptyNameWritesNothing();
    void writesAsTyped_data();
    void writesAsTyped();
    void writeAfterClearStoresEmptyValues();
    void writingTwiceReplaces();
    void writesOneBatchInOrder();
    void unwritableStore_data();
    void unwritableStore();
    void serverReadsWhatTheWindowWrote();
    void documentedWinwedgeFileIsWhatTheWindowWrites();
    void readerNeverSeesHalfAWrite();

private:
    // Only the temporary folder itself exists after init(). The two folders below it are missing
    // until a test or a write creates them, so a plain first write also covers creating them.
    QString settingsPath() const { return m_dir->filePath("config/gravlink/settings.conf"); }
    // Writes through a SettingsFile of its own, as another program would, and leaves the window's
    // object out of it. Returns what commit() returns; the reason for a failure goes to `error`
    // when the caller passes one.
    bool storeOne(const QString &application, const QString &section, const QString &key,
                  const QString &value, QString *error = nullptr) const
    {
        SettingsFile file(settingsPath());
        file.WriteSetting(application, section, key, value);
        return file.commit(error);
    }
    // Takes a fresh object and reloads it on every call, so the answer reflects the file at that
    // moment.
    QString readOne(const QString &application, const QString &section, const QString &key) const
    {
        SettingsFile file(settingsPath());
        file.reload();
        return file.ReadSetting(application, section, key, kMissing);
    }
    // Form1 is handed a reference to the settings object, so that object is made first and has to
    // outlive the form. Call this once per test: a second call would replace the settings while
    // the earlier form still stands.
    void makeForm()
    {
        m_settings = std::make_unique<SettingsFile>(settingsPath());
        m_form = std::make_unique<Form1>(*m_settings);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    // Gives null when the form has no line edit of that object name. type() checks for this;
    // fieldTexts() does not and relies on every setupField in the table naming a real field.
    QLineEdit *field(const QString &name) const { return m_form->findChild<QLineEdit *>(name); }
    // The click is delivered before mouseClick returns, so a test that expects a message sets up
    // its MessageBoxCatcher before it calls this for "WriteReg".
    void click(const QString &name) const
    {
        QPushButton *b = m_form->findChild<QPushButton *>(name);
        QVERIFY2(b, qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Replaces the whole content: everything is selected and deleted first, since the presets
    // leave text in the fields. An empty `text` just leaves the field blank.
    void type(const QString &name, const QString &text) const
    {
        QLineEdit *edit = field(name);
        QVERIFY2(edit, qPrintable(name));
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // Typing a hundred thousand characters key by key would take
        // minutes; a paste goes the same way into the field.
        if (text.size() > 200)
            edit->insert(text);
        else
            typeKeys(edit, text);
        // Catches a field that took less than it was given. A QLineEdit holds 32767 characters by
        // default and cuts off the rest, so the 40000-character row gets past here only if the
        // form has raised that limit.
        QCOMPARE(edit->text(), text);
    }
    // Lists the fields in the order of scaleSettingKeys(), the same order storedTexts() uses, so
    // the two lists can be compared directly.
    QStringList fieldTexts() const
    {
        QStringList texts;
        for (const ScaleSettingKey &k : scaleSettingKeys())
            texts << field(QString::fromLatin1(k.setupField))->text();
        return texts;
    }
    // Reads one scale's section key by key. A section that was never written gives a list made up
    // of kMissing, while keys written empty give empty strings.
    QStringList storedTexts(const QString &section) const
    {
        QStringList texts;
        for (const ScaleSettingKey &k : scaleSettingKeys())
            texts << readOne(QStringLiteral("TARAGATE"), section, QString::fromLatin1(k.key));
        return texts;
    }
    QString unvisible() const
    {
        return readOne(QStringLiteral("TARAGATE"), QStringLiteral("Allgemein"),
                       QStringLiteral("Unvisible"));
    }

    // The order of these three matters: members are destroyed last to first, so the form goes
    // before the settings it refers to, and the folder goes last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SettingsFile> m_settings;
    std::unique_ptr<Form1> m_form;
};

// Runs before every data row as well as every test, so no row sees a file left by another. The
// runtime folder is redirected too, which keeps anything placed there inside this row's own
// folder.
void TstGravconfWrite::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->path()));
}

// Releases the form before the settings object it was given by reference, and the folder only when
// neither is left to use it.
void TstGravconfWrite::cleanup()
{
    m_form.reset();
    m_settings.reset();
    m_dir.reset();
}

void TstGravconfWrite::emptyNameWritesNothing_data()
{
    QTest::addColumn<bool>("storeExists");
    QTest::newRow("no store yet: none is created") << false;
    QTest::newRow("earlier settings stay byte for byte, Unvisible included") << true;
}

// The preset is clicked first so that the fields are full and the missing name is the one reason
// to refuse. Texts and file bytes are taken before the write click and compared after it, which
// shows that the refusal changes neither.
void TstGravconfWrite::emptyNameWritesNothing()
{
    QFETCH(bool, storeExists);
    if (storeExists) {
        QVERIFY(storeOne("TARAGATE", "Allgemein", "Unvisible", "0"));
        QVERIFY(storeOne("TARAGATE", "WAAGE1", "LinkTopic", "old|topic"));
    }
    const QByteArray before = fileBytes(settingsPath());

    makeForm();
    click(QStringLiteral("Bizerba1"));
    const QStringList texts = fieldTexts();
    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));

    // Has to come before first() below, which needs a list that isn't empty.
    QCOMPARE(catcher.messages.size(), 1);
    const MessageBoxCatcher::Message &m = catcher.messages.first();
    QCOMPARE(m.text, kNoName);
    QCOMPARE(m.title, QStringLiteral("gravconf"));
    QCOMPARE(m.icon, QMessageBox::NoIcon);
    QCOMPARE(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(m.modal);
    QCOMPARE(fileBytes(settingsPath()), before);
    // Without a store both byte reads give the same marker, which a folder at that path would give
    // as well. This check settles that nothing at all was created there.
    QCOMPARE(QFileInfo::exists(settingsPath()), storeExists);
    QCOMPARE(fieldTexts(), texts);
}

void TstGravconfWrite::writesAsTyped_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fieldName"); // one field typed over after the preset
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("notWrittenUnder"); // a section that must stay empty

    // The fourth column names the section that trimming would have chosen: "WAAGE1" must stay
    // without keys while "  WAAGE1 " receives them.
    QTest::newRow("blanks around the name are not trimmed") << "  WAAGE1 "
                                                            << "LinkTopic1"
                                                            << "BSP|HUScale"
                                                            << "WAAGE1";
    QTest::newRow("a name of blanks only is a name") << "   "
                                                     << "LinkTopic1"
                                                     << "x|y"
                                                     << "";
    QTest::newRow("a mode that is no number goes in unchanged") << "WAAGE2"
                                                                << "LinkMode1"
                                                                << "drei"
                                                                << "";
    QTest::newRow("blanks and case of a value are kept") << "WAAGE3"
                                                         << "LinkErrorText"
                                                         << "  Fehler Text "
                                                         << "";
    QTest::newRow("a value beyond the line edit's default limit is written whole")
        << "WAAGE4"
        << "LinkExecuteArg1" << QString(40000, QLatin1Char('S')) << "";
    QTest::newRow("umlauts, bars and braces are kept") << "Wäge|5"
                                                       << "LinkExecuteArg1"
                                                       << "S{1}|G{8}|I{1}} ä"
                                                       << "";
}

// The preset goes in before the typing, because clicking it afterwards would overwrite the typed
// field. The texts are noted before the write and then serve twice: as what the store must hold,
// and as what the window must still show.
void TstGravconfWrite::writesAsTyped()
{
    QFETCH(QString, name);
    QFETCH(QString, fieldName);
    QFETCH(QString, text);
    QFETCH(QString, notWrittenUnder);

    makeForm();
    click(QStringLiteral("Command1"));
    type(fieldName, text);
    type(QStringLiteral("NameOstrel"), name);
    const QStringList texts = fieldTexts();

    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));

    QCOMPARE(catcher.texts(), QStringList{kSuccess});
    QCOMPARE(catcher.messages.first().title, QStringLiteral("gravconf"));
    QCOMPARE(storedTexts(name), texts);
    QCOMPARE(unvisible(), QStringLiteral("1"));
    // An empty column means that the row has no such section to check. The 10 is the number of
    // entries in scaleSettingKeys() and has to change with that table, here and in the other tests
    // that spell it out.
    if (!notWrittenUnder.isEmpty())
        QCOMPARE(storedTexts(notWrittenUnder), QStringList(10, kMissing));
    // The window keeps its texts for the next write.
    QCOMPARE(fieldTexts(), texts);
    QCOMPARE(field(QStringLiteral("NameOstrel"))->text(), name);
}

void TstGravconfWrite::writeAfterClearStoresEmptyValues()
{
    makeForm();
    click(QStringLiteral("Command1"));
    type(QStringLiteral("NameOstrel"), QStringLiteral("WAAGE1"));
    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));
    // Changes the value behind the window's back between its two writes. The "1" found at the end
    // can therefore only come from the second write, not be left over from the first.
    QVERIFY(storeOne("TARAGATE", "Allgemein", "Unvisible", "0"));

    click(QStringLiteral("Clear"));
    click(QStringLiteral("WriteReg"));

    QCOMPARE(catcher.texts(), (QStringList{kSuccess, kSuccess}));
    // Written, with empty values: not left out, and not left at the old ones.
    QCOMPARE(storedTexts(QStringLiteral("WAAGE1")), QStringList(10, QString()));
    QCOMPARE(unvisible(), QStringLiteral("1"));
}

// The second preset fills fewer fields than the first. The six empty strings at the end of the
// expected list show that the keys it leaves blank are overwritten as well, and do not keep the
// first preset's values. The "3" in second place is the mode typed over the preset.
void TstGravconfWrite::writingTwiceReplaces()
{
    makeForm();
    MessageBoxCatcher catcher;
    click(QStringLiteral("Command1"));
    type(QStringLiteral("NameOstrel"), QStringLiteral("WAAGE1"));
    click(QStringLiteral("WriteReg"));
    click(QStringLiteral("Winwedge"));
    type(QStringLiteral("LinkMode1"), QStringLiteral("3"));
    click(QStringLiteral("WriteReg"));

    QCOMPARE(catcher.texts(), (QStringList{kSuccess, kSuccess}));
    QCOMPARE(storedTexts(QStringLiteral("WAAGE1")),
             (QStringList{"winwedge|com1", "3", "field(4)", "field(5)", "", "", "", "", "", ""}));
}

void TstGravconfWrite::writesOneBatchInOrder()
{
    // A new file shows the batch as it went in: "Unvisible" first, then the
    // ten keys in the table's order, each written, the empty ones too.
    makeForm();
    click(QStringLiteral("Bizerba1"));
    type(QStringLiteral("NameOstrel"), QStringLiteral("W 1"));
    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));

    QCOMPARE(catcher.texts(), QStringList{kSuccess});
    // Compares exact bytes, so it also fixes the layout: one blank line between sections, none at
    // the end, and a blank after "=" even when the value is empty. The name "W 1" goes into the
    // header with its blank.
    QCOMPARE(fileBytes(settingsPath()), QByteArray("[TARAGATE][Allgemein]\n"
                                                   "Unvisible = 1\n"
                                                   "\n"
                                                   "[TARAGATE][W 1]\n"
                                                   "LinkTopic = BSP|HUScale\n"
                                                   "LinkMode = 1\n"
                                                   "LinkVal = GrossWeight\n"
                                                   "LinkUnit = ScaleUnit\n"
                                                   "LinkScaleId = \n"
                                                   "LinkPostCounter = \n"
                                                   "LinkExecuteObject = foScale\n"
                                                   "LinkExecuteArg1 = S{1}|G{1}|I{3}\n"
                                                   "LinkErrorNumber = ErrorNumber\n"
                                                   "LinkErrorText = ErrorText\n"));
}

void TstGravconfWrite::unwritableStore_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("config home is a plain file") << "home-is-file";
    QTest::newRow("settings file is a folder") << "file-is-folder";
    QTest::newRow("damaged file is left as it is") << "damaged";
    QTest::newRow("read-only config folder") << "read-only";
}

// Each row damages the store in its own way and then lets storeOne() fail on it to learn the
// store's error text. The window meets the same damage afterwards, and must show that text behind
// its prefix and leave the path as it was.
void TstGravconfWrite::unwritableStore()
{
    QFETCH(QString, damage);
    const QString home = m_dir->filePath("config");
    if (damage == QLatin1String("home-is-file")) {
        QVERIFY(writeFile(home, "not a folder\n"));
    } else if (damage == QLatin1String("file-is-folder")) {
        // Creates a folder under the file's own name, so there is something at the path that can't
        // be opened as a settings file.
        QVERIFY(QDir().mkpath(settingsPath()));
    } else if (damage == QLatin1String("damaged")) {
        // The bytes 0xff and 0xfe can't occur in valid UTF-8, so this file is not readable as text
        // in that encoding.
        QVERIFY(writeFile(settingsPath(), "[TARAGATE][Allgemein]\nUnvisible=\xff\xfe\n"));
    } else {
        // Permission bits don't hold root back, so under root the write would succeed and the row
        // would test nothing.
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).path()));
        QVERIFY(QFile::setPermissions(QFileInfo(settingsPath()).path(),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QByteArray before = fileBytes(settingsPath());
    // The store's own reason for this damage, as the window must pass it on.
    QString storeError;
    QVERIFY(!storeOne("TARAGATE", "Allgemein", "Unvisible", "1", &storeError));

    makeForm();
    click(QStringLiteral("Command1"));
    type(QStringLiteral("NameOstrel"), QStringLiteral("WAAGE1"));
    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));

    // Gives write access back before the checks, since a failing QCOMPARE returns at once and
    // would skip it. In the row where the config home is a plain file this folder doesn't exist,
    // and the call's failure is ignored.
    QFile::setPermissions(QFileInfo(settingsPath()).path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(catcher.texts(), QStringList{kFailedPrefix + storeError});
    // The operator has to learn which file is meant, so the store's reason must contain the full
    // path.
    QVERIFY2(storeError.contains(settingsPath()), qPrintable(storeError));
    // All or nothing: not even "Unvisible", the batch's first value.
    QCOMPARE(fileBytes(settingsPath()), before);
}

// Checks the way from window to server: the window writes, a second SettingsFile on the same path
// reloads, and ReadScaleSettings() fetches the scale. `expected` is a copy of the preset's fields,
// so the two changes made to it leave the preset itself alone.
void TstGravconfWrite::serverReadsWhatTheWindowWrote()
{
    makeForm();
    click(QStringLiteral("Command1"));
    type(QStringLiteral("LinkMode1"), QStringLiteral("3"));
    type(QStringLiteral("LinkScaleId1"), QStringLiteral("Waagen Nr"));
    type(QStringLiteral("NameOstrel"), QStringLiteral("WAAGE7"));
    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));
    QCOMPARE(catcher.texts(), QStringList{kSuccess});

    // What the server's link setup gets for the scale, whatever case the
    // business system names it in: the preset with the two fields typed.
    ScaleSettings expected =
        gravlink::setup::findPreset(gravlink::setup::kPostRegistrationPreset)->fields;
    expected.LinkMode = QStringLiteral("3");
    expected.LinkScaleId = QStringLiteral("Waagen Nr");
    SettingsFile server(settingsPath());
    server.reload();
    // The section was written as "WAAGE7", so asking for "waage7" succeeds only if the lookup
    // ignores case.
    for (const QString &asked : {QStringLiteral("WAAGE7"), QStringLiteral("waage7")}) {
        const ScaleSettings s = ReadScaleSettings(server, asked);
        for (const ScaleSettingKey &k : scaleSettingKeys())
            QCOMPARE(s.*k.member, expected.*k.member);
    }
}

// Cuts the here-document out of the text, removes its list indent and compares it with a file
// freshly written by the window. A change to the preset or to the file layout therefore fails here
// until the document follows.
void TstGravconfWrite::documentedWinwedgeFileIsWhatTheWindowWrites()
{
    // docs/installing.md gives the file for a station without a display,
    // inside a here-document, as the window writes it for "PT01" with the
    // Winwedge suggestion.
    QFile doc(QStringLiteral(INSTALLING_DOC));
    QVERIFY(doc.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(doc.readAll());
    const QString opener = QStringLiteral("settings.conf <<'EOF'\n");
    const qsizetype start = text.indexOf(opener);
    QVERIFY2(start >= 0, "no here-document of settings.conf in the document");
    const qsizetype from = start + opener.size();
    const qsizetype end = text.indexOf(QStringLiteral("EOF\n"), from);
    QVERIFY(end > from);
    // The block is indented as a list item's; the indent of its opening
    // line is the block's.
    const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n'), start) + 1;
    qsizetype indent = 0;
    while (text.at(lineStart + indent) == QLatin1Char(' '))
        ++indent;
    QStringList documented;
    for (const QString &line : text.mid(from, end - from).split(QLatin1Char('\n'))) {
        // Only blanks may be cut off. A line indented less than the block would otherwise lose its
        // first characters without notice. Empty lines pass, because editors leave them without an
        // indent.
        QVERIFY2(line.isEmpty() || line.left(indent).trimmed().isEmpty(), qPrintable(line));
        // The piece after the last line feed is the indent in front of the closing EOF. With an
        // indent of three it is "   " and becomes "", which matches the empty last piece that the
        // written file's final line feed gives.
        documented << line.mid(indent);
    }

    makeForm();
    click(QStringLiteral("Winwedge"));
    type(QStringLiteral("NameOstrel"), QStringLiteral("PT01"));
    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));
    QCOMPARE(catcher.texts(), QStringList{kSuccess});
    QStringList written;
    for (const QString &line :
         QString::fromUtf8(fileBytes(settingsPath())).split(QLatin1Char('\n')))
        written << line;

    // Line by line; the document drops the blank after an empty value's
    // "=", which an editor would strip anyway.
    QStringList writtenTrimmed;
    // Turns "LinkVal = " into "LinkVal =", for example. The window's side is trimmed and the
    // document's is not, so a stray blank at a line's end in the document still fails.
    for (const QString &line : written) {
        QString trimmed = line;
        while (trimmed.endsWith(QLatin1Char(' ')))
            trimmed.chop(1);
        writtenTrimmed << trimmed;
    }
    QCOMPARE(documented, writtenTrimmed);

    // And read back as the server reads it, the documented file is the
    // window's.
    const QString documentedPath = m_dir->filePath(QStringLiteral("documented/settings.conf"));
    // The list ends with an empty string, so joining it puts back the line feed after the last
    // line.
    QVERIFY(writeFile(documentedPath, documented.join(QLatin1Char('\n')).toUtf8()));
    SettingsFile fromWindow(settingsPath());
    SettingsFile fromDocument(documentedPath);
    QVERIFY(fromWindow.reload());
    QVERIFY(fromDocument.reload());
    const ScaleSettings a = ReadScaleSettings(fromWindow, QStringLiteral("PT01"));
    const ScaleSettings b = ReadScaleSettings(fromDocument, QStringLiteral("PT01"));
    // Compares the settings as the server gets them, and then each key directly with kMissing as
    // the default, so a key absent from only one of the files is noticed.
    for (const ScaleSettingKey &k : scaleSettingKeys()) {
        QCOMPARE(b.*k.member, a.*k.member);
        QCOMPARE(fromDocument.ReadSetting(QStringLiteral("TARAGATE"), QStringLiteral("PT01"),
                                          QString::fromLatin1(k.key), kMissing),
                 fromWindow.ReadSetting(QStringLiteral("TARAGATE"), QStringLiteral("PT01"),
                                        QString::fromLatin1(k.key), kMissing));
    }
    // Two files that both yielded nothing would also be equal. These last checks name real values
    // to rule that out.
    QCOMPARE(a.LinkTopic, QStringLiteral("winwedge|com1"));
    QCOMPARE(fromDocument.ReadSetting(QStringLiteral("TARAGATE"), QStringLiteral("Allgemein"),
                                      QStringLiteral("Unvisible"), kMissing),
             QStringLiteral("1"));
}

void TstGravconfWrite::readerNeverSeesHalfAWrite()
{
    // Another process reads the scale and "Unvisible" as fast as it can
    // while the window writes one preset and then the other, again and
    // again; every version it sees is one whole write.
    makeForm();
    type(QStringLiteral("NameOstrel"), QStringLiteral("WAAGE1"));
    QProcess reader;
    reader.start(QStringLiteral(SETTINGS_PEER),
                 {QStringLiteral("watch"), settingsPath(), QStringLiteral("WAAGE1")});
    QVERIFY(reader.waitForStarted(30000));
    QVERIFY(reader.waitForReadyRead(30000));
    // Waiting for this line means that the reader is up before the first write. Reading it here
    // also keeps it out of the output checked at the end.
    QCOMPARE(reader.readLine(), QByteArray("watching\n"));

    // Builds the line the reader must print for one preset: "Unvisible" first, then the values in
    // the table's order, all in hex and separated by blanks. The preset constants also serve as
    // the object names of the buttons clicked below.
    auto version = [](const char *button) {
        QByteArray v = toHex(QStringLiteral("1"));
        for (const ScaleSettingKey &k : scaleSettingKeys())
            v += ' ' + toHex(gravlink::setup::findPreset(button)->fields.*k.member);
        return v;
    };
    // The state before the first write: an empty "Unvisible" and "-" for each key. The line thus
    // starts with a blank and is not empty, so the loop at the end does check it.
    QByteArray none = toHex(QString());
    for (int i = 0; i < 10; ++i)
        none += ' ' + toHex(QStringLiteral("-"));
    // Any mixture, such as the new topic with the old mode or an "Unvisible" without its scale,
    // matches none of these three lines.
    const QList<QByteArray> whole = {none, version(gravlink::setup::kBizerbaPreset),
                                     version(gravlink::setup::kPostRegistrationPreset)};

    MessageBoxCatcher catcher;
    // Even rounds write the first preset and odd rounds the other, 15 times each, so consecutive
    // writes always differ.
    for (int i = 0; i < 30; ++i) {
        click(QString::fromLatin1(i % 2 ? gravlink::setup::kPostRegistrationPreset
                                        : gravlink::setup::kBizerbaPreset));
        click(QStringLiteral("WriteReg"));
    }
    QCOMPARE(catcher.texts(), QStringList(30, kSuccess));
    // Closing the reader's input is what ends it; the test sends it no other signal to stop.
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    const QList<QByteArray> seen = reader.readAllStandardOutput().split('\n');
    // Splitting empty output still gives one empty piece, so more than one piece means that the
    // reader printed at least one full line.
    QVERIFY(seen.size() > 1);
    for (const QByteArray &line : seen) {
        if (!line.isEmpty())
            QVERIFY2(whole.contains(line), line.constData());
    }
}

// Sets up the application object that widgets need before any test runs, then calls the private
// slots of the class, with init() and cleanup() around each.
QTEST_MAIN(TstGravconfWrite)
#include "tst_gravconf_write.moc"
