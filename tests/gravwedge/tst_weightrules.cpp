// The honest-weight rules and the weighing counter, moment by moment: each
// row is a list of steps "TIME EVENT => ITEM=VALUE|...", the records decoded
// by the protocol's own decoder, the time given, never waited for.
#include "RecordDecoder.h"
#include "ScaleConfig.h"
#include "WeighingCounter.h"
#include "WeightRules.h"

#include <QTest>

using namespace gravlink::gravwedge;

namespace {

// Turns an item into the text that a step writes after "=". The notices are handed in because
// rules() has already taken them from the rules object, while everything else is read from the
// current state.
QString itemValue(const WeightRules &rules, const QString &name, const QString &notices)
{
    const TopicItems &items = rules.items();
    if (name.startsWith(u"field(")) {
        // For "field(4)" the size is 8, so one character is cut out from position 6, giving 4 and
        // index 3. A field the record does not have reads as empty text.
        const int n = name.mid(6, name.size() - 7).toInt();
        return items.fields.value(n - 1);
    }
    if (name == u"Weight")
        return items.weight;
    if (name == u"Unit")
        return items.unit;
    if (name == u"Stable")
        return items.stable ? QStringLiteral("1") : QStringLiteral("0");
    if (name == u"Status")
        return items.status;
    if (name == u"ErrorNumber")
        return QString::number(int(items.error));
    if (name == u"ErrorText")
        return items.errorText;
    if (name == u"notices")
        return notices;
    // No pending deadline is written as "-", so a step can also check that the timer has nothing
    // left to wait for.
    if (name == u"deadline")
        return rules.ageDeadline() ? QString::number(*rules.ageDeadline()) : QStringLiteral("-");
    // A misspelled item name stops the run, so no row passes without checking anything.
    qFatal("unknown item %s", qPrintable(name));
}

// The protocol name must be a known one, as the result of the lookup is dereferenced unchecked.
// The device is used here as text only, and it appears in the expected messages. The unit is what
// a record without its own unit gets.
ScaleConfig scaleOf(const QString &protocol, int maxAgeMs, bool serveMoving)
{
    ScaleConfig c = presetConfig(*protocolFromName(protocol));
    c.name = QStringLiteral("t");
    c.device = QStringLiteral("/dev/ttyS0");
    c.unit = QStringLiteral("kg");
    c.maxAgeMs = maxAgeMs;
    c.serveMoving = serveMoving;
    return c;
}

} // namespace

class TestWeightRules : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void counter_data();
    void counter();
};

