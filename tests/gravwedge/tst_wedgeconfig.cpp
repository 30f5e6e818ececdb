// The configuration file: what a [scale.NAME] table becomes, the message for each kind of
// mistake with the other scales still served, the station's [http] and [journal], and every
// example configuration of the documents.
#include "CommandEscapes.h"
#include "ConfigFile.h"
#include "ConfigKeys.h"
#include "HidScale.h"
#include "RecordDecoder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace gravlink::gravwedge;

namespace {

QString describe(const ScaleConfig &c)
{
    // The five texts go in with a single arg() call, so a percent sign inside a name or topic is
    // not taken for another placeholder. A HID scale prints "hid" in place of a protocol name,
    // because its way decides and not its protocol.
    return QStringLiteral("%1 %2 %3 %4|%5")
        .arg(c.name,
             c.way == ScaleConfig::Way::Hid ? QStringLiteral("hid") : protocolName(c.protocol),
             c.describeWay(), c.service, c.topic);
}

// Sends text through the real file reader by way of a temporary file. The folder is gone once this
// returns, so a caller may use the result but must not open paths below that folder. Failure to
// write ends the program with qFatal, since QVERIFY does a plain return and does not fit a
// function that returns a value.
LoadedConfig load(const QByteArray &text, const QString &fileName = "gravwedge.toml")
{
    QTemporaryDir dir;
    QFile f(dir.filePath(fileName));
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(f.fileName()));
    f.write(text);
    // Closing flushes the buffered text; without it the reader, which opens the file by name,
    // could find it empty.
    f.close();
    return loadConfigFile(f.fileName());
}

// A stable weighing of 1.250 kg as each preset's scale sends it.
QByteArray presetRecord(ProtocolId id)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a protocol is added.
    switch (id) {
    case ProtocolId::MtSics:
        return "S S      1.250 kg";
    case ProtocolId::Sbi:
        return "+    1.250 kg ";
    case ProtocolId::Weight8217:
        // The literal is split because a C++ hex escape takes as many hex digits as follow: in one
        // piece, \x02 would swallow the "01" of the weight. This record carries no unit, so
        // documentedExamples() falls back on the scale's unit key for it.
        return "\x02"
               "01.250";
    case ProtocolId::AsciiStream:
        return "ST,GS,+  1.250kg";
    // A generic scale has no fixed layout and yields an empty record here; genericRecord() builds
    // one from its format instead.
    case ProtocolId::Generic:
        break;
    }
    return {};
}

// A stable weighing of 1.250 kg in a generic scale's own layout.
QByteArray genericRecord(const GenericFormat &f)
{
    // Gives the text of one field, numbered from 1. A unitField of 0 means that no field holds the
    // unit, so the weight field carries it itself as "1.250kg". Fields without a role get "x",
    // which would show up as a wrong weight or unit if the decoder picked the wrong one.
    const auto textOf = [&](int field) {
        if (field == f.weightField)
            return f.unitField == 0 ? QByteArray("1.250kg") : QByteArray("1.250");
        if (field == f.unitField)
            return QByteArray("kg");
        if (field == f.stabilityField)
            return f.stableText.toLatin1();
        return QByteArray("x");
    };
    if (f.split == GenericFormat::Split::Columns) {
        // Starts from blanks, so that gaps between the columns read as spaces; the surplus is cut
        // off at the end.
        QByteArray line(512, ' ');
        int end = 0;
        // A column may be listed twice: the fields that matter are written last, over the
        // filler of the others.
        for (const bool meaningful : {false, true}) {
            // Runs twice over all columns: the first pass writes the filler, the second the
            // weight, unit and stability. With a single pass, a filler column listed later at the
            // same place would overwrite the weight with "x".
            for (int i = 0; i < f.columns.size(); ++i) {
                const int field = i + 1;
                if (meaningful !=
                    (field == f.weightField || field == f.unitField || field == f.stabilityField))
                    continue;
                const GenericFormat::Column &c = f.columns.at(i);
                // Column starts count from 1, byte offsets from 0. The text is padded or cut to
                // exactly the column's width, so the replacement keeps the line's length and the
                // other columns stay in place. For start 3 and width 8, "1.250" becomes three
                // blanks and the number at offsets 2 to 9.
                line.replace(c.start - 1, c.width,
                             textOf(field).rightJustified(c.width, ' ', true));
                // Remembers where the rightmost column ends, whatever order the columns are listed
                // in; start 3 with width 8 gives 10.
                end = std::max(end, c.start - 1 + c.width);
            }
        }
        return line.left(end);
    }
    // The record ends at the last field that has a role. With stability in field 1, weight in 2
    // and unit in 3, and ';' as the delimiter, it is the stable text, then ";1.250;kg". A role
    // that is not used counts as 0 and adds nothing.
    const int count = std::max({f.weightField, f.unitField, f.stabilityField});
    QList<QByteArray> fields;
    for (int i = 1; i <= count; ++i)
        fields << textOf(i);
    return fields.join(f.delimiter);
}

