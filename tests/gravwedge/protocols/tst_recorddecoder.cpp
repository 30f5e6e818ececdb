// One table per protocol: a record as the scale sends it (terminator removed) and the reading
// it must give. Every row also checks what items are built from: eight fields, field 4 only
// ever a weight, field 6 the record itself, and no error text beside a good weight.

#include "CommandEscapes.h"
#include "ReadingText.h"
#include "RecordDecoder.h"

#include <QTest>

using namespace gravlink::gravwedge;
using gravlink::gravwedge::test::describe;

// Feeds single records to the decoder of each protocol and compares the reading with a table row.
// The four protocols of fixed layout share columns() and check(): a _data slot fills the table and
// the slot of the same name passes its ProtocolId on to check(). The generic protocol needs
// columns of its own, since every row there carries a GenericFormat, and the validation of such
// formats is tested apart from decoding. The last two tests go through all protocols, with records
// marked as badly framed and with every byte value. The metatypes let GenericFormat and
// FramedRecord be table columns.
Q_DECLARE_METATYPE(GenericFormat)
Q_DECLARE_METATYPE(FramedRecord)

class TestRecordDecoder : public QObject
{
    Q_OBJECT

private slots:
    void mtSics_data();
    // QTest finds the rows by name, so a slot and its _data slot must be renamed together.
    void mtSics() { check(ProtocolId::MtSics); }
    void sbi_data();
    void sbi() { check(ProtocolId::Sbi); }
    void weight8217_data();
    void weight8217() { check(ProtocolId::Weight8217); }
    void asciiStream_data();
    void asciiStream() { check(ProtocolId::AsciiStream); }
    void generic_data();
    void generic();
    void genericFormatProblems_data();
    void genericFormatProblems();
    void framingProblems_data();
    void framingProblems();
    void everyDecoderSurvivesEveryByte();

private:
    static void columns();
    static void check(ProtocolId id);
};

// Has to run before the first newRow() of a table that check() reads, because check() fetches
// these four columns by name and rows are filled in this order.
void TestRecordDecoder::columns()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("reading"); // describe()
    QTest::addColumn<QString>("head");    // fields 1, 2 and 3 joined by '|'
    QTest::addColumn<QString>("error");   // a part of errorText; empty: no errorText at all
}

// The QTest macros return from check() itself on a failure, not from the calling slot. That is
// enough because the slots do nothing after the call.
void TestRecordDecoder::check(ProtocolId id)
{
    QFETCH(QByteArray, record);
    QFETCH(QString, reading);
    QFETCH(QString, head);
    QFETCH(QString, error);

    const ScaleReading r = RecordDecoder::make(id)->decode(record);
    QCOMPARE(describe(r), reading);
    // An empty expectation is strict: the reading must carry no error text at all. Otherwise a
    // part of the text is enough, so the wording around it may change.
    if (error.isEmpty())
        QVERIFY2(r.errorText.isEmpty(), qPrintable(r.errorText));
    else
        QVERIFY2(r.errorText.contains(error), qPrintable(r.errorText));
    QVERIFY(!r.statusText.isEmpty());
    // Must come before the accesses below: first(3) and the indexes up to 5 need the eight
    // entries, and a mismatch returns here.
    QCOMPARE(r.fields.size(), 8);
    // The two bars are there even when the fields are empty, so "||" expects three empty fields
    // and "S|D|" an empty third one.
    QCOMPARE(r.fields.first(3).join(u'|'), head);
    // Field 4 is what gravconf's preset serves as the weight: never a tare, never stale.
    QCOMPARE(r.fields[3], r.kind == ScaleReading::Kind::Weight ? r.weight : QString());
    // For other kinds the unit field is left unchecked.
    if (r.kind == ScaleReading::Kind::Weight)
        QCOMPARE(r.fields[4], r.unit);
    // Holds for rejected records too, so the raw text of a record that could not be read still
    // reaches the fields.
    QCOMPARE(r.fields[5], showControlCharacters(record));
    // The kind alone is not enough: a reading of kind Weight may come without a number, and then
    // hasWeight() must be false.
    QCOMPARE(r.hasWeight(), r.kind == ScaleReading::Kind::Weight && !r.weight.isEmpty());
}

