// The setup window as the operator sees it: captions, places, looks, focus
// order and what the presets put into the fields.

#include "Form1.h"
#include "FormControl.h"
#include "MessageBoxCatcher.h"
#include "Presets.h"
#include "SettingsFile.h"

#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

#include <cmath>
#include <limits>
#include <memory>

using gravlink::setup::Form1;

namespace {

// The ten setting fields in the order of their keys.
const QStringList kSettingFields{
    "LinkTopic1",       "LinkMode1",          "LinkVal1",        "LinkUnit1",    "LinkScaleId1",
    "LinkPostCounter1", "LinkExecuteObject1", "LinkExecuteArg1", "ErrorNumber1", "LinkErrorText"};

// The setting fields, then the buttons, then the scale's name, although that field stands at the
// top of the window. The list begins with LinkTopic1, where the window opens.
const QStringList kFocusOrder{
    "LinkTopic1",       "LinkMode1",          "LinkVal1",        "LinkUnit1",    "LinkScaleId1",
    "LinkPostCounter1", "LinkExecuteObject1", "LinkExecuteArg1", "ErrorNumber1", "LinkErrorText",
    "Winwedge",         "Bizerba1",           "Command1",        "Clear",        "WriteReg",
    "NameOstrel"};

// Converts twips, 1440 to the inch, to pixels, rounding halves up. 9600 twips at 96 DPI are 640
// pixels; 255 twips at 144 DPI are 25.5 and become 26.
int px(int twips, qreal dpi)
{
    return static_cast<int>(std::floor(twips * dpi / 1440.0 + 0.5));
}

// 26 characters, 60 blanks and 53 characters make 139, and the second hint starts at index 86.
// presets() and postRegistrationInfoWraps() rely on these numbers.
QString postRegistrationInfo()
{
    return QStringLiteral("- Waage auf Dialog stellen") + QString(60, QLatin1Char(' ')) +
           QStringLiteral("- kann in Rel.9.1F mit Hinweis 0718243 genutzt werden");
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so a row starts with a new window and
// an empty directory, and nothing typed or written in one row reaches the next.
class TstGravconfWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void windowFrame();
    void placesSurviveResize();
    void looks_data();
    void looks();
    void writeButtonFace();
    void textFields_data();
    void textFields();
    void focusOrder();
    void keyPressesFocusedButton_data();
    void keyPressesFocusedButton();
    void heldReturnWritesOnce();
    void presets_data();
    void presets();
    void postRegistrationInfoWraps();
    void everyCaptionShowsWhole_data();
    void everyCaptionShowsWhole();

private:
    // Returns null after a warning when the name is unknown; the warning tells which name it was
    // if a caller then fails.
    QWidget *control(const QString &name) const
    {
        QWidget *w = m_form->findChild<QWidget *>(name);
        if (!w)
            qWarning("no control named %s", qPrintable(name));
        return w;
    }
    // Null also when the control exists but is not a line edit.
    QLineEdit *field(const QString &name) const { return qobject_cast<QLineEdit *>(control(name)); }

    // The test itself never creates this file or its directories, so its existence shows that
    // something was written.
    QString settingsPath() const { return m_dir->filePath("config/gravlink/settings.conf"); }

    // Declared in the order of dependence: the settings file lies in the directory, and the window
    // is built on the settings. Destruction in reverse order therefore takes the window first.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<gravlink::settings::SettingsFile> m_settings;
    std::unique_ptr<Form1> m_form;
};

// A failed check leaves init() early with the later pointers still null, which the resets in
// cleanup() tolerate.
void TstGravconfWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Set before the settings and the window are made, so that whatever they look up there lands
    // in this row's directory.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->path()));
    m_settings = std::make_unique<gravlink::settings::SettingsFile>(settingsPath());
    m_form = std::make_unique<Form1>(*m_settings);
}

void TstGravconfWindow::cleanup()
{
    // The window goes before the settings it was given by reference, and both go before their
    // directory is deleted.
    m_form.reset();
    m_settings.reset();
    m_dir.reset();
}

void TstGravconfWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    // Place and size relative to the window's client area, in twips, so that one table serves
    // whatever DPI the test runs at.
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("caption");

    const auto edit = [](const char *name, QRect twips) {
        QTest::newRow(name) << QString::fromLatin1(name) << "QLineEdit" << twips << QString();
    };
    // Takes a row name apart from the control's name, so a row can say what is special about its
    // label. The captions are read as UTF-8 because of umlauts such as the one in "Postenzähler".
    const auto label = [](const char *row, const char *name, QRect twips, const char *caption) {
        QTest::newRow(row) << QString::fromLatin1(name) << "QLabel" << twips
                           << QString::fromUtf8(caption);
    };
    const auto button = [](const char *name, QRect twips, const char *caption) {
        QTest::newRow(name) << QString::fromLatin1(name) << "QPushButton" << twips
                            << QString::fromUtf8(caption);
    };

    edit("NameOstrel", QRect(4800, 840, 1575, 375));
    edit("LinkTopic1", QRect(1800, 1320, 1815, 375));
    edit("LinkMode1", QRect(1800, 1800, 1815, 375));
    edit("LinkVal1", QRect(1800, 2280, 1815, 375));
    edit("LinkUnit1", QRect(1800, 2880, 1815, 375));
    edit("LinkScaleId1", QRect(1800, 3720, 1815, 375));
    edit("LinkPostCounter1", QRect(1800, 4200, 1815, 375));
    edit("LinkExecuteObject1", QRect(1800, 4680, 1815, 375));
    edit("LinkExecuteArg1", QRect(1800, 5160, 1815, 375));
    edit("ErrorNumber1", QRect(1800, 5640, 1815, 375));
    edit("LinkErrorText", QRect(1800, 6120, 1815, 375));

    label("Label1 heading", "Label1", QRect(240, 0, 9255, 735),
          "Dieses Programm, schreibt den Registry-Eintrag, um ein waagenspez. Programm über DDE "
          "mit dem Ostrel-Packtisch-Programm zu verbinden:");
    label("Label11", "Label11", QRect(2280, 840, 2295, 255), "Name der Waage im Ostrel");
    label("LinkTopic label shares the key's name", "LinkTopic", QRect(240, 1320, 1335, 255),
          "LinkTopic");
    label("LinkMode label shares the key's name", "LinkMode", QRect(240, 1800, 1335, 255),
          "LinkMode");
    label("Label2", "Label2", QRect(240, 2280, 1335, 495), "Bruttogewicht (LinkVal)");
    label("Label3 keeps six blanks and the one before the parenthesis", "Label3",
          QRect(240, 2760, 1335, 495), "Einheit      (LinkUnit )");
    label("Label5", "Label5", QRect(240, 3240, 1335, 255), "optional:");
    label("Label4", "Label4", QRect(240, 3600, 1335, 495), "Waagenidentifik. (LinkScaleId)");
    label("Label6", "Label6", QRect(240, 4080, 1335, 495), "Postenzähler (LinkPostCounter)");
    // Starts 120 twips further left than its neighbours but ends at the same right edge: 120 +
    // 1455 = 240 + 1335 = 1575.
    label("Label8 keeps its three leading blanks and its wider place", "Label8",
          QRect(120, 4560, 1455, 495), "   Objekt für Befehle (LinkExecuteObject)");
    label("Label7", "Label7", QRect(240, 5040, 1335, 495), "Befehl 1 (LinkExecuteArg1)");
    label("Label9", "Label9", QRect(240, 5520, 1335, 495), "Fehlernummer (LinkErrorNumber)");
    label("Label10", "Label10", QRect(240, 6000, 1335, 495), "Fehlertext (LinkErrorText)");
    label("Info", "Info", QRect(4440, 4440, 4575, 255), "Info:");
    label("InfoContens starts empty", "InfoContens", QRect(4440, 4800, 4575, 735), "");

    button("Winwedge", QRect(4440, 1320, 4575, 495),
           "Vorschlag: Winwedge (z.B für Sartoriuswaagen)");
    button("Bizerba1", QRect(4440, 2160, 4575, 495), "Vorschlag: Bizerba (einfach)");
    button("Command1", QRect(4440, 2880, 4575, 615), "Vorschlag: Bizerba mit Postenregistrierung");
    button("Clear", QRect(4440, 3720, 4575, 615), "Vorschlag löschen");
    button("WriteReg", QRect(4440, 5760, 4575, 615), "In Registry übernehmen");
}

void TstGravconfWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);

    // Lets the caller of the test demand a certain DPI. Without this check a run meant for another
    // DPI could pass at the usual one, since the places below are computed from whatever DPI the
    // window reports. A value that is no number becomes 0 and fails.
    const QString expectedDpi = qEnvironmentVariable("GRAVCONF_EXPECTED_DPI");
    if (!expectedDpi.isEmpty())
        QCOMPARE(m_form->logicalDpiX(), expectedDpi.toInt());

    QWidget *w = control(name);
    QVERIFY(w);
    // Compares the exact class name, so a subclass with its own Q_OBJECT would fail here where a
    // qobject_cast would accept it.
    QCOMPARE(w->metaObject()->className(), className.toLatin1());
    // A direct child's geometry is relative to the window; inside a container the same numbers
    // would mean another place.
    QCOMPARE(w->parentWidget(), m_form.get());
    const qreal dpiX = m_form->logicalDpiX();
    const qreal dpiY = m_form->logicalDpiY();
    // Position and size are rounded separately, so the right and bottom edges follow from rounded
    // values and are not rounded themselves.
    QCOMPARE(w->geometry(), QRect(px(twips.x(), dpiX), px(twips.y(), dpiY), px(twips.width(), dpiX),
                                  px(twips.height(), dpiY)));
    // The class name was compared above, so what is neither label nor button is a line edit and
    // the last cast cannot give null. Line edits must start empty.
    if (auto *l = qobject_cast<QLabel *>(w))
        QCOMPARE(l->text(), caption);
    else if (auto *b = qobject_cast<QPushButton *>(w))
        QCOMPARE(b->text(), caption);
    else
        QCOMPARE(qobject_cast<QLineEdit *>(w)->text(), QString());
}

void TstGravconfWindow::windowFrame()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Setup: Ostrel-Waage"));
    const Qt::WindowFlags flags = m_form->windowFlags();
    QVERIFY(m_form->isWindow());
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    // QWIDGETSIZE_MAX is Qt's default and means no limit, so the window can be enlarged and
    // maximized.
    QCOMPARE(m_form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // At 96 DPI this is 640 x 478.
    QCOMPARE(m_form->size(),
             QSize(px(9600, m_form->logicalDpiX()), px(7170, m_form->logicalDpiY())));
    // A layout would move the controls when the window is resized.
    QVERIFY(!m_form->layout());

    // The mark is checked after showing, so that a move made while the window opens is noticed
    // too.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Where the window goes is the window system's choice.
    QVERIFY(!m_form->testAttribute(Qt::WA_Moved));
}

void TstGravconfWindow::placesSurviveResize()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QHash<QString, QRect> before;
    const QList<QWidget *> children = m_form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // 11 line edits, 15 labels and 5 buttons make 31. The check also keeps the loops below from
    // passing with nothing to compare.
    QVERIFY(children.size() >= 31);
    // Keyed by object name, so the direct children need distinct names.
    for (QWidget *w : children)
        before.insert(w->objectName(), w->geometry());

    // Both sizes are computed before the first resize: from 640 x 478 they are 1280 x 956 and 213
    // x 159, not a third of the doubled size.
    for (const QSize size : {m_form->size() * 2, m_form->size() / 3}) {
        m_form->resize(size);
        // Lets posted events run first, so that a rearrangement done late would show in the
        // comparison.
        QCoreApplication::processEvents();
        for (QWidget *w : children)
            QCOMPARE(w->geometry(), before.value(w->objectName()));
    }
}

