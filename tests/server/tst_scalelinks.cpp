// The link setup and the acquisition against the real scale simulator: the
// command, the mode number, an item the scale program lacks, and the wait
// for a new running number. Line 1 comes from an in-memory table.
#include "LinkedWeightAcquisition.h"
#include "MessageBoxCatcher.h"
#include "Presets.h"
#include "RequestTestMain.h"
#include "RequestTestSupport.h"
#include "SettingsFile.h"
#include "StatusWindow.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

using gravlink::LinkedWeightAcquisition;
using gravlink::ServerState;
using gravlink::StatusWindow;
using gravlink::StatusWindowHolder;
using gravlink::links::LinkField;
using gravlink::testing::RequestLine;
using gravlink::testing::ScaleSimProcess;
using gravlink::testing::TableOnlyVell;

namespace {

const QString kGewicht = QStringLiteral("DDE fehlgeschlagen für Gewicht: LinkVal ->");
const QString kEinheit = QStringLiteral("DDE fehlgeschlagen für Einheit: LinkUnit ->");
const QString kWaagenId =
    QStringLiteral("DDE fehlgeschlagen für Waagen-Identifikation: LinkScaleId ->");

using gravlink::settings::ScaleSettings;

// The setup tool's suggestion with post registration.
ScaleSettings postRegistration()
{
    return gravlink::setup::findPreset(gravlink::setup::kPostRegistrationPreset)->fields;
}

// Its simple one: a command that registers nothing, no running number.
ScaleSettings simple()
{
    return gravlink::setup::findPreset(gravlink::setup::kBizerbaPreset)->fields;
}

ScaleSettings with(ScaleSettings settings, QString ScaleSettings::*setting, const QString &value)
{
    settings.*setting = value;
    return settings;
}

} // namespace

class ScaleLinksTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linkModeText_data();
    void linkModeText();
    void missingUnitItem();
    void commandAtEverySetup_data();
    void commandAtEverySetup();
    void waitEndsOnlyWithNewRunningNumber();
    void weightFromTheScaleLosesCrLf();
    void closedLinksLeaveNothingBehind();

private:
    void writeScale(const QString &section, const ScaleSettings &settings);
    int16_t call(const QByteArray &line, QByteArray *out = nullptr);
    StatusWindow &window() { return m_window->window(); }

    ScaleSimProcess m_sim;
    TableOnlyVell m_vell;
    ServerState m_state;
    std::unique_ptr<StatusWindowHolder> m_window;
    std::unique_ptr<gravlink::settings::SettingsFile> m_settings;
    std::unique_ptr<LinkedWeightAcquisition> m_acquisition;
    std::unique_ptr<MessageBoxCatcher> m_boxes;
};

void ScaleLinksTest::init()
{
    QFile::remove(gravlink::testing::TestSettingsPath());
    m_vell = TableOnlyVell();
    m_state = ServerState();
    m_acquisition.reset();
    m_window = std::make_unique<StatusWindowHolder>(m_state);
    m_settings =
        std::make_unique<gravlink::settings::SettingsFile>(gravlink::testing::TestSettingsPath());
    m_acquisition =
        std::make_unique<LinkedWeightAcquisition>(m_vell, m_state, *m_window, *m_settings);
    m_boxes = std::make_unique<MessageBoxCatcher>();
}

void ScaleLinksTest::cleanup()
{
    // The window and its links go first, then the scale program.
    m_acquisition.reset();
    m_window.reset();
    m_sim.finish();
}

void ScaleLinksTest::writeScale(const QString &section, const ScaleSettings &settings)
{
    QVERIFY(gravlink::testing::WriteTestScale(section, settings));
}

int16_t ScaleLinksTest::call(const QByteArray &line, QByteArray *out)
{
    m_vell.lines[3] = line;
    const int16_t result = m_acquisition->AcquireWeight(3);
    if (out) {
        *out = m_vell.lines[3];
    }
    return result;
}

void ScaleLinksTest::linkModeText_data()
{
    QTest::addColumn<QString>("modeText");
    QTest::addColumn<bool>("valuesLinked");
    QTest::newRow("blanks around the digit are allowed") << " 1 " << true;
    QTest::newRow("a number beyond 3 is refused") << "5" << false;
    QTest::newRow("a word is no number") << "eins" << false;
    QTest::newRow("empty text is no number") << "" << false;
    QTest::newRow("digit with a word after it is no number") << "1x" << false;
}

void ScaleLinksTest::linkModeText()
{
    QFETCH(QString, modeText);
    QFETCH(bool, valuesLinked);

    QString error;
    QVERIFY2(m_sim.start({"--settle-ms", "50", "--counter", "41", "--weight", "2,5"}, &error),
             qPrintable(error));
    writeScale("W1", with(postRegistration(), &ScaleSettings::LinkMode, modeText));

    QByteArray out;
    QCOMPARE(call(RequestLine("W1"), &out), int16_t(0));
    const QStringList expected = valuesLinked
                                     ? QStringList{}
                                     : QStringList{kGewicht + "GrossWeight", kEinheit + "ScaleUnit",
                                                   kWaagenId + "SystemNumber"};
    // Every value link stays closed, the scale id's too; the running number
    // is not reported, as its notify mode does not depend on the mode text.
    QCOMPARE(m_boxes->texts(), expected);
    const int linked = valuesLinked ? LinkField::Automatic : LinkField::None;
    QCOMPARE(window().txtMESSWERT().link().mode(), linked);
    QCOMPARE(window().txtMASSEINHSW().link().mode(), linked);
    QCOMPARE(window().ErrorId().link().mode(), linked);
    // The command went out whatever the mode text, registered a weighing,
    // and the running number's notify mode brought the new number.
    QVERIFY(m_state.CounterNotified);
    QCOMPARE(out.mid(58, 20), QByteArray("42").leftJustified(20, ' '));
    QCOMPARE(out.left(18), valuesLinked ? QByteArray("2.500          KG ") : QByteArray(18, ' '));
    QCOMPARE(ScaleSimProcess::executeCount(m_sim.finish()), 1);
}

