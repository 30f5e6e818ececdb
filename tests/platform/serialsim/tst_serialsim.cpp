// serialsim as a program under test: started as a process, its line opened by the path it
// prints (or its link) with real termios, as gravwedge opens a serial port. Each row is a
// script: bytes the host writes, control lines for the scale, and the bytes that must come
// back.

#include "CommandEscapes.h"
#include "ProtocolPreset.h"
#include "ReadingText.h"
#include "RecordDecoder.h"
#include "RecordFramer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace gravlink::gravwedge;
using gravlink::gravwedge::test::describe;

namespace {

// A deadline against hanging, never a measure of speed.
constexpr int DeadlineMs = 10000;

// Turns the escapes of a row, such as <ESC>, into bytes. A faulty escape is a mistake in the
// table, so qFatal() ends the whole test program instead of failing one row with a puzzling
// mismatch.
QByteArray bytesOf(const QString &escaped)
{
    QString error;
    const QByteArray b = unescapeCommand(escaped, &error);
    if (!error.isEmpty())
        qFatal("bad escape in a test row: %s", qPrintable(error));
    return b;
}

// The host's end of the line: the pty's slave, opened like a serial port.
class Line
{
public:
    Line() = default;
    // The object owns the descriptor and closes it in its destructor; a copy would close the same
    // number twice, by then perhaps that of another file.
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
    ~Line() { close(); }

    // Closes an earlier line first, so one object can be opened again. If the terminal settings
    // fail, false is returned with the descriptor still held, and close() or the destructor
    // releases it.
    bool open(const QString &path)
    {
        close();
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test. O_NONBLOCK
        // makes a read return when nothing is there, which leaves the waiting to poll() and its
        // deadline.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            return false;
        termios t{};
        if (::tcgetattr(m_fd, &t) != 0)
            return false;
        // Raw mode turns off echo and the translation of CR and LF. Without it the terminal would
        // echo the simulator's answers back to it as if they were commands, and record ends could
        // arrive changed.
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        return ::tcsetattr(m_fd, TCSANOW, &t) == 0;
    }
    // May be called repeatedly, as -1 marks a closed line. Bytes not yet consumed are dropped, so
    // they cannot be taken for answers of the line opened next.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_pending.clear();
    }
    bool write(const QByteArray &bytes) const
    {
        // A partial write counts as a failure and is not retried, which suits commands of a few
        // bytes.
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Reads until `n` bytes came or the deadline passed; the bytes beyond `n` wait for the
    // next call.
    QByteArray read(qsizetype n)
    {
        QDeadlineTimer deadline(DeadlineMs);
        // fill() comes back after at most 200 ms even without data, hence the loop. When it
        // reports the line as gone, the bytes gathered so far are returned before the deadline.
        while (m_pending.size() < n && !deadline.hasExpired() && fill(deadline))
            ;
        // Too few bytes are handed over as they are, so that the caller's comparison shows what
        // did arrive. qMin() is needed because first() must not be asked for more than there is.
        const QByteArray out = m_pending.first(qMin(n, m_pending.size()));
        m_pending.remove(0, out.size());
        return out;
    }
    // The next record as the preset frames it; a default record at the deadline.
    FramedRecord readRecord(RecordFramer &framer)
    {
        QDeadlineTimer deadline(DeadlineMs);
        while (!deadline.hasExpired()) {
            // One feed can complete several records; they are queued and given out one per call.
            // The bytes are passed on once and then cleared, so the start of an unfinished record
            // has to live in the framer, and successive calls on one line need the same framer.
            QList<FramedRecord> records = framer.feed(m_pending);
            m_pending.clear();
            m_records += records;
            if (!m_records.isEmpty())
                return m_records.takeFirst();
            if (!fill(deadline))
                break;
        }
        return {};
    }
    // Reads records ending in `end` until one equals `record`; false at the deadline.
    bool readUntil(const QByteArray &record, char end)
    {
        QDeadlineTimer deadline(DeadlineMs);
        while (!deadline.hasExpired()) {
            qsizetype e;
            // Goes through the complete records at hand before waiting for more. What follows a
            // match stays in m_pending, so two equal "<<" steps in a script need two records.
            while ((e = m_pending.indexOf(end)) >= 0) {
                const QByteArray got = m_pending.first(e + 1);
                m_pending.remove(0, e + 1);
                if (got == record)
                    return true;
            }
            if (!fill(deadline))
                return false;
        }
        return false;
    }
    // True once the line hangs up (the simulator closed the pty).
    bool hungUp()
    {
        QDeadlineTimer deadline(DeadlineMs);
        while (!deadline.hasExpired()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 200))) < 0)
                return false;
            // Looked at before the data, since poll() may report a hang-up and unread bytes
            // together.
            if (p.revents & (POLLHUP | POLLERR))
                return true;
            if (p.revents & POLLIN) {
                char buf[256];
                // Leftover output is read and thrown away, otherwise poll() would keep returning
                // at once because of it. End of file or EIO is the other way in which a closed pty
                // shows itself.
                const ssize_t n = ::read(m_fd, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno == EIO))
                    return true;
            }
        }
        return false;
    }

