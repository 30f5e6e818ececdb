// The weight acquisition and the link setup: where no scale program answers,
// the messages, the name cache and the window's visibility; with a scripted
// scale program, the filling of the line. Line 1 comes from an in-memory
// table.
#include "LinkedWeightAcquisition.h"
#include "MessageBoxCatcher.h"
#include "Presets.h"
#include "RequestTestMain.h"
#include "RequestTestSupport.h"
#include "ScriptedScaleProgram.h"
#include "SettingsFile.h"
#include "StatusWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

using gravlink::LinkedWeightAcquisition;
using gravlink::ServerState;
using gravlink::StatusWindow;
using gravlink::StatusWindowHolder;
using gravlink::testing::ReadTestSetting;
using gravlink::testing::RequestLine;
using gravlink::testing::TableOnlyVell;
using gravlink::testing::WriteTestSetting;

namespace {

// The messages end at "->", and the code under test appends the link item configured for the key.
// A bare constant is therefore the message for a key without a value, and kGewicht + "GrossWeight"
// the one for an item that could not be linked.
const QString kGewicht = QStringLiteral("DDE fehlgeschlagen für Gewicht: LinkVal ->");
const QString kEinheit = QStringLiteral("DDE fehlgeschlagen für Einheit: LinkUnit ->");
const QString kNummer =
    QStringLiteral("DDE fehlgeschlagen für laufende Nummer: LinkPostCounter ->");
const QString kWaagenId =
    QStringLiteral("DDE fehlgeschlagen für Waagen-Identifikation: LinkScaleId ->");
const QString kExecute =
    QStringLiteral("DDE fehlgeschlagen für DDE-Kommunikation: LinkExecuteObject ->");
const QString kNoScale =
    QStringLiteral("Keine Waage im Packtisch-Customizing (Transaktion PTKONF)");

// Stores each pair as one setting. A failing QVERIFY returns from this helper only, so the calling
// test runs on with the settings written so far and is still reported as failed.
void writeScale(const QString &application, const QString &section,
                const QList<std::pair<const char *, QString>> &values)
{
    for (const auto &[key, value] : values) {
        QVERIFY(WriteTestSetting(application, section, QString::fromLatin1(key), value));
    }
}

} // namespace

// Each test stores settings, sends a request line through the acquisition and then compares what
// came out: the returned line, the message boxes, the status window and the settings file. The
// objects are built anew by init(), so within one test the calls share state, which the tests of
// repeated setups rely on. A slot ending in _data supplies the rows for the slot named without
// that ending.
class AcquisitionTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and again before every data row.
    void init();

    void scaleWithoutSettings_data();
    void scaleWithoutSettings();
    void allSettingsNoScaleProgram();
    void nameCache_data();
    void nameCache();
    void fieldFilling_data();
    void fieldFilling();
    void missingLine_data();
    void missingLine();
    void beendenBeforeTheEndGives99();
    void visibilityFollowsUnvisible_data();
    void visibilityFollowsUnvisible();
    void registryFieldIsAlwaysTaragate();
    void failedRepairIsSaidOnceAndChangesNothingElse_data();
    void failedRepairIsSaidOnceAndChangesNothingElse();
    void repairThroughLinksChangesTheFileRead();

private:
    // One call with the given line 1; returns the result and the line as
    // the acquisition left it.
    int16_t call(const QByteArray &line, QByteArray *out = nullptr);

    // Members are destroyed in reverse order of declaration, so the acquisition goes before the
    // settings, window holder, state and line table it was built with. Keep it declared after
    // them.
    TableOnlyVell m_vell;
    ServerState m_state;
    std::unique_ptr<StatusWindowHolder> m_window;
    std::unique_ptr<gravlink::settings::SettingsFile> m_settings;
    std::unique_ptr<LinkedWeightAcquisition> m_acquisition;
    std::unique_ptr<MessageBoxCatcher> m_boxes;
};