// The example configurations of a document: in Markdown the blocks fenced as ```toml, in
// scdoc (which has no fence names) every literal block that holds a table of the file.
QList<QByteArray> configExamples(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    // The file name decides both how a block is recognised as an example and whether backslashes
    // are resolved.
    const bool scdoc = path.endsWith(u".scd");
    // Matches a table header at the start of a line, blanks before it allowed. This leaves out the
    // man page's other literal blocks, such as commands, which have no such line.
    static const QRegularExpression tableHeader(
        QStringLiteral("(^|\\n)\\s*\\[(scale\\.|http\\]|journal\\])"));
    QList<QByteArray> examples;
    QByteArray block;
    bool inBlock = false;
    bool toml = false;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QByteArray fence = line.trimmed();
        // Opening and closing fences look alike, so each one flips inBlock. The block is judged at
        // its closing fence, before toml is overwritten: at that moment toml still tells how the
        // block was opened. A block that is never closed is not returned.
        if (fence.startsWith("```")) {
            if (inBlock && (scdoc ? QString::fromUtf8(block).contains(tableHeader) : toml))
                examples << block;
            inBlock = !inBlock;
            // The fence must be exactly this text once trimmed; any further word after the
            // language name leaves the block out.
            toml = fence == "```toml";
            block.clear();
            continue;
        }
        if (!inBlock)
            continue;
        if (!scdoc) {
            // Puts back the line break that split() removed, so the example keeps its lines and
            // the reader's error positions match it.
            block += line + '\n';
            continue;
        }
        // scdoc takes a backslash as an escape of the next character, in literal blocks too:
        // the page shows what is left.
        for (qsizetype i = 0; i < line.size(); ++i) {
            // Skips the backslash and takes the next character as it is, so a doubled backslash
            // leaves one. A backslash at the very end of a line has nothing to escape and is kept.
            if (line.at(i) == '\\' && i + 1 < line.size())
                ++i;
            block += line.at(i);
        }
        block += '\n';
    }
    return examples;
}

} // namespace

// Qt Test runs the private slots in the order declared here and calls a slot ending in _data
// first, to fill the rows for the slot of the same name. Many row names state the wrong behaviour
// that a failure would reveal, as in "misspelt key ignored".
class TestWedgeConfig : public QObject
{
    Q_OBJECT

private slots:
    void tables_data();
    void tables();
    void bytes_data();
    void bytes();
    void station_data();
    void station();
    void commandLineKeys_data();
    void commandLineKeys();
    void oldFormatRefused_data();
    void oldFormatRefused();
    void probeSectionReadsBack_data();
    void probeSectionReadsBack();
    void documentedExamples();
    void everyKeyDocumented();
};

