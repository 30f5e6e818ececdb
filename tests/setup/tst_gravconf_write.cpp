// The write button: what it stores, in which order, and what the operator is
// told when there is nothing to write under or the store refuses a value.

#include "Form1.h"
#include "MessageBoxCatcher.h"
#include "ScaleSettings.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

using gravlink::settings::ReadScaleSettings;
using gravlink::settings::ReadSetting;
using gravlink::settings::settingsFilePath;
using gravlink::settings::WriteSetting;
using gravlink::setup::Form1;
using gravlink::setup::SettingWriter;

namespace {

struct FieldKey
{
    const char *field;
    const char *key;
};

// The setting fields and their keys, in the order the keys are written.
constexpr FieldKey kFields[] = {
    {"LinkTopic1", "LinkTopic"},
    {"LinkMode1", "LinkMode"},
    {"LinkVal1", "LinkVal"},
    {"LinkUnit1", "LinkUnit"},
    {"LinkScaleId1", "LinkScaleId"},
    {"LinkPostCounter1", "LinkPostCounter"},
    {"LinkExecuteObject1", "LinkExecuteObject"},
    {"LinkExecuteArg1", "LinkExecuteArg1"},
    {"ErrorNumber1", "LinkErrorNumber"},
    {"LinkErrorText", "LinkErrorText"},
};

const QString kMissing = QStringLiteral("<no value>");
const QString kSuccess = QStringLiteral("Registry-Eintrag erfolgreich angelegt!");
const QString kNoName = QStringLiteral("Bitte geben Sie den Namen der Waage im Ostrel ein!");
const QString kFailedPrefix =
    QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: ");

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<no file>");
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// QTest::keyClicks takes ASCII only; the operator also types umlauts.
void typeKeys(QWidget *widget, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

struct Call
{
    QString application, section, key, value;
    friend bool operator==(const Call &, const Call &) = default;
};

} // namespace

namespace QTest {
template <> char *toString(const Call &c)
{
    return qstrdup(qPrintable(
        QStringLiteral("(%1, %2, %3, %4)").arg(c.application, c.section, c.key, c.value)));
}
} // namespace QTest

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
    void writeOrder();
    void stopsAtFirstFailure_data();
    void stopsAtFirstFailure();
    void unwritableStore_data();
    void unwritableStore();
    void serverReadsWhatTheWindowWrote();

private:
    void makeForm(SettingWriter writer = Form1::defaultWriter())
    {
        m_form = std::make_unique<Form1>(std::move(writer));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    QLineEdit *field(const QString &name) const { return m_form->findChild<QLineEdit *>(name); }
    void click(const QString &name) const
    {
        QPushButton *b = m_form->findChild<QPushButton *>(name);
        QVERIFY2(b, qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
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
        QCOMPARE(edit->text(), text);
    }
    QStringList fieldTexts() const
    {
        QStringList texts;
        for (const FieldKey &f : kFields)
            texts << field(QString::fromLatin1(f.field))->text();
        return texts;
    }
    static QStringList storedTexts(const QString &section)
    {
        QStringList texts;
        for (const FieldKey &f : kFields)
            texts << ReadSetting(QStringLiteral("TARAGATE"), section, QString::fromLatin1(f.key),
                                 kMissing);
        return texts;
    }
    static QString unvisible()
    {
        return ReadSetting(QStringLiteral("TARAGATE"), QStringLiteral("Allgemein"),
                           QStringLiteral("Unvisible"), kMissing);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Form1> m_form;
};

void TstGravconfWrite::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->path()));
}

void TstGravconfWrite::cleanup()
{
    m_form.reset();
    m_dir.reset();
}

void TstGravconfWrite::emptyNameWritesNothing_data()
{
    QTest::addColumn<bool>("storeExists");
    QTest::newRow("no store yet: none is created") << false;
    QTest::newRow("earlier settings stay byte for byte, Unvisible included") << true;
}

void TstGravconfWrite::emptyNameWritesNothing()
{
    QFETCH(bool, storeExists);
    if (storeExists) {
        QVERIFY(WriteSetting("TARAGATE", "Allgemein", "Unvisible", "0"));
        QVERIFY(WriteSetting("TARAGATE", "WAAGE1", "LinkTopic", "old|topic"));
    }
    const QByteArray before = fileBytes(settingsFilePath());

    makeForm();
    click(QStringLiteral("Bizerba1"));
    const QStringList texts = fieldTexts();
    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));

    QCOMPARE(catcher.messages.size(), 1);
    const MessageBoxCatcher::Message &m = catcher.messages.first();
    QCOMPARE(m.text, kNoName);
    QCOMPARE(m.title, QStringLiteral("gravconf"));
    QCOMPARE(m.icon, QMessageBox::NoIcon);
    QCOMPARE(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(m.modal);
    QCOMPARE(fileBytes(settingsFilePath()), before);
    QCOMPARE(QFileInfo::exists(settingsFilePath()), storeExists);
    QCOMPARE(fieldTexts(), texts);
}

void TstGravconfWrite::writesAsTyped_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fieldName"); // one field typed over after the preset
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("notWrittenUnder"); // a section that must stay empty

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
    QVERIFY(WriteSetting("TARAGATE", "Allgemein", "Unvisible", "0"));

    click(QStringLiteral("Clear"));
    click(QStringLiteral("WriteReg"));

    QCOMPARE(catcher.texts(), (QStringList{kSuccess, kSuccess}));
    // Written, with empty values: not left out, and not left at the old ones.
    QCOMPARE(storedTexts(QStringLiteral("WAAGE1")), QStringList(10, QString()));
    QCOMPARE(unvisible(), QStringLiteral("1"));
}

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