void AcquisitionTest::init()
{
    // Settings live in a file and would outlast the objects; without the removal, a row that
    // expects no stored value would find the one from the row before.
    QFile::remove(gravlink::testing::TestSettingsPath());
    // A new table also drops the recorded closed handles and the noLineForUpdate switch;
    // missingLine() compares the whole list of handles and would fail on leftovers.
    m_vell = TableOnlyVell();
    m_state = ServerState();
    // The old acquisition must go before the window holder and settings it was built with are
    // replaced below.
    m_acquisition.reset();
    m_window = std::make_unique<StatusWindowHolder>(m_state);
    m_settings =
        std::make_unique<gravlink::settings::SettingsFile>(gravlink::testing::TestSettingsPath());
    m_acquisition =
        std::make_unique<LinkedWeightAcquisition>(m_vell, m_state, *m_window, *m_settings);
    // The catcher collects over all calls of one test, so two calls that each report the same
    // thing show up as two entries in texts().
    m_boxes = std::make_unique<MessageBoxCatcher>();
}

int16_t AcquisitionTest::call(const QByteArray &line, QByteArray *out)
{
    // The line is stored anew for each call, so a second call never sees the fields the first one
    // filled in. The result is read back from the same entry.
    m_vell.lines[7] = line;
    const int16_t result = m_acquisition->AcquireWeight(7);
    // Callers that only care about the result, the boxes or the window pass no out pointer.
    if (out) {
        *out = m_vell.lines[7];
    }
    return result;
}

void AcquisitionTest::scaleWithoutSettings_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QStringList>("messages");
    // Number, scale identification and execute object have no settings here either, yet only
    // weight and unit are reported: those two are required, the others may be left out.
    QTest::newRow("named scale without a section")
        << QByteArray("WAAGE1") << "WAAGE1" << QStringList{kGewicht, kEinheit};
    // The missing name is reported first. The replacement name "Fehler" is then set up like any
    // other and, having no section, yields the two link messages as well.
    QTest::newRow("all-blank name becomes Fehler")
        << QByteArray("          ") << "Fehler" << QStringList{kNoScale, kGewicht, kEinheit};
}

void AcquisitionTest::scaleWithoutSettings()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shownName);
    QFETCH(QStringList, messages);

    QByteArray out;
    // The bytes 0xE4 and 0xFF do not form valid UTF-8 here, so a detour through UTF-8 text would
    // change them and the comparison with the input below would fail.
    const QByteArray in = RequestLine(name, "\xe4reserved\xff");
    QCOMPARE(call(in, &out), int16_t(0));
    QCOMPARE(m_boxes->texts(), messages);
    // One title per message: for the blank name this expects "Waage" three times.
    QCOMPARE(m_boxes->titles(), QStringList(messages.size(), QStringLiteral("Waage")));

    StatusWindow &window = m_window->window();
    QCOMPARE(window.txtOstrelWaage().text(), shownName);
    QCOMPARE(window.Label_Execute().link().text(), QStringLiteral("Execute-Object:"));
    QVERIFY(window.isVisible());
    // The written fields hold only blanks; Reserved and ScaleName go back
    // byte for byte, blanks included.
    QCOMPARE(out.left(18), QByteArray(18, ' '));
    // Together with the first 18 bytes these are the written fields: weight in bytes 0 to 14, unit
    // in 15 to 17, identification in 38 to 57, number in 58 to 77. Bytes 18 to 37 and those from
    // 78 on must equal the input.
    QCOMPARE(out.mid(38, 40), QByteArray(40, ' '));
    QCOMPARE(out.mid(18, 20), in.mid(18, 20));
    QCOMPARE(out.mid(78), in.mid(78));
    QCOMPARE(m_state.CurrentScaleName, shownName);
}

void AcquisitionTest::allSettingsNoScaleProgram()
{
    // The setup tool's suggestion with post registration, under a topic
    // that no scale program serves.
    gravlink::settings::ScaleSettings settings =
        gravlink::setup::findPreset(gravlink::setup::kPostRegistrationPreset)->fields;
    // Only the topic is changed, so all five items stay configured and each fails for want of a
    // partner, not for want of a setting.
    settings.LinkTopic = QStringLiteral("nobody|HUScale");
    QVERIFY(gravlink::testing::WriteTestScale(QStringLiteral("W2"), settings));
    QCOMPARE(call(RequestLine("W2")), int16_t(0));
    // The list comparison also fixes the order of the messages: weight, unit, number,
    // identification, execute object.
    QCOMPARE(m_boxes->texts(), (QStringList{kGewicht + "GrossWeight", kEinheit + "ScaleUnit",
                                            kNummer + "ConsecutiveNumber",
                                            kWaagenId + "SystemNumber", kExecute + "foScale"}));
    StatusWindow &window = m_window->window();
    QCOMPARE(window.Label_Execute().link().text(), QStringLiteral("Execute-Object:foScale"));
    // The notify mode failed like every other link: no wait.
    QCOMPARE(window.txtGewichtnummer().link().mode(), 0);
}

