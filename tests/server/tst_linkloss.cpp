// Links that outlive their scale program: the wait for a running number
// ends when the link is lost, a reply never carries a value that no live
// link brought, and a running number comes only from the called scale's
// settings. Against a scripted scale program that fails on cue; line 1
// comes from an in-memory table.
#include "LinkedWeightAcquisition.h"
#include "MessageBoxCatcher.h"
#include "RequestTestMain.h"
#include "RequestTestSupport.h"
#include "ScriptedScaleProgram.h"
#include "ServerMessageBox.h"
#include "SettingsFile.h"
#include "StatusWindow.h"

#include <QFile>
#include <QScopeGuard>
#include <QTimer>

using gravlink::LinkedWeightAcquisition;
using gravlink::ServerState;
using gravlink::StatusWindow;
using gravlink::StatusWindowHolder;
using gravlink::links::LinkField;
using gravlink::testing::RequestLine;
using gravlink::testing::ScriptedScaleProgram;
using gravlink::testing::TableOnlyVell;
using gravlink::testing::WriteTestSetting;
using Fault = ScriptedScaleProgram::Fault;

namespace {

const QString kGewicht = QStringLiteral("DDE fehlgeschlagen für Gewicht: LinkVal ->GrossWeight");
const QString kEinheit = QStringLiteral("DDE fehlgeschlagen für Einheit: LinkUnit ->");
const QString kNummer =
    QStringLiteral("DDE fehlgeschlagen für laufende Nummer: LinkPostCounter ->ConsecutiveNumber");
const QString kWaagenId =
    QStringLiteral("DDE fehlgeschlagen für Waagen-Identifikation: LinkScaleId ->SystemNumber");
const QString kExecute =
    QStringLiteral("DDE fehlgeschlagen für DDE-Kommunikation: LinkExecuteObject ->foScale");
const QStringList kAllFail{kGewicht, kEinheit + "ScaleUnit", kNummer, kWaagenId, kExecute};

using Settings = QList<std::pair<const char *, QString>>;

// Post registration: a command, and the running number watched for its
// next change.
Settings postRegistration()
{
    return {{"LinkTopic", "BSP|HUScale"},       {"LinkMode", "1"},
            {"LinkVal", "GrossWeight"},         {"LinkUnit", "ScaleUnit"},
            {"LinkScaleId", "SystemNumber"},    {"LinkPostCounter", "ConsecutiveNumber"},
            {"LinkExecuteObject", "foScale"},   {"LinkExecuteArg1", "S{1}|G{8}|I{1}}"},
            {"LinkErrorNumber", "ErrorNumber"}, {"LinkErrorText", "ErrorText"}};
}

Settings with(Settings settings, const char *key, const QString &value)
{
    for (auto &entry : settings) {
        if (qstrcmp(entry.first, key) == 0) {
            entry.second = value;
        }
    }
    return settings;
}

// Weight, unit, scale id and running number as they stand in the line.
QByteArray fields(const char *weight, const char *unit, const char *id, const QByteArray &number)
{
    return QByteArray(weight).leftJustified(15, ' ') + QByteArray(unit).leftJustified(3, ' ') +
           QByteArray(id).leftJustified(20, ' ') + number.leftJustified(20, ' ');
}

QByteArray fieldsOf(const QByteArray &line)
{
    return line.left(18) + line.mid(38, 40);
}

const QByteArray kBlank = fields("", "", "", "");

} // namespace

Q_DECLARE_METATYPE(Settings)

class LinkLossTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scaleProgramFails_data();
    void scaleProgramFails();
    void valueWithoutLiveLinkIsBlank_data();
    void valueWithoutLiveLinkIsBlank();
    void scaleWithoutRunningNumberAfterOneWithItDoesNotWait();
    void tenCharacterNameLinksAgainAfterALoss();
    void tenCharacterNameLinksOnceTheScaleProgramStarts();
    void replyReleasedByALostRunningNumber_data();
    void replyReleasedByALostRunningNumber();
    void quietScaleProgramIsAskedBeforeAReply_data();
    void quietScaleProgramIsAskedBeforeAReply();

private:
    void writeScale(const QString &section, const Settings &settings);
    int16_t call(const QByteArray &name, QByteArray *out = nullptr);
    StatusWindow &window() { return m_window->window(); }
    // What happens once the acquisition sits in its wait for a running
    // number: a new number, or a fault of the scale program.
    void onceWaiting(std::function<void()> action);
    QByteArray registerNextNumber();

    std::unique_ptr<ScriptedScaleProgram> m_scalePtr;
    ScriptedScaleProgram &m_scale() { return *m_scalePtr; }
    TableOnlyVell m_vell;
    ServerState m_state;
    std::unique_ptr<StatusWindowHolder> m_window;
    std::unique_ptr<gravlink::settings::SettingsFile> m_settings;
    std::unique_ptr<LinkedWeightAcquisition> m_acquisition;
    std::unique_ptr<MessageBoxCatcher> m_boxes;
    QTimer m_watch;
    std::function<void()> m_whenWaiting;
    int m_number = 7;
};

