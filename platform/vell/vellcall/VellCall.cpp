/*
 * Runs a command-line client that sends weighing lines to a server and prints the first line of
 * each reply. All arguments are checked and turned into 88-byte lines before a connection is
 * opened, so wrong usage never reaches the server. One connection then serves every repeat, while
 * each call builds its own parameter space, fills its single table, makes the call and reads the
 * reply from the same table. The first failure ends the run, and its status is mapped to an exit
 * code.
 */
#include "VellCall.h"

#include "vellclient.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace vell {

namespace {

// Equals the end of the last entry in kFields, 78 + 10. Lines must have exactly this length,
// because the table is declared with it.
constexpr int kLineLength = 88;
constexpr int kDefaultPort = 33300;
constexpr int kDefaultTimeoutMs = 10000;

// Offset and width are in bytes within one line, with offsets counted from 0.
struct Field
{
    const char *name;
    int offset;
    int width;
};

constexpr std::array<Field, 6> kFields{{{"GrossWeight", 0, 15},
                                        {"WeightUnit", 15, 3},
                                        {"Reserved", 18, 20},
                                        {"ScaleId", 38, 20},
                                        {"RunningNumber", 58, 20},
                                        {"ScaleName", 78, 10}}};

// Repeats the byte positions of kFields and the values of VellCallExit as text; keep them in step.
const char kDescription[] =
    "Plays the business system: calls a remote function (HU_GET_VELL_DATA unless\n"
    "--function says otherwise) of a server that uses libvell32, with one table\n"
    "ET_WEIGHT of 88-byte lines, and prints line 1 of each reply field by field.\n"
    "\n"
    "Line 1 carries SCALE as ScaleName (bytes 78-87) and the --reserved text as\n"
    "Reserved (bytes 18-37), each padded with blanks; the other fields are blank.\n"
    "Texts are sent as Latin-1, one byte per character. Each field of a reply is\n"
    "printed in double quotes, so that its blanks show; a byte outside 0x20-0x7E\n"
    "is written as \\xNN, and \" and \\ as \\\" and \\\\. With --json each reply is one\n"
    "JSON object on its own line (fields decoded as Latin-1).\n"
    "\n"
    "Example: vellcall --port 33300 SCALE1\n"
    "\n"
    "Exit codes:\n"
    "  0  every call was answered\n"
    "  1  wrong usage (unknown option, bad value)\n"
    "  2  no connection: no server at host and port, or handshake failed\n"
    "  3  time-out: no answer within --timeout\n"
    "  4  the server answered with an error (e.g. function not served, or the\n"
    "     server ended or dropped the call)\n"
    "  5  malformed reply\n"
    "  6  connection lost, or another failure";

// Makes each byte visible in plain ASCII: a line feed becomes \x0a, and a quote gets a backslash
// before it, so the closing quote stays unambiguous.
QString quoted(const QByteArray &bytes)
{
    QString s = QStringLiteral("\"");
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0xE4 would be negative and would widen to a long
        // hex number instead of e4.
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            s += QLatin1Char('\\');
            s += QLatin1Char(char(b));
        } else if (b >= 0x20 && b <= 0x7e) {
            s += QLatin1Char(char(b));
        } else {
            s += QStringLiteral("\\x%1").arg(uint(b), 2, 16, QLatin1Char('0'));
        }
    }
    s += QLatin1Char('"');
    return s;
}

// Latin-1 bytes of text padded to width; false when it does not fit or has
// a character Latin-1 lacks.
bool toField(const QString &text, int width, QByteArray &out)
{
    // Counting characters is enough, because those accepted below become one byte each. On failure
    // out keeps its old value.
    if (text.size() > width)
        return false;
    for (const QChar c : text)
        if (c.unicode() > 0xff)
            return false;
    out = text.toLatin1();
    // SCALE1 in a field of 10 gets four blanks; a text of full width gets none.
    out.append(QByteArray(width - out.size(), ' '));
    return true;
}

// Sorts a failed call by who is to blame: time-out, malformed reply, or trouble with the
// connection or on this side.
int exitFor(VellStatus status)
{
    switch (status) {
    case VELL_E_TIMEOUT:
        return ExitTimeout;
    case VELL_E_BAD_REPLY:
        return ExitMalformedReply;
    case VELL_E_CLOSED:
    case VELL_E_TRUNCATED:
    case VELL_E_IO:
    case VELL_E_PROTOCOL:
    case VELL_E_BAD_HANDLE:
    case VELL_E_BAD_ARGUMENT:
    case VELL_E_NO_MEMORY:
    case VELL_E_FRAME_TOO_LARGE:
        return ExitConnectionLost;
    // A status not listed above counts as an error answered by the server, so a new local or
    // connection status needs its own case.
    default:
        return ExitErrorReply;
    }
}