// Row names state the mistake to catch, and the steps show the right behaviour. Times are in
// milliseconds and are absolute, so a deadline is the time of the last event that counts plus
// maxAgeMs.
void TestWeightRules::rules_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("maxAgeMs");
    QTest::addColumn<bool>("serveMoving");
    // "TIME open", "TIME lost REASON", "TIME wait TEXT" (a command waits;
    // empty: none), "TIME tick" (the owner's timer), "TIME record BYTES".
    QTest::addColumn<QStringList>("steps");

    const QString sics = QStringLiteral("mt-sics");
    // Opening at 0 gives the deadline 600, and the record at 100 moves it to 700. At 699 the
    // weight is still served and at exactly 700 it is gone, so the limit itself already counts as
    // too old.
    QTest::newRow("weight served longer than its age")
        << sics << 600 << false
        << QStringList{"0 open => ErrorNumber=1|Status=waiting|deadline=600",
                       "100 record S S     12.345 kg => Weight=12,345|field(4)=12.345|"
                       "ErrorNumber=0|deadline=700",
                       "699 tick => Weight=12,345|field(4)=12.345",
                       "700 tick => Weight=|field(4)=|Unit=|Stable=0|Status=silent|"
                       "ErrorNumber=1|ErrorText=no answer from /dev/ttyS0 for 0.6 s|deadline=-"};
    // The weight at 100 sets the deadline 700. The tare confirmation at 500 leaves it there, where
    // a fresh weight would have moved it to 1100.
    QTest::newRow("age counted from the first record, not the last weight")
        << sics << 600 << false
        << QStringList{"0 open", "100 record S S 1.000 kg => Weight=1,000",
                       // A tare's confirmation is no sign that the weight is fresh.
                       "500 record T S 0.500 kg => Weight=1,000|deadline=700",
                       "700 tick => Weight=|ErrorNumber=1"};
    QTest::newRow("late timer still serves an old weight")
        << sics << 600 << false
        << QStringList{"0 open", "0 record S S 1.000 kg", "5000 tick => Weight=|ErrorNumber=1"};
    // With serveMoving off, Weight still shows the moving value with Stable=0, but fields 4 and 5,
    // which hold value and unit, stay blank until the weight is stable. Fields 1 and 2 are filled
    // all along.
    QTest::newRow("moving weight sent to the business system")
        << sics << 2000 << false
        << QStringList{"0 open",
                       "10 record S D      2.500 kg => Weight=2,500|Unit=kg|Stable=0|"
                       "field(4)=|field(5)=|field(1)=S|field(2)=D|Status=dynamic|ErrorNumber=0",
                       "20 record S S      2.500 kg => field(4)=2.500|field(5)=kg|Stable=1"};
    QTest::newRow("moving weight withheld from a station that wants it")
        << sics << 2000 << true
        << QStringList{"0 open", "10 record S D      2.500 kg => field(4)=2.500|field(5)=kg|"
                                 "Weight=2,500|Stable=0"};
    // The record carries no unit, so the configured kg fills both Unit and field(5). The literal
    // is split after \x02 because a hex escape would otherwise swallow the digits that follow it.
    QTest::newRow("unit of a record without one lost")
        << QStringLiteral("8217") << 2000 << false
        << QStringList{"0 open", "10 record \x02"
                                 "0001.25 => Weight=1,25|Unit=kg|field(5)=kg"};
    QTest::newRow("overload served as a weight")
        << sics << 2000 << false
        << QStringList{"0 open", "10 record S S 1.000 kg",
                       "20 record S + => Weight=|field(4)=|ErrorNumber=3|ErrorText=overload",
                       "30 record S - => Weight=|ErrorNumber=4|ErrorText=under zero"};
    // Unreadable bytes still prove that the line is alive. The record at 500 moves the deadline to
    // 500 + 600 = 1100, so the error stays 5 and does not turn into 1 for silence.
    QTest::newRow("garbage taken for silence")
        << sics << 600 << false
        << QStringList{"0 open", "10 record \xff\xfe => Weight=|ErrorNumber=5|Status=unreadable",
                       "500 record \x85\x13 => ErrorNumber=5|deadline=1100",
                       // Said once, however many unreadable records follow.
                       "600 record \x81 => notices="};
    // A refusal withdraws the weight, yet it counts as an answer: the deadline becomes 10 + 600 =
    // 610.
    QTest::newRow("refused poll taken for silence")
        << sics << 600 << false
        << QStringList{"0 open", "10 record S I => Weight=|ErrorNumber=6|deadline=610"};
    // An "answer" step belongs to a command, so its refusal touches neither the weight nor the
    // deadline 610. When the age runs out during the command, the status is waiting, not silent.
    // The step "620 wait " ends in a space and an empty text, which ends the waiting, so the tick
    // at 1300 reports silence.
    QTest::newRow("command's own refusal taken for the poll's")
        << sics << 600 << false
        << QStringList{"0 open",
                       "10 record S S 1.000 kg",
                       "20 wait waiting for T",
                       "30 answer ES => Weight=1,000|ErrorNumber=0|deadline=610",
                       "610 tick => Weight=|ErrorNumber=1|Status=waiting|ErrorText=waiting for T",
                       "620 wait ",
                       "700 record S S 1.000 kg => Weight=1,000|deadline=1300",
                       "1300 tick => Status=silent"};
    // Losing the connection clears the deadline, so a much later tick can't replace error 2 with
    // the error for silence.
    QTest::newRow("lost way still serving")
        << sics << 2000 << false
        << QStringList{"0 open", "10 record S S 1.000 kg",
                       "20 lost /dev/ttyS0 was removed (unplugged?) => Weight=|field(4)=|"
                       "Status=disconnected|ErrorNumber=2|ErrorText=/dev/ttyS0 was removed "
                       "(unplugged?)|deadline=-|notices=/dev/ttyS0 was removed (unplugged?)",
                       "5000 tick => ErrorNumber=2"};
    // A change is announced once in each direction: nothing on opening, one notice when the scale
    // falls silent and one when weights return.
    QTest::newRow("recovery not said")
        << sics << 600 << false
        << QStringList{
               "0 open => notices=", "700 tick => notices=no answer from /dev/ttyS0 for 0.6 s",
               "800 record S S 1.000 kg => notices=weights from /dev/ttyS0"};
}