void TstGravconfWrite::writeOrder()
{
    QList<Call> calls;
    makeForm([&calls](const QString &a, const QString &s, const QString &k, const QString &v,
                      QString *) {
        calls << Call{a, s, k, v};
        return true;
    });
    click(QStringLiteral("Bizerba1"));
    type(QStringLiteral("NameOstrel"), QStringLiteral("W 1"));
    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));

    const QList<Call> expected{
        {"TARAGATE", "Allgemein", "Unvisible", "1"},
        {"TARAGATE", "W 1", "LinkTopic", "BSP|HUScale"},
        {"TARAGATE", "W 1", "LinkMode", "1"},
        {"TARAGATE", "W 1", "LinkVal", "GrossWeight"},
        {"TARAGATE", "W 1", "LinkUnit", "ScaleUnit"},
        {"TARAGATE", "W 1", "LinkScaleId", ""},
        {"TARAGATE", "W 1", "LinkPostCounter", ""},
        {"TARAGATE", "W 1", "LinkExecuteObject", "foScale"},
        {"TARAGATE", "W 1", "LinkExecuteArg1", "S{1}|G{1}|I{3}"},
        {"TARAGATE", "W 1", "LinkErrorNumber", "ErrorNumber"},
        {"TARAGATE", "W 1", "LinkErrorText", "ErrorText"},
    };
    QCOMPARE(calls, expected);
    QCOMPARE(catcher.texts(), QStringList{kSuccess});
}

void TstGravconfWrite::stopsAtFirstFailure_data()
{
    QTest::addColumn<int>("failAt");
    QTest::newRow("Unvisible refused: no link key is tried") << 0;
    QTest::newRow("first link key refused") << 1;
    QTest::newRow("a middle key refused: the rest is not tried") << 5;
    QTest::newRow("the last key refused: still no success") << 10;
}

void TstGravconfWrite::stopsAtFirstFailure()
{
    QFETCH(int, failAt);
    const QString reason =
        QStringLiteral("cannot store the setting in /x/settings.conf: disk full");
    int calls = 0;
    makeForm(
        [&](const QString &, const QString &, const QString &, const QString &, QString *error) {
            if (calls++ != failAt)
                return true;
            *error = reason;
            return false;
        });
    click(QStringLiteral("Command1"));
    type(QStringLiteral("NameOstrel"), QStringLiteral("WAAGE1"));
    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));

    QCOMPARE(calls, failAt + 1);
    QCOMPARE(catcher.texts(), QStringList{kFailedPrefix + reason});
    QCOMPARE(catcher.messages.first().title, QStringLiteral("gravconf"));
    QCOMPARE(catcher.messages.first().icon, QMessageBox::NoIcon);
}

void TstGravconfWrite::unwritableStore_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("config home is a plain file") << "home-is-file";
    QTest::newRow("settings file is a folder") << "file-is-folder";
    QTest::newRow("damaged file is left as it is") << "damaged";
    QTest::newRow("read-only config folder") << "read-only";
}

void TstGravconfWrite::unwritableStore()
{
    QFETCH(QString, damage);
    const QString home = m_dir->filePath("config");
    if (damage == QLatin1String("home-is-file")) {
        QVERIFY(writeFile(home, "not a folder\n"));
    } else if (damage == QLatin1String("file-is-folder")) {
        QVERIFY(QDir().mkpath(settingsFilePath()));
    } else if (damage == QLatin1String("damaged")) {
        QVERIFY(writeFile(settingsFilePath(), "[TARAGATE][Allgemein]\nUnvisible=\xff\xfe\n"));
    } else {
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QVERIFY(QDir().mkpath(QFileInfo(settingsFilePath()).path()));
        QVERIFY(QFile::setPermissions(QFileInfo(settingsFilePath()).path(),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QByteArray before = fileBytes(settingsFilePath());
    // The store's own reason for this damage, as the window must pass it on.
    QString storeError;
    QVERIFY(!WriteSetting("TARAGATE", "Allgemein", "Unvisible", "1", &storeError));

    makeForm();
    click(QStringLiteral("Command1"));
    type(QStringLiteral("NameOstrel"), QStringLiteral("WAAGE1"));
    MessageBoxCatcher catcher;
    click(QStringLiteral("WriteReg"));

    QFile::setPermissions(QFileInfo(settingsFilePath()).path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(catcher.texts(), QStringList{kFailedPrefix + storeError});
    QVERIFY2(storeError.contains(settingsFilePath()), qPrintable(storeError));
    QCOMPARE(fileBytes(settingsFilePath()), before);
}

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
    // business system names it in.
    for (const QString &asked : {QStringLiteral("WAAGE7"), QStringLiteral("waage7")}) {
        const gravlink::settings::ScaleSettings s = ReadScaleSettings(asked);
        QCOMPARE(s.LinkTopic, QStringLiteral("BSP|HUScale"));
        QCOMPARE(s.LinkMode, QStringLiteral("3"));
        QCOMPARE(s.LinkVal, QStringLiteral("GrossWeight"));
        QCOMPARE(s.LinkUnit, QStringLiteral("ScaleUnit"));
        QCOMPARE(s.LinkScaleId, QStringLiteral("Waagen Nr"));
        QCOMPARE(s.LinkPostCounter, QStringLiteral("ConsecutiveNumber"));
        QCOMPARE(s.LinkExecuteObject, QStringLiteral("foScale"));
        QCOMPARE(s.LinkExecuteArg1, QStringLiteral("S{1}|G{8}|I{1}}"));
        QCOMPARE(s.LinkErrorNumber, QStringLiteral("ErrorNumber"));
        QCOMPARE(s.LinkErrorText, QStringLiteral("ErrorText"));
    }
}

QTEST_MAIN(TstGravconfWrite)
#include "tst_gravconf_write.moc"