// Each row is a whole file with the scales that must come out and the one message expected. Rows
// with two tables show that a mistake in one scale leaves the other served; rows with broken TOML
// show that then no scale is served at all.
void TestWedgeConfig::tables_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("scales"); // name protocol way service|topic
    QTest::addColumn<QString>("error");      // part of the one message expected; empty: none

    // Sets each line setting to something other than the default, so a key that is dropped or
    // mixed up with another changes the printed "4800 7E2 hardware flow control".
    QTest::newRow("serial table misread")
        << QByteArray("[scale.scale1]\nprotocol = 'mt-sics'\n"
                      "device = '/dev/serial/by-id/usb-X-if00'\nbaud = 4800\nparity = 'even'\n"
                      "data-bits = 7\nstop-bits = 2\nflow-control = 'hardware'\n")
        << QStringList{"scale1 mt-sics /dev/serial/by-id/usb-X-if00 (4800 7E2 hardware flow "
                       "control) winwedge|com1"}
        << "";
    // The file gives just the stop bits, so 1200, 7 and O have to come from the sbi preset and 1.5
    // from the key.
    QTest::newRow("stop bits with a point refused")
        << QByteArray("[scale.a]\nprotocol = 'sbi'\ndevice = '/dev/ttyS0'\nstop-bits = 1.5\n")
        << QStringList{"a sbi /dev/ttyS0 (1200 7O1.5) winwedge|com1"} << "";
    QTest::newRow("network scale with its own topic misread")
        << QByteArray("[scale.pack2]\nprotocol = 'ascii-stream'\nhost = '10.0.0.5'\nport = 4001\n"
                      "service = 'Waage'\ntopic = 'com2'\n")
        << QStringList{"pack2 ascii-stream 10.0.0.5:4001 Waage|com2"} << "";
    // Without a device the scale is still valid and stands for the first one found. Service and
    // topic are not written either, which pins their defaults, winwedge and com1.
    QTest::newRow("hid scale without a device not found automatically")
        << QByteArray("[scale.usb]\nprotocol = 'hid'\n")
        << QStringList{"usb hid the first HID scale found winwedge|com1"} << "";
    // Both scales fall on winwedge|com1, and the one further down the file must lose. Sorted by
    // name, scale10 would come before scale2 and the wrong scale would be served. Position 4:8 is
    // the name in the second header, after the seven characters "[scale.".
    QTest::newRow("scales served in sorted order, not in file order")
        << QByteArray("[scale.scale2]\nprotocol = 'sbi'\ndevice = '/dev/ttyS2'\n"
                      "[scale.scale10]\nprotocol = 'sbi'\ndevice = '/dev/ttyS10'\n")
        << QStringList{"scale2 sbi /dev/ttyS2 (1200 7O1) winwedge|com1"}
        << ":4:8: [scale.scale10] winwedge|com1 is served by an earlier scale already";
    QTest::newRow("unknown protocol accepted, or the other scale dropped with it")
        << QByteArray("[scale.a]\nprotocol = 'sics'\ndevice = '/dev/ttyS0'\n[scale.b]\n"
                      "protocol = 'sbi'\ndevice = '/dev/ttyS1'\ntopic = 'com2'\n")
        << QStringList{"b sbi /dev/ttyS1 (1200 7O1) winwedge|com2"}
        << ":2:1: [scale.a] protocol: unknown protocol \"sics\"";
    // The position is that of the table's name, not of the host key. Were host merely skipped, the
    // station would serve whatever HID scale it found first.
    QTest::newRow("hid scale with a host served as the first HID scale")
        << QByteArray("[scale.usb]\nprotocol = 'hid'\nhost = '10.0.0.5'\nport = 4001\n")
        << QStringList{} << ":1:8: [scale.usb] a hid scale is on USB";
    QTest::newRow("missing device accepted")
        << QByteArray("[scale.a]\nprotocol = '8217'\n") << QStringList{} << "[scale.a] no device";
    QTest::newRow("missing protocol accepted") << QByteArray("[scale.a]\ndevice = '/dev/ttyS0'\n")
                                               << QStringList{} << "[scale.a] no protocol";
    QTest::newRow("host without port accepted")
        << QByteArray("[scale.a]\nprotocol = 'mt-sics'\nhost = 'scale.local'\n") << QStringList{}
        << "host scale.local without port";
    QTest::newRow("misspelt key ignored")
        << QByteArray("[scale.a]\nprotocol = 'mt-sics'\ndevice = '/dev/ttyS0'\nbaudrate = 4800\n")
        << QStringList{} << ":4:1: [scale.a] unknown key \"baudrate\"";
    QTest::newRow("text for a number taken")
        << QByteArray("[scale.a]\nprotocol = 'mt-sics'\ndevice = '/dev/ttyS0'\nbaud = '4800'\n")
        << QStringList{} << ":4:1: [scale.a] baud is an integer, not text";
    QTest::newRow("number for a text taken")
        << QByteArray("[scale.a]\nprotocol = 'mt-sics'\ndevice = '/dev/ttyS0'\ntopic = 2\n")
        << QStringList{} << "topic is text in quotes, not an integer";
    QTest::newRow("text for a boolean taken")
        << QByteArray("[scale.a]\nprotocol = 'mt-sics'\ndevice = '/dev/ttyS0'\n"
                      "serve-moving = 'yes'\n")
        << QStringList{} << "serve-moving is true or false, not text";
    QTest::newRow("baud out of range accepted")
        << QByteArray("[scale.a]\nprotocol = 'mt-sics'\ndevice = '/dev/ttyS0'\nbaud = 12\n")
        << QStringList{} << "baud = 12 is out of range 50..4000000";
    QTest::newRow("unknown parity taken as none")
        << QByteArray("[scale.a]\nprotocol = 'mt-sics'\ndevice = '/dev/ttyS0'\nparity = 'evn'\n")
        << QStringList{} << ":4:1: [scale.a] parity: 'none', 'even'";
    QTest::newRow("generic weight field beyond eight accepted")
        << QByteArray("[scale.g]\nprotocol = 'generic'\ndevice = '/dev/ttyS0'\nweight-field = 9\n")
        << QStringList{} << "weight-field = 9 is out of range 1..8";
    // The preset fixes the record's layout, so a delimiter would have no effect; it is refused
    // rather than left without a word.
    QTest::newRow("field keys on a preset ignored")
        << QByteArray("[scale.g]\nprotocol = 'mt-sics'\ndevice = '/dev/ttyS0'\n"
                      "delimiter = ';'\n")
        << QStringList{} << "delimiter: the field keys belong to protocol generic";
    QTest::newRow("columns that are no pairs taken")
        << QByteArray("[scale.g]\nprotocol = 'generic'\ndevice = '/dev/ttyS0'\n"
                      "columns = [[1, 2], [5]]\n")
        << QStringList{} << "columns is a list of [start, width] pairs";
    // The refusal covers the HID table alone: scale b, further down, is still served.
    QTest::newRow("line setting on a hid scale ignored")
        << QByteArray("[scale.usb]\nprotocol = 'hid'\nbaud = 9600\n[scale.b]\nprotocol = 'sbi'\n"
                      "device = '/dev/ttyS1'\ntopic = 'com2'\n")
        << QStringList{"b sbi /dev/ttyS1 (1200 7O1) winwedge|com2"}
        << "[scale.usb] baud: the line settings belong to a serial scale (device), not to a hid "
           "scale";
    // Two misplaced keys are gathered into one message, which tables() insists on by expecting
    // exactly one error.
    QTest::newRow("line settings on a network scale ignored")
        << QByteArray("[scale.n]\nprotocol = 'mt-sics'\nhost = '10.0.0.5'\nport = 4001\n"
                      "parity = 'even'\nstop-bits = 2\n")
        << QStringList{} << "[scale.n] parity, stop-bits: the line settings belong to a serial";
    QTest::newRow("bad escape in a poll passed on")
        << QByteArray("[scale.g]\nprotocol = 'generic'\ndevice = '/dev/ttyS0'\npoll = '<FOO>'\n")
        << QStringList{} << ":4:1: [scale.g] poll: unknown control name \"<FOO>\"";
    // With 500 ms of age against a poll each 1000 ms, a weight would expire before the next answer
    // could replace it.
    QTest::newRow("age shorter than the poll accepted")
        << QByteArray("[scale.a]\nprotocol = 'mt-sics'\ndevice = '/dev/ttyS0'\n"
                      "poll-interval-ms = 1000\nmax-age-ms = 500\n")
        << QStringList{} << "must be longer than poll-interval-ms";
    // The file is not valid TOML, so the good table above is lost too. The expected text stops
    // after the line number and leaves the column open; the next row does the same.
    QTest::newRow("table header without its bracket not placed")
        << QByteArray("[scale.a]\nprotocol = 'sbi'\ndevice = '/dev/ttyS0'\n[scale.b\n")
        << QStringList{} << ":4:";
    QTest::newRow("key without = dropped in silence")
        << QByteArray("[scale.a]\nprotocol = 'sbi'\ndevice = '/dev/ttyS0'\nbaud 4800\n")
        << QStringList{} << ":4:";
    QTest::newRow("two pasted probe tables merged into one scale")
        << QByteArray("[scale.scale1]\nprotocol = 'sbi'\ndevice = '/dev/ttyS0'\n"
                      "[scale.scale1]\nprotocol = 'mt-sics'\ndevice = '/dev/ttyS1'\n")
        << QStringList{} << ":4:1:";
    // The message has to name the header to write instead, [scale.lab], not just reject the table.
    QTest::newRow("old-format section taken for nothing")
        << QByteArray("[lab]\nprotocol = 'sbi'\ndevice = '/dev/ttyS0'\n") << QStringList{}
        << "[lab] is no table of this file: a scale is [scale.lab]";
    QTest::newRow("unknown top-level key ignored")
        << QByteArray("htp = 'off'\n[scale.a]\nprotocol = 'sbi'\ndevice = '/dev/ttyS0'\n")
        << QStringList{"a sbi /dev/ttyS0 (1200 7O1) winwedge|com1"}
        << ":1:1: \"htp\" is no key or table of this file";
    // The quoted name is valid TOML, so the parser lets it pass and the name's own rule has to
    // catch it.
    QTest::newRow("scale name with a blank taken")
        << QByteArray("[scale.'my scale']\nprotocol = 'sbi'\ndevice = '/dev/ttyS0'\n")
        << QStringList{} << "a scale's name is letters, digits";
    // A mistake of the file as a whole has no line to point at; tables() therefore lets this
    // message through without a position.
    QTest::newRow("empty file taken as a scale")
        << QByteArray("# nothing\n") << QStringList{} << "no [scale.NAME] table";
}

