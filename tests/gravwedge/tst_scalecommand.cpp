// A command text as a client gives it, turned into the bytes for the scale
// or refused before anything is sent; and the scale's answer to it told
// among the records that come while it waits.
#include "CommandWait.h"
#include "RecordDecoder.h"
#include "ScaleCommand.h"

#include <QTest>

using namespace gravlink::gravwedge;

// Checks, with no device or server, how command text becomes bytes and how a waiting command finds
// its answer. The table tests take their rows from the slot of the same name ending in _data. The
// answer test joins the parts: fromText builds the command, CommandWait holds it, and a record run
// through the MT-SICS decoder is offered to that wait. The last test covers the callback instead,
// including a wait destroyed while still open.
class TestScaleCommand : public QObject
{
    Q_OBJECT

private slots:
    void fromText_data();
    void fromText();
    void answer_data();
    void answer();
    void waitAnswersOnce();
};

// Each row is named after the fault it would expose, not after the expected result: "named command
// of the preset lost" passes when the tare bytes do come out.
void TestScaleCommand::fromText_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QByteArray>("poll"); // for generic: the configured poll; else the preset's
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal"); // a part of it; empty: sent

    const QString sics = QStringLiteral("mt-sics");
    // The blanks and the capital letter are deliberate: a name is found despite both.
    QTest::newRow("named command of the preset lost")
        << sics << QByteArray() << " Tare " << QByteArray("T\r\n") << "";
    // Sent bare, "T" would run into the following poll and reach the scale as "TSI".
    QTest::newRow("raw command without its line end glued to the next poll")
        << sics << QByteArray() << "T" << QByteArray()
        << "a command for protocol mt-sics must end with \\r\\n";
    // The text holds a backslash and an r, which become one CR; without the LF that is still no
    // line end.
    QTest::newRow("raw command with half a line end glued to the next poll")
        << sics << QByteArray() << "T\\r" << QByteArray() << "must end with \\r\\n";
    QTest::newRow("raw command with its line end refused")
        << sics << QByteArray() << "D \"HI\"<CR><LF>" << QByteArray("D \"HI\"\r\n") << "";
    // The expected literal is split because a C++ hex escape swallows every hex digit after it,
    // and "f3" would count as such.
    QTest::newRow("line end asked of a protocol whose commands have none")
        << QStringLiteral("sbi") << QByteArray() << "\\x1Bf3_"
        << QByteArray("\x1B"
                      "f3_")
        << "";
    // The required ending follows the configured poll: "R\r" ends in CR alone, so CR is what "Q"
    // lacks.
    QTest::newRow("line end of a configured poll not asked")
        << QStringLiteral("generic") << QByteArray("R\r") << "Q" << QByteArray()
        << "must end with \\r";
    QTest::newRow("line end asked of a generic scale without commands")
        << QStringLiteral("generic") << QByteArray() << "Q" << QByteArray("Q") << "";
    QTest::newRow("missing named command sent")
        << QStringLiteral("8217") << QByteArray() << "tare" << QByteArray()
        << "protocol 8217 has no tare command";
    // One unknown escape refuses the whole text, although the "T" before it and the line end after
    // it are valid.
    QTest::newRow("bad escape sent half") << sics << QByteArray() << "T\\q\\r\\n"
                                          << QByteArray() << "\\q";
}

void TestScaleCommand::fromText()
{
    QFETCH(QString, protocol);
    QFETCH(QByteArray, poll);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);

    // Rows must use a name protocolFromName knows, as its result is dereferenced at once.
    ScaleConfig config = presetConfig(*protocolFromName(protocol));
    if (!poll.isEmpty())
        config.pollRequest = poll;
    const ScaleCommand c = ScaleCommand::fromText(config, text);
    // Compared for refused rows too: they expect empty bytes, so no partly built command is left
    // to send.
    QCOMPARE(c.bytes, bytes);
    if (refusal.isEmpty())
        QVERIFY2(!c.isRefused(), qPrintable(c.refusal));
    else
        QVERIFY2(c.refusal.contains(refusal), qPrintable(c.refusal));
}