private:
    // Waits up to 200 ms for bytes and appends one chunk to m_pending. True means that the line is
    // still usable, not that something came, so callers check their own condition and deadline in
    // a loop.
    bool fill(const QDeadlineTimer &deadline)
    {
        pollfd p{m_fd, POLLIN, 0};
        // A negative timeout would make poll() wait without limit, hence the lower bound of 0.
        const int r =
            ::poll(&p, 1, int(qMax<qint64>(0, qMin<qint64>(deadline.remainingTime(), 200))));
        // A signal that interrupts poll() counts as "nothing yet" rather than as a failure.
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0 && (p.revents & POLLIN)) {
            char buf[1024];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            // Other read errors, such as EAGAIN on the non-blocking line, fall through to true,
            // and the caller tries again.
            if (n > 0)
                m_pending.append(buf, n);
            else if (n == 0 || errno == EIO)
                return false;
        }
        return true;
    }

    int m_fd = -1;
    // Bytes read but not yet consumed, shared by read(), readRecord() and readUntil(): what one
    // leaves, the next one finds.
    QByteArray m_pending;
    // Records the framer has completed but nobody has asked for yet, oldest first.
    QList<FramedRecord> m_records;
};

// The simulator process, with control lines that are known to be carried out: each batch
// ends with a line the simulator does not know, and its complaint on standard error says
// that everything before it was done.
class Sim
{
public:
    // Succeeds once the program has printed its first line, the path of the pty. A started process
    // alone would not do, as there might be no pty to open yet.
    bool start(const QStringList &args)
    {
        m_proc.start(QStringLiteral(SERIALSIM_PATH), args);
        if (!m_proc.waitForStarted(DeadlineMs))
            return false;
        return !nextPath().isEmpty();
    }
    // Takes the next line of standard output as the current path. Meant for the start and for a
    // plug that makes a new pty; if nothing is printed, it waits out the deadline and m_path
    // becomes empty.
    QString nextPath()
    {
        QDeadlineTimer deadline(DeadlineMs);
        while (!m_proc.canReadLine() && !deadline.hasExpired())
            m_proc.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
        m_path = QString::fromLocal8Bit(m_proc.readLine()).trimmed();
        return m_path;
    }
    QString path() const { return m_path; }
    bool control(const QStringList &lines)
    {
        // The number makes the marker of a batch new. m_stderr keeps growing, so a fixed marker
        // would be found from an earlier batch, and the wait would end before the new lines were
        // done.
        const QByteArray marker = "sync-" + QByteArray::number(++m_sync);
        QByteArray text;
        for (const QString &l : lines)
            text += l.toUtf8() + '\n';
        text += marker + '\n';
        m_proc.write(text);
        QDeadlineTimer deadline(DeadlineMs);
        const QByteArray expected = "unknown control line: " + marker;
        while (!m_stderr.contains(expected) && !deadline.hasExpired()) {
            // This waits for standard output, so the complaint on standard error does not end it.
            // The short slice makes the loop look there again after 200 ms at the latest.
            m_proc.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
            m_stderr += m_proc.readAllStandardError();
        }
        return m_stderr.contains(expected);
    }
    // Holds what control() has collected; anything the program writes later is missing until the
    // next control().
    QByteArray errors() const { return m_stderr; }
    int finish()
    {
        // The end of standard input tells the program to stop; if it is still running at the
        // deadline, it is killed.
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(DeadlineMs))
            m_proc.kill();
        return m_proc.exitCode();
    }
    // Sends the signal and waits for the end; true when the program ended by itself with
    // status 0 rather than being killed by the signal.
    bool endBySignal(int signal)
    {
        ::kill(pid_t(m_proc.processId()), signal);
        if (!m_proc.waitForFinished(DeadlineMs)) {
            m_proc.kill();
            // Waits for the killed process, so that no running child is left to the QProcess
            // destructor.
            m_proc.waitForFinished();
            return false;
        }
        // A process that dies of a signal is reported as CrashExit, so NormalExit with status 0
        // shows that the program caught the signal and ended in order.
        return m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0;
    }
    // A failed QVERIFY returns from the middle of a test; the simulator is then still ended here.
    ~Sim()
    {
        if (m_proc.state() != QProcess::NotRunning)
            finish();
    }

