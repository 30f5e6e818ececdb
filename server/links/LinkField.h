#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <initializer_list>
#include <memory>

namespace gravlink::links {

class LinkFieldPrivate;

// The client end of one live link to a scale program: a topic
// ("service|topic"), an item, a mode and a text. Text fields and labels of
// the status window each hold one (LinkLineEdit, LinkLabel).
//
// Everything runs on the thread that owns the field, which must process its
// events now and then (processEvents() is enough; exec() is not needed).
// Link data, notices and lost links are delivered only while that thread's
// event loop runs; a set of the mode or an execute waits for its answer
// without running the event loop, so no other handler runs inside it. Data
// that arrive for other fields meanwhile are kept and delivered at the next
// pass of the event loop. docs/link-protocol.md (section 4) gives the whole
// behaviour as one table of states and transitions.
//
// The running number's round, as the status window runs it: setMode(3) at
// the link setup; on notified(), setMode(1) and read text(). When the scale
// program sends the value with its notice (WARMVALUE, as platform/linkserver
// does), setMode(1) there waits for nothing and text() holds the new value
// as soon as it returns; the request that turns the advise hot goes out at
// the next pass of the event loop. With an older scale program setMode(1)
// waits one round trip, as any set does. A holder that waits for the
// notice also watches linkLost(): a lost link ends the wait, as no notice
// will come.
class LinkField : public QObject
{
    Q_OBJECT

public:
    enum Mode
    {
        None = 0,
        Automatic = 1,
        Manual = 2,
        Notify = 3
    };

    explicit LinkField(QObject *parent = nullptr);
    ~LinkField() override;

    QString topic() const;
    void setTopic(const QString &topic); // kept for the next change of mode
    QString item() const;
    void setItem(const QString &item); // kept for the next change of mode

    int mode() const;
    // 0 closes the link, if any, and never fails. 1, 2 and 3 close the old
    // link and open one on the current topic and item; they fail (false,
    // mode then 0) when no scale program answers, the topic or the item is
    // refused (an empty item for 1 and 3 without asking), the service name
    // is not a plain name, or no answer comes within the time-out. In mode 1 the item's current
    // value is in text() before this returns. Any other mode is refused: false, nothing changes. A
    // set never emits linkLost(): a loss it finds is its result.
    bool setMode(int mode);

    // Sends a command over the open conversation and waits for the answer.
    // False when no conversation is open, the command is refused or the
    // time-out passes.
    bool execute(const QString &command);

    // Sends a command over the open conversation without waiting for its
    // answer, for a holder that does not look at it (the link setup): what
    // the scale program answers is dropped when it comes. False when no
    // conversation is open or the command cannot go out. Until that answer
    // has come, anything that a set of the mode or an execute of another
    // field of this thread would send to the same scale program waits for it
    // first (within that field's time-out), so the scale program has taken
    // the command before it reads what follows it on another conversation.
    bool sendCommand(const QString &command);

    // Reads, without waiting, what the scale programs have sent to the live
    // ones of these fields and delivers it now, as the next pass of the event
    // loop would: data and notices of the advise in force, and a loss
    // (linkLost(), mode 0). One system call for all of them when nothing has
    // come. For a holder that must know that every link it is about to read
    // is still live, e.g. a reply that the loss of one link of a scale
    // program released while the hang-ups of its other links are still
    // unread. Handlers run inside it, as in the event loop.
    static void catchUp(std::initializer_list<LinkField *> fields);

    // For a holder about to send what these live fields hold as current (a
    // reply): every scale program of theirs that has sent nothing on any
    // conversation of this thread for `quietSeconds` is asked now (a PING,
    // or the one already out), and its answer awaited within the field's
    // time-out; then what came meanwhile is delivered as by catchUp(). A
    // scale program that does not answer loses its links as an unanswered
    // liveness check does (linkLost(), mode 0, with the reason). Costs
    // nothing when each was heard within `quietSeconds`, one round trip per
    // scale program that was not. So a value is never sent from a scale
    // program that may have hung longer ago than that, however long the
    // liveness check between calls waits. Handlers run inside it.
    static void confirmAlive(std::initializer_list<LinkField *> fields, int quietSeconds);

    QString text() const;
    // Emits changed() when the text differs from the one held.
    void setText(const QString &text);

    // How long setMode and execute wait for an answer, in tenths of a
    // second; 50 unless set.
    int timeoutTenths() const;
    void setTimeoutTenths(int tenths);

    // After this many seconds without a frame from the scale program, a
    // field in mode 1, 2 or 3 sends a PING; no answer within the time-out
    // loses the link (linkLost()). 10 unless set; 0 turns the check off.
    // The live fields of one scale program (one socket) share one check,
    // run by one timer, at the shortest interval among them: an idle scale
    // program wakes the process once per interval, however many links it
    // serves. A change takes effect at once.
    int livenessSeconds() const;
    void setLivenessSeconds(int seconds);

    // Why the field is not live, for people (a record of the call, standard
    // error), never to be parsed: the last set of 1, 2 or 3 failed (with the
    // scale program's answer where it gave one), or the link was lost. Empty
    // while the field is live and before its first set; a set of 0 leaves it.
    QString whyNotLive() const;
    // The end of the last live link (lost, or left for another set), UTC;
    // null when the field has never been live or is live now.
    QDateTime notLiveSince() const;

signals:
    // The text changed, by link data or by setText.
    void changed();
    // In mode 3: the item changed at the scale program; the text stays.
    void notified();
    // A live link (mode 1, 2 or 3) fell to mode 0 without the owner asking:
    // the scale program ended the conversation (END) or closed its socket,
    // sent a frame that breaks the protocol or is too long, refused or left
    // unanswered the hot advise that the field sent without waiting (see
    // the running number's round above), or did not answer the liveness
    // check (a PING after some idle seconds, see livenessSeconds()) within
    // the time-out. When it is emitted, mode() reads 0 already; the text
    // keeps its last value (a holder that must not show a stale value blanks
    // it itself, looking at the mode). Emitted only from the event loop or
    // catchUp() or confirmAlive(), never from inside setMode() or execute(), and at most once
    // per link.
    // The next setMode(1, 2 or 3) opens a fresh conversation, so a restarted
    // scale program is linked again at the next set; a handler may call it.
    void linkLost();

private:
    friend class LinkFieldPrivate; // a shared liveness check loses the fields it tells for
    std::unique_ptr<LinkFieldPrivate> d;
};

} // namespace gravlink::links
