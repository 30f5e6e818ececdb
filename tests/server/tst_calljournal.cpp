// Why a reply's field is blank, as the call's journal row and the line on
// standard error say it: each cause as the request path meets it, against a
// scripted scale program and a real journal file. Line 1 comes from an
// in-memory table, served through the request handler.
#include "CallJournal.h"
#include "CallRecorder.h"
#include "GravlinkJournalSchema.h"
#include "JournalFile.h"
#include "JournalReader.h"
#include "LinkedWeightAcquisition.h"
#include "MessageBoxCatcher.h"
#include "RequestTestMain.h"
#include "RequestTestSupport.h"
#include "ScaleErrorTextWatch.h"
#include "ScriptedScaleProgram.h"
#include "SettingsFile.h"
#include "StatusWindow.h"
#include "WeightRequestHandler.h"

#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>
#include <sqlite3.h>

using gravlink::CallRecorder;
using gravlink::LinkedWeightAcquisition;
using gravlink::ServerState;
using gravlink::StatusWindowHolder;
using gravlink::links::LinkField;
using gravlink::testing::RequestLine;
using gravlink::testing::ScriptedScaleProgram;
using gravlink::testing::WriteTestSetting;

namespace {

using Settings = QList<std::pair<const char *, QString>>;

// The simple suggestion: weight and unit, no scale id, no running number,
// no error items.
Settings simple()
{
    return {{"LinkTopic", "BSP|HUScale"}, {"LinkMode", "1"},       {"LinkVal", "GrossWeight"},
            {"LinkUnit", "ScaleUnit"},    {"LinkScaleId", ""},     {"LinkPostCounter", ""},
            {"LinkExecuteObject", ""},    {"LinkExecuteArg1", ""}, {"LinkErrorNumber", ""},
            {"LinkErrorText", ""}};
}

Settings with(Settings settings, const char *key, const QString &value)
{
    for (auto &entry : settings) {
        if (qstrcmp(entry.first, key) == 0)
            entry.second = value;
    }
    return settings;
}

// One call as the library hands it to the request handler: a parameter
// space whose table 0 holds line 1, and a send that takes the reply.
class OneCallVell final : public gravlink::VellApi
{
public:
    QByteArray line;
    int16_t sendResult = 0;

    uint32_t acceptExt(const QByteArray &) override { return 0; }
    int16_t listen(uint32_t) override { return 1; }
    int16_t getName(uint32_t, char *) override { return 1; }
    uint32_t allocParamSpace(int32_t, int32_t, int32_t) override { return 1; }
    int16_t addTable(uint32_t, int32_t, const char *, int32_t, int32_t, int32_t, uint32_t) override
    {
        return 0;
    }
    int16_t getDataExt(uint32_t, uint32_t) override { return 0; }
    uint32_t getTableHandle(uint32_t, int32_t) override { return 3; }
    const char *itGetLine(uint32_t table, int32_t n) override
    {
        return table == 3 && n == 1 && !line.isEmpty() ? line.constData() : nullptr;
    }
    char *itGupLine(uint32_t table, int32_t n) override
    {
        return table == 3 && n == 1 && !line.isEmpty() ? line.data() : nullptr;
    }
    int16_t sendDataExt(uint32_t, uint32_t) override { return sendResult; }
    int16_t freeParamSpace(uint32_t) override { return 0; }
    int16_t close(uint32_t) override { return 0; }
    int socketDescriptor(uint32_t) override { return -1; }
    int16_t checkConnection(uint32_t) override { return kCannotTell; }
};

enum class BeforeSecondCall
{
    Nothing,
    ScaleProgramKilled,
    WeightGoesEmpty, // the scale program has no weight and says why in ErrorText
    SettingsDamaged, // a line of the settings file stops it parsing
};

} // namespace

Q_DECLARE_METATYPE(Settings)
Q_DECLARE_METATYPE(BeforeSecondCall)

class CallJournalTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void blankCauseReachesRowAndStandardError_data();
    void blankCauseReachesRowAndStandardError();
    void callsWithoutReplyAreRows();
    void rowsReachTheDatabaseWhileTheServerRuns();
    void theFirstBlankOfATopicSaysItsReasonIsAskedAfterTheReply();
    void journalSettingsRead_data();
    void journalSettingsRead();