private:
    QProcess m_proc;
    QString m_path;
    QByteArray m_stderr;
    int m_sync = 0;
};

} // namespace

// The tests start a simulator of their own for each row, so a weight, tare or motion set in one
// row does not carry over to the next.
class TestSerialSim : public QObject
{
    Q_OBJECT

private slots:
    void plays_data();
    void plays();
    void speaksWhatTheDecoderReads_data();
    void speaksWhatTheDecoderReads();
    void silentScaleAnswersNothingUntilTalk();
    void unplugHangsUpAndPlugReplacesTheLink();
    void endedBySignalTakesItsLink_data();
    void endedBySignalTakesItsLink();
    void refusesBadStarts_data();
    void refusesBadStarts();
};

void TestSerialSim::plays_data()
{
    QTest::addColumn<QString>("protocol");
    // "> text" the host writes, "! line" a control line, "< text" the exact bytes that come
    // next, "<< text" a streamed record that comes sooner or later. Escapes as in commands.
    QTest::addColumn<QStringList>("script");

    // Without options the scale holds 1.250 kg. The number is right-aligned in ten places after a
    // separating blank: 1.250 gets five blanks of padding, and 12.500 in the next row gets four.
    QTest::newRow("mt-sics stable")
        << "mt-sics" << QStringList{"> SI\\r\\n", "< S S      1.250 kg\\r\\n"};
    QTest::newRow("mt-sics weight with comma")
        << "mt-sics" << QStringList{"! weight 12,5", "> SI\\r\\n", "< S S     12.500 kg\\r\\n"};
    QTest::newRow("mt-sics dynamic")
        << "mt-sics" << QStringList{"! motion", "> SI\\r\\n", "< S D      1.250 kg\\r\\n"};
    // While the weight moves, S holds back its answer. The settle line releases it, so the stable
    // record comes without a second S.
    QTest::newRow("mt-sics S waits for a stable weight")
        << "mt-sics"
        << QStringList{"! motion", "> S\\r\\n", "! settle", "< S S      1.250 kg\\r\\n"};
    QTest::newRow("mt-sics overload")
        << "mt-sics" << QStringList{"! overload", "> S\\r\\n", "< S +\\r\\n"};
    QTest::newRow("mt-sics underload")
        << "mt-sics" << QStringList{"! underload", "> SI\\r\\n", "< S -\\r\\n"};
    // The tare takes over the present load, so the next SI reports 1.250 - 1.250 = 0.000.
    QTest::newRow("mt-sics tare makes the weight net")
        << "mt-sics"
        << QStringList{"> T\\r\\n", "< T S      1.250 kg\\r\\n", "> SI\\r\\n",
                       "< S S      0.000 kg\\r\\n"};
    // 0.004 kg is near enough to zero for Z to be accepted; after it the same load reads 0.000.
    QTest::newRow("mt-sics zero") << "mt-sics"
                                  << QStringList{"! weight 0.004", "> Z\\r\\n", "< Z A\\r\\n",
                                                 "> SI\\r\\n", "< S S      0.000 kg\\r\\n"};
    QTest::newRow("mt-sics command refused")
        << "mt-sics" << QStringList{"! refuse", "> T\\r\\n", "< T I\\r\\n"};
    QTest::newRow("mt-sics tare while moving refused")
        << "mt-sics" << QStringList{"! motion", "> T\\r\\n", "< T I\\r\\n"};
    QTest::newRow("mt-sics unknown command")
        << "mt-sics" << QStringList{"> XYZ\\r\\n", "< ES\\r\\n"};
    QTest::newRow("mt-sics reset")
        << "mt-sics" << QStringList{"> @\\r\\n", "< I4 A \"SIM00001\"\\r\\n"};
    // A single SIR brings one record after another. Some in kg may still come before the change to
    // lb shows, which is why the later steps use "<<" and skip them.
    QTest::newRow("mt-sics SIR streams")
        << "mt-sics"
        << QStringList{"> SIR\\r\\n", "< S S      1.250 kg\\r\\n", "! unit lb",
                       "<< S S      1.250 lb\\r\\n", "<< S S      1.250 lb\\r\\n"};
    // The command arrives in three writes, cut even between CR and LF, and must be answered as
    // one.
    QTest::newRow("mt-sics command in pieces")
        << "mt-sics" << QStringList{"> S", "> I\\r", "> \\n", "< S S      1.250 kg\\r\\n"};
    // The garbage comes without a request from the host. It still ends in CR LF, so a framer can
    // tell where the record stops.
    QTest::newRow("mt-sics garbage")
        << "mt-sics"
        << QStringList{"! garbage", "< \\xFF\\xFE<NUL>\\x9A\\x13\\x80\\xC3\\x7F\\r\\n"};

    QTest::newRow("sbi print") << "sbi" << QStringList{"> <ESC>P", "< +    1.250 kg \\r\\n"};
    QTest::newRow("sbi print with CR LF")
        << "sbi" << QStringList{"> <ESC>P\\r\\n", "< +    1.250 kg \\r\\n"};
    // The line keeps its length: the three places of "kg " are filled with blanks.
    QTest::newRow("sbi dynamic has no unit")
        << "sbi" << QStringList{"! motion", "> <ESC>P", "< +    1.250    \\r\\n"};
    // The tare itself gets no answer, or the next bytes would not match; it shows in the N at the
    // start of the printed line.
    QTest::newRow("sbi tare gives a net line")
        << "sbi" << QStringList{"> <ESC>T", "> <ESC>P", "< N     +    0.000 kg \\r\\n"};
    // Tared at 1.250 kg, then 0.5 kg on the scale: 0.500 - 1.250 = -0.750. The sign has a column
    // of its own ahead of the padding.
    QTest::newRow("sbi negative net")
        << "sbi"
        << QStringList{"> <ESC>U", "! weight 0,5", "> <ESC>P", "< N     -    0.750 kg \\r\\n"};
    QTest::newRow("sbi zero") << "sbi"
                              << QStringList{"! weight 0,002", "> <ESC>f3_", "> <ESC>P",
                                             "< +    0.000 kg \\r\\n"};
    QTest::newRow("sbi overload") << "sbi"
                                  << QStringList{"! overload", "> <ESC>P",
                                                 "<       H       \\r\\n"};
    QTest::newRow("sbi underload")
        << "sbi" << QStringList{"! underload", "> <ESC>P", "<       L       \\r\\n"};
    // With no answer to compare, the refusal is seen in the print that follows: still 1.250 and no
    // N, so the tare was not taken.
    QTest::newRow("sbi refused command is silent")
        << "sbi" << QStringList{"! refuse", "> <ESC>T", "> <ESC>P", "< +    1.250 kg \\r\\n"};

    // This protocol sends two digits before the point and no unit, so 1.250 becomes 01.250.
    QTest::newRow("8217 weight") << "8217" << QStringList{"> W", "< <STX>01.250<CR>"};
    QTest::newRow("8217 W with CR") << "8217" << QStringList{"> W<CR>", "< <STX>01.250<CR>"};
    // Instead of a weight come a ? and one status character. In these rows it differs from the `
    // of the unknown command by a single bit: a by 1, b by 2, d by 4 and p by 16.
    QTest::newRow("8217 motion") << "8217" << QStringList{"! motion", "> W", "< <STX>?a<CR>"};
    QTest::newRow("8217 over capacity")
        << "8217" << QStringList{"! overload", "> W", "< <STX>?b<CR>"};
    QTest::newRow("8217 under zero")
        << "8217" << QStringList{"! underload", "> W", "< <STX>?d<CR>"};
    QTest::newRow("8217 zero") << "8217"
                               << QStringList{"> Z", "< <STX>?p<CR>", "> W", "< <STX>00.000<CR>"};
    QTest::newRow("8217 unknown command") << "8217" << QStringList{"> X", "< <STX>?`<CR>"};

    // The stream runs without a request, and records from before a control line may still be under
    // way. These rows therefore wait for a match with "<<" instead of expecting the very next
    // bytes.
    QTest::newRow("ascii-stream stable gross")
        << "ascii-stream" << QStringList{"<< ST,GS,+  1.250kg\\r\\n"};
    QTest::newRow("ascii-stream unstable")
        << "ascii-stream" << QStringList{"! motion", "<< US,GS,+  1.250kg\\r\\n"};
    QTest::newRow("ascii-stream overload")
        << "ascii-stream" << QStringList{"! overload", "<< OL,GS,+       \\r\\n"};
    QTest::newRow("ascii-stream new weight")
        << "ascii-stream" << QStringList{"! weight 3.5", "<< ST,GS,+  3.500kg\\r\\n"};
}