// The head expected here is the command word and the status behind it, as in "S D     12.301 kg"
// giving "S|D|". The third field stays empty in all rows, and a record that cannot be read gives
// "||".
void TestRecordDecoder::mtSics_data()
{
    columns();
    QTest::newRow("stable") << QByteArray("S S     12.345 kg") << "Weight Stable 12.345 kg"
                            << "S|S|"
                            << "";
    QTest::newRow("dynamic") << QByteArray("S D     12.301 kg") << "Weight Dynamic 12.301 kg"
                             << "S|D|"
                             << "";
    QTest::newRow("negative") << QByteArray("S S     -0.125 kg") << "Weight Stable -0.125 kg"
                              << "S|S|"
                              << "";
    QTest::newRow("grams without decimals")
        << QByteArray("S S        250 g") << "Weight Stable 250 g"
        << "S|S|"
        << "";
    QTest::newRow("displayed unit answer")
        << QByteArray("SU S      1.50 lb") << "Weight Stable 1.50 lb"
        << "SU|S|"
        << "";
    // After the command S the plus is a status and not the sign of a number. The reading stays of
    // kind Weight but has no number, so field 4 is empty.
    QTest::newRow("overload") << QByteArray("S +") << "Weight Overload"
                              << "S|+|"
                              << "overload";
    QTest::newRow("underload") << QByteArray("S -") << "Weight Underload"
                               << "S|-|"
                               << "under zero";
    QTest::newRow("command refused") << QByteArray("S I") << "CommandRefused NoWeight"
                                     << "S|I|"
                                     << "not executable now";
    QTest::newRow("wrong parameter") << QByteArray("T L") << "CommandRefused NoWeight"
                                     << "T|L|"
                                     << "wrong parameter";
    // ES, ET and EL are complete answers of one word. Other lone words are refused, as the HELLO
    // row at the end shows.
    QTest::newRow("syntax error") << QByteArray("ES") << "CommandRefused NoWeight"
                                  << "ES||"
                                  << "syntax error";
    QTest::newRow("transmission error") << QByteArray("ET") << "CommandRefused NoWeight"
                                        << "ET||"
                                        << "baud rate";
    QTest::newRow("logical error") << QByteArray("EL") << "CommandRefused NoWeight"
                                   << "EL||"
                                   << "cannot execute";
    // describe() shows 0.500 kg here, yet the kind is CommandAccepted, so check() demands an empty
    // field 4. A decoder that copied any number it found would serve the tare as the weight.
    QTest::newRow("tare value is no gross weight")
        << QByteArray("T S      0.500 kg") << "CommandAccepted NoWeight 0.500 kg"
        << "T|S|"
        << "";
    // The same plus that means overload after S means a refused command after T, so the status can
    // only be read together with the command word.
    QTest::newRow("tare out of range") << QByteArray("T +") << "CommandRefused NoWeight"
                                       << "T|+|"
                                       << "taring range";
    QTest::newRow("zero accepted") << QByteArray("Z A") << "CommandAccepted NoWeight"
                                   << "Z|A|"
                                   << "";
    QTest::newRow("zero out of range") << QByteArray("Z -") << "CommandRefused NoWeight"
                                       << "Z|-|"
                                       << "zero setting range";
    // The digits in quotes must not be taken for a weight.
    QTest::newRow("reset answers with serial number")
        << QByteArray("I4 A \"0123456789\"") << "CommandAccepted NoWeight"
        << "I4|A|"
        << "";
    // The length is given because the data holds a zero byte: without it the QByteArray would end
    // after the first two bytes.
    QTest::newRow("garbage") << QByteArray("\xff\xfe\x00\x13S", 5) << "Error NoWeight"
                             << "||"
                             << "binary noise";
    // The number is readable, but with an unknown status nobody can tell whether it may be used,
    // so no weight is given.
    QTest::newRow("unknown weight status") << QByteArray("S X 1.0 kg") << "Error NoWeight"
                                           << "||"
                                           << "unknown weight status";
    // A status that promises a weight without one is an error, unlike "S +", where the status
    // itself says why the number is absent.
    QTest::newRow("weight missing") << QByteArray("S S") << "Error NoWeight"
                                    << "||"
                                    << "no readable weight";
    // The whole word has to be one number. Reading as far as possible would turn 1.2.3 into a
    // believable 1.2.
    QTest::newRow("two decimal points") << QByteArray("S S 1.2.3 kg") << "Error NoWeight"
                                        << "||"
                                        << "no readable weight";
    QTest::newRow("blank record") << QByteArray("   ") << "Error NoWeight"
                                  << "||"
                                  << "blank";
    QTest::newRow("lone word") << QByteArray("HELLO") << "Error NoWeight"
                               << "||"
                               << "without a status";
}