// Writes the row's file itself rather than through load(), because the messages are compared with
// the path, which load() does not hand back.
void TestWedgeConfig::tables()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, scales);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString path = dir.filePath("gravwedge.toml");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();

    const LoadedConfig loaded = loadConfigFile(path);
    QStringList got;
    for (const ScaleConfig &c : loaded.scales)
        got << describe(c);
    // Compares the complete list, so an extra scale, a missing one or another order fails as well.
    QCOMPARE(got, scales);
    if (error.isEmpty()) {
        QVERIFY2(loaded.errors.isEmpty(), qPrintable(loaded.errors.join(u'\n')));
    } else {
        // Exactly one message: a mistake must not set off further complaints about the same table.
        QCOMPARE(loaded.errors.size(), 1);
        QVERIFY2(loaded.errors.first().contains(error), qPrintable(loaded.errors.first()));
        // Names the file, and the line and column where the problem is.
        QVERIFY2(QRegularExpression(u'^' + QRegularExpression::escape(path) +
                                    QStringLiteral(":\\d+:\\d+: "))
                         .match(loaded.errors.first())
                         .hasMatch() ||
                     error.startsWith(u"no [scale"),
                 qPrintable(loaded.errors.first()));
    }
}

// Commands are written as text and sent as bytes. Each row gives the keys added to an sbi scale
// and both resulting commands, so the one that is not written shows that the preset's bytes stay:
// ESC f3_ for zero and ESC P for the poll.
void TestWedgeConfig::bytes_data()
{
    QTest::addColumn<QByteArray>("keys"); // over protocol = 'sbi', device = '/dev/ttyS0'
    QTest::addColumn<QByteArray>("zero");
    QTest::addColumn<QByteArray>("poll");

    // The file holds \x1Bf3_ in single quotes, which TOML leaves alone. The escape must take
    // exactly two digits, giving the byte 1B and then "f3_"; read greedily, the f and the 3 would
    // vanish into it. The expected C++ literal is split for that same reason.
    QTest::newRow("hex escape read greedily") << QByteArray("zero = '\\x1Bf3_'\n")
                                              << QByteArray("\x1B"
                                                            "f3_")
                                              << QByteArray("\x1BP");
    QTest::newRow("control names not applied") << QByteArray("poll = 'SI<CR><LF>'\n")
                                               << QByteArray("\x1B"
                                                             "f3_")
                                               << QByteArray("SI\r\n");
    QTest::newRow("backslash e dropped") << QByteArray("poll = '\\eP'\n")
                                         << QByteArray("\x1B"
                                                       "f3_")
                                         << QByteArray("\x1BP");
    // Here the text is in double quotes, where TOML itself turns the doubled backslash into one.
    // What is left, \x1Bf3_, then goes through the command escapes once.
    QTest::newRow("escapes applied twice in a basic string")
        << QByteArray("zero = \"\\\\x1Bf3_\"\n")
        << QByteArray("\x1B"
                      "f3_")
        << QByteArray("\x1BP");
    // The file holds a\\b\<CR> in single quotes. The pair becomes one backslash, and the backslash
    // before < keeps <CR> as four plain characters instead of a carriage return.
    QTest::newRow("literal backslash lost") << QByteArray("poll = 'a\\\\b\\<CR>'\n")
                                            << QByteArray("\x1B"
                                                          "f3_")
                                            << QByteArray("a\\b<CR>");
    // An empty text is a value of its own: it clears the preset's poll, unlike a key that is
    // absent.
    QTest::newRow("empty poll left at the preset's") << QByteArray("poll = ''\n")
                                                     << QByteArray("\x1B"
                                                                   "f3_")
                                                     << QByteArray();
}