void ScaleLinksTest::missingUnitItem()
{
    QString error;
    QVERIFY2(m_sim.start({}, &error), qPrintable(error));
    writeScale("W2", with(simple(), &ScaleSettings::LinkUnit, "NoSuchUnit"));
    QByteArray out;
    QCOMPARE(call(RequestLine("W2"), &out), int16_t(0));
    QCOMPARE(m_boxes->texts(), QStringList{kEinheit + "NoSuchUnit"});
    QCOMPARE(out.left(18), QByteArray("1.250             "));
}

void ScaleLinksTest::commandAtEverySetup_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("commands");
    QTest::newRow("ten-character name: setup and command once") << QByteArray("WAAGE12345") << 1;
    QTest::newRow("shorter name: setup and command on both calls") << QByteArray("WAAGE1") << 2;
}

void ScaleLinksTest::commandAtEverySetup()
{
    QFETCH(QByteArray, name);
    QFETCH(int, commands);

    QString error;
    QVERIFY2(m_sim.start({}, &error), qPrintable(error));
    writeScale(QString::fromLatin1(name), simple());
    QCOMPARE(call(RequestLine(name)), int16_t(0));
    QCOMPARE(call(RequestLine(name)), int16_t(0));
    QCOMPARE(m_boxes->texts(), QStringList{});
    // The caption names the object once, however often it was set.
    QCOMPARE(window().Label_Execute().link().text(), QStringLiteral("Execute-Object:foScale"));
    QCOMPARE(window().Label_Execute().text(), QStringLiteral("Execute-Object:foScale"));
    QCOMPARE(ScaleSimProcess::executeCount(m_sim.finish()), commands);
}

void ScaleLinksTest::waitEndsOnlyWithNewRunningNumber()
{
    QString error;
    QVERIFY2(m_sim.start({"--counter", "7"}, &error), qPrintable(error));
    // Post registration with a command that registers nothing: only the
    // number the test gives the simulator can end the wait.
    writeScale("W3", with(postRegistration(), &ScaleSettings::LinkExecuteArg1, "S{1}|G{1}|I{3}"));

    bool returned = false;
    bool waitedWhenChanged = false;
    bool endPressedInWait = false;
    // Fired from inside the wait, once the acquisition sleeps in it.
    QTimer::singleShot(200, this, [&] {
        waitedWhenChanged =
            !returned && window().txtGewichtnummer().link().mode() == LinkField::Notify;
        // "Beenden" does not end the wait.
        window().cmdENDE().click();
        endPressedInWait = m_state.EndRequested == 1;
        QTimer::singleShot(100, this, [&] { m_sim.send("counter 4711"); });
    });
    QByteArray out;
    const int16_t result = call(RequestLine("W3"), &out);
    returned = true;
    QVERIFY(waitedWhenChanged);
    QVERIFY(endPressedInWait);
    QCOMPARE(result, LinkedWeightAcquisition::kEndRequested);
    QCOMPARE(out.mid(58, 20), QByteArray("4711").leftJustified(20, ' '));
    QCOMPARE(out.mid(38, 20), QByteArray("SIM-0001").leftJustified(20, ' '));
    QCOMPARE(window().txtGewichtnummer().link().mode(), int(LinkField::Automatic));
}

void ScaleLinksTest::weightFromTheScaleLosesCrLf()
{
    QString error;
    QVERIFY2(m_sim.start({"--crlf", "--weight", "12,345"}, &error), qPrintable(error));
    writeScale("W4", simple());
    QByteArray out;
    QCOMPARE(call(RequestLine("W4"), &out), int16_t(0));
    QCOMPARE(out.left(15), QByteArray("12.345         "));
    // A new weight arriving over the link is cut as it comes.
    m_sim.send("weight 3,5");
    QTRY_COMPARE(window().txtMESSWERT().link().text(), QStringLiteral("3,500"));
}

void ScaleLinksTest::closedLinksLeaveNothingBehind()
{
    QString error;
    // The weighing must come after the setup has put the running number into
    // notify mode, as on a real scale.
    QVERIFY2(m_sim.start({"--settle-ms", "50"}, &error), qPrintable(error));
    writeScale("W5", postRegistration());
    // A short name: every call closes and reopens all seven links, and the
    // running number's link once more in the notification.
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(call(RequestLine("W5")), int16_t(0));
    }
    QCOMPARE(m_boxes->texts(), QStringList{});
    StatusWindow &w = window();
    for (LinkField *field :
         {&w.txtMESSWERT().link(), &w.txtMASSEINHSW().link(), &w.TxtWaagenId().link(),
          &w.txtGewichtnummer().link(), &w.Errortext().link(), &w.ErrorId().link(),
          &w.Label_Execute().link()}) {
        QVERIFY2(field->findChildren<QSocketNotifier *>().size() <= 1,
                 qPrintable(QString::number(field->findChildren<QSocketNotifier *>().size())));
    }
}

GRAVLINK_REQUEST_TEST_MAIN(ScaleLinksTest)
#include "tst_scalelinks.moc"