void TstGravconfWindow::looks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("darkRed");

    // The five labels of what every scale needs are dark red, no others.
    for (const char *name : {"Label11", "LinkTopic", "LinkMode", "Label2", "Label3"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // Together with the five above these are the 15 labels of controls_data(); a new label belongs
    // in one of the two lists.
    for (const char *name : {"Label1", "Label5", "Label4", "Label6", "Label8", "Label7", "Label9",
                             "Label10", "Info", "InfoContens"})
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void TstGravconfWindow::looks()
{
    QFETCH(QString, name);
    QFETCH(bool, darkRed);

    auto *label = qobject_cast<QLabel *>(control(name));
    QVERIFY(label);
    const QColor text = label->palette().color(QPalette::WindowText);
    // Compares two truth values, so the row fails both when a dark red label lost its colour and
    // when another label gained it.
    QCOMPARE(text == QColor(192, 0, 0), darkRed);
    // Captions wrap at blanks inside their place and keep their runs of
    // blanks, which rich text would fold.
    QVERIFY(label->wordWrap());
    QCOMPARE(label->textFormat(), Qt::PlainText);

    if (name == QLatin1String("Label1")) {
        QCOMPARE(label->font().pointSizeF(), 13.5);
        // QFontInfo gives the font really used, not the one asked for, so this fails where
        // Liberation Sans is missing and another family steps in.
        QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("Liberation Sans"));
    } else {
        // The dialog font, or its narrow cut where the caption needs it to
        // show whole.
        QCOMPARE(label->font().pointSizeF(), m_form->font().pointSizeF());
        // Here the requested family is compared, unlike the heading's.
        QVERIFY2(label->font().family() == m_form->font().family() ||
                     label->font().family() == QLatin1String("Liberation Sans Narrow"),
                 qPrintable(label->font().family()));
    }
}

void TstGravconfWindow::writeButtonFace()
{
    // Only the write button has a face of its own.
    const QList<QPushButton *> all = m_form->findChildren<QPushButton *>();
    // A sixth button would need a decision about its face here and a place in kFocusOrder.
    QCOMPARE(all.size(), 5);
    for (QPushButton *b : all) {
        const bool write = b->objectName() == QLatin1String("WriteReg");
        // Fails if the write button lacks the colour and equally if one of the other four has it.
        QCOMPARE(b->palette().color(QPalette::Button) == QColor(192, 64, 0), write);
    }
}

void TstGravconfWindow::textFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("NameOstrel") << QStringLiteral("NameOstrel");
    for (const QString &name : kSettingFields)
        QTest::newRow(qPrintable(name)) << name;
}

void TstGravconfWindow::textFields()
{
    QFETCH(QString, name);
    QLineEdit *edit = field(name);
    QVERIFY(edit);
    QVERIFY(edit->text().isEmpty());
    QVERIFY(!edit->isReadOnly());
    QVERIFY(edit->isEnabled());

    // A line edit cuts its text at 32767 characters unless told otherwise.
    const QString longText(100000, QLatin1Char('x'));
    // insert() puts the text in at the cursor and leaves the cursor behind it, so the keys typed
    // next land at the end.
    edit->insert(longText);
    QCOMPARE(edit->text().size(), longText.size());
    // Shows that the field still takes typing beyond the usual limit: 100000 characters become
    // 100002.
    QTest::keyClicks(edit, QStringLiteral("ab"));
    QCOMPARE(edit->text(), longText + QStringLiteral("ab"));
}