void TestRecordDecoder::sbi_data()
{
    columns();
    // 14 characters: sign, blank, 8 of value, blank, 3 of unit (CR LF removed).
    QTest::newRow("stable") << QByteArray("+   123.56 g  ") << "Weight Stable 123.56 g"
                            << "||"
                            << "";
    // Only the blank unit at characters 12 to 14 marks the value as unstable; the number is still
    // delivered.
    QTest::newRow("dynamic has no unit") << QByteArray("+   123.56    ") << "Weight Dynamic 123.56"
                                         << "||"
                                         << "";
    QTest::newRow("negative") << QByteArray("-     1.25 kg ") << "Weight Stable -1.25 kg"
                              << "||"
                              << "";
    // The bracketed value takes characters 4 to 11, so the closing bracket sits where the stable
    // row has its blank. The brackets are dropped and the digit between them kept: 123.5[6] gives
    // 123.56.
    QTest::newRow("unverified digit in brackets")
        << QByteArray("+  123.5[6]g  ") << "Weight Stable 123.56 g"
        << "||"
        << "";
    // 20 characters are an identifier of 6 followed by the 14 of the short form. The identifier,
    // without its padding, lands in fields 1 and 3.
    QTest::newRow("net with identifier")
        << QByteArray("N     +   123.56 g  ") << "Weight Stable 123.56 g net"
        << "N||N"
        << "";
    // The identifier is kept as sent, including the #, and the reading is not marked as net.
    QTest::newRow("gross with identifier")
        << QByteArray("G#    +     2.50 kg ") << "Weight Stable 2.50 kg"
        << "G#||G#"
        << "";
    // The 14 characters behind the identifier would read well as 0.30 kg; only the T tells that
    // they are a tare. Field 3 stays empty here, unlike for N and G#.
    QTest::newRow("tare memory is no weight")
        << QByteArray("T     +     0.30 kg ") << "Weight NoWeight"
        << "T||"
        << "tare value";
    QTest::newRow("overload") << QByteArray("      H       ") << "Weight Overload"
                              << "|H|"
                              << "overload";
    QTest::newRow("underload") << QByteArray("      L       ") << "Weight Underload"
                               << "|L|"
                               << "under zero";
    QTest::newRow("checkweighing overload") << QByteArray("      HH      ") << "Weight Overload"
                                            << "|HH|"
                                            << "overload";
    // Without the first 6 characters this is the same 14 character record as in the overload row:
    // six blanks, H, seven blanks.
    QTest::newRow("status line overload") << QByteArray("Stat        H       ") << "Weight Overload"
                                          << "Stat|H|"
                                          << "overload";
    // An error reported by the scale is a well-formed record, so the kind stays Weight with no
    // number, and the code is kept in field 2. Kind Error is left to records that cannot be read.
    QTest::newRow("error code") << QByteArray("   Err 54     ") << "Weight NoWeight"
                                << "|Err 54|"
                                << "error 54";
    QTest::newRow("adjusting") << QByteArray("      C       ") << "Weight NoWeight"
                               << "|C|"
                               << "calibrating";
    // 14 blanks have a valid length and mean a reading without weight, whereas a blank MT-SICS
    // record is an error.
    QTest::newRow("blank display") << QByteArray("              ") << "Weight NoWeight"
                                   << "||"
                                   << "no weight";
    // 9 characters that start like a good record. Without the length check the lost last digit
    // would go unnoticed and 123.5 would pass for 123.56.
    QTest::newRow("cut record") << QByteArray("+   123.5") << "Error NoWeight"
                                << "||"
                                << "not 14 or 20";
    // 26 characters: one whole record and the first 12 of the next, with no line end between them.
    // Taking the first 14 would hide the lost line end.
    QTest::newRow("over-long record")
        << QByteArray("+   123.56 g  +   123.56 g") << "Error NoWeight"
        << "||"
        << "not 14 or 20";
    QTest::newRow("no sign") << QByteArray("x   123.56 g  ") << "Error NoWeight"
                             << "||"
                             << "no sign";
    QTest::newRow("letter in value") << QByteArray("+   12A.56 g  ") << "Error NoWeight"
                                     << "||"
                                     << "no readable weight";
    // Exactly 14 characters long, so the length check lets it through and the bytes themselves
    // must be refused.
    QTest::newRow("garbage") << QByteArray("+ \x85\x99 123.56 g ") << "Error NoWeight"
                             << "||"
                             << "binary noise";
}

