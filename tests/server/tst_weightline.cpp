// The weight line's 88 bytes and its six fixed-width fields.
#include "HuDataStructures.h"

#include <QTest>

using namespace gravlink;

namespace {

// The values index kOffset and kWidth and follow the order of the fields in the line, so a field
// added or moved here must be added or moved in both tables too.
enum Field
{
    Gross,
    Unit,
    Reserved,
    ScaleId,
    Running,
    Name
};
// Each offset is the sum of the widths before it: 15, 15 + 3 = 18, 18 + 20 = 38, then 58 and 78.
// The last field ends at 78 + 10 = 88, the length of the line.
constexpr int kOffset[] = {0, 15, 18, 38, 58, 78};
constexpr int kWidth[] = {15, 3, 20, 20, 20, 10};

// Maps a field number from a table row to the member of that field, which lets one test body serve
// all six. The number comes as an int because the rows store it so.
void store(WeightLine &line, int field, const QString &text)
{
    switch (field) {
    case Gross:
        line.GrossWeight.store(text);
        break;
    case Unit:
        line.WeightUnit.store(text);
        break;
    case Reserved:
        line.Reserved.store(text);
        break;
    case ScaleId:
        line.ScaleId.store(text);
        break;
    case Running:
        line.RunningNumber.store(text);
        break;
    case Name:
        line.ScaleName.store(text);
        break;
    }
}

// Counterpart of store(). Name has no case of its own and is reached through the default, which
// also gives the function a return value on every path.
QString read(const WeightLine &line, int field)
{
    switch (field) {
    case Gross:
        return line.GrossWeight.read();
    case Unit:
        return line.WeightUnit.read();
    case Reserved:
        return line.Reserved.read();
    case ScaleId:
        return line.ScaleId.read();
    case Running:
        return line.RunningNumber.read();
    default:
        return line.ScaleName.read();
    }
}

bool holds(const WeightLine &line, int field, const QString &text)
{
    switch (field) {
    case Gross:
        return line.GrossWeight.holds(text);
    case Unit:
        return line.WeightUnit.holds(text);
    case Reserved:
        return line.Reserved.holds(text);
    case ScaleId:
        return line.ScaleId.holds(text);
    case Running:
        return line.RunningNumber.holds(text);
    default:
        return line.ScaleName.holds(text);
    }
}

// Every byte value once, and again, so a shifted or swapped field shows.
QByteArray distinctBytes()
{
    // Multiplying by the odd number 97 modulo 256 gives no value twice within 88 steps: 13, 110,
    // 207, then 304 - 256 = 48. Two fields of the same width can therefore not be swapped
    // unnoticed.
    QByteArray bytes(88, '\0');
    for (int i = 0; i < 88; ++i)
        bytes[i] = static_cast<char>((i * 97 + 13) & 0xff);
    return bytes;
}

} // namespace

class TestWeightLine : public QObject
{
    Q_OBJECT

private slots:
    void storeReplacesOnlyItsField_data();
    void storeReplacesOnlyItsField();
    void unwrittenFieldsReturnByteForByte_data();
    void unwrittenFieldsReturnByteForByte();
    void fieldsStartBlank();
};

void TestWeightLine::storeReplacesOnlyItsField_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("short value padded with blanks")
        << int(Gross) << QStringLiteral("12.5") << QByteArray("12.5           ");
    QTest::newRow("empty value gives blanks only")
        << int(Running) << QString() << QByteArray(20, ' ');
    QTest::newRow("value of exactly the width has no blank")
        << int(Gross) << QStringLiteral("123456789012345") << QByteArray("123456789012345");
    QTest::newRow("longer value keeps its first characters")
        << int(ScaleId) << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY")
        << QByteArray("ABCDEFGHIJKLMNOPQRST");
    QTest::newRow("unit of five letters cut to three")
        << int(Unit) << QStringLiteral("KGRAM") << QByteArray("KGR");
    QTest::newRow("leading blanks kept") << int(Unit) << QStringLiteral(" g") << QByteArray(" g ");
    // Seven characters become seven bytes, followed by 13 blanks. The expected literal is split
    // after \xdf because the "e" behind it would otherwise be read as a further hex digit.
    QTest::newRow("Latin-1 letters go out as their one byte")
        << int(ScaleId) << QString::fromUtf8("Gr\u00f6\u00dfe \u00b5")
        << QByteArray("Gr\xf6\xdf"
                      "e \xb5             ");
    QTest::newRow("character outside Latin-1 becomes one question mark")
        << int(Running) << QString::fromUtf8("Nr\u20ac1") << QByteArray("Nr?1                ");
    // The emoji is two UTF-16 code units, and each becomes a question mark. One mark for the pair
    // would shorten the text and shift the padding.
    QTest::newRow("surrogate pair keeps the field width")
        << int(Running) << QString::fromUtf8("a\U0001F600b") << QByteArray("a??b                ");
    // The text has four code units; cutting at three leaves "ab" and the first half of the pair,
    // which goes out as one question mark.
    QTest::newRow("cut after the width even inside a pair")
        << int(Unit) << QString::fromUtf8("ab\U0001F600") << QByteArray("ab?");
}