void TestSerialSim::plays()
{
    QFETCH(QString, protocol);
    QFETCH(QStringList, script);

    // Declared before sim, so that the simulator has ended when the folder with its link is
    // removed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--protocol"), protocol, QStringLiteral("--link"),
                       dir.filePath(QStringLiteral("scale"))}));
    Line line;
    QVERIFY(line.open(dir.filePath(QStringLiteral("scale"))));

    // Control lines are collected until another kind of step follows and then sent as one batch.
    // They are thus known to be carried out before the host writes or reads on.
    QStringList controls;
    for (const QString &step : script) {
        if (step.startsWith(u"! ")) {
            controls.append(step.sliced(2));
            continue;
        }
        if (!controls.isEmpty()) {
            // exchange() empties the list while handing it over, so no line is sent twice.
            QVERIFY(sim.control(std::exchange(controls, {})));
        }
        if (step.startsWith(u"> ")) {
            QVERIFY(line.write(bytesOf(step.sliced(2))));
        } else if (step.startsWith(u"<< ")) {
            const QByteArray want = bytesOf(step.sliced(3));
            // The last byte of the wanted record serves as the record end, which is LF for a
            // record ending in CR LF.
            QVERIFY2(line.readUntil(want, want.back()),
                     qPrintable(QStringLiteral("never came: ") + showControlCharacters(want)));
        } else if (step.startsWith(u"< ")) {
            const QByteArray want = bytesOf(step.sliced(2));
            // Takes exactly as many bytes as expected; surplus ones stay in the line and spoil the
            // next "<" step. Both sides are made readable, so that a mismatch shows its control
            // characters.
            QCOMPARE(showControlCharacters(line.read(want.size())), showControlCharacters(want));
        } else {
            QFAIL(qPrintable(QStringLiteral("bad step: ") + step));
        }
    }
    // Control lines at the end of a script have no later step that would send them.
    if (!controls.isEmpty())
        QVERIFY(sim.control(controls));
    QCOMPARE(sim.finish(), 0);
}