void TestRecordDecoder::weight8217_data()
{
    columns();
    // The weight loses its leading zero, 01.234 becoming 1.234. The literal is split after \x02,
    // since the hex escape would otherwise swallow the digits; the rows with ? need no split
    // because ? is no hex digit.
    QTest::newRow("stable") << QByteArray("\x02"
                                          "01.234")
                            << "Weight Stable 1.234"
                            << "||"
                            << "";
    // Without a decimal point the digits are taken as they are, with no scaling: 012345 gives
    // 12345.
    QTest::newRow("grams without point") << QByteArray("\x02"
                                                       "012345")
                                         << "Weight Stable 12345"
                                         << "||"
                                         << "";
    QTest::newRow("weight with unit") << QByteArray("\x02"
                                                    "1.234LB")
                                      << "Weight Stable 1.234 LB"
                                      << "||"
                                      << "";
    // A ? after STX announces a status byte instead of a weight, shown in hex in field 2. The rows
    // below set single bits on top of 0x60: 0x01 motion, 0x02 over capacity, 0x04 under zero, 0x08
    // outside the zero range, 0x10 the answer to zero.
    QTest::newRow("motion") << QByteArray("\x02?a") << "Weight Dynamic"
                            << "|0x61|"
                            << "motion";
    QTest::newRow("over capacity") << QByteArray("\x02?b") << "Weight Overload"
                                   << "|0x62|"
                                   << "overload";
    QTest::newRow("under zero") << QByteArray("\x02?d") << "Weight Underload"
                                << "|0x64|"
                                << "under zero";
    // 0x63 has the bits of both 0x61 and 0x62. Testing motion first would report an overloaded
    // scale as merely unsettled.
    QTest::newRow("over capacity wins over motion") << QByteArray("\x02?c") << "Weight Overload"
                                                    << "|0x63|"
                                                    << "overload";
    QTest::newRow("outside zero range") << QByteArray("\x02?h") << "Weight NoWeight"
                                        << "|0x68|"
                                        << "zero capture range";
    // The bit for the answer to zero changes the kind to CommandAccepted, and no error text goes
    // with it.
    QTest::newRow("answer to zero") << QByteArray("\x02?p") << "CommandAccepted NoWeight"
                                    << "|0x70|"
                                    << "";
    // 0xe1 without its top bit is 0x61. Field 2 shows the value after that bit is cleared.
    QTest::newRow("parity bit ignored") << QByteArray("\x02?\xe1") << "Weight Dynamic"
                                        << "|0x61|"
                                        << "motion";
    // The byte after the first status byte changes nothing: the reading equals that of "?a".
    QTest::newRow("second status byte accepted") << QByteArray("\x02?a0") << "Weight Dynamic"
                                                 << "|0x61|"
                                                 << "motion";
    // 0x01 has the motion bit but lacks the 0x60 of the accepted status bytes, so it must not be
    // read as motion.
    QTest::newRow("not a status byte") << QByteArray("\x02?\x01") << "Error NoWeight"
                                       << "||"
                                       << "not one";
    QTest::newRow("status missing") << QByteArray("\x02?") << "Error NoWeight"
                                    << "||"
                                    << "status answer";
    // The digits alone would read as 1.234. The missing STX is still an error, and its text points
    // to the data bits of the line.
    QTest::newRow("no STX is a line setting") << QByteArray("01.234") << "Error NoWeight"
                                              << "||"
                                              << "7 data bits";
    // Reading starts at the last STX, so the unfinished 01.2 is dropped instead of being joined to
    // the 02.500 behind it.
    QTest::newRow("cut answer before this one") << QByteArray("\x02"
                                                              "01.2\x02"
                                                              "02.500")
                                                << "Weight Stable 2.500"
                                                << "||"
                                                << "";
    QTest::newRow("garbage after STX") << QByteArray("\x02\xff\xfe") << "Error NoWeight"
                                       << "||"
                                       << "binary noise";
    QTest::newRow("not a number") << QByteArray("\x02"
                                                "1-2")
                                  << "Error NoWeight"
                                  << "||"
                                  << "no readable weight";
}