void AcquisitionTest::nameCache_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("section"); // the settings written; empty: none
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("setups"); // each sends the command once
    const QStringList failed{kGewicht, kEinheit};
    // Two calls but one command: the second call found the name unchanged and kept the links.
    QTest::newRow("ten-character name sets up only once")
        << QByteArray("WAAGE12345") << "WAAGE12345" << QStringList{} << 1;
    // The state keeps the name without its blanks, as scaleWithoutSettings() checks, while the
    // request carries it padded. "WAAGE1" therefore differs from the padded name at the second
    // call, and the command goes out twice.
    QTest::newRow("short name padded with blanks sets up on every call")
        << QByteArray("WAAGE1") << "WAAGE1" << QStringList{} << 2;
    QTest::newRow("ten characters with a leading blank never match")
        << QByteArray(" WAAGE1234") << "WAAGE1234" << QStringList{} << 2;
    // The settings are stored under "Fehler", so the links succeed and no weight or unit message
    // appears. What remains is the complaint about the missing name, once per call.
    QTest::newRow("all-blank name reports on every call")
        << QByteArray() << "Fehler" << QStringList{kNoScale, kNoScale} << 2;
    QTest::newRow("case counts in the comparison: no match after a case change")
        << QByteArray("waage12345") << "waage12345" << QStringList{} << 1;
    // Nothing live to keep: a setup that linked nothing is tried again.
    QTest::newRow("ten-character name left unlinked after a setup without links")
        << QByteArray("WAAGE12345") << QString() << failed + failed << 0;
}

void AcquisitionTest::nameCache()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, section);
    QFETCH(QStringList, messages);
    QFETCH(int, setups);
    gravlink::testing::ScriptedScaleProgram scale;
    QString error;
    QVERIFY2(scale.start(&error), qPrintable(error));
    // A null section writes nothing. Without an execute object no command can be sent, hence the
    // expected count of 0 although both calls try a setup.
    if (!section.isEmpty()) {
        writeScale(QStringLiteral("TARAGATE"), section,
                   {{"LinkTopic", "BSP|HUScale"},
                    {"LinkMode", "1"},
                    {"LinkVal", "GrossWeight"},
                    {"LinkUnit", "ScaleUnit"},
                    {"LinkExecuteObject", "foScale"},
                    {"LinkExecuteArg1", "S{1}|G{1}|I{3}"}});
    }
    // The same line is sent twice with nothing changed in between; any difference in the second
    // call comes from what the first one left behind.
    QCOMPARE(call(RequestLine(name)), int16_t(0));
    QCOMPARE(call(RequestLine(name)), int16_t(0));
    QCOMPARE(m_boxes->texts(), messages);
    // The setup does not wait for the command's answer: the last one may
    // still be on its way.
    QTRY_COMPARE(scale.commands(), setups);
    // The acquisition was built with this holder, so no further call may follow in this test. The
    // next init() replaces both.
    m_window.reset(); // its links go before the scale program
}