void TestSerialSim::speaksWhatTheDecoderReads_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("control"); // empty: none
    QTest::addColumn<QString>("reading"); // kind, status, weight, unit

    // The loop below makes five rows per protocol from this table. Overload, underload and garbage
    // have the same reading for the four protocols, so those texts stand in the loop.
    const struct
    {
        const char *protocol;
        const char *stable;
        const char *moving;
    } rows[] = {
        {"mt-sics", "Weight Stable 1.250 kg", "Weight Dynamic 1.250 kg"},
        // The unit left out marks the moving weight.
        {"sbi", "Weight Stable 1.250 kg", "Weight Dynamic 1.250"},
        // No unit on this line, and no weight while it moves.
        {"8217", "Weight Stable 1.250", "Weight Dynamic"},
        {"ascii-stream", "Weight Stable 1.250 kg", "Weight Dynamic 1.250 kg"},
    };
    for (const auto &r : rows) {
        QTest::addRow("%s stable", r.protocol) << r.protocol << "" << r.stable;
        QTest::addRow("%s moving", r.protocol) << r.protocol << "motion" << r.moving;
        QTest::addRow("%s overload", r.protocol) << r.protocol << "overload"
                                                 << "Weight Overload";
        QTest::addRow("%s underload", r.protocol) << r.protocol << "underload"
                                                  << "Weight Underload";
        QTest::addRow("%s garbage", r.protocol) << r.protocol << "garbage"
                                                << "Error NoWeight";
    }
}

