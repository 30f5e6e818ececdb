/*
 * Checks the operator's status window: its place, controls and looks, and what typing, clicking
 * and link events do to the shared ServerState. Each test builds its own state first and the
 * window or its holder on top of it, so no result carries over to the next test. Controls are
 * found by object name, which ties the tables here to the names the window gives its widgets.
 * Operator actions are followed into EndRequested, and changes of a link field are followed
 * through its signals into captions, texts and CounterNotified.
 */
#include "FormControl.h"
#include "RequestTestMain.h"
#include "StatusWindow.h"
#include "StatusWindowLayout.h"
#include "Twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using gravlink::ServerState;
using gravlink::StatusWindow;
using gravlink::StatusWindowHolder;
using gravlink::forms::twipsToPixels;
using gravlink::links::LinkField;

class StatusWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void windowFrameAndPlace();
    void controls_data();
    void controls();
    void fontsAndColours_data();
    void fontsAndColours();
    void everyCaptionShowsWhole();
    void createdOnFirstUseAndHidden();

    void focusOrder();
    void tabToBeendenAndKeyPressEnds_data();
    void tabToBeendenAndKeyPressEnds();
    void clickOnBeendenEnds();
    void closeBoxOnlyHides();

    void weightCutAtFirstCarriageReturn_data();
    void weightCutAtFirstCarriageReturn();
    void errorIdChangeShowsTrueForGood();
    void refusedCounterSwitchStillNotifies();

private:
    // Expected places are worked out with the screen's own resolution, so the tests hold on
    // displays that do not have 96 dpi.
    qreal dpiX() const { return QGuiApplication::primaryScreen()->logicalDotsPerInchX(); }
    qreal dpiY() const { return QGuiApplication::primaryScreen()->logicalDotsPerInchY(); }
};

void StatusWindowTest::windowFrameAndPlace()
{
    ServerState state;
    StatusWindow window(state);
    QCOMPARE(window.windowTitle(), QStringLiteral("Connection Scale & Ostrel: DDE (32 bit)"));
    // A twip is 1/1440 inch, so 15 of them make a pixel at 96 dpi. The client area then lies at
    // 248, 237 and measures 533 by 286 pixels.
    const QRect client = twipsToPixels(QRect(3720, 3555, 7995, 4290), dpiX(), dpiY());
    QCOMPARE(window.geometry(), client);
    // Equal minimum and maximum sizes are what keeps the operator from resizing the window.
    QCOMPARE(window.minimumSize(), client.size());
    QCOMPARE(window.maximumSize(), client.size());

    const Qt::WindowFlags flags = window.windowFlags();
    // With this hint Qt shows just the title bar parts asked for by name, so the two missing
    // buttons are really left out.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Checked again after showing, because placing the window on the screen could still move or
    // resize it.
    QCOMPARE(window.geometry(), client);
}

void StatusWindowTest::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    // -1 for labels; else whether the operator can type into the field.
    QTest::addColumn<int>("editable");
    // Takes plain literals and turns them into the column types. The test looks the control up by
    // the same name that labels the row.
    const auto row = [](const char *name, QRect twips, const char *text, int editable) {
        QTest::newRow(name) << QString::fromLatin1(name) << twips << QString::fromUtf8(text)
                            << editable;
    };
    row("Label4", {240, 240, 1095, 375}, "Scalename in Ostrel", -1);
    row("txtOstrelWaage", {1440, 240, 1095, 375}, "", 0);
    row("label5", {240, 840, 1095, 495}, "Registry:", -1);
    row("txtOstrelregistry", {1440, 720, 1095, 375}, "", 0);
    row("Label_Execute", {3600, 360, 2295, 735}, "Execute-Object:", -1);
    row("Label1", {120, 1320, 2295, 375}, "GrossWeight:", -1);
    row("txtMESSWERT", {120, 1680, 2775, 780}, "", 0);
    row("Einheit", {3120, 1320, 2055, 255}, "Unit:", -1);
    row("txtMASSEINHSW", {3120, 1680, 2895, 855}, "", 0);
    row("Label2", {120, 2520, 2535, 255}, "Scale-Identification", -1);
    row("TxtWaagenId", {120, 2880, 2775, 735}, "", 0);
    row("Label3", {3120, 2640, 2775, 255}, "Current check number:", -1);
    row("txtGewichtnummer", {3120, 2880, 2895, 735}, "", 0);
    row("Error", {120, 3840, 975, 255}, "Error:", -1);
    row("Errortext", {1440, 3720, 4575, 495}, "", 0);
    // The one field with editable 1: the operator may type here, which
    // errorIdChangeShowsTrueForGood makes use of.
    row("ErrorId", {6120, 3720, 495, 495}, "", 1);
    // Top edge at 4440 twips, while the client area is 4290 high. At 96 dpi that is pixel 296 in a
    // window of 286, so the box is out of sight.
    row("chkUnvisible", {0, 4440, 1575, 255}, "Unvisible", -1);
    row("cmdENDE", {2160, 4440, 1695, 495}, "Beenden", -1);
}

void StatusWindowTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    QFETCH(int, editable);

    ServerState state;
    StatusWindow window(state);
    auto *widget = window.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->geometry(), twipsToPixels(twips, dpiX(), dpiY()));
    // The kind is found by trying casts. QAbstractButton covers both the check box and the push
    // button, and an unknown kind fails instead of passing unchecked.
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->text(), text);
        QCOMPARE(!edit->isReadOnly(), editable == 1);
    } else if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
        // Labels must not take the focus, or they would appear as extra stops in the order that
        // focusOrder checks.
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        QCOMPARE(button->text(), text);
    } else {
        QFAIL("unexpected kind of control");
    }
    // The box starts checked, and unvisibleValue gives that as the number 1.
    if (name == QLatin1String("chkUnvisible")) {
        QVERIFY(window.chkUnvisible().isChecked());
        QCOMPARE(window.unvisibleValue(), 1);
    }
    if (name == QLatin1String("chkUnvisible") || name == QLatin1String("cmdENDE")) {
        // Below the client area: not visible, reachable by keyboard only.
        QVERIFY(widget->geometry().top() >= window.height());
    }
}

// Sizes are stored as qreal because QFETCH needs the same type as the column; a bare 24 would be
// an int.
void StatusWindowTest::fontsAndColours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("redAndCentred");
    QTest::newRow("txtMESSWERT") << "txtMESSWERT" << qreal(27.75) << true << true;
    QTest::newRow("txtMASSEINHSW") << "txtMASSEINHSW" << qreal(24) << true << true;
    QTest::newRow("TxtWaagenId") << "TxtWaagenId" << qreal(24) << false << false;
    QTest::newRow("txtGewichtnummer") << "txtGewichtnummer" << qreal(24) << false << false;
}