private:
    void writeScale(const QString &section, const Settings &settings);
    int16_t call(const QByteArray &name);
    QList<QVariantList> rows();
    QString column(const QVariantList &row, const char *name);

    QTemporaryDir m_dir;
    std::unique_ptr<ScriptedScaleProgram> m_scale;
    OneCallVell m_vell;
    ServerState m_state;
    std::unique_ptr<StatusWindowHolder> m_window;
    std::unique_ptr<gravlink::settings::SettingsFile> m_settings;
    std::unique_ptr<LinkedWeightAcquisition> m_acquisition;
    std::unique_ptr<gravlink::journal::JournalFile> m_journal;
    std::unique_ptr<gravlink::ScaleErrorTextWatch> m_watch;
    std::unique_ptr<CallRecorder> m_recorder;
    std::unique_ptr<MessageBoxCatcher> m_boxes;
    QStringList m_said;
    QStringList m_trouble;
};

void CallJournalTest::init()
{
    QFile::remove(gravlink::testing::TestSettingsPath());
    QVERIFY(WriteTestSetting("TARAGATE", "Allgemein", "Unvisible", "1"));
    m_scale = std::make_unique<ScriptedScaleProgram>();
    QString error;
    QVERIFY2(m_scale->start(&error), qPrintable(error));
    m_state = ServerState();
    m_vell = OneCallVell();
    m_window = std::make_unique<StatusWindowHolder>(m_state);
    m_settings =
        std::make_unique<gravlink::settings::SettingsFile>(gravlink::testing::TestSettingsPath());
    m_acquisition =
        std::make_unique<LinkedWeightAcquisition>(m_vell, m_state, *m_window, *m_settings);
    QFile::remove(m_dir.filePath("journal.sqlite"));
    m_journal = gravlink::OpenCallJournal(
        {}, [this](const QString &t) { m_trouble << t; }, m_dir.filePath("journal.sqlite"));
    QVERIFY(m_journal);
    m_watch = std::make_unique<gravlink::ScaleErrorTextWatch>();
    m_said.clear();
    m_trouble.clear();
    m_recorder = std::make_unique<CallRecorder>(m_vell, m_journal.get(), m_watch.get(),
                                                [this](const QString &line) { m_said << line; });
    m_boxes = std::make_unique<MessageBoxCatcher>();
}

void CallJournalTest::cleanup()
{
    m_recorder.reset();
    m_watch.reset();
    m_journal.reset();
    m_acquisition.reset();
    m_window.reset();
    m_settings.reset();
    m_boxes.reset();
    m_scale.reset();
    QVERIFY2(m_trouble.isEmpty(), qPrintable(m_trouble.join('\n')));
}

void CallJournalTest::writeScale(const QString &section, const Settings &settings)
{
    for (const auto &[key, value] : settings)
        QVERIFY(
            WriteTestSetting(QStringLiteral("TARAGATE"), section, QString::fromLatin1(key), value));
}

int16_t CallJournalTest::call(const QByteArray &name)
{
    // Reserved comes back byte for byte, also above 0x7f (one Latin-1
    // character per byte in the row).
    m_vell.line = RequestLine(name, "keep\xe4\xff");
    return gravlink::HandleWeightRequest(m_vell, 1, *m_acquisition, m_recorder.get());
}

QList<QVariantList> CallJournalTest::rows()
{
    gravlink::journal::JournalRows read;
    QString error;
    if (!gravlink::journal::readJournal(m_dir.filePath("journal.sqlite"),
                                        gravlink::journal::gravlinkJournalSchema(), {}, &read,
                                        &error))
        qWarning("%s", qPrintable(error));
    return read.rows;
}

QString CallJournalTest::column(const QVariantList &row, const char *name)
{
    // The id comes first.
    const qsizetype i =
        gravlink::journal::gravlinkJournalSchema().indexOf(QString::fromLatin1(name));
    return i < 0 ? QStringLiteral("<no column %1>").arg(QLatin1StringView(name))
                 : row.value(i + 1).toString();
}