// Fields 1 and 2 both repeat the status and field 3 holds the gross or net mark, empty if the
// record has none.
void TestRecordDecoder::asciiStream_data()
{
    columns();
    QTest::newRow("stable gross") << QByteArray("ST,GS,+  1.234kg") << "Weight Stable 1.234 kg"
                                  << "ST|ST|GS"
                                  << "";
    // Leading zeros go, except the one before the point, and the sign stays: -0000.50 becomes
    // -0.50.
    QTest::newRow("unstable net") << QByteArray("US,NT,-0000.50 kg")
                                  << "Weight Dynamic -0.50 kg net"
                                  << "US|US|NT"
                                  << "";
    QTest::newRow("overload") << QByteArray("OL,GS,+      ") << "Weight Overload"
                              << "OL|OL|GS"
                              << "overload";
    // Differs from the row above only in the sign, which alone decides between overload and
    // underload.
    QTest::newRow("minus overload is under zero")
        << QByteArray("OL,GS,-      ") << "Weight Underload"
        << "OL|OL|GS"
        << "under zero";
    // The second field is already the number here, so a decoder must not expect the weight in the
    // third field. Without a mark the reading is not called net.
    QTest::newRow("no gross or net field")
        << QByteArray("ST,+00123.45  g") << "Weight Stable 123.45 g"
        << "ST|ST|"
        << "";
    QTest::newRow("comma before unit") << QByteArray("ST,GS, 1.234,kg") << "Weight Stable 1.234 kg"
                                       << "ST|ST|GS"
                                       << "";
    // QT counts as a stable status, and the unit PC is passed on like any other.
    QTest::newRow("piece count") << QByteArray("QT,+00012345 PC") << "Weight Stable 12345 PC"
                                 << "QT|QT|"
                                 << "";
    // The number is well formed but withheld because of TR. Unlike the MT-SICS tare answer this
    // stays of kind Weight, with a reason in the error text.
    QTest::newRow("tare record is no weight")
        << QByteArray("ST,TR,+0012.345  kg") << "Weight NoWeight"
        << "ST|ST|TR"
        << "no gross or net";
    QTest::newRow("unknown status") << QByteArray("XX,GS,+1.0kg") << "Error NoWeight"
                                    << "||"
                                    << "unknown status";
    QTest::newRow("no comma") << QByteArray("garbage") << "Error NoWeight"
                              << "||"
                              << "no status field";
    QTest::newRow("number missing") << QByteArray("ST,GS,kg") << "Error NoWeight"
                                    << "||"
                                    << "no readable weight";
    QTest::newRow("garbage") << QByteArray("ST,GS,\x80\x81", 8) << "Error NoWeight"
                             << "||"
                             << "binary noise";
}