void TestWedgeConfig::bytes()
{
    QFETCH(QByteArray, keys);
    QFETCH(QByteArray, zero);
    QFETCH(QByteArray, poll);
    // The keys are appended after the header, so they belong to [scale.lab].
    const LoadedConfig loaded =
        load("[scale.lab]\nprotocol = 'sbi'\ndevice = '/dev/ttyS0'\n" + keys);
    QVERIFY2(loaded.errors.isEmpty(), qPrintable(loaded.errors.join(u'\n')));
    QCOMPARE(loaded.scales.size(), 1);
    QCOMPARE(loaded.scales.first().zeroCommand, zero);
    QCOMPARE(loaded.scales.first().pollRequest, poll);
}

// The http and journal columns are flattened as station() prints them. In a row with an error they
// hold the defaults, since a refused value must leave the setting as it was.
void TestWedgeConfig::station_data()
{
    QTest::addColumn<QByteArray>("tables");
    QTest::addColumn<QString>("http");    // enabled address port origins commands
    QTest::addColumn<QString>("journal"); // enabled keep-days path (relative to the folder)
    QTest::addColumn<QString>("error");

    const QByteArray scale("[scale.a]\nprotocol = 'sbi'\ndevice = '/dev/ttyS0'\n");
    // The blank after 400 belongs to the text: it stands before the journal path, which is empty
    // here.
    QTest::newRow("defaults not the documented ones") << scale << "on 127.0.0.1 47310 - commands"
                                                      << "on 400 "
                                                      << "";
    // Mixes relative and absolute file names; station() checks that the first are taken from the
    // configuration's folder and the second stay unchanged.
    QTest::newRow("every key misread")
        << scale + "[http]\nlisten = '0.0.0.0:8443'\nallow-origin = ['https://erp.example.com', "
                   "'http://10.0.0.7:8080']\nallow-commands = false\ntoken-file = 'token'\n"
                   "certificate = '/etc/ssl/station.pem'\nkey = 'station.key'\n"
                   "[journal]\nenabled = false\nkeep-days = 30\npath = 'weighings.db'\n"
        << "on 0.0.0.0 8443 https://erp.example.com,http://10.0.0.7:8080 no-commands"
        << "off 30 weighings.db"
        << "";
    // Switching the server off leaves address and port at their defaults.
    QTest::newRow("off not taken") << scale + "[http]\nlisten = 'off'\n"
                                   << "off 127.0.0.1 47310 - commands"
                                   << "on 400 "
                                   << "";
    // The brackets separate the address from the port and are not part of it, so ::1 is stored.
    QTest::newRow("IPv6 address and port 0 refused") << scale + "[http]\nlisten = '[::1]:0'\n"
                                                     << "on ::1 0 - commands"
                                                     << "on 400 "
                                                     << "";
    // Browsers send scheme and host in lower case and leave out the default port. The first entry
    // loses its capitals and :443, the second its :80; the third then equals the first and is
    // listed once.
    QTest::newRow("origin as written compared with what browsers send")
        << scale + "[http]\nallow-origin = ['HTTPS://ERP.example.com:443', "
                   "'http://erp.example.com:80', 'https://erp.example.com']\n"
        << "on 127.0.0.1 47310 https://erp.example.com,http://erp.example.com commands"
        << "on 400 "
        << "";
    // Unlike in listen, the brackets stay, because an Origin header carries them. Port 8080 is not
    // the default of http and stays too.
    QTest::newRow("IPv6 origin without its brackets")
        << scale + "[http]\nallow-origin = ['http://[::1]:8080']\n"
        << "on 127.0.0.1 47310 http://[::1]:8080 commands"
        << "on 400 "
        << "";
    // Even a lone slash at the end is a path, and an Origin header has none, so such an entry
    // could not match.
    QTest::newRow("origin with a path taken")
        << scale + "[http]\nallow-origin = ['https://erp.example.com/']\n"
        << "on 127.0.0.1 47310 - commands"
        << "on 400 "
        << ":5:1: [http] allow-origin: \"https://erp.example.com/\" is no origin";
    QTest::newRow("any origin taken") << scale + "[http]\nallow-origin = ['*']\n"
                                      << "on 127.0.0.1 47310 - commands"
                                      << "on 400 "
                                      << "is no origin";
    QTest::newRow("one origin as text taken")
        << scale + "[http]\nallow-origin = 'https://erp.example.com'\n"
        << "on 127.0.0.1 47310 - commands"
        << "on 400 "
        << "allow-origin is a list of text";
    QTest::newRow("address without port taken") << scale + "[http]\nlisten = '127.0.0.1'\n"
                                                << "on 127.0.0.1 47310 - commands"
                                                << "on 400 "
                                                << "is not ADDRESS:PORT";
    // Without brackets this could mean port 80 on ::1 or the address ::1:80, so it is refused
    // instead of guessed.
    QTest::newRow("IPv6 without brackets split at its last group")
        << scale + "[http]\nlisten = '::1:80'\n"
        << "on 127.0.0.1 47310 - commands"
        << "on 400 "
        << "is not ADDRESS:PORT";
    // Cut to 16 bits, 65536 would become 0, which is itself an accepted port, as the row with
    // [::1]:0 shows.
    QTest::newRow("port beyond 65535 wrapped") << scale + "[http]\nlisten = '127.0.0.1:65536'\n"
                                               << "on 127.0.0.1 47310 - commands"
                                               << "on 400 "
                                               << "is not ADDRESS:PORT";
    QTest::newRow("host name taken for an address") << scale + "[http]\nlisten = 'localhost:80'\n"
                                                    << "on 127.0.0.1 47310 - commands"
                                                    << "on 400 "
                                                    << "is not ADDRESS:PORT";
    QTest::newRow("keep-days of 0 prunes everything") << scale + "[journal]\nkeep-days = 0\n"
                                                      << "on 127.0.0.1 47310 - commands"
                                                      << "on 400 "
                                                      << "keep-days = 0 is out of range";
    QTest::newRow("unknown station key ignored")
        << scale + "[journal]\nkeep = 30\n"
        << "on 127.0.0.1 47310 - commands"
        << "on 400 "
        << "[journal] unknown key \"keep\" of [journal] (one of enabled, keep-days";
    // The line has to stand before the scale table: after its header, TOML would count it as a key
    // of scale.a.
    QTest::newRow("http at top level taken")
        << "http = 'off'\n" + scale << "on 127.0.0.1 47310 - commands"
        << "on 400 "
        << ":1:1: http is a table";
}