void TestWeightLine::storeReplacesOnlyItsField()
{
    QFETCH(int, field);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);

    const QByteArray received = distinctBytes();
    WeightLine line = WeightLineFromBytes(received.constData());
    store(line, field, value);
    QCOMPARE(read(line, field).size(), kWidth[field]);

    // A byte that WeightLineToBytes() failed to write would keep this filler and show in the
    // comparison of the whole line.
    QByteArray sent(88, '\x55');
    WeightLineToBytes(line, sent.data());

    QCOMPARE(sent.mid(kOffset[field], kWidth[field]), expected);
    // The expected line is the received one with just this field replaced, so a store that spills
    // into a neighbour fails here.
    QByteArray others = received;
    others.replace(kOffset[field], kWidth[field], expected);
    QCOMPARE(sent, others);

    // The field tells whether it holds a text without making one.
    QVERIFY(holds(line, field, QString::fromLatin1(expected)));
    // With the last character gone the text is shorter than the field, and the match must fail
    // even where that character is a padding blank.
    QVERIFY(!holds(line, field, QString::fromLatin1(expected).chopped(1)));
}

void TestWeightLine::unwrittenFieldsReturnByteForByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("scaleName");

    QTest::newRow("scale name with trailing blanks kept")
        << QByteArray(78, 'w') + "Waage1    " << QStringLiteral("Waage1    ");
    QTest::newRow("scale name with leading blanks kept")
        << QByteArray(78, 'w') + "  PT01    " << QStringLiteral("  PT01    ");
    QByteArray high(88, 'x');
    // Fills the reserved field, bytes 18 to 37, with 0x92 to 0xA5, which a conversion through
    // UTF-8 would not bring back.
    for (int i = 18; i < 38; ++i)
        high[i] = static_cast<char>(0x80 + i);
    high.replace(78, 10, "\xe4\xf6\xfc\xc4\xd6\xdc\xdf\xff\xa0\x80");
    QTest::newRow("bytes above 0x7F unchanged")
        << high << QString::fromLatin1("\xe4\xf6\xfc\xc4\xd6\xdc\xdf\xff\xa0\x80");
    QByteArray nul(88, ' ');
    // Byte 20 lies in the reserved field and byte 80 in the scale name, at index 2 of each. The
    // expected text needs its length of 10 spelled out, or it would end at the NUL.
    nul[20] = '\0';
    nul[80] = '\0';
    QTest::newRow("NUL bytes are characters, not ends")
        << nul << QString::fromLatin1("  \0       ", 10);
    QTest::newRow("every field distinct")
        << distinctBytes() << QString::fromLatin1(distinctBytes().mid(78, 10));
}

void TestWeightLine::unwrittenFieldsReturnByteForByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, scaleName);
    QCOMPARE(bytes.size(), 88);

    const WeightLine line = WeightLineFromBytes(bytes.constData());
    QCOMPARE(line.ScaleName.read(), scaleName);
    QCOMPARE(line.Reserved.read(), QString::fromLatin1(bytes.mid(18, 20)));

    QByteArray back(88, '\0');
    WeightLineToBytes(line, back.data());
    QCOMPARE(back, bytes);
}

void TestWeightLine::fieldsStartBlank()
{
    WeightLine line;
    // Filled with "x" beforehand, so that the blanks compared below must come from the line
    // itself.
    QByteArray bytes(88, 'x');
    WeightLineToBytes(line, bytes.data());
    QCOMPARE(bytes, QByteArray(88, ' '));
}

QTEST_APPLESS_MAIN(TestWeightLine)
#include "tst_weightline.moc"