void AcquisitionTest::fieldFilling_data()
{
    QTest::addColumn<QString>("weight");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("scaleId");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QByteArray>("fields"); // 15 + 3 + 20 + 20 bytes, Reserved left out

    // Builds the expected bytes of the four written fields, 58 in all. The cut comes first because
    // leftJustified() pads but does not shorten by default: "KG" becomes "KG" and one blank,
    // "GRAMS" would become "GRA".
    const auto fields = [](const char *w, const char *u, const char *i, const char *n) {
        const auto fit = [](const char *t, int width) {
            return QByteArray(t).left(width).leftJustified(width, ' ');
        };
        return fit(w, 15) + fit(u, 3) + fit(i, 20) + fit(n, 20);
    };
    // The number has 4 characters, so 11 blanks follow it in the 15-byte field. The unit takes 2
    // of its 3 bytes.
    QTest::newRow("decimal comma sent as a point") << "12,5"
                                                   << "kg"
                                                   << "7"
                                                   << "100" << fields("12.5", "KG", "7", "100");
    QTest::newRow("unit upper-cased, then padded") << "1"
                                                   << "kg"
                                                   << ""
                                                   << "" << fields("1", "KG ", "", "");
    QTest::newRow("five-letter unit cut after upper-casing") << "1"
                                                             << "grams"
                                                             << ""
                                                             << "" << fields("1", "GRA", "", "");
    // Unicode upper-cases U+00B5 to the Greek capital U+039C, which Latin-1 lacks. The expected
    // field keeps the byte 0xB5, raises only the "g" and ends with one blank.
    QTest::newRow("micro sign stays, whose capital the line cannot carry")
        << "1"
        << "\u00b5g"
        << ""
        << "" << fields("1", "\xb5G", "", "");
    // The identification has 23 characters and loses "HIJ"; the number has 24 digits and loses its
    // last four.
    QTest::newRow("long id and number cut at 20")
        << "1"
        << "g"
        << "ID-0123456789ABCDEFGHIJ"
        << "123456789012345678901234"
        << fields("1", "G", "ID-0123456789ABCDEFG", "12345678901234567890");
    QTest::newRow("empty weight gives blanks only") << ""
                                                    << ""
                                                    << ""
                                                    << "" << fields("", "", "", "");
    QTest::newRow("weight ending in CR LF loses them") << "7,25\r\n"
                                                       << "kg"
                                                       << ""
                                                       << "" << fields("7.25", "KG", "", "");
    QTest::newRow("fifteen-character weight fills the field")
        << "123456789012345"
        << "t"
        << ""
        << "" << fields("123456789012345", "T", "", "");
    // The point counts as one of the 15 characters: ten digits, the point and four decimals
    // remain, the other four decimals are dropped without rounding.
    QTest::newRow("long weight cut after its comma became a point")
        << "1234567890,12345678"
        << "t"
        << ""
        << "" << fields("1234567890.1234", "T", "", "");
}

void AcquisitionTest::fieldFilling()
{
    QFETCH(QString, weight);
    QFETCH(QString, unit);
    QFETCH(QString, scaleId);
    QFETCH(QString, number);
    QFETCH(QByteArray, fields);

    gravlink::testing::ScriptedScaleProgram scale;
    QString error;
    QVERIFY2(scale.start(&error), qPrintable(error));
    // No execute object is set, and the test still expects no message from the setup below.
    writeScale(QStringLiteral("TARAGATE"), QStringLiteral("WAAGE12345"),
               {{"LinkTopic", "BSP|HUScale"},
                {"LinkMode", "1"},
                {"LinkVal", "GrossWeight"},
                {"LinkUnit", "ScaleUnit"},
                {"LinkScaleId", "SystemNumber"},
                {"LinkPostCounter", "ConsecutiveNumber"}});

    // A ten-character name: the second call skips the setup and takes what
    // the links brought up to that moment.
    const QByteArray in = RequestLine("WAAGE12345", "r\x80\xfe");
    // This call only sets up the links; its line is not looked at, because the values under test
    // are sent afterwards.
    QCOMPARE(call(in), int16_t(0));
    QCOMPARE(m_boxes->texts(), QStringList{});
    scale.setValue(QStringLiteral("GrossWeight"), weight);
    scale.setValue(QStringLiteral("ScaleUnit"), unit);
    scale.setValue(QStringLiteral("SystemNumber"), scaleId);
    scale.setValue(QStringLiteral("ConsecutiveNumber"), number);
    StatusWindow &window = m_window->window();
    // The second call does not wait for values, so all four must have arrived before it. For
    // "7,25\r\n" the carriage return is at index 4 and "7,25" is expected; without one, indexOf()
    // gives -1 and left(-1) returns the whole text.
    QTRY_COMPARE(window.txtMESSWERT().link().text(),
                 weight.left(weight.indexOf(QLatin1Char('\r'))));
    // The link still shows the unit as it was sent, "kg" for instance; upper-casing happens when
    // the line is filled, as does the change from comma to point.
    QTRY_COMPARE(window.txtMASSEINHSW().link().text(), unit);
    QTRY_COMPARE(window.TxtWaagenId().link().text(), scaleId);
    QTRY_COMPARE(window.txtGewichtnummer().link().text(), number);

    QByteArray out;
    QCOMPARE(call(in, &out), int16_t(0));
    QCOMPARE(out.size(), 88);
    // Skips bytes 18 to 37, which are not written, so the two pieces join up to the same 58 bytes
    // that the fields lambda builds.
    QCOMPARE(out.left(18) + out.mid(38, 40), fields);
    QCOMPARE(out.mid(18, 20), in.mid(18, 20));
    QCOMPARE(out.mid(78), in.mid(78));
}