void TestWedgeConfig::station()
{
    QFETCH(QByteArray, tables);
    QFETCH(QString, http);
    QFETCH(QString, journal);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QFile f(dir.filePath("gravwedge.toml"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(tables);
    f.close();
    const LoadedConfig loaded = loadConfigFile(f.fileName());
    QCOMPARE(loaded.scales.size(), 1); // a station key's problem leaves the scales alone
    const HttpSettings &h = loaded.station.http;
    // Each arg() call fills the lowest placeholders still open: on/off and the address take %1 and
    // %2, the port %3, the origins and commands %4 and %5.
    QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5")
                 .arg(h.enabled ? "on" : "off", h.address.toString())
                 .arg(h.port)
                 .arg(h.allowOrigins.isEmpty() ? QStringLiteral("-") : h.allowOrigins.join(u','),
                      h.allowCommands ? "commands" : "no-commands"),
             http);
    const JournalSettings &j = loaded.station.journal;
    // The path is shown relative to the temporary folder, whose name differs from run to run.
    QCOMPARE(QStringLiteral("%1 %2 %3")
                 .arg(j.enabled ? "on" : "off")
                 .arg(j.keepDays)
                 .arg(j.path.isEmpty() ? QString() : QDir(dir.path()).relativeFilePath(j.path)),
             journal);
    if (!j.path.isEmpty())
        QVERIFY(QFileInfo(j.path).isAbsolute()); // from the file's folder, not the working one
    // Holds for the one row that sets token-file; that row also sets certificate and key, so the
    // three are checked together.
    if (!h.tokenFile.isEmpty()) {
        QCOMPARE(h.tokenFile, dir.filePath("token"));
        QCOMPARE(h.certificateFile, QStringLiteral("/etc/ssl/station.pem"));
        QCOMPARE(h.keyFile, dir.filePath("station.key"));
    }
    if (error.isEmpty()) {
        QVERIFY2(loaded.errors.isEmpty(), qPrintable(loaded.errors.join(u'\n')));
    } else {
        QCOMPARE(loaded.errors.size(), 1);
        // The message must begin with the file's full path, so that the reader knows which file to
        // correct.
        QVERIFY2(loaded.errors.first().startsWith(f.fileName() + u':'),
                 qPrintable(loaded.errors.first()));
        QVERIFY2(loaded.errors.first().contains(error), qPrintable(loaded.errors.first()));
    }
}

// These keys arrive as plain text without TOML quotes, so the reader has to find the type from the
// key: 4800 as a number, com2 as text, true as a boolean.
void TestWedgeConfig::commandLineKeys_data()
{
    QTest::addColumn<QStringList>("keys"); // key=value, over protocol=mt-sics device=/dev/ttyUSB0
    QTest::addColumn<QString>("error");

    QTest::newRow("number taken as text") << QStringList{"baud=4800", "topic=com2"} << "";
    QTest::newRow("boolean not typed") << QStringList{"serve-moving=true"} << "";
    QTest::newRow("bytes with escapes not applied") << QStringList{"poll=S\\r\\n"} << "";
    QTest::newRow("text for a number taken")
        << QStringList{"baud=fast"} << "baud=fast: \"fast\" is no value";
    // The value contains a line break and a second assignment. Pasted into a table as it is, it
    // would read as two keys; it has to be refused as one bad value.
    QTest::newRow("a second key smuggled in")
        << QStringList{"baud=4800\nbaud = 1200"} << "is no value";
    QTest::newRow("unknown key taken")
        << QStringList{"baudrate=4800"} << "baudrate=4800: unknown key \"baudrate\"";
}

void TestWedgeConfig::commandLineKeys()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, error);
    QMap<QString, QString> map{{"protocol", "mt-sics"}, {"device", "/dev/ttyUSB0"}};
    // Splits at the first equals sign only, so a value may contain further ones: "poll=a=b" gives
    // the key poll and the value a=b. A row may also replace the protocol or device set above.
    for (const QString &kv : keys)
        map.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    QString why;
    const std::optional<ScaleConfig> c = scaleFromKeys("s", map, &why);
    // A refused key must yield no scale at all, with the reason in why; the checks below are for
    // the accepted rows.
    if (!error.isEmpty()) {
        QVERIFY(!c);
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QVERIFY2(c, qPrintable(why));
    QCOMPARE(c->tareCommand, QByteArray("T\r\n")); // the preset where no key says otherwise
    // These blocks belong to single rows and are found by their exact key text. If a row's text
    // changes, its block is skipped without failing.
    if (keys.contains("baud=4800")) {
        QCOMPARE(c->serial.baud, 4800);
        QCOMPARE(c->topic, QStringLiteral("com2"));
    }
    if (keys.contains("serve-moving=true"))
        QVERIFY(c->serveMoving);
    if (keys.contains("poll=S\\r\\n")) {
        QCOMPARE(c->pollRequest, QByteArray("S\r\n"));
        // The row sets a poll but no interval, so 500 ms must be filled in.
        QCOMPARE(c->pollIntervalMs, 500);
    }
}