void TestWeightRules::rules()
{
    QFETCH(QString, protocol);
    QFETCH(int, maxAgeMs);
    QFETCH(bool, serveMoving);
    QFETCH(QStringList, steps);

    const ScaleConfig config = scaleOf(protocol, maxAgeMs, serveMoving);
    const std::unique_ptr<RecordDecoder> decoder = RecordDecoder::make(config.protocol);
    WeightRules rules(config, config.device);
    // Before the first "open" step the rules must already report that there is no connection, not
    // an empty weight without an error.
    QCOMPARE(rules.items().error, ScaleError::NotConnected);
    for (const QString &step : steps) {
        // A step without " => " has an empty expectation. It only moves the state along for the
        // steps after it.
        const QString action = step.section(QStringLiteral(" => "), 0, 0);
        const QString expected = step.section(QStringLiteral(" => "), 1);
        const qint64 t = action.section(u' ', 0, 0).toLongLong();
        const QString verb = action.section(u' ', 1, 1);
        // Everything after the second space is taken as it stands, so reasons may contain spaces
        // and the runs of spaces inside a weight record reach the decoder.
        const QString rest = action.section(u' ', 2);
        if (verb == u"open")
            rules.opened(t, config.device);
        else if (verb == u"lost")
            rules.closed(rest);
        else if (verb == u"wait")
            rules.setWaitingFor(rest);
        else if (verb == u"tick")
            rules.advance(t);
        else if (verb == u"record" || verb == u"answer")
            rules.reading(t, decoder->decode(rest.toLatin1()), verb == u"answer");
        else
            qFatal("unknown step %s", qPrintable(step));
        // Notices are taken after each step, even one that checks nothing. Otherwise a notice from
        // an earlier step would turn up in a later comparison.
        const QString notices = rules.takeNotices().join(u';');
        if (expected.isEmpty())
            continue;
        for (const QString &check : expected.split(u'|')) {
            const QString name = check.section(u'=', 0, 0);
            // The text after the first "=" is compared whole, so "Weight=" demands an empty
            // weight. A value can't contain "|", since the checks are split on it.
            QCOMPARE(itemValue(rules, name, notices), check.section(u'=', 1));
        }
    }
}