void AcquisitionTest::missingLine_data()
{
    QTest::addColumn<bool>("lineForReading");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("no line for reading: nothing set up, nothing touched") << false << QStringList{};
    QTest::newRow("no line for update: line left as received")
        << true << QStringList{kGewicht, kEinheit};
}

void AcquisitionTest::missingLine()
{
    QFETCH(bool, lineForReading);
    QFETCH(QStringList, messages);

    const QByteArray in = RequestLine("W3");
    if (lineForReading) {
        m_vell.lines[9] = in;
        m_vell.noLineForUpdate = true;
    }
    // Called directly because call() would store a line first and so remove the very condition
    // under test.
    QCOMPARE(m_acquisition->AcquireWeight(9), LinkedWeightAcquisition::kNoLine);
    // Both failures close exactly once, with handle 0.
    QCOMPARE(m_vell.closedHandles, QList<uint32_t>{0});
    QCOMPARE(m_boxes->texts(), messages);
    if (lineForReading) {
        QCOMPARE(m_vell.lines[9], in);
    } else {
        QVERIFY(!m_window->isCreated());
    }
}

void AcquisitionTest::beendenBeforeTheEndGives99()
{
    // Creates the window and leaves the weight unlinked, since no settings are stored.
    QCOMPARE(call(RequestLine("WAAGE12345")), int16_t(0));
    StatusWindow &window = m_window->window();
    // A text that no live link brought never goes out.
    window.txtMESSWERT().link().setText(QStringLiteral("3,5"));
    window.cmdENDE().click();
    QCOMPARE(m_state.EndRequested, 1);

    QByteArray out;
    // The end request changes the result of the next call, not its work. The "3,5" put into the
    // weight field above must be missing from the line: its first 18 bytes are expected blank.
    QCOMPARE(call(RequestLine("WAAGE12345"), &out), LinkedWeightAcquisition::kEndRequested);
    // The line is filled all the same; the handler just does not send it.
    QCOMPARE(out.left(78), RequestLine("WAAGE12345").left(18).fill(' ') +
                               RequestLine("WAAGE12345").mid(18, 20) + QByteArray(40, ' '));
}

void AcquisitionTest::visibilityFollowsUnvisible_data()
{
    QTest::addColumn<QString>("stored"); // null: no value stored
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("afterwards");
    // Only an exact "1" hides the window. "0" is kept as it is, and the other values in these rows
    // count as "0" and are stored as such.
    QTest::newRow("1 hides even after the operator cleared the box") << "1" << false << "1";
    QTest::newRow("0 shows") << "0" << true << "0";
    QTest::newRow("missing is repaired to 0") << QString() << true << "0";
    QTest::newRow("empty is repaired to 0") << "" << true << "0";
    QTest::newRow("1 with a blank is no 1") << "1 " << true << "0";
    QTest::newRow("a word is repaired to 0") << "yes" << true << "0";
}

void AcquisitionTest::visibilityFollowsUnvisible()
{
    QFETCH(QString, stored);
    QFETCH(bool, visible);
    QFETCH(QString, afterwards);

    const QString app = QStringLiteral("TARAGATE");
    const QString general = QStringLiteral("Allgemein");
    const QString key = QStringLiteral("Unvisible");
    // A first setup with the opposite value, and the operator toggling the
    // box in between: neither may leak into the second setup.
    QVERIFY(WriteTestSetting(app, general, key, visible ? "1" : "0"));
    QCOMPARE(call(RequestLine("W4")), int16_t(0));
    StatusWindow &window = m_window->window();
    // The opposite value took effect. For the row "1", visible is false, so "0" was stored first
    // and the window is shown at this point.
    QCOMPARE(window.isVisible(), !visible);
    // Sets the box against the outcome expected below: in the row "1" it is cleared, yet
    // unvisibleValue() must be 1 after the second setup.
    window.chkUnvisible().setChecked(visible);

    // Null and empty are different cases here: null removes the file so that no value exists,
    // empty stores a value of no characters.
    if (stored.isNull()) {
        QFile::remove(gravlink::testing::TestSettingsPath());
    } else {
        QVERIFY(WriteTestSetting(app, general, key, stored));
    }
    // W4 linked nothing in the first call, so the same name is set up again and the stored value
    // is read anew.
    QCOMPARE(call(RequestLine("W4")), int16_t(0));
    QCOMPARE(window.isVisible(), visible);
    QCOMPARE(window.unvisibleValue(), visible ? 0 : 1);
    QCOMPARE(ReadTestSetting(app, general, key, QStringLiteral("<none>")), afterwards);
}