void LinkLossTest::init()
{
    QFile::remove(gravlink::testing::TestSettingsPath());
    QVERIFY(WriteTestSetting("TARAGATE", "Allgemein", "Unvisible", "1"));
    m_scalePtr = std::make_unique<ScriptedScaleProgram>();
    m_vell = TableOnlyVell();
    m_state = ServerState();
    m_window = std::make_unique<StatusWindowHolder>(m_state);
    m_settings =
        std::make_unique<gravlink::settings::SettingsFile>(gravlink::testing::TestSettingsPath());
    m_acquisition =
        std::make_unique<LinkedWeightAcquisition>(m_vell, m_state, *m_window, *m_settings);
    m_boxes = std::make_unique<MessageBoxCatcher>();
    m_watch.setInterval(5);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        if (m_whenWaiting && m_window->isCreated() &&
            window().txtGewichtnummer().link().mode() == LinkField::Notify) {
            const auto action = std::move(m_whenWaiting);
            m_whenWaiting = nullptr;
            action();
        }
    });
    m_watch.start();
}

void LinkLossTest::cleanup()
{
    m_watch.stop();
    m_watch.disconnect();
    m_whenWaiting = nullptr;
    // The window and its links go first, then the scale program.
    m_acquisition.reset();
    m_window.reset();
    m_settings.reset();
    m_boxes.reset();
    m_scalePtr.reset();
}

void LinkLossTest::writeScale(const QString &section, const Settings &settings)
{
    for (const auto &[key, value] : settings) {
        QVERIFY(
            WriteTestSetting(QStringLiteral("TARAGATE"), section, QString::fromLatin1(key), value));
    }
}

int16_t LinkLossTest::call(const QByteArray &name, QByteArray *out)
{
    m_vell.lines[3] = RequestLine(name);
    const int16_t result = m_acquisition->AcquireWeight(3);
    if (out) {
        *out = m_vell.lines[3];
    }
    return result;
}

void LinkLossTest::onceWaiting(std::function<void()> action)
{
    m_whenWaiting = std::move(action);
}

QByteArray LinkLossTest::registerNextNumber()
{
    const QByteArray number = QByteArray::number(++m_number);
    onceWaiting([this, number] {
        m_scale().setValue(QStringLiteral("ConsecutiveNumber"), QString::fromLatin1(number));
    });
    return number;
}

void LinkLossTest::scaleProgramFails_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("duringWait");
    QTest::addColumn<QStringList>("messages"); // of the call in or after which it failed
    QTest::addColumn<bool>("answeredBlank");   // that call's four fields are blank
    QTest::addColumn<bool>("nextCallLinks");   // the next call links and waits again
    QTest::addColumn<QStringList>("nextMessages");

    // A wait that can no longer succeed ends, tells the operator which link
    // was lost and answers blank; the next call links again wherever the
    // scale program still listens. (Between calls, a scale program that stops
    // answering holds the next setup for the time-out of every link; it
    // answers again before the next call here.)
    QTest::newRow("killed during the wait")
        << int(Fault::Killed) << true << QStringList{kNummer} << true << false << kAllFail;
    QTest::newRow("ends its conversations during the wait")
        << int(Fault::EndsConversations) << true << QStringList{kNummer} << true << true
        << QStringList{};
    QTest::newRow("malformed frame during the wait")
        << int(Fault::MalformedFrame) << true << QStringList{kNummer} << true << true
        << QStringList{};
    // Seen through the liveness check of the idle running-number link
    // (shortened here): the unanswered check tells for the other links of
    // the same scale program, which have heard nothing since either.
    QTest::newRow("stops answering during the wait, other links sent as live")
        << int(Fault::StopsAnswering) << true << QStringList{kNummer} << true << true
        << QStringList{};
    QTest::newRow("killed between calls")
        << int(Fault::Killed) << false << QStringList{} << false << false << kAllFail;
    QTest::newRow("ends its conversations between calls")
        << int(Fault::EndsConversations) << false << QStringList{} << false << true
        << QStringList{};
    QTest::newRow("malformed frame between calls")
        << int(Fault::MalformedFrame) << false << QStringList{} << false << true << QStringList{};
}

