/*
 * Checks four small text helpers against tables of inputs and expected results: swapping a comma
 * for a point, fitting a text to a width, trimming blanks and reading a whole number. Each check
 * is a pair of slots: the one ending in _data fills the rows, and Qt Test then runs the slot of
 * the same name once per row, which fetches the columns by name. The rows share no state, so their
 * order does not matter.
 */
#include "ScaleLinkSetup.h"
#include "TextFit.h"

#include <QTest>

using gravlink::CommaToPoint;
using gravlink::FitToWidth;
using gravlink::ParseLinkMode;
using gravlink::TrimBlanks;

class TextFitTest : public QObject
{
    Q_OBJECT

private slots:
    void commaToPoint_data();
    void commaToPoint();
    void fitToWidth_data();
    void fitToWidth();
    void trimBlanks_data();
    void trimBlanks();
    void parseLinkMode_data();
    void parseLinkMode();
};

void TextFitTest::commaToPoint_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("decimal comma becomes a point") << "12,5"
                                                   << "12.5";
    QTest::newRow("only the first of two commas changes") << "1,234,5"
                                                          << "1.234,5";
    QTest::newRow("comma after a point still changes") << "1.234,5"
                                                       << "1.234.5";
    QTest::newRow("no comma, text unchanged") << "12.5"
                                              << "12.5";
    QTest::newRow("empty text stays empty") << ""
                                            << "";
    QTest::newRow("leading comma is found at the first position") << ",5"
                                                                  << ".5";
    // Here "ä" is one character of the QString but two bytes of UTF-8, so the comma is at index 1,
    // not 2. An index counted in bytes would hit the wrong character.
    QTest::newRow("non-latin text around the comma keeps its length") << "ä,ü"
                                                                      << "ä.ü";
}

void TextFitTest::commaToPoint()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(CommaToPoint(in), out);
}

void TextFitTest::fitToWidth_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("out");
    QTest::newRow("short text padded on the right") << "KG" << 3 << "KG ";
    QTest::newRow("exact width unchanged, no blank")
        << "123456789012345" << 15 << "123456789012345";
    QTest::newRow("long text keeps its first characters") << "GRAMS" << 3 << "GRA";
    QTest::newRow("empty text all blanks") << "" << 15 << QString(15, QLatin1Char(' '));
    // The text is cut as it stands, without trimming first: "ab  " has four characters, and the
    // three that stay include one blank.
    QTest::newRow("trailing blanks count as characters") << "ab  " << 3 << "ab ";
    QTest::newRow("zero width gives the empty text") << "abc" << 0 << "";
}

void TextFitTest::fitToWidth()
{
    QFETCH(QString, in);
    QFETCH(int, width);
    QFETCH(QString, out);
    QCOMPARE(FitToWidth(in, width), out);
}

void TextFitTest::trimBlanks_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("blanks at both ends go") << "  PT01    "
                                            << "PT01";
    QTest::newRow("blanks inside stay") << " PT 01 "
                                        << "PT 01";
    QTest::newRow("all blanks give the empty text") << "          "
                                                    << "";
    // QString::trimmed() would strip this tab, and the no-break space of the next row too, since
    // it drops whatever QChar::isSpace() accepts. These two rows hold the helper to the plain
    // blank.
    QTest::newRow("a tab is no blank") << "\tPT01"
                                       << "\tPT01";
    QTest::newRow("a no-break space from a Latin-1 byte is no blank")
        << QStringLiteral("\u00a0PT01 ") << QStringLiteral("\u00a0PT01");
}

void TextFitTest::trimBlanks()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(TrimBlanks(in), out);
}

void TextFitTest::parseLinkMode_data()
{
    QTest::addColumn<QString>("text");
    // The marker must be a number that no row expects as a result; -1 could not serve, because the
    // last row parses to it.
    QTest::addColumn<int>("mode"); // -100: no number
    QTest::newRow("plain digit") << "1" << 1;
    QTest::newRow("blanks around the digit") << " 3 " << 3;
    QTest::newRow("out of range is still a number") << "5" << 5;
    QTest::newRow("empty text is no number") << "" << -100;
    QTest::newRow("blanks only are no number") << "   " << -100;
    QTest::newRow("a word is no number") << "eins" << -100;
    QTest::newRow("trailing letter spoils it") << "1x" << -100;
    QTest::newRow("a decimal is no whole number") << "1.0" << -100;
    QTest::newRow("a blank inside splits it") << "1 2" << -100;
    QTest::newRow("a tab is no blank") << "\t1" << -100;
    // The digits exceed even a 64-bit integer, so the parse must fail instead of giving a wrapped
    // number.
    QTest::newRow("too long for a number") << "99999999999999999999" << -100;
    QTest::newRow("a sign alone is no number") << "-" << -100;
    QTest::newRow("negative number passes to the field") << "-1" << -1;
}

void TextFitTest::parseLinkMode()
{
    QFETCH(QString, text);
    QFETCH(int, mode);
    const std::optional<int> parsed = ParseLinkMode(text);
    // Presence is compared first. A row marked -100 passes here with an empty result and skips the
    // value below, which must not be read then.
    QCOMPARE(parsed.has_value(), mode != -100);
    if (parsed) {
        QCOMPARE(*parsed, mode);
    }
}

QTEST_APPLESS_MAIN(TextFitTest)
#include "tst_textfit.moc"