// Here too a row is named after the mistake. "new stable weight not counted", for instance,
// expects both weights to be counted, as 1 and 2.
void TestWeightRules::counter_data()
{
    QTest::addColumn<qint64>("last");           // the log's last number
    QTest::addColumn<QStringList>("steps");     // records, "weigh" for a weigh command
    QTest::addColumn<QList<qint64>>("numbers"); // what each step registers; 0: nothing

    using N = QList<qint64>;
    QTest::newRow("same stable weight polled again counted again")
        << qint64(0) << QStringList{"S S 1.000 kg", "S S 1.000 kg"} << N{1, 0};
    QTest::newRow("new stable weight not counted")
        << qint64(0) << QStringList{"S S 1.000 kg", "S S 2.000 kg"} << N{1, 2};
    QTest::newRow("moving weight counted")
        << qint64(0) << QStringList{"S D 1.500 kg", "S D 1.700 kg"} << N{0, 0};
    // The weight settles at 1.200 and gets number 1. A swing to 1.250 and back to 1.200 is still
    // the same weighing, so no second number follows.
    QTest::newRow("settling counted more than once")
        << qint64(0) << QStringList{"S D 1.000 kg", "S S 1.200 kg", "S D 1.250 kg", "S S 1.200 kg"}
        << N{0, 1, 0, 0};
    // A stable zero gets no number itself but ends the weighing, so the same 1.000 kg put on again
    // becomes number 2.
    QTest::newRow("same weight after an empty scale not counted")
        << qint64(0) << QStringList{"S S 1.000 kg", "S S 0.000 kg", "S S 1.000 kg"} << N{1, 0, 2};
    QTest::newRow("empty scale counted as a weighing")
        << qint64(0) << QStringList{"S S 0.000 kg"} << N{0};
    // The unit is part of what makes two weights the same, so equal digits in kg and lb are two
    // weighings.
    QTest::newRow("same weight in another unit not counted")
        << qint64(0) << QStringList{"S S 1.000 kg", "S S 1.000 lb"} << N{1, 2};
    // The command registers nothing at once. It waits past the moving record, lets the next stable
    // weight count as 2 although it is unchanged, and is then used up, so the last record gives 0.
    QTest::newRow("weigh does not count the same weight again")
        << qint64(0)
        << QStringList{"S S 1.000 kg", "weigh", "S D 1.000 kg", "S S 1.000 kg", "S S 1.000 kg"}
        << N{1, 0, 0, 2, 0};
    // Neither error counts as an empty scale. The 1.000 kg that returns after them still belongs
    // to weighing 1 and gets no new number.
    QTest::newRow("overload or a refusal ends a weighing")
        << qint64(0) << QStringList{"S S 1.000 kg", "S +", "S I", "S S 1.000 kg"} << N{1, 0, 0, 0};
    // After a tare, taking the container off leaves a stable weight below
    // zero: no package, and it ends the weighing as an empty scale does.
    QTest::newRow("stable weight below zero counted as a weighing")
        << qint64(0) << QStringList{"S S 1.000 kg", "S S -2.500 kg", "S S 1.000 kg"} << N{1, 0, 2};
    // Even a pending weigh command gives no number to a negative weight, be it only -0.001 kg. The
    // first number goes to the positive weight.
    QTest::newRow("weigh counts a weight below zero")
        << qint64(0) << QStringList{"weigh", "S S -2.500 kg", "S S -0.001 kg", "S S 2.500 kg"}
        << N{0, 0, 0, 1};
    // Numbering continues after the last one in the log: 41 gives 42 and then 43.
    QTest::newRow("numbers handed out before a restart repeated")
        << qint64(41) << QStringList{"S S 1.000 kg", "S S 2.000 kg"} << N{42, 43};
}

void TestWeightRules::counter()
{
    QFETCH(qint64, last);
    QFETCH(QStringList, steps);
    QFETCH(QList<qint64>, numbers);

    const std::unique_ptr<RecordDecoder> decoder = RecordDecoder::make(ProtocolId::MtSics);
    WeighingCounter counter(last);
    QList<qint64> got;
    for (const QString &step : steps) {
        if (step == u"weigh") {
            // The command gets a 0 of its own, which keeps the results in step with the list of
            // steps.
            counter.countNext();
            got << 0;
            continue;
        }
        // The counter returns nothing when it registers nothing. Writing that as 0 is unambiguous
        // here, because the rows start from 0 or higher and a real number is at least 1.
        got << counter.offer(decoder->decode(step.toLatin1())).value_or(0);
    }
    QCOMPARE(got, numbers);
}

QTEST_GUILESS_MAIN(TestWeightRules)
#include "tst_weightrules.moc"