// Two situations: the old file lies beside a good new one, or the old file is itself the one being
// read. In the second row both names are equal, so one file is written.
void TestWedgeConfig::oldFormatRefused_data()
{
    QTest::addColumn<QString>("oldName");  // written beside, with a scale of the old format
    QTest::addColumn<QString>("readName"); // what is read
    QTest::newRow("old file beside read silently") << "gravwedge.conf"
                                                   << "gravwedge.toml";
    QTest::newRow("old file named by --config read as TOML") << "station.conf"
                                                             << "station.conf";
}

void TestWedgeConfig::oldFormatRefused()
{
    QFETCH(QString, oldName);
    QFETCH(QString, readName);
    QTemporaryDir dir;
    QFile old(dir.filePath(oldName));
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The values stand without quotes, which TOML does not accept. Read as TOML, the file would
    // give a syntax error instead of the advice checked below.
    old.write("[scale1]\nprotocol = sbi\ndevice = /dev/ttyS0\n");
    old.close();
    // With equal names, writing here would replace the old file under test. The QFile ends with
    // this block, which closes and flushes it before the file is loaded.
    if (readName != oldName) {
        QFile toml(dir.filePath(readName));
        QVERIFY(toml.open(QIODevice::WriteOnly));
        toml.write("[scale.a]\nprotocol = 'sbi'\ndevice = '/dev/ttyS0'\n");
    }
    const LoadedConfig loaded = loadConfigFile(dir.filePath(readName));
    QVERIFY(loaded.scales.isEmpty());
    // The file to read exists in both rows, so the refusal must not look like a station that has
    // no configuration yet.
    QVERIFY(!loaded.missing);
    QCOMPARE(loaded.errors.size(), 1);
    // The message names the old file, which in the first row is not the file that was asked for.
    QVERIFY2(loaded.errors.first().startsWith(old.fileName() + u':'),
             qPrintable(loaded.errors.first()));
    QVERIFY2(loaded.errors.first().contains(u"each [NAME] becomes [scale.NAME]"),
             qPrintable(loaded.errors.first()));
}

void TestWedgeConfig::probeSectionReadsBack_data()
{
    QTest::addColumn<int>("protocol"); // -1: hid
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("poll");
    QTest::newRow("sbi") << int(ProtocolId::Sbi) << "" << QByteArray("\x1BP");
    QTest::newRow("mt-sics") << int(ProtocolId::MtSics) << "" << QByteArray("SI\r\n");
    QTest::newRow("8217 on a network")
        << int(ProtocolId::Weight8217) << "10.0.0.5" << QByteArray("W");
    QTest::newRow("hid") << -1 << "" << QByteArray();
    // The length 11 is given because the bytes include a zero, at which the constructor would
    // otherwise stop after 9. <CR> is meant as four characters here and must not come back as a
    // carriage return.
    QTest::newRow("quote, backslash, bracket and high bytes in a poll")
        << int(ProtocolId::Generic) << "" << QByteArray("a'b\\c<CR>\x00\xff", 11);
}

void TestWedgeConfig::probeSectionReadsBack()
{
    // What --probe prints must be a table the file takes unchanged.
    QFETCH(int, protocol);
    QFETCH(QString, host);
    QFETCH(QByteArray, poll);
    ScaleConfig found;
    // HID is a way of connecting and not a ProtocolId, hence the -1; such a scale is built without
    // a preset.
    if (protocol < 0) {
        found.way = ScaleConfig::Way::Hid;
        found.device = "/dev/hidraw3";
    } else {
        found = presetConfig(ProtocolId(protocol));
        found.pollRequest = poll;
        if (host.isEmpty()) {
            found.device = "/dev/serial/by-id/usb-Balance-if00";
        } else {
            found.way = ScaleConfig::Way::Tcp;
            found.host = host;
            found.port = 4001;
        }
    }
    const QString section = configSection("scale1", found);
    const LoadedConfig loaded = load(section.toUtf8());
    // The printed section is added to the message, since the row's name does not show what was
    // generated.
    QVERIFY2(loaded.errors.isEmpty(), qPrintable(loaded.errors.join(u'\n') + u'\n' + section));
    QCOMPARE(loaded.scales.size(), 1);
    const ScaleConfig &c = loaded.scales.first();
    QCOMPARE(c.way, found.way);
    QCOMPARE(c.serial, found.serial);
    QCOMPARE(c.pollRequest, found.pollRequest);
    QCOMPARE(c.device, found.device);
    // Covers host and port of the network row, which are not compared one by one.
    QCOMPARE(c.describeWay(), found.describeWay());
}