void AcquisitionTest::registryFieldIsAlwaysTaragate()
{
    // The scale's own section holds nothing but the pointer to another application and section;
    // the link items exist only there.
    writeScale("TARAGATE", "W5", {{"Application", "OTHERAPP"}, {"Section", "OTHERSEC"}});
    writeScale("OTHERAPP", "OTHERSEC", {{"LinkVal", "Weight5"}, {"LinkUnit", "Unit5"}});
    QCOMPARE(call(RequestLine("W5")), int16_t(0));
    StatusWindow &window = m_window->window();
    QCOMPARE(window.txtOstrelregistry().text(), QStringLiteral("TARAGATE"));
    QCOMPARE(window.txtOstrelWaage().text(), QStringLiteral("W5"));
    // The link keys came through the indirection.
    QCOMPARE(m_boxes->texts(), (QStringList{kGewicht + "Weight5", kEinheit + "Unit5"}));
}

void AcquisitionTest::failedRepairIsSaidOnceAndChangesNothingElse_data()
{
    QTest::addColumn<QString>("cause");
    // One entry per expected line on stderr, in order, for both setups together.
    QTest::addColumn<QStringList>("said"); // what each line says after the file's path
    // A file bigger than this process may write (as on a full disk, but
    // also for root): the repair of "Unvisible" fails at the new file.
    QTest::newRow("new file cannot be written")
        << "limit" << QStringList{QString::fromLocal8Bit(std::strerror(EFBIG))};
    // A damaged file reads as empty, so "Unvisible" needs the repair, which
    // a damaged file refuses; both are said once, not at every setup.
    QTest::newRow("damaged file") << "damaged"
                                  << QStringList{QStringLiteral("reading the defaults"),
                                                 QStringLiteral("the file was left as it is")};
    // A writer holds the lock: the call does not wait for it, the repair is
    // left for a later setup.
    QTest::newRow("lock held by another writer")
        << "lock"
        << QStringList{QStringLiteral("is taken by another writer; the repair of \"Unvisible\" "
                                      "waits for a later link setup")};
}