void TestRecordDecoder::generic_data()
{
    QTest::addColumn<GenericFormat>("format");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("reading");
    QTest::addColumn<QStringList>("fields"); // the first fields; the rest must be empty
    QTest::addColumn<QString>("error");

    GenericFormat semicolons;
    semicolons.delimiter = ';';
    // Fields count from 1: in "1;G;12.5;kg" field 3 is 12.5 and field 4 is kg.
    semicolons.weightField = 3;
    semicolons.unitField = 4;
    QTest::newRow("delimited") << semicolons << QByteArray("1;G;12.5;kg") << "Weight Stable 12.5 kg"
                               << QStringList{"1", "G", "12.5", "kg"} << "";
    // The tenth and ninth fields are dropped without an error, since a reading has room for eight.
    QTest::newRow("more than eight fields cut at eight")
        << semicolons << QByteArray("1;2;3;kg;5;6;7;8;9;10") << "Weight Stable 3 kg"
        << QStringList{"1", "2", "3", "kg", "5", "6", "7", "8"} << "";
    // Without collapsing, each delimiter counts, so 7 is still field 3 although two empty fields
    // precede it.
    QTest::newRow("empty fields keep their places")
        << semicolons << QByteArray(";;7;g") << "Weight Stable 7 g" << QStringList{"", "", "7", "g"}
        << "";
    // The fields are delivered although the weight cannot be read, so a wrong field number can be
    // spotted from them.
    QTest::newRow("weight not a number")
        << semicolons << QByteArray("1;G;abc;kg") << "Error NoWeight"
        << QStringList{"1", "G", "abc", "kg"} << "field 3";

    GenericFormat blanks;
    blanks.delimiter = ' ';
    // A run of blanks counts as one delimiter, and blanks at either end make no field. Otherwise N
    // would not be field 1 in "  N   12.5   kg  ".
    blanks.collapseDelimiters = true;
    blanks.weightField = 2;
    blanks.unitField = 3;
    QTest::newRow("padded with blanks")
        << blanks << QByteArray("  N   12.5   kg  ") << "Weight Stable 12.5 kg"
        << QStringList{"N", "12.5", "kg"} << "";

    GenericFormat columns;
    columns.split = GenericFormat::Split::Columns;
    // Each pair is a start, counted from 1, and a width: "ST  +012.50kg" gives ST from 1 to 2,
    // +012.50 from 5 to 11 and kg from 12 to 13.
    columns.columns = {{1, 2}, {5, 7}, {12, 2}};
    columns.weightField = 2;
    columns.unitField = 3;
    columns.stabilityField = 1;
    // A field equal to this text reads as Stable, and US as Dynamic. The formats in this table
    // without a stability field read as Stable.
    columns.stableText = QStringLiteral("ST");
    QTest::newRow("fixed columns stable")
        << columns << QByteArray("ST  +012.50kg") << "Weight Stable 12.50 kg"
        << QStringList{"ST", "+012.50", "kg"} << "";
    QTest::newRow("fixed columns unstable")
        << columns << QByteArray("US  +012.50kg") << "Weight Dynamic 12.50 kg"
        << QStringList{"US", "+012.50", "kg"} << "";
    // Columns past the end of the record come out empty instead of being read out of bounds, and
    // the empty weight column is then the error.
    QTest::newRow("record shorter than the columns")
        << columns << QByteArray("ST") << "Error NoWeight" << QStringList{"ST"} << "field 2";

    // No unit field is set, so the unit comes from the letters behind the number. The field itself
    // keeps the raw text, -12.5kg.
    GenericFormat attached;
    attached.weightField = 2;
    QTest::newRow("unit attached to the weight")
        << attached << QByteArray("x,-12.5kg") << "Weight Stable -12.5 kg"
        << QStringList{"x", "-12.5kg"} << "";
    QTest::newRow("control characters") << attached << QByteArray("x,1\x07", 4) << "Error NoWeight"
                                        << QStringList{} << "binary noise";
    // Only the CR and LF are out of place here, so the error names them instead of speaking of
    // noise, which points to the record end setting.
    QTest::newRow("line end inside a record taken for noise")
        << attached << QByteArray("x,1.5kg\r\n") << "Error NoWeight" << QStringList{}
        << "a CR or LF inside the record";
    // With the byte 0x07 in the record there is real noise, and that message wins over the one
    // about the line end.
    QTest::newRow("noise with a line end taken for a line end")
        << attached << QByteArray("x,1\x07\r\n", 6) << "Error NoWeight" << QStringList{}
        << "binary noise";

    // Making a decoder from an unusable format is allowed; the problem shows up as an Error
    // reading for each record decoded.
    GenericFormat broken;
    broken.weightField = 9;
    QTest::newRow("unusable format")
        << broken << QByteArray("1,2") << "Error NoWeight" << QStringList{} << "not usable";
}

void TestRecordDecoder::generic()
{
    QFETCH(GenericFormat, format);
    QFETCH(QByteArray, record);
    QFETCH(QString, reading);
    QFETCH(QStringList, fields);
    QFETCH(QString, error);

    const ScaleReading r = RecordDecoder::make(ProtocolId::Generic, format)->decode(record);
    QCOMPARE(describe(r), reading);
    if (error.isEmpty())
        QVERIFY2(r.errorText.isEmpty(), qPrintable(r.errorText));
    else
        QVERIFY2(r.errorText.contains(error), qPrintable(r.errorText));
    QCOMPARE(r.fields.size(), 8);
    // An empty list skips the comparison; it does not ask for eight empty fields. Only the field
    // count is checked for such rows.
    if (!fields.isEmpty()) {
        QStringList expected = fields;
        while (expected.size() < 8)
            expected.append(QString());
        QCOMPARE(r.fields, expected);
    }
}