void TestSerialSim::speaksWhatTheDecoderReads()
{
    QFETCH(QString, protocol);
    QFETCH(QString, control);
    QFETCH(QString, reading);

    // The simulator and gravwedge's record layer must agree, or the demo shows errors.
    const ProtocolPreset &preset = presetFor(*protocolFromName(protocol));
    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--protocol"), protocol}));
    Line line;
    QVERIFY(line.open(sim.path()));
    if (!control.isEmpty())
        QVERIFY(sim.control({control}));
    // Made once for the whole row, as it may hold the beginning of a record from one read to the
    // next.
    RecordFramer framer(preset.recordEnd, preset.maxRecordLength);
    const auto decoder = RecordDecoder::make(preset.id);
    // Garbage comes unasked, and a request would only put another answer behind it. A preset with
    // an empty request streams on its own.
    if (control != u"garbage" && !preset.pollRequest.isEmpty())
        QVERIFY(line.write(preset.pollRequest));
    // A stream may still carry a record from before the change: read until one matches.
    const int tries = preset.pollRequest.isEmpty() ? 5 : 1;
    QString got;
    // A polled scale gives one answer, which has to match. The loop ends at a match or when the
    // tries are used up, and the compare below then shows the last reading.
    for (int i = 0; i < tries && got != reading; ++i)
        got = describe(decoder->decode(line.readRecord(framer)));
    QCOMPARE(got, reading);
}

void TestSerialSim::silentScaleAnswersNothingUntilTalk()
{
    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--protocol"), QStringLiteral("mt-sics")}));
    Line line;
    QVERIFY(line.open(sim.path()));
    QVERIFY(sim.control({QStringLiteral("silent")}));
    QVERIFY(line.write("SI\r\n"));
    // The command sent while silent must not be answered late either: the answers after
    // "talk" line up with the commands sent after it.
    QVERIFY(sim.control({QStringLiteral("talk"), QStringLiteral("weight 2")}));
    QVERIFY(line.write("SI\r\n"));
    // 19 bytes are one whole record with its CR LF. A late answer to the first SI would leave one
    // record too many, and the read after "weight 3" would then still find 2.000.
    QCOMPARE(line.read(19), QByteArray("S S      2.000 kg\r\n"));
    QVERIFY(sim.control({QStringLiteral("weight 3")}));
    QVERIFY(line.write("SI\r\n"));
    QCOMPARE(line.read(19), QByteArray("S S      3.000 kg\r\n"));
}