void LinkLossTest::scaleProgramFails()
{
    QFETCH(int, fault);
    QFETCH(bool, duringWait);
    QFETCH(QStringList, messages);
    QFETCH(bool, answeredBlank);
    QFETCH(bool, nextCallLinks);
    QFETCH(QStringList, nextMessages);

    QString error;
    QVERIFY2(m_scale().start(&error), qPrintable(error));
    writeScale("PT01", postRegistration());
    const auto full = [](const QByteArray &number) {
        return fields("1.250", "KG", "RAW-1", number);
    };

    QByteArray out;
    QByteArray number;
    if (Fault(fault) == Fault::StopsAnswering) {
        LinkField &counter = window().txtGewichtnummer().link();
        counter.setLivenessSeconds(1);
        counter.setTimeoutTenths(3);
    }
    if (duringWait) {
        onceWaiting([&] { m_scale().fail(Fault(fault)); });
    } else {
        number = registerNextNumber();
    }
    QCOMPARE(call("PT01", &out), int16_t(0));
    QCOMPARE(m_boxes->texts(), messages);
    QCOMPARE(fieldsOf(out), answeredBlank ? kBlank : duringWait ? full("") : full(number));
    if (Fault(fault) == Fault::StopsAnswering) {
        m_scale().resume();
    }
    if (!duringWait) {
        m_scale().fail(Fault(fault));
        // The links see the loss when they next hear from their sockets, and
        // the window shows no value that the lost links brought.
        QTRY_COMPARE(window().txtMESSWERT().link().mode(), int(LinkField::None));
        QTRY_COMPARE(window().txtMESSWERT().link().text(), QString());
        QTRY_COMPARE(window().txtGewichtnummer().link().text(), QString());
    }

    // The next call: where the scale program still listens it links again
    // and waits for a new number; where it is dead, every link fails, is
    // reported, and the call neither waits nor sends an old value.
    m_boxes->messages.clear();
    number = nextCallLinks ? registerNextNumber() : QByteArray();
    QCOMPARE(call("PT01", &out), int16_t(0));
    QCOMPARE(m_boxes->texts(), nextMessages);
    QCOMPARE(fieldsOf(out), nextCallLinks ? full(number) : kBlank);

    // A scale program that starts again is linked again.
    m_scale().resume();
    m_boxes->messages.clear();
    number = registerNextNumber();
    QCOMPARE(call("PT01", &out), int16_t(0));
    QCOMPARE(m_boxes->texts(), QStringList{});
    QCOMPARE(fieldsOf(out), full(number));
}

void LinkLossTest::valueWithoutLiveLinkIsBlank_data()
{
    QTest::addColumn<QByteArray>("secondName");
    QTest::addColumn<Settings>("secondSettings"); // empty: no settings at all
    QTest::addColumn<int>("faultBetween");        // -1: none
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QByteArray>("expected");

    const Settings plain = with(postRegistration(), "LinkExecuteObject", "");
    // The same ten-character name sets the links up again only because they
    // were lost; the scale program is dead, so each link fails once more.
    QTest::newRow("links lost since the last call, scale program dead")
        << QByteArray("WAAGE12345") << plain << int(Fault::Killed)
        << QStringList{kGewicht, kEinheit + "ScaleUnit", kNummer, kWaagenId} << kBlank;
    QTest::newRow("unit refused at the next setup")
        << QByteArray("W2") << with(plain, "LinkUnit", "NoSuchUnit") << -1
        << QStringList{kEinheit + "NoSuchUnit"} << fields("1.250", "", "RAW-1", "7");
    QTest::newRow("next call names a scale without settings")
        << QByteArray("NOSUCH") << Settings{} << -1
        << QStringList{QStringLiteral("DDE fehlgeschlagen für Gewicht: LinkVal ->"), kEinheit}
        << kBlank;
    QTest::newRow("manual mode brings no value")
        << QByteArray("W3") << with(plain, "LinkMode", "2") << -1 << QStringList{} << kBlank;
    QTest::newRow("scale id no longer in the settings")
        << QByteArray("W4") << with(plain, "LinkScaleId", "") << -1 << QStringList{}
        << fields("1.250", "KG", "", "7");
}

