/*
 * Checks the conversion from twips, 1440 to the inch, into whole pixels at a given DPI. A table
 * covers single lengths, where pixels are twips * dpi / 1440 rounded to the nearest; a separate
 * test covers rectangles and sizes.
 */
#include "Twips.h"

#include <QTest>

using gravlink::forms::twipsToPixels;

class TstTwips : public QObject
{
    Q_OBJECT

private slots:
    void value_data();
    void value();
    void rect();
};

void TstTwips::value_data()
{
    QTest::addColumn<int>("twips");
    QTest::addColumn<qreal>("dpi");
    QTest::addColumn<int>("pixels");

    // At 96 DPI every place of the window falls on a whole pixel.
    QTest::newRow("96 dpi: 15 twips make a pixel") << 9600 << 96.0 << 640;
    QTest::newRow("96 dpi: label height") << 255 << 96.0 << 17;
    QTest::newRow("zero stays zero") << 0 << 120.0 << 0;
    QTest::newRow("120 dpi: a quarter pixel is dropped, not truncated up") << 255 << 120.0 << 21;
    // 7170 * 120 / 1440 is 597.5, which must give 598.
    QTest::newRow("120 dpi: half a pixel rounds up, not down") << 7170 << 120.0 << 598;
    QTest::newRow("72 dpi: three quarters round up, not truncated") << 255 << 72.0 << 13;
    QTest::newRow("144 dpi: scales, not fixed at 96") << 1815 << 144.0 << 182;
    // 1440 twips are one inch, so 109.5 rounds to 110; a DPI cut to 109 first would give 109.
    QTest::newRow("fractional dpi is not cut to an integer first") << 1440 << 109.5 << 110;
    QTest::newRow("a little under half a pixel rounds down") << 4 << 144.0 << 0;
}

void TstTwips::value()
{
    QFETCH(int, twips);
    QFETCH(qreal, dpi);
    QFETCH(int, pixels);
    QCOMPARE(twipsToPixels(twips, dpi), pixels);
}

void TstTwips::rect()
{
    // Left and width follow the horizontal DPI, top and height the vertical.
    QCOMPARE(twipsToPixels(QRect(1800, 1320, 1815, 375), 144.0, 72.0), QRect(180, 66, 182, 19));
    // The two DPI values differ so that swapped axes show: 9600 * 72 / 1440 is 480 and 7170 * 144
    // / 1440 is 717.
    QCOMPARE(twipsToPixels(QSize(9600, 7170), 72.0, 144.0), QSize(480, 717));
}

QTEST_APPLESS_MAIN(TstTwips)
#include "tst_twips.moc"
