// Cutting a line into records. Every row is fed at once, byte by byte, and split at every
// point: where the reads of a serial port happen to break must never change the records.

#include "RecordFramer.h"

#include <QTest>

using namespace gravlink::gravwedge;

// Drives RecordFramer through feed(), flush() and reset() and compares the records it returns,
// each made of its bytes and a problem. feed() returns the records completed so far and holds back
// the unfinished rest, flush() closes that rest when the line has gone quiet, and reset() forgets
// it. Each variant of a row gets a new framer, so held back bytes cannot leak from one into the
// next. show() serves only the failure messages; the comparison is made on the records.
Q_DECLARE_METATYPE(RecordEnd)
Q_DECLARE_METATYPE(FramedRecord)

namespace {

constexpr auto None = FramedRecord::Problem::None;
constexpr auto TooLong = FramedRecord::Problem::TooLong;
constexpr auto Cut = FramedRecord::Problem::Cut;

QString show(const QList<FramedRecord> &records)
{
    QStringList out;
    for (const FramedRecord &r : records) {
        const char *p = r.problem == None ? "" : r.problem == TooLong ? " (too long)" : " (cut)";
        // Percent encoding keeps control bytes visible in a message: "a\r" is shown as a%0D.
        out.append(QString::fromLatin1(r.bytes.toPercentEncoding()) + QLatin1StringView(p));
    }
    return out.join(QStringLiteral(" | "));
}

// The last piece may be shorter, since sliced() must stay inside the data: 5 bytes in pieces of 2
// are fed as 2, 2 and 1.
QList<FramedRecord> feedInPieces(RecordFramer &framer, const QByteArray &bytes, qsizetype piece)
{
    QList<FramedRecord> out;
    for (qsizetype i = 0; i < bytes.size(); i += piece)
        out += framer.feed(QByteArrayView(bytes).sliced(i, qMin(piece, bytes.size() - i)));
    return out;
}

} // namespace

class TestRecordFramer : public QObject
{
    Q_OBJECT

private slots:
    void cutsRecords_data();
    void cutsRecords();
    void flushAfterSilence_data();
    void flushAfterSilence();
    void resetForgetsPendingAndDiscarding();
};

void TestRecordFramer::cutsRecords_data()
{
    QTest::addColumn<RecordEnd>("end");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<FramedRecord>>("records");

    const RecordEnd crlf{RecordEnd::Kind::CrLf};
    const RecordEnd cr{RecordEnd::Kind::Cr};
    const RecordEnd lf{RecordEnd::Kind::Lf};
    const RecordEnd etx{RecordEnd::Kind::Character, '\x03'};
    // Nothing in these tests waits for the 50 ms; calling flush() stands for the silence.
    const RecordEnd silence{RecordEnd::Kind::Silence, '\0', 50};

    QTest::newRow("CR LF dropped") << crlf << 64 << QByteArray("S S 1 kg\r\nS D 2 kg\r\n")
                                   << QList<FramedRecord>{{"S S 1 kg", None}, {"S D 2 kg", None}};
    QTest::newRow("LF alone ends a CR LF record")
        << crlf << 64 << QByteArray("a\nb\r\n") << QList<FramedRecord>{{"a", None}, {"b", None}};
    // A CR is dropped only directly before the LF that ends the record.
    QTest::newRow("CR inside a CR LF record kept")
        << crlf << 64 << QByteArray("a\rb\r\n") << QList<FramedRecord>{{"a\rb", None}};
    QTest::newRow("unfinished record held back")
        << crlf << 64 << QByteArray("a\r\nb") << QList<FramedRecord>{{"a", None}};
    QTest::newRow("empty records skipped")
        << crlf << 64 << QByteArray("\r\n\r\na\r\n\n") << QList<FramedRecord>{{"a", None}};
    // The record ends at the CR, so the LF behind it becomes the first byte of the next record.
    QTest::newRow("CR end keeps the LF of CR LF lines") << cr << 64
                                                        << QByteArray("\x02"
                                                                      "1.5\r\n\x02"
                                                                      "2.5\r")
                                                        << QList<FramedRecord>{{"\x02"
                                                                                "1.5",
                                                                                None},
                                                                               {"\n\x02"
                                                                                "2.5",
                                                                                None}};
    QTest::newRow("LF end keeps a CR")
        << lf << 64 << QByteArray("a\r\nb\n") << QList<FramedRecord>{{"a\r", None}, {"b", None}};
    QTest::newRow("character end") << etx << 64
                                   << QByteArray("a\x03"
                                                 "b\x03")
                                   << QList<FramedRecord>{{"a", None}, {"b", None}};
    // The limit counts the record without its terminator: these 7 bytes fit a limit of 5.
    QTest::newRow("exactly the maximum length")
        << crlf << 5 << QByteArray("12345\r\n") << QList<FramedRecord>{{"12345", None}};
    // The first five bytes are reported, 6789 is thrown away up to the line end, and the next
    // record is whole again.
    QTest::newRow("over-long record reported once, rest discarded")
        << crlf << 5 << QByteArray("123456789\r\nok\r\n")
        << QList<FramedRecord>{{"12345", TooLong}, {"ok", None}};
    // The report must not wait for a terminator, or a line that carries nothing but noise would
    // never be noticed.
    QTest::newRow("endless garbage reported before any terminator")
        << crlf << 4 << QByteArray("\xff\xfe\xfd\xfc\xfb\xfa\xf9")
        << QList<FramedRecord>{{"\xff\xfe\xfd\xfc", TooLong}};
    // Split after "abc\r" the framer holds four bytes with a limit of 3, and must not call that
    // too long before it knows whether an LF follows.
    QTest::newRow("CR LF terminator at the limit is no overflow")
        << crlf << 3 << QByteArray("abc\r\nabcd\r\n")
        << QList<FramedRecord>{{"abc", None}, {"abc", TooLong}};
    QTest::newRow("silence end never cuts on bytes")
        << silence << 64 << QByteArray("abc\r\ndef") << QList<FramedRecord>{};
}