void TstGravconfWindow::focusOrder()
{
    // The focus order without the window system: the chain, as Tab walks it.
    QStringList chain;
    QWidget *w = field(QStringLiteral("LinkTopic1"));
    QVERIFY(w);
    do {
        // The chain holds widgets that Tab passes over, such as the labels; only those that accept
        // Tab are collected.
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w->objectName();
        // The chain is a ring, so the walk ends on meeting its start again. The size limit in the
        // condition stops it after at most 17 names if the start never comes back, and the
        // comparison then fails instead of hanging.
        w = w->nextInFocusChain();
    } while (w && w != field(QStringLiteral("LinkTopic1")) && chain.size() <= kFocusOrder.size());
    QCOMPARE(chain, kFocusOrder);

    // And as the operator meets it: the window opens on LinkTopic1, and Tab
    // goes round to NameOstrel and back to the start.
    m_form->show();
    // The application has a focus widget only while one of its windows is active, so the test
    // waits for that before asking.
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QCOMPARE(QApplication::focusWidget(), field(QStringLiteral("LinkTopic1")));
    QStringList walked{QApplication::focusWidget()->objectName()};
    // 16 steps from the first of 16 controls lead back to it, so `walked` holds 17 names and
    // begins and ends with LinkTopic1.
    for (qsizetype i = 0; i < kFocusOrder.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(walked, kFocusOrder + QStringList{QStringLiteral("LinkTopic1")});
}

void TstGravconfWindow::keyPressesFocusedButton_data()
{
    // Every kind of button, pressed from the keyboard while it has the
    // focus. A plain button outside a dialog ignores Return and Enter.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("fields"); // after the key, in the order of kSettingFields
    QTest::addColumn<QStringList>("messages");

    // What the ten fields hold when the pressed button leaves them alone, as the write button
    // must.
    const QStringList typed(10, QStringLiteral(" typed"));
    // The six empty texts matter: each field held " typed" before, so the suggestion has to clear
    // what it does not fill.
    const QStringList winwedge{
        "winwedge|com1", "1", "field(4)", "field(5)", "", "", "", "", "", ""};
    const QStringList bizerba{
        "BSP|HUScale",    "1",           "GrossWeight", "ScaleUnit", "", "", "foScale",
        "S{1}|G{1}|I{3}", "ErrorNumber", "ErrorText"};
    const QStringList stored{QStringLiteral("Registry-Eintrag erfolgreich angelegt!")};
    QTest::newRow("Return on a suggestion fills it")
        << "Winwedge" << int(Qt::Key_Return) << winwedge << QStringList();
    QTest::newRow("Enter on the keypad on a suggestion fills it")
        << "Bizerba1" << int(Qt::Key_Enter) << bizerba << QStringList();
    QTest::newRow("Space on a suggestion, as before")
        << "Winwedge" << int(Qt::Key_Space) << winwedge << QStringList();
    QTest::newRow("Return on the clear button empties the fields")
        << "Clear" << int(Qt::Key_Return) << QStringList(10, QString()) << QStringList();
    QTest::newRow("Return on the write button writes")
        << "WriteReg" << int(Qt::Key_Return) << typed << stored;
    QTest::newRow("Enter on the keypad on the write button writes")
        << "WriteReg" << int(Qt::Key_Enter) << typed << stored;
}

void TstGravconfWindow::keyPressesFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, messages);

    // Has to exist before the key is pressed: the message box is modal, and the key click would
    // not return until something answers it.
    MessageBoxCatcher catcher;
    m_form->show();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // The leading blank shows later whether a value was trimmed on its way into the file.
    for (const QString &name : kSettingFields)
        QTest::keyClicks(field(name), QStringLiteral(" typed"));
    QTest::keyClicks(field(QStringLiteral("NameOstrel")), QStringLiteral("WAAGE1"));

    control(button)->setFocus();
    // keyClick() delivers to the widget it is given, focused or not. This comparison is what makes
    // the row a test of the focused button.
    QCOMPARE(QApplication::focusWidget(), control(button));
    QTest::keyClick(control(button), Qt::Key(key));

    QStringList texts;
    for (const QString &name : kSettingFields)
        texts << field(name)->text();
    QCOMPARE(texts, fields);
    QCOMPARE(catcher.texts(), messages);
    // The file exists exactly in the rows that expect a message; suggestions and the clear button
    // must not write.
    QCOMPARE(QFileInfo::exists(settingsPath()), !messages.isEmpty());
    if (!messages.isEmpty()) {
        // A second object on the same path reads what is on disk, not what m_settings may hold in
        // memory.
        gravlink::settings::SettingsFile reader(settingsPath());
        QVERIFY(reader.reload());
        QCOMPARE(reader.ReadSetting(QStringLiteral("TARAGATE"), QStringLiteral("WAAGE1"),
                                    QStringLiteral("LinkTopic"), QString()),
                 QStringLiteral(" typed"));
    }
}