void CallJournalTest::blankCauseReachesRowAndStandardError_data()
{
    QTest::addColumn<bool>("configured"); // the scale's settings are written
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<BeforeSecondCall>("between");
    // For the second of two calls: the weight's reason in the row (a
    // pattern), and the line on standard error (a pattern, or empty: none).
    QTest::addColumn<QString>("weightReason");
    QTest::addColumn<QString>("said");

    const QString bsp = QStringLiteral("BSP\\|HUScale GrossWeight: ");
    QTest::newRow("a scale the store knows nothing of")
        << false << Settings{} << BeforeSecondCall::Nothing
        << QStringLiteral("^no settings for this scale$")
        << QStringLiteral("^PT01: no weight: no settings for this scale$");
    // A file that cannot be used holds no scale's settings; the reason says
    // that the file is to mend, not this scale's section.
    QTest::newRow("the settings file was damaged after the first call")
        << true << simple() << BeforeSecondCall::SettingsDamaged
        << QStringLiteral("^no settings for this scale: the settings file cannot be used "
                          "\\(.+settings\\.conf:\\d+: .+\\)$")
        << QStringLiteral("^PT01: no weight: no settings for this scale: the settings file "
                          "cannot be used \\(.+\\)$");
    QTest::newRow("no weight item in the settings")
        << true << with(simple(), "LinkVal", "") << BeforeSecondCall::Nothing
        << QStringLiteral("^no item configured \\(LinkVal\\)$")
        << QStringLiteral("^PT01: no weight: BSP\\|HUScale: no item configured \\(LinkVal\\)$");
    QTest::newRow("the scale program refuses the item")
        << true << with(simple(), "LinkVal", "NetWeight") << BeforeSecondCall::Nothing
        << QStringLiteral("^link refused at setup: the scale program answered: unknown item$")
        << QStringLiteral("^PT01: no weight: BSP\\|HUScale NetWeight: link refused at setup: "
                          "the scale program answered: unknown item$");
    QTest::newRow("no scale program serves the topic")
        << true << with(simple(), "LinkTopic", "NOBODY|HUScale") << BeforeSecondCall::Nothing
        << QStringLiteral("^link refused at setup: no scale program serves NOBODY: .+")
        << QStringLiteral("^PT01: no weight: NOBODY\\|HUScale GrossWeight: link refused at "
                          "setup: no scale program serves NOBODY: .+");
    QTest::newRow("a LinkMode that opens no link")
        << true << with(simple(), "LinkMode", "x") << BeforeSecondCall::Nothing
        << QStringLiteral("^link refused at setup: LinkMode \"x\" opens no link$")
        << QStringLiteral("^PT01: no weight: ") + bsp + "link refused at setup";
    QTest::newRow("the scale program went away after the first call")
        << true << simple() << BeforeSecondCall::ScaleProgramKilled
        << QStringLiteral(
               "^link not live since 20\\d\\d-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z: "
               "no scale program serves BSP: .+")
        << QStringLiteral("^PT01: no weight: ") + bsp + "link not live since .+Z: no scale";
    QTest::newRow("the scale program's error items say why")
        << true
        << with(with(simple(), "LinkErrorText", "ErrorText"), "LinkErrorNumber", "ErrorNumber")
        << BeforeSecondCall::WeightGoesEmpty
        << QStringLiteral("^no answer from /dev/ttyUSB0 for 2 s \\(error 3\\)$")
        << QStringLiteral("^PT01: no weight: ") + bsp +
               "no answer from /dev/ttyUSB0 for 2 s \\(error 3\\)$";
    // The example of the line, from a topic that serves ErrorText as
    // gravwedge does, without error items in the settings.
    QTest::newRow("the topic's ErrorText says why")
        << true << simple() << BeforeSecondCall::WeightGoesEmpty
        << QStringLiteral("^no answer from /dev/ttyUSB0 for 2 s$")
        << QStringLiteral("^PT01: no weight: ") + bsp + "no answer from /dev/ttyUSB0 for 2 s$";
    QTest::newRow("the link brings an empty weight without a reason")
        << true << with(simple(), "LinkVal", "SystemNumber") << BeforeSecondCall::Nothing
        << QStringLiteral("^the scale program sent an empty value and no reason$")
        << QStringLiteral("^PT01: no weight: BSP\\|HUScale SystemNumber: the scale program sent "
                          "an empty value and no reason$");
}