void TestRecordFramer::cutsRecords()
{
    QFETCH(RecordEnd, end);
    QFETCH(int, maxLength);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<FramedRecord>, records);

    // The largest piece is the whole input, so this loop also covers feeding everything at once.
    for (qsizetype piece = 1; piece <= bytes.size(); ++piece) {
        RecordFramer framer(end, maxLength);
        const QList<FramedRecord> got = feedInPieces(framer, bytes, piece);
        QVERIFY2(got == records, qPrintable(QStringLiteral("pieces of %1: got %2, want %3")
                                                .arg(piece)
                                                .arg(show(got), show(records))));
    }
    // Split once at every point, the way two reads of a port may divide a line.
    for (qsizetype at = 0; at <= bytes.size(); ++at) {
        RecordFramer framer(end, maxLength);
        QList<FramedRecord> got = framer.feed(QByteArrayView(bytes).first(at));
        got += framer.feed(QByteArrayView(bytes).sliced(at));
        QVERIFY2(got == records, qPrintable(QStringLiteral("split at %1: got %2, want %3")
                                                .arg(at)
                                                .arg(show(got), show(records))));
    }
}

void TestRecordFramer::flushAfterSilence_data()
{
    QTest::addColumn<RecordEnd>("end");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<FramedRecord>>("records"); // from feed, then one flush

    const RecordEnd silence{RecordEnd::Kind::Silence, '\0', 50};
    const RecordEnd crlf{RecordEnd::Kind::CrLf};
    // With a silence end the CR LF belongs to the record, which then has exactly the 10 bytes that
    // flushAfterSilence() allows.
    QTest::newRow("silence completes a record")
        << silence << QByteArray("+1.25 kg\r\n") << QList<FramedRecord>{{"+1.25 kg\r\n", None}};
    // The record comes from feed() at the eleventh byte; flush() must not add a second one for the
    // discarded rest.
    QTest::newRow("silence after an over-long record ends the discard")
        << silence << QByteArray("12345678901") << QList<FramedRecord>{{"1234567890", TooLong}};
    QTest::newRow("record cut before its terminator")
        << crlf << QByteArray("ok\r\nS S 1.2")
        << QList<FramedRecord>{{"ok", None}, {"S S 1.2", Cut}};
    // 11 bytes are pending, but the CR counts neither towards the limit of 10 nor as part of the
    // cut record.
    QTest::newRow("half a CR LF is no part of a cut record")
        << crlf << QByteArray("1234567890\r") << QList<FramedRecord>{{"1234567890", Cut}};
    QTest::newRow("nothing pending, nothing flushed")
        << crlf << QByteArray("ok\r\n") << QList<FramedRecord>{{"ok", None}};
    QTest::newRow("over-long record is not also cut")
        << crlf << QByteArray("12345678901") << QList<FramedRecord>{{"1234567890", TooLong}};
}

void TestRecordFramer::flushAfterSilence()
{
    QFETCH(RecordEnd, end);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<FramedRecord>, records);

    RecordFramer framer(end, 10);
    QList<FramedRecord> got = framer.feed(bytes);
    if (const auto flushed = framer.flush())
        got.append(*flushed);
    QVERIFY2(got == records, qPrintable(show(got) + QStringLiteral(" / ") + show(records)));
    QVERIFY(!framer.hasPending());
    // A second flush() gives nothing, so longer silence does not repeat a record.
    QVERIFY(!framer.flush());
    // After the gap the framer starts afresh.
    if (end.kind == RecordEnd::Kind::Silence) {
        // After the over-long row this shows that the discard has ended, as "next" would otherwise
        // be thrown away too.
        framer.feed("next");
        QCOMPARE(framer.flush(), std::optional<FramedRecord>(FramedRecord{"next", None}));
    }
}

void TestRecordFramer::resetForgetsPendingAndDiscarding()
{
    RecordFramer framer(RecordEnd{RecordEnd::Kind::CrLf}, 4);
    QCOMPARE(framer.feed("abcdefg").size(), 1); // over-long, now discarding
    framer.reset();
    // Without the reset "ok" would be discarded as the tail of the over-long record. The extra
    // parentheses keep the macro from splitting at the commas in the braces.
    QCOMPARE(framer.feed("ok\r\n"), (QList<FramedRecord>{{"ok", None}}));
    framer.feed("half");
    QVERIFY(framer.hasPending());
    framer.reset();
    QVERIFY(!framer.hasPending());
    // Had "half" survived the reset, "halfS" would have 5 bytes and exceed the limit of 4.
    QCOMPARE(framer.feed("S\r\n"), (QList<FramedRecord>{{"S", None}}));
}

QTEST_APPLESS_MAIN(TestRecordFramer)
#include "tst_recordframer.moc"