void TstGravconfWindow::heldReturnWritesOnce()
{
    // A held key repeats; the operator pressed the button once.
    MessageBoxCatcher catcher;
    m_form->show();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QTest::keyClicks(field(QStringLiteral("NameOstrel")), QStringLiteral("WAAGE1"));
    QWidget *write = control(QStringLiteral("WriteReg"));
    write->setFocus();
    // One real press followed by two marked as auto-repeat, as a held key sends them. Only the
    // first may write, so one message is expected, not three.
    for (const bool repeated : {false, true, true}) {
        // Built by hand because the event needs its auto-repeat flag set, which QTest::keyClick()
        // does not offer.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), repeated);
        QApplication::sendEvent(write, &press);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(write, &release);
    // The box of each press is modal and answered before sendEvent returns.
    QCOMPARE(catcher.texts(),
             QStringList{QStringLiteral("Registry-Eintrag erfolgreich angelegt!")});
}

void TstGravconfWindow::presets_data()
{
    QTest::addColumn<QString>("before"); // a preset pressed first, so its info must go
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("fields"); // in the order of kSettingFields
    QTest::addColumn<QString>("info");

    // Command1 fills all ten fields first, so the six empty ones show that Winwedge clears the
    // rest and does not merely skip them.
    QTest::newRow("Winwedge empties every item it does not name")
        << "Command1"
        << "Winwedge"
        << QStringList{"winwedge|com1", "1", "field(4)", "field(5)", "", "", "", "", "", ""}
        << QStringLiteral("Bitte überprüfen Sie, ob field(4) und field(5) zutreffen!");
    // Starts from Command1 because that preset fills LinkScaleId1 and LinkPostCounter1, the two
    // fields that have to end up empty here.
    QTest::newRow("Bizerba simple leaves scale id and running number empty")
        << "Command1"
        << "Bizerba1" << QStringList{"BSP|HUScale",
                                     "1",
                                     "GrossWeight",
                                     "ScaleUnit",
                                     "",
                                     "",
                                     "foScale",
                                     "S{1}|G{1}|I{3}",
                                     "ErrorNumber",
                                     "ErrorText"}
        << QStringLiteral("Waage auf Dialog stellen");
    QTest::newRow("post registration keeps the doubled closing brace and 60 blanks")
        << "Winwedge"
        << "Command1" << QStringList{"BSP|HUScale",  "1",
                                     "GrossWeight",  "ScaleUnit",
                                     "SystemNumber", "ConsecutiveNumber",
                                     "foScale",      "S{1}|G{8}|I{1}}",
                                     "ErrorNumber",  "ErrorText"}
        << postRegistrationInfo();
    QTest::newRow("clear empties fields and info")
        << "Command1"
        << "Clear" << QStringList(10, QString()) << QString();
}

void TstGravconfWindow::presets()
{
    QFETCH(QString, before);
    QFETCH(QString, button);
    QFETCH(QStringList, fields);
    QFETCH(QString, info);

    MessageBoxCatcher catcher;
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTest::mouseClick(control(before), Qt::LeftButton);
    // Typed on top of the first preset, so the fields hold neither a preset's text nor nothing.
    // The second button must replace this, not add to it.
    for (const QString &name : kSettingFields)
        QTest::keyClicks(field(name), QStringLiteral(" typed"));
    // The blanks at both ends must survive as well: neither a preset nor the clear button may
    // touch the scale's name.
    QTest::keyClicks(field(QStringLiteral("NameOstrel")), QStringLiteral(" WAAGE 3 "));

    QTest::mouseClick(control(button), Qt::LeftButton);

    QStringList texts;
    for (const QString &name : kSettingFields)
        texts << field(name)->text();
    QCOMPARE(texts, fields);
    auto *infoLabel = qobject_cast<QLabel *>(control(QStringLiteral("InfoContens")));
    QCOMPARE(infoLabel->text(), info);
    QCOMPARE(field(QStringLiteral("NameOstrel"))->text(), QStringLiteral(" WAAGE 3 "));
    // 26 + 60 + 53 characters. The number guards the run of blanks on its own, independent of how
    // postRegistrationInfo() builds the text.
    if (button == QLatin1String("Command1"))
        QCOMPARE(infoLabel->text().size(), 139);

    // A preset only fills the window.
    QVERIFY(catcher.messages.isEmpty());
    QVERIFY(!QFileInfo::exists(settingsPath()));
}

void TstGravconfWindow::postRegistrationInfoWraps()
{
    // The run of blanks is what puts the second hint on a line of its own;
    // a label that folded or trimmed blanks would run the hints together.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTest::mouseClick(control(QStringLiteral("Command1")), Qt::LeftButton);
    auto *label = qobject_cast<QLabel *>(control(QStringLiteral("InfoContens")));
    QVERIFY(label);

    // Repeats the wrapping with the label's own text, font, alignment and inner width, because
    // QLabel does not tell where its lines break.
    QTextLayout layout(label->text(), label->font());
    QTextOption option(label->alignment());
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<int> starts;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line takes up its characters only when it gets a width, so this has to come before its
        // start is used and the next line is created. createLine() returns an invalid line once
        // the text is used up.
        line.setLineWidth(label->contentsRect().width());
        starts << line.textStart();
    }
    layout.endLayout();
    // Checked first because at(1) needs a second entry.
    QVERIFY2(starts.size() >= 2, qPrintable(QString::number(starts.size())));
    QCOMPARE(starts.at(0), 0);
    // The first line takes the first hint and all the blanks, 26 + 60 = 86 characters, so the
    // second line begins with the second hint's hyphen.
    QCOMPARE(starts.at(1), 86);
}