// The space and connection are released on every path.
class Session
{
public:
    // Frees the space of the last call; the loop in runVellCall frees the earlier ones. Early
    // returns there need no clean-up of their own.
    ~Session()
    {
        VellFreeParamSpace(space);
        VellClientClose(connection);
    }
    VellHandle connection = 0;
    VellHandle space = 0;
};

} // namespace

// Returns the exit code. Help and version are answered first, then the arguments are checked, and
// only then is the connection opened.
int runVellCall(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Server address (default 127.0.0.1)."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Server port (default %1).").arg(kDefaultPort),
                                  QStringLiteral("port"), QString::number(kDefaultPort));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Milliseconds to wait for the connection and for each reply "
                       "(default %1).")
            .arg(kDefaultTimeoutMs),
        QStringLiteral("ms"), QString::number(kDefaultTimeoutMs));
    const QCommandLineOption function(
        QStringLiteral("function"),
        QStringLiteral("Remote function to call (default HU_GET_VELL_DATA)."),
        QStringLiteral("name"), QStringLiteral("HU_GET_VELL_DATA"));
    const QCommandLineOption reserved(
        QStringLiteral("reserved"),
        QStringLiteral("Text of the Reserved field of line 1 (at most 20 characters)."),
        QStringLiteral("text"));
    const QCommandLineOption line(
        QStringLiteral("line"),
        QStringLiteral("A further line of ET_WEIGHT (at most 88 characters, padded with "
                       "blanks); may be given several times."),
        QStringLiteral("text"));
    const QCommandLineOption repeat(
        QStringLiteral("repeat"), QStringLiteral("Make N calls on the one connection (default 1)."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print each reply as one JSON object per line."));
    parser.addOptions({host, port, timeout, function, reserved, line, repeat, json});
    parser.addPositionalArgument(QStringLiteral("scale"),
                                 QStringLiteral("Scale name for line 1 (at most 10 characters)."));

    // Used only before the connection is opened, so exit code 1 means that nothing was sent.
    const auto usage = [&](const QString &why) {
        err << "vellcall: " << why << " (see vellcall --help)\n";
        err.flush();
        return int(ExitUsage);
    };
    // parse() reports errors back to this function, whereas process() would print them and end the
    // program itself, bypassing out, err and the exit codes.
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    // Handled before the positional argument is checked, so --help works without a scale name.
    if (parser.isSet(helpOption)) {
        out << parser.helpText();
        out.flush();
        return ExitOk;
    }
    if (parser.isSet(versionOption)) {
        out << "vellcall " GRAVLINK_VERSION "\n";
        out.flush();
        return ExitOk;
    }
    // Tested by name, because the option object returned by addHelpOption does not cover it.
    if (parser.isSet(QStringLiteral("help-all"))) {
        // Only Qt's own printing knows its options; it writes to standard
        // output and ends the program.
        out.flush();
        parser.process(arguments);
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usage(QStringLiteral("give exactly one scale name"));

    bool ok = false;
    // ok turns false for text that is not a number; a value such as 70000 converts well and is
    // caught by the range test.
    const int portValue = parser.value(port).toInt(&ok);
    if (!ok || portValue < 1 || portValue > 65535)
        return usage(QStringLiteral("--port must be 1 to 65535"));
    const int timeoutValue = parser.value(timeout).toInt(&ok);
    if (!ok || timeoutValue < 1)
        return usage(QStringLiteral("--timeout must be a positive number of milliseconds"));
    const int repeatValue = parser.value(repeat).toInt(&ok);
    if (!ok || repeatValue < 1)
        return usage(QStringLiteral("--repeat must be at least 1"));
    // Measured after conversion, so the limit applies to bytes. The name is later passed as a C
    // string, which a NUL would cut short.
    const QByteArray functionName = parser.value(function).toLatin1();
    if (functionName.isEmpty() || functionName.size() > 256 || functionName.contains('\0'))
        return usage(QStringLiteral("--function must have 1 to 256 characters"));

    // Starts as 88 blanks, so every field not filled below is sent blank.
    QByteArray first(kLineLength, ' ');
    QByteArray field;
    if (!toField(positional.first(), 10, field))
        return usage(QStringLiteral("the scale name must be at most 10 Latin-1 characters"));
    // field is exactly 10 bytes after toField, so replacing 10 bytes keeps the line at 88.
    first.replace(78, 10, field);
    // Without --reserved the value is empty and becomes 20 blanks.
    if (!toField(parser.value(reserved), 20, field))
        return usage(QStringLiteral("--reserved must be at most 20 Latin-1 characters"));
    first.replace(18, 20, field);
    QList<QByteArray> lines{first};
    for (const QString &text : parser.values(line)) {
        if (!toField(text, kLineLength, field))
            return usage(QStringLiteral("--line must be at most 88 Latin-1 characters"));
        lines.append(field);
    }

    const auto failure = [&](int code, const QString &why) {
        err << "vellcall: " << why << '\n';
        err.flush();
        return code;
    };
    // Created before the connection is opened, so each return from here on goes through its
    // destructor.
    Session session;
    char why[512];
    const QByteArray hostName = parser.value(host).toUtf8();
    session.connection =
        VellClientOpen(hostName.constData(), portValue, timeoutValue, why, int32_t(sizeof why));
    if (session.connection == 0)
        return failure(ExitConnect, QString::fromLocal8Bit(why));

    // Counted from 1, as the number appears in the messages and in the output.
    for (int call = 1; call <= repeatValue; ++call) {
        // A fresh space per call, so that each call sends the lines given
        // on the command line and not the previous reply.
        VellFreeParamSpace(session.space);
        // No exporting or importing parameters, one table. The 9 passed below is the length of
        // ET_WEIGHT.
        session.space = VellAllocParamSpace(0, 0, 1);
        if (session.space == 0 ||
            VellAddTable(session.space, 0, "ET_WEIGHT", 9, 0, kLineLength, 0) != VELL_OK)
            return failure(ExitConnectionLost, QStringLiteral("cannot build the call's table"));
        // Fetched anew for each call, because the previous handle ended with its space.
        const VellHandle table = VellGetTableHandle(session.space, 0);
        // The append reads 88 bytes from each pointer; every entry was padded to that length
        // above.
        for (const QByteArray &l : lines)
            if (VellTableAppendLine(table, l.constData()) != VELL_OK)
                return failure(ExitConnectionLost, QStringLiteral("cannot build the call's table"));

        const VellStatus status = VellClientCall(session.connection, functionName.constData(),
                                                 session.space, timeoutValue);
        // The name and the error text go into a single arg() call, so a percent sign with a digit
        // in the name is not taken for a placeholder.
        if (status != VELL_OK)
            return failure(exitFor(status), QStringLiteral("call %1 of %2 failed: %3")
                                                .arg(call)
                                                .arg(QString::fromLatin1(functionName),
                                                     QString::fromLocal8Bit(
                                                         VellClientErrorText(session.connection))));
        // The table that carried the request is now read for the reply. Null means that the reply
        // left it without lines.
        const auto *reply = static_cast<const char *>(ItGetLine(table, 1));
        if (!reply)
            return failure(
                ExitMalformedReply,
                QStringLiteral("call %1: malformed reply: ET_WEIGHT has no line 1").arg(call));
        // Table lines have no NUL at the end, so the length is given explicitly.
        const QByteArray bytes(reply, kLineLength);
        if (parser.isSet(json)) {
            QJsonObject o;
            o.insert(QStringLiteral("reply"), call);
            o.insert(QStringLiteral("lines"), VellTableLineCount(table));
            for (const Field &f : kFields)
                o.insert(QLatin1String(f.name), QString::fromLatin1(bytes.mid(f.offset, f.width)));
            // The compact form contains no line breaks, which keeps one object per line.
            out << QJsonDocument(o).toJson(QJsonDocument::Compact) << '\n';
        } else {
            out << "reply " << call << " (" << VellTableLineCount(table) << " lines)\n";
            // The longest name, RunningNumber, has 13 characters, so a width of 14 aligns the
            // values.
            for (const Field &f : kFields)
                out << "  " << QString::fromLatin1(f.name).leftJustified(14) << ' '
                    << quoted(bytes.mid(f.offset, f.width)) << '\n';
        }
        // Flushed after each call, so replies already received are shown even if a later call
        // fails or waits long.
        out.flush();
    }
    return ExitOk;
}

} // namespace vell