void LinkLossTest::valueWithoutLiveLinkIsBlank()
{
    QFETCH(QByteArray, secondName);
    QFETCH(Settings, secondSettings);
    QFETCH(int, faultBetween);
    QFETCH(QStringList, messages);
    QFETCH(QByteArray, expected);

    QString error;
    QVERIFY2(m_scale().start(&error), qPrintable(error));
    // The first call links all four fields, without post registration.
    const Settings plain = with(postRegistration(), "LinkExecuteObject", "");
    writeScale("WAAGE12345", plain);
    if (!secondSettings.isEmpty()) {
        writeScale(QString::fromLatin1(secondName), secondSettings);
    }
    QByteArray out;
    QCOMPARE(call("WAAGE12345", &out), int16_t(0));
    QCOMPARE(fieldsOf(out), fields("1.250", "KG", "RAW-1", "7"));

    if (faultBetween >= 0) {
        m_scale().fail(Fault(faultBetween));
        StatusWindow &w = window();
        QTRY_VERIFY(w.txtMESSWERT().link().mode() == LinkField::None &&
                    w.txtMASSEINHSW().link().mode() == LinkField::None &&
                    w.TxtWaagenId().link().mode() == LinkField::None &&
                    w.txtGewichtnummer().link().mode() == LinkField::None);
    }
    QCOMPARE(call(secondName, &out), int16_t(0));
    QCOMPARE(m_boxes->texts(), messages);
    QCOMPARE(fieldsOf(out), expected);
}

void LinkLossTest::scaleWithoutRunningNumberAfterOneWithItDoesNotWait()
{
    QString error;
    QVERIFY2(m_scale().start(&error), qPrintable(error));
    writeScale("PT01", postRegistration());
    // A command object and no running number, as the simple preset writes.
    writeScale("PT02", with(postRegistration(), "LinkPostCounter", ""));

    QByteArray out;
    const QByteArray number = registerNextNumber();
    QCOMPARE(call("PT01", &out), int16_t(0));
    QCOMPARE(fieldsOf(out), fields("1.250", "KG", "RAW-1", number));

    // Were it to wait for the earlier scale's item, only this would end it.
    bool waited = false;
    onceWaiting([&] {
        waited = true;
        m_scale().setValue(QStringLiteral("ConsecutiveNumber"), QStringLiteral("999"));
    });
    QCOMPARE(call("PT02", &out), int16_t(0));
    QVERIFY(!waited);
    QCOMPARE(m_boxes->texts(), QStringList{});
    QCOMPARE(fieldsOf(out), fields("1.250", "KG", "RAW-1", ""));
    QCOMPARE(window().txtGewichtnummer().link().mode(), int(LinkField::None));
    QCOMPARE(window().txtGewichtnummer().link().item(), QString());
}

void LinkLossTest::tenCharacterNameLinksAgainAfterALoss()
{
    QString error;
    QVERIFY2(m_scale().start(&error), qPrintable(error));
    writeScale("WAAGE12345", with(postRegistration(), "LinkExecuteObject", ""));
    QByteArray out;
    QCOMPARE(call("WAAGE12345", &out), int16_t(0));
    // The name matches from now on: no setup while the links hold.
    QCOMPARE(call("WAAGE12345", &out), int16_t(0));
    QCOMPARE(m_scale().conversations(), 6);

    // The scale program restarts its service: every conversation ends.
    m_scale().fail(Fault::EndsConversations);
    QTRY_COMPARE(window().txtMESSWERT().link().mode(), int(LinkField::None));
    m_scale().setValue(QStringLiteral("GrossWeight"), QStringLiteral("2,5"));
    QCOMPARE(call("WAAGE12345", &out), int16_t(0));
    QCOMPARE(m_boxes->texts(), QStringList{});
    QCOMPARE(fieldsOf(out), fields("2.5", "KG", "RAW-1", "7"));
}

void LinkLossTest::tenCharacterNameLinksOnceTheScaleProgramStarts()
{
    writeScale("WAAGE12345", postRegistration());
    QByteArray out;
    // No scale program yet: every link fails, and nothing is live to lose.
    QCOMPARE(call("WAAGE12345", &out), int16_t(0));
    QCOMPARE(m_boxes->texts(), kAllFail);
    QCOMPARE(fieldsOf(out), kBlank);

    QString error;
    QVERIFY2(m_scale().start(&error), qPrintable(error));
    m_boxes->messages.clear();
    QByteArray number = registerNextNumber();
    QCOMPARE(call("WAAGE12345", &out), int16_t(0));
    QCOMPARE(m_boxes->texts(), QStringList{});
    QCOMPARE(fieldsOf(out), fields("1.250", "KG", "RAW-1", number));
    QCOMPARE(m_scale().commands(), 1);

    // Linked now: the matching name sets nothing up (no command, no wait).
    QCOMPARE(call("WAAGE12345", &out), int16_t(0));
    QCOMPARE(fieldsOf(out), fields("1.250", "KG", "RAW-1", number));
    QCOMPARE(m_scale().commands(), 1);
}