void TstGravconfWindow::everyCaptionShowsWhole_data()
{
    QTest::addColumn<QString>("preset"); // what the info text shows
    QTest::newRow("as the window opens") << QString();
    // Taken from the program's own list, so a preset added there gets a row without a change here.
    // The button's name serves as row name and as the control to press.
    for (const gravlink::setup::Preset &preset : gravlink::setup::presets())
        QTest::newRow(preset.button) << QString::fromLatin1(preset.button);
}

void TstGravconfWindow::everyCaptionShowsWhole()
{
    // In the face each control ends up with, its caption fits its place:
    // no caption is cut, at the right or at the bottom.
    QFETCH(QString, preset);
    // The first row has no preset and checks the window as built. In the others the click fills
    // the info label, whose text changes with the preset.
    if (!preset.isEmpty())
        qobject_cast<QPushButton *>(control(preset))->click();
    // Goes through nested widgets too, not only direct children. The message names the control and
    // its font family, since the narrow cut is what some captions depend on.
    for (QWidget *widget : m_form->findChildren<QWidget *>()) {
        QVERIFY2(
            gravlink::forms::captionFits(widget),
            qPrintable(
                QStringLiteral("%1 in %2").arg(widget->objectName(), widget->font().family())));
    }
}

// Creates a QApplication, which widgets need; the guiless variant would not do here.
QTEST_MAIN(TstGravconfWindow)
#include "tst_gravconf_window.moc"
