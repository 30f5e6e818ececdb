/*
 * Formats one small set of rows as table, CSV and JSON and compares the resulting text. The three
 * tests share fixture() and differ in what they hold the output to: the table may alter values to
 * stay readable, while CSV and JSON must give the texts back unchanged and the times in UTC.
 */
#include "JournalFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace gravlink::journal;

namespace {

// Two rows with what breaks naive output: a comma and a quote, a line break
// in a reason, blank padding, raw bytes, NULL.
JournalRows fixture()
{
    JournalRows rows;
    rows.columns = {"id", "time", "scale", "weight", "reason", "bytes"};
    rows.types = {ColumnType::Integer, ColumnType::TimeMs, ColumnType::Text,
                  ColumnType::Text,    ColumnType::Text,   ColumnType::Blob};
    // The time is 2026-01-01T00:00:00.123Z. Ids 9 and 10 differ in width on purpose, which makes
    // the alignment of numbers visible.
    rows.rows << QVariantList{qint64(9),  qint64(1767225600123),    "PT01      ", "12.5",
                              QVariant(), QByteArray("\x02\xff", 2)};
    rows.rows << QVariantList{
        qint64(10), qint64(1767225601000), "PT2", "", "no answer, \"com1\"\nafter 2 s", QVariant()};
    return rows;
}

} // namespace

class JournalFormatTest : public QObject
{
    Q_OBJECT

private slots:
    void tableIsAlignedForAPerson();
    void csvQuotesWhatNeedsIt();
    void jsonKeepsTypesAndTextsAsStored();
};

void JournalFormatTest::tableIsAlignedForAPerson()
{
    // Only the table shows local time, so midnight UTC becomes 01:00 with +01:00 in winter. The
    // setting outlasts this test, and CSV and JSON must still print UTC.
    qputenv("TZ", "Europe/Berlin");
    const QStringList lines =
        formatJournalRows(fixture(), JournalFormat::Table).split('\n', Qt::SkipEmptyParts);
    // A header and two rows. The line break in the reason would make a fourth line, so the table
    // prints a question mark for it.
    QCOMPARE(lines.size(), 3);
    const qsizetype scaleColumn = lines[0].indexOf(QLatin1String("scale"));
    QCOMPARE(lines[1].indexOf(QLatin1String("PT01")), scaleColumn);
    QCOMPARE(lines[2].indexOf(QLatin1String("PT2")), scaleColumn);
    QVERIFY2(lines[1].contains(QLatin1String("2026-01-01 01:00:00.123 +01:00")),
             qPrintable(lines[1]));
    QVERIFY(lines[2].contains(QLatin1String("no answer, \"com1\"?after 2 s")));
    QVERIFY(lines[1].endsWith(QLatin1String("02ff")));
    // Numbers are aligned right: the blank before 9 stands in the same column as the 1 of 10.
    QCOMPARE(lines[1].indexOf(QLatin1String(" 9 ")), lines[2].indexOf(QLatin1String("10 ")));
}

void JournalFormatTest::csvQuotesWhatNeedsIt()
{
    const QString csv = formatJournalRows(fixture(), JournalFormat::Csv);
    // Records end in CR LF while the break inside the quoted reason stays a lone LF. NULL and an
    // empty text both become an empty field, and padding blanks alone need no quotes.
    QCOMPARE(csv, QStringLiteral("id,time,scale,weight,reason,bytes\r\n"
                                 "9,2026-01-01T00:00:00.123Z,PT01      ,12.5,,02ff\r\n"
                                 "10,2026-01-01T00:00:01.000Z,PT2,,\"no answer, "
                                 "\"\"com1\"\"\nafter 2 s\",\r\n"));
}

void JournalFormatTest::jsonKeepsTypesAndTextsAsStored()
{
    const QJsonArray array =
        QJsonDocument::fromJson(formatJournalRows(fixture(), JournalFormat::Json).toUtf8()).array();
    QCOMPARE(array.size(), 2);
    const QJsonObject first = array[0].toObject();
    QCOMPARE(first["id"].toInteger(), 9);
    QCOMPARE(first["time"].toString(), QStringLiteral("2026-01-01T00:00:00.123Z"));
    QCOMPARE(first["scale"].toString(), QStringLiteral("PT01      "));
    // A missing key would read as undefined, for which isNull() is false, so this also proves that
    // the key is written.
    QVERIFY(first["reason"].isNull());
    QCOMPARE(first["bytes"].toString(), QStringLiteral("02ff"));
    QCOMPARE(array[1].toObject()["reason"].toString(),
             QStringLiteral("no answer, \"com1\"\nafter 2 s"));

    // The keys in the columns' order, id first, as a person reads the table.
    const QString text = formatJournalRows(fixture(), JournalFormat::Json);
    const qsizetype firstRowEnd = text.indexOf(u'}');
    qsizetype at = 0;
    for (const char *key : {"id", "time", "scale", "weight", "reason", "bytes"}) {
        const qsizetype next = text.indexOf(QStringLiteral("\"%1\":").arg(QLatin1String(key)), at);
        QVERIFY2(next > at && next < firstRowEnd, key);
        at = next;
    }
    QCOMPARE(formatJournalRows({}, JournalFormat::Json).trimmed(), QStringLiteral("[\n]"));
}

QTEST_GUILESS_MAIN(JournalFormatTest)
#include "tst_journalformat.moc"