void AcquisitionTest::failedRepairIsSaidOnceAndChangesNothingElse()
{
    QFETCH(QString, cause);
    QFETCH(QStringList, said);
    QFile file(gravlink::testing::TestSettingsPath());
    const QString lockPath = gravlink::testing::TestSettingsPath() + QStringLiteral(".lock");
    if (cause == QLatin1String("damaged")) {
        QVERIFY(WriteTestSetting("TARAGATE", "Filler", "Text", "x"));
        // A valid entry followed by a line that is no entry makes the file damaged instead of
        // merely empty.
        QVERIFY(file.open(QIODevice::Append));
        file.write("no key and no value\n");
        file.close();
    } else {
        // "ja" is neither "0" nor "1" and so calls for the repair. The 4000 characters of filler
        // make the file larger than the 1024 bytes allowed further down, so writing it anew must
        // fail.
        QVERIFY(WriteTestSetting("TARAGATE", "Allgemein", "Unvisible", "ja"));
        QVERIFY(WriteTestSetting("TARAGATE", "Filler", "Text", QString(4000, QLatin1Char('f'))));
    }
    if (cause == QLatin1String("lock")) {
        // Taken as the settings page tells a writer, by this live process.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        // NewOnly makes the open fail if the lock file already exists, so a leftover from
        // elsewhere is noticed.
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::NewOnly | QIODevice::WriteOnly));
        lock.write(QByteArray::number(qint64(::getpid())) + "\ngravconf\n" + host + "\n");
        lock.close();
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Taken before the calls, as the reference for the check that the file stays unchanged.
    const QByteArray before = file.readAll();
    file.close();

    QTemporaryFile err;
    QVERIFY(err.open());
    // Redirecting descriptor 2 itself catches whatever is written to stderr, by stream or
    // directly. The copy is needed to bring the real stderr back.
    const int savedErr = ::dup(2);
    ::dup2(err.handle(), 2);
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with EFBIG, the error the row "limit" expects.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays, so that the old value can be restored
    // without privileges.
    const struct rlimit limited = {1024, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // Two setups, each trying the repair anew.
    const int16_t first = call(RequestLine("W6"));
    const bool firstShown = m_window->window().isVisible();
    const int16_t second = call(RequestLine("W7"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so the default action is not active while the small limit still
    // holds.
    std::signal(SIGXFSZ, SIG_DFL);
    ::dup2(savedErr, 2);
    ::close(savedErr);

    QCOMPARE(first, int16_t(0));
    QCOMPARE(second, int16_t(0));
    // The window as for "0" both times, and the checks as always.
    QVERIFY(firstShown);
    QVERIFY(m_window->window().isVisible());
    QCOMPARE(m_window->window().unvisibleValue(), 0);
    QCOMPARE(m_boxes->texts(), (QStringList{kGewicht, kEinheit, kGewicht, kEinheit}));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Holds for all three causes: a repair that fails must leave the old content byte for byte.
    QCOMPARE(file.readAll(), before);
    if (cause == QLatin1String("lock")) {
        // The lock belongs to another writer and must survive both calls. It is then removed by
        // hand, since init() deletes only the settings file and later tests would meet the lock.
        QVERIFY(QFile::exists(lockPath));
        QFile::remove(lockPath);
    }
    // Said once, with the file and the system's reason.
    err.seek(0);
    const QStringList lines =
        QString::fromLocal8Bit(err.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two setups must not double the lines. The equal sizes also keep said[i] within range in the
    // loop.
    QCOMPARE(lines.size(), said.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QVERIFY2(lines[i].startsWith(QStringLiteral("settings: ")) &&
                     lines[i].contains(gravlink::testing::TestSettingsPath()) &&
                     lines[i].contains(said[i]),
                 qPrintable(lines[i]));
    }
}

void AcquisitionTest::repairThroughLinksChangesTheFileRead()
{
    // The program folder a link into another tree, and the file in it a
    // relative link with "..": the repair must land in the file that is
    // read, not in one beside the folder the path's text suggests.
    const QString settingsPath = gravlink::testing::TestSettingsPath();
    // Two steps up from the file: first the folder that will be replaced by a link, then its
    // parent, in which the link and the "station" tree are made.
    const QString programFolder = QFileInfo(settingsPath).path();
    const QDir config(QFileInfo(programFolder).path());
    // The folder must be gone, or the link could not take its name.
    QDir(programFolder).removeRecursively();
    QVERIFY(config.mkpath(QStringLiteral("station/gravlink")));
    QVERIFY(config.mkpath(QStringLiteral("station/shared")));
    const QString real = config.filePath(QStringLiteral("station/shared/settings.conf"));
    QFile file(real);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[TARAGATE][Allgemein]\nUnvisible = ja\n");
    file.close();
    QVERIFY(QFile::link(QStringLiteral("station/gravlink"), programFolder));
    // The system resolves ".." from the folder the first link leads to, station/gravlink, and
    // reaches station/shared/settings.conf. Working on the path's text alone would lead to
    // "shared" beside the program folder, which the check near the end expects not to exist.
    QVERIFY(QFile::link(QStringLiteral("../shared/settings.conf"), settingsPath));

    QCOMPARE(call(RequestLine("W9")), int16_t(0));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    file.close();
    // Removes the link, not the folder behind it, and does so before the comparisons, so that a
    // failure there does not leave later tests with a linked program folder.
    QFile::remove(programFolder);
    // Only the value changed; the section line and the spacing around the equals sign are as
    // written above.
    QCOMPARE(after, QByteArray("[TARAGATE][Allgemein]\nUnvisible = 0\n"));
    QVERIFY(!QFile::exists(config.filePath(QStringLiteral("shared"))));
    QVERIFY(QDir(config.filePath(QStringLiteral("station"))).removeRecursively());
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
GRAVLINK_REQUEST_TEST_MAIN(AcquisitionTest)
#include "tst_acquisition.moc"