void TestWedgeConfig::documentedExamples()
{
    // Every example configuration a reader may copy parses without a problem, and with the
    // "Winwedge" suggestion (field(4) the weight, field(5) the unit) each of its scales gives
    // the business system its weight and unit.
    const QDir source(QStringLiteral(GRAVLINK_SOURCE_DIR));
    QStringList documents = {source.filePath("README.md")};
    // Lists the folder at run time, so a new document is checked without a change here.
    for (const QString &name : QDir(source.filePath("docs")).entryList({"*.md"}))
        documents << source.filePath("docs/" + name);
    for (const QString &name : QDir(source.filePath("packaging/man")).entryList({"gravwedge*"}))
        documents << source.filePath("packaging/man/" + name);
    int scalesSeen = 0;
    QStringList withExamples;
    for (const QString &document : documents) {
        const QList<QByteArray> examples = configExamples(document);
        if (!examples.isEmpty())
            withExamples << QFileInfo(document).fileName();
        for (const QByteArray &example : examples) {
            const LoadedConfig loaded = load(example);
            const QString context = document + u'\n' + QString::fromUtf8(example);
            QVERIFY2(loaded.errors.isEmpty(),
                     qPrintable(loaded.errors.join(u'\n') + u'\n' + context));
            for (const ScaleConfig &c : loaded.scales) {
                ++scalesSeen;
                ScaleReading r;
                // Tells further down where field 5 comes from: a preset's unit, or the fifth field
                // of a generic record.
                bool preset = true;
                if (c.way == ScaleConfig::Way::Hid) {
                    // A HID scale has no text record, so a fixed binary report stands in. It has
                    // to decode to the same stable 1.25 kg, and the checks below apply to it
                    // unchanged.
                    r = decodeHidScaleReport(QByteArray::fromHex("030403fde204"));
                } else if (c.protocol == ProtocolId::Generic) {
                    preset = false;
                    // The record is built from the example's own format, so what is tested is
                    // whether its weight and unit sit in fields 4 and 5, not merely whether it
                    // parses.
                    r = RecordDecoder::make(c.protocol, c.format)->decode(genericRecord(c.format));
                } else {
                    r = RecordDecoder::make(c.protocol)->decode(presetRecord(c.protocol));
                }
                const QString scaleContext = c.name + u' ' + context;
                // Only a stable weight reaches field(4) unless serve-moving is set.
                QVERIFY2(r.hasWeight() && r.status == ScaleReading::Status::Stable,
                         qPrintable(r.statusText + u' ' + r.errorText + u' ' + scaleContext));
                // The channel serves a preset's field 5 from the record or the unit key.
                const QString field4 = r.fields.value(3).trimmed();
                // A preset's record may lack the unit, as the 8217 one does; then the example must
                // set the unit key, or the check for kg fails. A generic scale gets no such
                // fallback here.
                const QString field5 =
                    preset ? (r.unit.isEmpty() ? c.unit : r.unit) : r.fields.value(4).trimmed();
                // The spellings differ by record: the 8217 one has a leading zero, and a decoded
                // number may drop the last zero. Field(4) is index 3, and value() gives an empty
                // text for a list that is too short, so that ends here as a failure.
                QVERIFY2(field4 == u"1.250" || field4 == u"01.250" || field4 == u"1.25",
                         qPrintable(QStringLiteral("field(4) is \"") + field4 +
                                    QStringLiteral("\" in ") + scaleContext));
                QVERIFY2(field5 == u"kg", qPrintable(QStringLiteral("field(5) is \"") + field5 +
                                                     QStringLiteral("\" in ") + scaleContext));
            }
        }
    }
    // The extraction finds the examples where they are known to be.
    for (const char *name : {"scales.md", "README.md", "gravwedge.1.scd"})
        QVERIFY2(withExamples.contains(QLatin1StringView(name)),
                 qPrintable(QStringLiteral("no example found in ") + QLatin1StringView(name)));
    // Without a scale the inner loop checks nothing and the test would pass having proved nothing.
    QVERIFY(scalesSeen > 0);
}

void TestWedgeConfig::everyKeyDocumented()
{
    // The key table is what the program takes; --help is made from it, the document must
    // keep up with it.
    QFile doc(QStringLiteral(GRAVLINK_SOURCE_DIR "/docs/scales.md"));
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    const QString help = keysHelp();
    // Walks the program's own key table, so a newly added key fails here until the document has a
    // row for it.
    for (const ConfigKey &k : configKeys()) {
        const QString name = QLatin1StringView(k.name);
        // The two blanks before the name and the bracket after it keep a key from being found
        // inside a longer one, such as baud in a name that merely ends with it.
        QVERIFY2(help.contains(QStringLiteral("  %1 (").arg(name)), k.name);
        // Accepts three ways of writing a row: the key first in its cell, the key after a comma in
        // a shared cell, or the table in the first cell and the key in the second. The first two
        // do not look at the table, so a key name used in two tables counts as documented for
        // both.
        QVERIFY2(text.contains(QStringLiteral("| `%1`").arg(name)) ||
                     text.contains(QStringLiteral(", `%1`").arg(name)) ||
                     text.contains(
                         QStringLiteral("| `[%1]` | `%2`").arg(QLatin1StringView(k.table), name)),
                 qPrintable(QStringLiteral("docs/scales.md has no row for %1.%2")
                                .arg(QLatin1StringView(k.table), name)));
    }
}

// The guiless form starts the test without a GUI application, so it needs no display. The moc file
// is included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestWedgeConfig)
#include "tst_wedgeconfig.moc"