void TestRecordDecoder::genericFormatProblems_data()
{
    QTest::addColumn<GenericFormat>("format");
    QTest::addColumn<QString>("problem"); // part of validate(); empty: usable

    // Each row stores a copy of f, so f can be changed for the next one. It is reset to this
    // usable format wherever an earlier fault would hide the one being tested.
    const GenericFormat usable;
    QTest::newRow("default is usable") << usable << "";
    GenericFormat f = usable;
    f.recordEnd = {RecordEnd::Kind::Silence, '\0', 0};
    QTest::newRow("silence gap of 0 ms") << f << "silence gap";
    f = usable;
    f.maxRecordLength = 0;
    QTest::newRow("no record length") << f << "maximum record length";
    f = usable;
    f.delimiter = '\0';
    QTest::newRow("no delimiter") << f << "delimiter is missing";
    f = usable;
    f.weightField = 0;
    QTest::newRow("no weight field") << f << "weight field 0 is out of range 1..8";
    f.weightField = 9;
    QTest::newRow("weight field 9") << f << "weight field 9 is out of range 1..8";
    f = usable;
    f.stabilityField = 2;
    QTest::newRow("stability field without its text") << f << "text that means stable";
    f = usable;
    f.split = GenericFormat::Split::Columns;
    QTest::newRow("columns without a column") << f << "at least one column";
    // The message counts columns from 1, so the faulty second pair is reported as column 2.
    f.columns = {{1, 3}, {0, 2}};
    QTest::newRow("column starting at 0") << f << "column 2 needs a start";
    f.columns = {{1, 3}, {200, 2}};
    QTest::newRow("column beyond the record") << f << "column 2 starts beyond";
    f.columns = {{1, 3}};
    // The upper limit of a field number follows the number of columns, here 1..1, while a
    // delimited record allows 1..8.
    f.unitField = 2;
    QTest::newRow("unit field beyond the columns") << f << "unit field 2 is out of range 1..1";
    f.columns = QList<GenericFormat::Column>(9, {1, 1});
    // Undoes the fault of the row before, leaving the number of columns as the only problem.
    f.unitField = 0;
    QTest::newRow("nine columns") << f << "at most 8 columns";
}

void TestRecordDecoder::genericFormatProblems()
{
    QFETCH(GenericFormat, format);
    QFETCH(QString, problem);
    const QString got = format.validate();
    if (problem.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
}

void TestRecordDecoder::framingProblems_data()
{
    QTest::addColumn<FramedRecord>("record");
    QTest::addColumn<QString>("error");
    QTest::newRow("over-long record")
        << FramedRecord{"S S 1234567", FramedRecord::Problem::TooLong} << "over-long record";
    // The lost rest may have been more digits: 12.3 could be the start of 12.345, so the number
    // must not be served.
    QTest::newRow("cut record") << FramedRecord{"S S  12.3", FramedRecord::Problem::Cut}
                                << "cut record";
}

void TestRecordDecoder::framingProblems()
{
    QFETCH(FramedRecord, record);
    QFETCH(QString, error);
    // A framing problem wins over a record that would read well on its own.
    for (const ProtocolId id : allProtocols()) {
        const ScaleReading r = RecordDecoder::make(id)->decode(record);
        QCOMPARE(describe(r), QStringLiteral("Error NoWeight"));
        // The text has to begin with the framing problem, not just mention it somewhere.
        QVERIFY2(r.errorText.startsWith(error), qPrintable(r.errorText));
        QCOMPARE(r.fields.size(), 8);
        QVERIFY(r.fields[3].isEmpty());
    }
}

void TestRecordDecoder::everyDecoderSurvivesEveryByte()
{
    // Each single byte and each pair after a protocol's own start: nothing crashes, and
    // whatever is no weight carries a reason.
    GenericFormat generic;
    for (const ProtocolId id : allProtocols()) {
        // One decoder reads all 1024 records of its protocol, 256 byte values behind 4 prefixes,
        // so it must also stand being reused after bad input.
        const auto decoder = RecordDecoder::make(id, generic);
        for (int a = 0; a < 256; ++a) {
            // The empty prefix gives the records of a single byte. Each protocol also gets the
            // starts of the others, which it must refuse or read without harm.
            for (const QByteArray &prefix :
                 {QByteArray(), QByteArray("S S "), QByteArray("\x02?"), QByteArray("ST,")}) {
                const QByteArray record = prefix + char(a);
                const ScaleReading r = decoder->decode(record);
                QCOMPARE(r.fields.size(), 8);
                if (r.kind == ScaleReading::Kind::Error)
                    QVERIFY(!r.errorText.isEmpty());
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestRecordDecoder)
#include "tst_recorddecoder.moc"