void CallJournalTest::blankCauseReachesRowAndStandardError()
{
    QFETCH(bool, configured);
    QFETCH(Settings, settings);
    QFETCH(BeforeSecondCall, between);
    QFETCH(QString, weightReason);
    QFETCH(QString, said);

    if (configured)
        writeScale(QStringLiteral("PT01"), settings);
    if (settings == with(simple(), "LinkVal", "SystemNumber"))
        m_scale->setValue(QStringLiteral("SystemNumber"), QString());

    QCOMPARE(call("PT01"), int16_t(0));
    const qsizetype saidByFirst = m_said.size();
    if (between == BeforeSecondCall::ScaleProgramKilled) {
        m_scale->fail(ScriptedScaleProgram::Fault::Killed);
        QTRY_COMPARE(m_window->window().txtMESSWERT().link().mode(), int(LinkField::None));
    } else if (between == BeforeSecondCall::WeightGoesEmpty) {
        m_scale->setValue(QStringLiteral("GrossWeight"), QString());
        m_scale->setValue(QStringLiteral("ErrorNumber"), QStringLiteral("3"));
        m_scale->setValue(QStringLiteral("ErrorText"),
                          QStringLiteral("no answer from /dev/ttyUSB0 for 2 s"));
        QTRY_VERIFY(m_window->window().txtMESSWERT().text().isEmpty());
    } else if (between == BeforeSecondCall::SettingsDamaged) {
        QFile file(gravlink::settings::SettingsFile::defaultPath());
        QVERIFY(file.open(QIODevice::Append));
        file.write("a line that is no key = value pair\n[unclosed\n");
    }
    QCOMPARE(call("PT01"), int16_t(0));

    const QList<QVariantList> written = rows();
    QCOMPARE(written.size(), 2);
    const QVariantList &second = written.last();
    const QString reason = column(second, "gross_weight_reason");
    QVERIFY2(QRegularExpression(weightReason).match(reason).hasMatch(), qPrintable(reason));
    QCOMPARE(column(second, "gross_weight").trimmed(), QString());
    QCOMPARE(column(second, "scale_name"), QStringLiteral("PT01      "));
    QCOMPARE(column(second, "reserved"),
             QString::fromLatin1("keep\xe4\xff").leftJustified(20, ' '));
    QCOMPARE(column(second, "status"), QStringLiteral("0"));
    // No running number is configured in any of these; a blank number has
    // its reason too, and a field with a value has none.
    QVERIFY(!column(second, "running_number_reason").isEmpty());
    if (!column(second, "weight_unit").trimmed().isEmpty())
        QCOMPARE(column(second, "weight_unit_reason"), QString());

    // One line for each call that sent a blank weight, none for one that
    // sent a weight.
    const bool firstBlank = column(written.first(), "gross_weight").trimmed().isEmpty();
    QCOMPARE(saidByFirst, qsizetype(firstBlank ? 1 : 0));
    QCOMPARE(m_said.size(), saidByFirst + 1);
    QVERIFY2(QRegularExpression(said).match(m_said.last()).hasMatch(), qPrintable(m_said.last()));
    if (firstBlank)
        QCOMPARE(m_said.first(), m_said.last());
}

// The topic's ErrorText is asked after the first reply, never on a call's
// path: the first row says so (not that the scale program gave no reason),
// the line on standard error, written after the reply, has the reason, and
// the next call's row has it too.
void CallJournalTest::theFirstBlankOfATopicSaysItsReasonIsAskedAfterTheReply()
{
    writeScale(QStringLiteral("PT01"), simple());
    m_scale->setValue(QStringLiteral("GrossWeight"), QString());
    m_scale->setValue(QStringLiteral("ErrorText"),
                      QStringLiteral("no answer from /dev/ttyUSB0 for 2 s"));
    QCOMPARE(call("PT01"), int16_t(0));
    QCOMPARE(call("PT01"), int16_t(0));

    const QList<QVariantList> written = rows();
    QCOMPARE(written.size(), 2);
    QCOMPARE(column(written.first(), "gross_weight_reason"),
             QStringLiteral("the scale program sent an empty value; its ErrorText is asked after "
                            "this reply"));
    QCOMPARE(column(written.last(), "gross_weight_reason"),
             QStringLiteral("no answer from /dev/ttyUSB0 for 2 s"));
    QCOMPARE(m_said.size(), 2);
    for (const QString &line : std::as_const(m_said))
        QVERIFY2(line.endsWith(QStringLiteral("GrossWeight: no answer from /dev/ttyUSB0 for 2 s")),
                 qPrintable(line));
}

