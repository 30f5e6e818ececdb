/*
 * Checks two text helpers with tables of rows: one turns a comma into a point, the other brings a
 * text to a fixed number of characters. Each data function names its columns, and the test
 * function of the same name fetches them by those names for one row at a time.
 */
#include "TextFit.h"

#include <QTest>

using gravlink::CommaToPoint;
using gravlink::FitToWidth;

class TextFitTest : public QObject
{
    Q_OBJECT

private slots:
    void commaToPoint_data();
    void commaToPoint();
    void fitToWidth_data();
    void fitToWidth();
};

void TextFitTest::commaToPoint_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("decimal comma becomes a point") << "12,5"
                                                   << "12.5";
    // The result still holds a comma, so a caller cannot take it for a valid number: 1,234,5 gives
    // 1.234,5.
    QTest::newRow("only the first of two commas changes") << "1,234,5"
                                                          << "1.234,5";
    QTest::newRow("comma after a point still changes") << "1.234,5"
                                                       << "1.234.5";
    QTest::newRow("no comma, text unchanged") << "12.5"
                                              << "12.5";
    QTest::newRow("empty text stays empty") << ""
                                            << "";
    // Index 0 is a valid find, which a test for a position greater than zero would miss.
    QTest::newRow("leading comma is found at the first position") << ",5"
                                                                  << ".5";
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
    // Four characters cut to three: the text is not trimmed before it is measured.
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

// No application object is created, as these helpers are called on plain strings.
QTEST_APPLESS_MAIN(TextFitTest)
#include "tst_textfit.moc"