void StatusWindowTest::fontsAndColours()
{
    QFETCH(QString, name);
    QFETCH(qreal, points);
    QFETCH(bool, bold);
    QFETCH(bool, redAndCentred);

    ServerState state;
    StatusWindow window(state);
    auto *edit = window.findChild<QLineEdit *>(name);
    QVERIFY(edit);
    QCOMPARE(edit->font().family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(edit->font().pointSizeF(), points);
    QCOMPARE(edit->font().bold(), bold);
    // Rows with false here make no statement about colour or alignment; only the weight and the
    // unit are held to red and centred text.
    if (redAndCentred) {
        QCOMPARE(edit->palette().color(QPalette::Text), QColor(255, 0, 0));
        QCOMPARE(edit->alignment(), Qt::AlignCenter);
    }
}

void StatusWindowTest::everyCaptionShowsWhole()
{
    // In the face each control ends up with, its caption fits its place;
    // the command label also with an object name behind its caption.
    ServerState state;
    StatusWindow window(state);
    // The longest text the label has to show in this test. It is set before the loop, so the check
    // below measures it instead of the bare caption.
    window.Label_Execute().link().setText(QStringLiteral("Execute-Object:foScale"));
    // Walks the layout table itself, so a control added there is checked here without a change to
    // this test.
    for (const gravlink::StatusControl &entry : gravlink::statusWindowControls()) {
        QWidget *widget = window.findChild<QWidget *>(QString::fromLatin1(entry.control.name));
        QVERIFY2(widget, entry.control.name);
        // The message names the font family because a replaced font is a likely reason for a
        // caption that no longer fits.
        QVERIFY2(
            gravlink::forms::captionFits(widget),
            qPrintable(QStringLiteral("%1 in %2")
                           .arg(QString::fromLatin1(entry.control.name), widget->font().family())));
    }
}

void StatusWindowTest::createdOnFirstUseAndHidden()
{
    ServerState state;
    StatusWindowHolder holder(state);
    // Making the holder must not make the window; the first call of window() does that, and later
    // calls return the same object.
    QVERIFY(!holder.isCreated());
    StatusWindow &window = holder.window();
    QVERIFY(holder.isCreated());
    // Creating the window must not put it on the screen. Showing it is a separate step.
    QVERIFY(window.isHidden());
    QCOMPARE(&holder.window(), &window);
    QCOMPARE(window.txtMESSWERT().link().timeoutTenths(), 20);
    // Shows that 20 is a setting of the weight field and not the value each link has anyway.
    QVERIFY(window.txtMASSEINHSW().link().timeoutTenths() != 20);
    QCOMPARE(QString::fromLatin1(StatusWindow::kTopicName), QStringLiteral("Display"));
}

// Walks Qt's focus chain once around, starting at the weight field, and compares the names of the
// widgets that the Tab key can reach.
void StatusWindowTest::focusOrder()
{
    ServerState state;
    StatusWindow window(state);
    const QStringList expected = {
        "txtMESSWERT",      "cmdENDE",        "chkUnvisible",      "txtMASSEINHSW", "TxtWaagenId",
        "txtGewichtnummer", "txtOstrelWaage", "txtOstrelregistry", "Errortext",     "ErrorId"};
    QStringList chain;
    QWidget *start = window.findChild<QWidget *>(QStringLiteral("txtMESSWERT"));
    QWidget *widget = start;
    do {
        // The chain also holds the labels and the window itself. They are passed over because Tab
        // does not stop at them.
        if (widget->focusPolicy() & Qt::TabFocus) {
            chain << widget->objectName();
        }
        // The size limit ends the walk if the chain does not lead back to the start. One name too
        // many is still collected, so the comparison fails visibly.
        widget = widget->nextInFocusChain();
    } while (widget != start && chain.size() <= expected.size());
    QCOMPARE(chain, expected);
}

void StatusWindowTest::tabToBeendenAndKeyPressEnds_data()
{
    // The button lies below the visible area: the keyboard is the operator's
    // only way to it, and every key that presses a focused button must do.
    QTest::addColumn<int>("key");
    QTest::newRow("space") << int(Qt::Key_Space);
    QTest::newRow("return, which a plain button outside a dialog ignores") << int(Qt::Key_Return);
    QTest::newRow("enter on the keypad") << int(Qt::Key_Enter);
}

void StatusWindowTest::tabToBeendenAndKeyPressEnds()
{
    QFETCH(int, key);
    ServerState state;
    StatusWindow window(state);
    window.show();
    window.activateWindow();
    // Keyboard focus exists only in an active window; without the wait, focusWidget() could still
    // be null.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(QApplication::focusWidget(), &window.txtMESSWERT());

    // One Tab is enough because cmdENDE follows txtMESSWERT in the focus order. Reaching the
    // button must not yet request the end.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &window.cmdENDE());
    QCOMPARE(state.EndRequested, 0);
    QTest::keyClick(&window.cmdENDE(), Qt::Key(key));
    QCOMPARE(state.EndRequested, 1);
    // Nothing else happens: the window stays, the server is not ended here.
    QVERIFY(window.isVisible());
    QCOMPARE(state.CounterNotified, false);
}

// Two clicks leave the flag at 1, so it is set and not counted or toggled.
void StatusWindowTest::clickOnBeendenEnds()
{
    ServerState state;
    StatusWindow window(state);
    window.cmdENDE().click();
    window.cmdENDE().click();
    QCOMPARE(state.EndRequested, 1);
}

void StatusWindowTest::closeBoxOnlyHides()
{
    ServerState state;
    StatusWindowHolder holder(state);
    StatusWindow &window = holder.window();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.txtOstrelWaage().setText(QStringLiteral("W1"));
    // close() returns true when the window accepts it. The window must only be hidden by that: if
    // it were deleted, the holder would lose the texts it shows.
    QVERIFY(window.close());
    QVERIFY(window.isHidden());
    QCOMPARE(state.EndRequested, 0);
    // Still the same window, with what it held.
    QCOMPARE(&holder.window(), &window);
    QCOMPARE(window.txtOstrelWaage().text(), QStringLiteral("W1"));
}

// The changes column counts signals: one for the text as set and, where a carriage return is
// found, a second one for the shortened text.
void StatusWindowTest::weightCutAtFirstCarriageReturn_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("changes");
    QTest::newRow("CR LF after the weight is dropped") << "12.345\r\n"
                                                       << "12.345" << 2;
    // Nothing stands before the carriage return, so the cut leaves an empty text and not the 12
    // behind it.
    QTest::newRow("leading CR gives the empty text") << "\r12"
                                                     << "" << 2;
    QTest::newRow("second CR does not keep the middle") << "1\r2\r3"
                                                        << "1" << 2;
    QTest::newRow("no CR, no further change") << "12.5"
                                              << "12.5" << 1;
    // Only a carriage return starts the cut, so the line feed stays in the text and no second
    // change follows.
    QTest::newRow("LF alone is not a CR") << "7\n"
                                          << "7\n"
                                          << 1;
}