// A call that cannot be answered is a row as well, with the handler's
// status: the table has no line 1, or the send fails.
void CallJournalTest::callsWithoutReplyAreRows()
{
    writeScale(QStringLiteral("PT01"), simple());
    m_vell.line = QByteArray();
    QCOMPARE(gravlink::HandleWeightRequest(m_vell, 1, *m_acquisition, m_recorder.get()),
             LinkedWeightAcquisition::kNoLine);
    QCOMPARE(call("PT01"), int16_t(0));
    m_vell.sendResult = 4;
    QCOMPARE(call("PT01"), int16_t(4));

    const QList<QVariantList> written = rows();
    QCOMPARE(written.size(), 3);
    QCOMPARE(column(written[0], "status"), QStringLiteral("2"));
    QCOMPARE(column(written[0], "scale_name"), QString());
    QCOMPARE(column(written[1], "status"), QStringLiteral("0"));
    QCOMPARE(column(written[1], "gross_weight"), QStringLiteral("1.250").leftJustified(15, ' '));
    QCOMPARE(column(written[1], "gross_weight_reason"), QString());
    // The row is written before the send; what the send made of it is not
    // known then.
    QCOMPARE(column(written[2], "gross_weight"), QStringLiteral("1.250").leftJustified(15, ' '));
    QVERIFY(m_said.isEmpty());
}

// The row goes into the pending file before the reply, and the thread that
// moves it into the database is woken only after the reply: the calls of an
// idle station (each one after the mover has gone to sleep) must still reach
// the database while the server runs, not only when it ends.
void CallJournalTest::rowsReachTheDatabaseWhileTheServerRuns()
{
    writeScale(QStringLiteral("PT01"), simple());
    const QByteArray database = QFile::encodeName(m_dir.filePath("journal.sqlite"));
    const auto moved = [&] {
        sqlite3 *db = nullptr;
        sqlite3_stmt *count = nullptr;
        int rows = -1;
        if (sqlite3_open_v2(database.constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
                SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM calls", -1, &count, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            rows = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(db);
        return rows;
    };
    for (int i = 1; i <= 2; ++i) {
        QCOMPARE(call("PT01"), int16_t(0));
        QTRY_COMPARE_WITH_TIMEOUT(moved(), i, 10000);
        // The mover goes to sleep again before the next call.
        QTest::qWait(300);
    }
}

void CallJournalTest::journalSettingsRead_data()
{
    QTest::addColumn<QString>("journal"); // null: not in the file
    QTest::addColumn<QString>("days");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("keepDays");

    QTest::newRow("nothing stored keeps 400 days") << QString() << QString() << true << 400;
    QTest::newRow("0 is off, blanks around it too") << " 0 "
                                                    << "30" << false << 30;
    QTest::newRow("any other value is on") << "no"
                                           << " 90 " << true << 90;
    QTest::newRow("0 days keeps for ever") << "1"
                                           << "0" << true << 0;
    QTest::newRow("a sign is no number of days") << "1"
                                                 << "+5" << true << 400;
    QTest::newRow("words after the number are not taken") << "1"
                                                          << "5 days" << true << 400;
    QTest::newRow("a number too large for days") << "1"
                                                 << "99999999999" << true << 400;
}

void CallJournalTest::journalSettingsRead()
{
    QFETCH(QString, journal);
    QFETCH(QString, days);
    QFETCH(bool, on);
    QFETCH(int, keepDays);
    if (!journal.isNull())
        QVERIFY(WriteTestSetting("TARAGATE", "Allgemein", "Journal", journal));
    if (!days.isNull())
        QVERIFY(WriteTestSetting("TARAGATE", "Allgemein", "JournalDays", days));
    gravlink::settings::SettingsFile file(gravlink::testing::TestSettingsPath());
    QVERIFY(file.reload());
    const gravlink::CallJournalSettings read = gravlink::ReadCallJournalSettings(file);
    QCOMPARE(read.on, on);
    QCOMPARE(read.keepDays, keepDays);
    // Off means no file at all.
    if (!on) {
        const QString path = m_dir.filePath("off.sqlite");
        QVERIFY(!gravlink::OpenCallJournal(
            read, [](const QString &) {}, path));
        QVERIFY(!QFile::exists(path));
    }
}

GRAVLINK_REQUEST_TEST_MAIN(CallJournalTest)
#include "tst_calljournal.moc"