void LinkLossTest::replyReleasedByALostRunningNumber_data()
{
    QTest::addColumn<bool>("restDies");
    QTest::addColumn<QByteArray>("expected");

    // The scale program dies: the running number's hang-up is read first,
    // the others reach the server's sockets only after that (as a dying
    // process closes its sockets one by one), and no event pass runs
    // before the reply. A reply filled then from the weight link's text
    // sends the dead program's weight.
    QTest::newRow("dead program's weight sent with a blank number") << true << kBlank;
    // Only the running number's conversation goes: the other links are
    // live, and their values are current.
    QTest::newRow("live links blanked with the running number")
        << false << fields("1.250", "KG", "RAW-1", "");
}

void LinkLossTest::replyReleasedByALostRunningNumber()
{
    QFETCH(bool, restDies);
    QFETCH(QByteArray, expected);

    QString error;
    QVERIFY2(m_scale().start(&error), qPrintable(error));
    writeScale("PT01", postRegistration());
    // As on a station without a display: a message box's own event loop
    // would read the other hang-ups before the reply is filled.
    gravlink::SendServerMessagesToStandardError(true);
    const auto boxesAgain = qScopeGuard([] { gravlink::SendServerMessagesToStandardError(false); });
    if (restDies) {
        connect(
            &window().txtGewichtnummer().link(), &LinkField::linkLost, this,
            [this] { m_scale().fail(Fault::Killed); }, Qt::SingleShotConnection);
    }
    onceWaiting([this] { m_scale().fail(Fault::HangsUpRunningNumber); });
    QByteArray out;
    QCOMPARE(call("PT01", &out), int16_t(0));
    QCOMPARE(fieldsOf(out), expected);
    QCOMPARE(window().txtMESSWERT().link().mode(), restDies ? int(LinkField::None) : 1);
}

void LinkLossTest::quietScaleProgramIsAskedBeforeAReply_data()
{
    QTest::addColumn<bool>("hung");
    QTest::addColumn<bool>("quiet");
    QTest::newRow("heard from lately: nothing asked") << false << false;
    QTest::newRow("quiet, answers: asked once, values sent") << false << true;
    QTest::newRow("quiet, hung: blank with the reason") << true << true;
}

// Between calls the liveness check runs only once a minute, so a reply asks
// a scale program that has been quiet first: a hung one's old weight never
// goes out as current, and a live one costs one round trip for all links.
void LinkLossTest::quietScaleProgramIsAskedBeforeAReply()
{
    QFETCH(bool, hung);
    QFETCH(bool, quiet);
    QString error;
    QVERIFY2(m_scale().start(&error), qPrintable(error));
    // Ten characters: the second call sets nothing up and asks nothing of
    // its own; no running number, so that nothing waits.
    writeScale("WAAGE12345",
               with(with(postRegistration(), "LinkExecuteObject", ""), "LinkPostCounter", ""));
    for (LinkField *link : {&window().txtMESSWERT().link(), &window().txtMASSEINHSW().link(),
                            &window().TxtWaagenId().link(), &window().txtGewichtnummer().link(),
                            &window().Errortext().link(), &window().ErrorId().link(),
                            &window().Label_Execute().link()})
        link->setTimeoutTenths(3);
    m_acquisition->setQuietSeconds(quiet ? 0 : 3600);
    QByteArray out;
    QCOMPARE(call("WAAGE12345", &out), int16_t(0));
    QCOMPARE(fieldsOf(out), fields("1.250", "KG", "RAW-1", ""));
    const int pingsBefore = m_scale().pings();

    if (hung)
        m_scale().fail(Fault::StopsAnswering);
    m_boxes->messages.clear();
    QCOMPARE(call("WAAGE12345", &out), int16_t(0));
    QCOMPARE(m_scale().pings() - pingsBefore, quiet && !hung ? 1 : 0);
    if (hung) {
        QCOMPARE(fieldsOf(out), kBlank);
        // Lost to the unanswered check, the links are set up again, which
        // the hung program does not answer either: the reason is that.
        QVERIFY2(m_acquisition->blankReasons()[gravlink::Weight].text().contains(
                     QStringLiteral("no answer")),
                 qPrintable(m_acquisition->blankReasons()[gravlink::Weight].text()));
        m_scale().resume();
    } else {
        QCOMPARE(fieldsOf(out), fields("1.250", "KG", "RAW-1", ""));
        QCOMPARE(m_boxes->texts(), QStringList{});
    }
}

GRAVLINK_REQUEST_TEST_MAIN(LinkLossTest)
#include "tst_linkloss.moc"