void TestSerialSim::unplugHangsUpAndPlugReplacesTheLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyUSB-scale"));
    Sim sim;
    QVERIFY(sim.start(
        {QStringLiteral("--protocol"), QStringLiteral("mt-sics"), QStringLiteral("--link"), link}));
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.path());

    Line line;
    QVERIFY(line.open(link));
    QVERIFY(line.write("SI\r\n"));
    QCOMPARE(line.read(19), QByteArray("S S      1.250 kg\r\n"));

    // A plug while plugged in is answered and leaves the line as it was.
    QVERIFY(sim.control({QStringLiteral("plug")}));
    QVERIFY2(sim.errors().contains("serialsim: plugged in already: " + sim.path().toUtf8()),
             sim.errors().constData());
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.path());
    QVERIFY(line.write("SI\r\n"));
    QCOMPARE(line.read(19), QByteArray("S S      1.250 kg\r\n"));

    QVERIFY(sim.control({QStringLiteral("unplug")}));
    // The old descriptor is kept open up to here, because the hang-up can be seen only on it.
    QVERIFY(line.hungUp());
    // isSymLink() looks at the link itself; exists() would follow it and be false even for a link
    // left pointing at a vanished pty.
    QVERIFY(!QFileInfo(link).isSymLink());

    // A weight set while unplugged must hold on the new line, which is why 4.000 is expected
    // below.
    QVERIFY(sim.control({QStringLiteral("weight 4"), QStringLiteral("plug")}));
    // Plugging in prints a path again. It is not compared with the first one, since the system may
    // hand out the same pty number once more.
    const QString second = sim.nextPath();
    QVERIFY(!second.isEmpty());
    QCOMPARE(QFileInfo(link).symLinkTarget(), second);
    Line again;
    QVERIFY(again.open(link));
    QVERIFY(again.write("SI\r\n"));
    QCOMPARE(again.read(19), QByteArray("S S      4.000 kg\r\n"));
    // Has to come before the last check, as the link is removed when the program ends.
    QCOMPARE(sim.finish(), 0);
    // The link goes with the program: it would point at a pty that is no more.
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSerialSim::endedBySignalTakesItsLink_data()
{
    QTest::addColumn<int>("signal");
    // Left behind, the link points at a pty number the next terminal window gets, and a
    // scale program would poll that terminal.
    QTest::newRow("link left behind on SIGTERM") << int(SIGTERM);
    QTest::newRow("link left behind on Ctrl-C") << int(SIGINT);
    QTest::newRow("link left behind when the terminal closes") << int(SIGHUP);
}

void TestSerialSim::endedBySignalTakesItsLink()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyUSB-scale"));
    Sim sim;
    QVERIFY(sim.start(
        {QStringLiteral("--protocol"), QStringLiteral("sbi"), QStringLiteral("--link"), link}));
    // Makes sure that the link was there at all; otherwise its absence at the end would prove
    // nothing.
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(sim.endBySignal(signal));
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSerialSim::refusesBadStarts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // When true, the test adds the --link argument itself, because the path of the temporary
    // folder is known only at run time.
    QTest::addColumn<bool>("fileAtLink");

    QTest::newRow("no protocol") << QStringList{} << "--protocol is missing" << false;
    // generic is turned down with the same message as a name that is not known at all.
    QTest::newRow("generic has no scale")
        << QStringList{"--protocol", "generic"} << "not one of" << false;
    QTest::newRow("unknown protocol") << QStringList{"--protocol", "abc"} << "not one of" << false;
    QTest::newRow("bad rate") << QStringList{"--protocol", "ascii-stream", "--rate", "0"}
                              << "--rate" << false;
    QTest::newRow("bad weight") << QStringList{"--protocol", "sbi", "--weight", "1x"} << "--weight"
                                << false;
    QTest::newRow("link path is a file of the user")
        << QStringList{"--protocol", "sbi"} << "is not a symbolic link" << true;
}

void TestSerialSim::refusesBadStarts()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(bool, fileAtLink);

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("scale"));
    // An ordinary file takes the place of the link. The program must refuse to start rather than
    // replace it, so the content is read back at the end.
    if (fileAtLink) {
        QFile f(link);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
        f.close();
        args << QStringLiteral("--link") << link;
    }
    QProcess proc;
    proc.start(QStringLiteral(SERIALSIM_PATH), args);
    QVERIFY(proc.waitForFinished(DeadlineMs));
    QCOMPARE(proc.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(proc.readAllStandardError());
    QVERIFY2(err.contains(error), qPrintable(err));
    // A failed start must print nothing here, since Sim::start() and callers like it take the
    // first line of standard output for the path.
    QVERIFY(proc.readAllStandardOutput().isEmpty());
    if (fileAtLink) {
        QFile f(link);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me\n"));
    }
}

QTEST_GUILESS_MAIN(TestSerialSim)
#include "tst_serialsim.moc"