void StatusWindowTest::weightCutAtFirstCarriageReturn()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QFETCH(int, changes);

    ServerState state;
    StatusWindow window(state);
    LinkField &weight = window.txtMESSWERT().link();
    QString seenInsideFirstChange;
    // Qt calls direct connections in the order they were made. The window's handler therefore
    // shortens the text before the spy and the reader below are told of the first change.
    QSignalSpy spy(&weight, &LinkField::changed);
    // A reader connected after the window's own handler, as the acquisition
    // is, never sees the carriage return.
    connect(&weight, &LinkField::changed, this, [&] {
        // Keeps the text seen at the first notification, because a look after the end would find
        // the shortened text in any case.
        if (seenInsideFirstChange.isNull()) {
            seenInsideFirstChange = weight.text();
        }
    });
    weight.setText(in);
    QCOMPARE(weight.text(), out);
    QVERIFY(!seenInsideFirstChange.contains(QLatin1Char('\r')));
    QCOMPARE(int(spy.count()), changes);
}

void StatusWindowTest::errorIdChangeShowsTrueForGood()
{
    ServerState state;
    StatusWindow window(state);
    QCOMPARE(window.Error().text(), QStringLiteral("Error:"));

    // Typed by the operator while no link can be opened: the switch to mode
    // 1 is refused, the caption changes all the same.
    window.ErrorId().setFocus();
    QTest::keyClicks(&window.ErrorId(), QStringLiteral("4"));
    // What is typed into the widget must arrive in the link field, since the caption hangs on the
    // change of that field.
    QCOMPARE(window.ErrorId().link().text(), QStringLiteral("4"));
    QCOMPARE(window.Error().text(), QStringLiteral("True"));
    QCOMPARE(window.ErrorId().link().mode(), int(LinkField::None));

    // Emptying the field is a change too, yet the caption does not return to "Error:".
    window.ErrorId().link().setText(QString());
    QCOMPARE(window.Error().text(), QStringLiteral("True"));
    QCOMPARE(state.EndRequested, 0);
    QCOMPARE(state.CounterNotified, false);
}

// The notification has two effects, the flag and an attempt to switch the link's mode. The first
// must not depend on the success of the second.
void StatusWindowTest::refusedCounterSwitchStillNotifies()
{
    ServerState state;
    StatusWindow window(state);
    LinkField &counter = window.txtGewichtnummer().link();
    // A value to recognise afterwards: the refused switch must leave the text of the field as it
    // was.
    counter.setText(QStringLiteral("17"));
    // The link is gone (nothing answers its topic): the flag is set anyway,
    // so that a waiting request goes on with what the field holds.
    emit counter.notified();
    QVERIFY(state.CounterNotified);
    // The mode is still None, which proves that the switch was refused and that the flag was set
    // in spite of it.
    QCOMPARE(counter.mode(), int(LinkField::None));
    QCOMPARE(counter.text(), QStringLiteral("17"));
}

GRAVLINK_REQUEST_TEST_MAIN(StatusWindowTest)
#include "tst_statuswindow.moc"