void TestScaleCommand::answer_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("record"); // an MT-SICS record that comes while it waits
    QTest::addColumn<QString>("outcome");   // "-": not the answer; else "accepted"/"refused"

    QTest::newRow("tare's confirmation missed")
        << "tare" << QByteArray("T S 1.000 kg") << "accepted";
    QTest::newRow("tare's refusal missed") << "tare" << QByteArray("T I") << "refused";
    QTest::newRow("weight taken for the tare's answer")
        << "tare" << QByteArray("S S 1.000 kg") << "-";
    // "S I" answers the poll, not "T"; the same record does end a waiting weigh, as a row below
    // shows.
    QTest::newRow("poll's refusal taken for the tare's") << "tare" << QByteArray("S I") << "-";
    // "ES" names no command, yet it must end the wait as a refusal.
    QTest::newRow("syntax error not taken for the command's") << "D \"HI\"\\r\\n"
                                                              << QByteArray("ES") << "refused";
    // Matching the letter "S" is not enough for weigh: a moving weight or an overload leaves it
    // waiting.
    QTest::newRow("weigh answered by a moving weight")
        << "weigh" << QByteArray("S D 1.000 kg") << "-";
    QTest::newRow("weigh not answered by a stable weight")
        << "weigh" << QByteArray("S S 1.000 kg") << "accepted";
    QTest::newRow("weigh answered by an overload") << "weigh" << QByteArray("S +") << "-";
    QTest::newRow("refused weigh waited out") << "weigh" << QByteArray("S I") << "refused";
    QTest::newRow("answer of another command taken") << "zero" << QByteArray("T S 1.000 kg") << "-";
    QTest::newRow("control characters before the command kept in its name")
        << "<CR>Z\\r\\n"
        << QByteArray("Z A") << "accepted";
}

void TestScaleCommand::answer()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, record);
    QFETCH(QString, outcome);

    const ScaleConfig config = presetConfig(ProtocolId::MtSics);
    const ScaleCommand c = ScaleCommand::fromText(config, command);
    QVERIFY2(!c.isRefused(), qPrintable(c.refusal));
    CommandWait wait;
    // No callback is needed, since only isAnsweredBy is asked and the wait is never finished.
    wait.begin(c, nullptr, commandHeader(config.pollRequest));
    const ScaleReading r = RecordDecoder::make(ProtocolId::MtSics)->decode(record);
    QCOMPARE(wait.isAnsweredBy(r), outcome != u"-");
    // A result is read only from a record that counts as the answer.
    if (outcome != u"-")
        QCOMPARE(CommandWait::resultOf(r).accepted(), outcome == u"accepted");
}

void TestScaleCommand::waitAnswersOnce()
{
    // Its client is answered once, also when the wait goes unanswered.
    QList<CommandResult> answers;
    {
        // The inner scope destroys the wait before the checks; the list stands outside because the
        // callback still writes to it then.
        CommandWait wait;
        wait.begin(
            ScaleCommand::fromText(presetConfig(ProtocolId::MtSics), QStringLiteral("tare")),
            [&](const CommandResult &r) { answers << r; }, QStringLiteral("SI"));
        wait.finish({CommandResult::Outcome::NoAnswer, QStringLiteral("no answer")});
        QVERIFY(!wait.isWaiting());
        // Never finished, so leaving the scope has to answer it.
        wait.begin(
            ScaleCommand::fromText(presetConfig(ProtocolId::MtSics), QStringLiteral("zero")),
            [&](const CommandResult &r) { answers << r; }, QStringLiteral("SI"));
    }
    // Two, not three: the first client is not answered again by the second begin or the
    // destruction.
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers[0].outcome, CommandResult::Outcome::NoAnswer);
    QCOMPARE(answers[1].outcome, CommandResult::Outcome::Refused);
    QCOMPARE(answers[1].reason, QStringLiteral("the scale program ends"));
}

QTEST_GUILESS_MAIN(TestScaleCommand)
#include "tst_scalecommand.moc"
