// The command text of an execute becomes bytes on the scale's line; an escape that is wrong
// must be refused whole, never sent in part.

#include "CommandEscapes.h"

#include <QTest>

using namespace gravlink::gravwedge;

// Each test comes as a pair: Qt Test calls the _data slot first to fill the table, then runs the
// slot of the same name once for each row. Two tables feed unescapeCommand(), one with text it
// takes and one with text it refuses; the third feeds showControlCharacters() and goes back
// through unescapeCommand().
class TestCommandEscapes : public QObject
{
    Q_OBJECT

private slots:
    void unescapes_data();
    void unescapes();
    void refuses_data();
    void refuses();
    void showsControlCharacters_data();
    void showsControlCharacters();
};

void TestCommandEscapes::unescapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << "SI" << QByteArray("SI");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("backslash CR LF") << "T\\r\\n" << QByteArray("T\r\n");
    QTest::newRow("tab") << "a\\tb" << QByteArray("a\tb");
    QTest::newRow("backslash e") << "\\eP" << QByteArray("\x1bP");
    QTest::newRow("hex lower and upper") << "\\x1bP\\x1B" << QByteArray("\x1bP\x1b");
    // The length is given because the constructor would otherwise stop at the NUL and expect just
    // "a".
    QTest::newRow("hex NUL") << "a\\x00b" << QByteArray("a\0b", 3);
    QTest::newRow("named ESC") << "<ESC>P" << QByteArray("\x1bP");
    QTest::newRow("named in lower case") << "<esc>T<cr><lf>" << QByteArray("\x1bT\r\n");
    QTest::newRow("STX W CR") << "<STX>W<CR>" << QByteArray("\x02W\r");
    QTest::newRow("escaped backslash") << "a\\\\b" << QByteArray("a\\b");
    // The backslash makes the angle an ordinary character, so what follows is no longer read as a
    // name and no carriage return results.
    QTest::newRow("escaped angle keeps a name literal") << "\\<CR>" << QByteArray("<CR>");
    QTest::newRow("lone angle is literal") << "a<b" << QByteArray("a<b");
    QTest::newRow("empty angles are literal") << "x<>y" << QByteArray("x<>y");
    QTest::newRow("unclosed name is literal") << "<ESC" << QByteArray("<ESC");
    // One Latin-1 byte is expected, not the two bytes of UTF-8.
    QTest::newRow("Latin-1 letter") << QStringLiteral("\u00e9") << QByteArray("\xe9");
}

void TestCommandEscapes::unescapes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // Starts non-empty so that the check below proves a successful call clears the old error text.
    QString error = QStringLiteral("stale");
    QCOMPARE(unescapeCommand(text, &error), bytes);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(unescapeCommand(text, nullptr), bytes);
}

void TestCommandEscapes::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    // Positions count from 1: the backslash is the second character of the text.
    QTest::newRow("unknown escape") << "T\\q"
                                    << "unknown escape \"\\q\" at position 2";
    QTest::newRow("cut escape") << "T\\"
                                << "cut escape";
    QTest::newRow("cut hex") << "\\x4"
                             << "two hex digits";
    QTest::newRow("bad hex") << "\\xZZ"
                             << "two hex digits";
    QTest::newRow("unknown name") << "<FOO>T"
                                  << "unknown control name \"<FOO>\" at position 1";
    QTest::newRow("outside Latin-1") << QStringLiteral("T\u20ac") << "only Latin-1";
}

void TestCommandEscapes::refuses()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QString got;
    // An empty result alone does not mean refusal, since empty text also gives empty bytes; the
    // error text tells the two apart.
    QCOMPARE(unescapeCommand(text, &got), QByteArray());
    QVERIFY2(got.contains(error), qPrintable(got));
    // The caller may pass no error string; the refusal must then still give no bytes, not the part
    // before the bad escape.
    QCOMPARE(unescapeCommand(text, nullptr), QByteArray());
}

void TestCommandEscapes::showsControlCharacters_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    // The literal is split because "\x021" would be read as a single escape with the value 0x21.
    QTest::newRow("named") << QByteArray("\x02"
                                         "1.2\r\n")
                           << "<STX>1.2<CR><LF>";
    QTest::newRow("unnamed control") << QByteArray("\x01\x7f") << "<x01><x7F>";
    QTest::newRow("C1 range") << QByteArray("\x85") << "<x85>";
    QTest::newRow("Latin-1 letter") << QByteArray("\xe9") << QStringLiteral("\u00e9");
    QTest::newRow("NUL") << QByteArray("\0", 1) << "<NUL>";
}

// The way back is tried just for output without "<x". So "<STX>1.2<CR><LF>" and "<NUL>" must
// return to their bytes, while "<x85>" is checked in one direction.
void TestCommandEscapes::showsControlCharacters()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(showControlCharacters(bytes), shown);
    // What is shown of a command can be typed back as the same command, where the name is
    // one the escapes know.
    if (!shown.contains(u"<x"))
        QCOMPARE(unescapeCommand(shown, nullptr), bytes);
}

// No application object is created; the tests call plain functions and need no event loop.
QTEST_APPLESS_MAIN(TestCommandEscapes)
#include "tst_commandescapes.moc"
