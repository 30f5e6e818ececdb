#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace gravlink::testing {

// A scale program for the tests, speaking the link protocol by hand on a
// thread of its own, so that it answers while the server's thread waits for
// an answer without running its event loop. Serves one topic ("HUScale") of
// one service ("BSP") with items whose values the test sets, accepts every
// command, and can fail in the ways a scale program of someone else fails.
class ScriptedScaleProgram
{
public:
    enum class Fault
    {
        Killed,            // every socket closes at once, without END; nothing listens
        EndsConversations, // END on every conversation, then closes it; still listens
        MalformedFrame,    // a frame no receiver may accept, on every conversation
        StopsAnswering,    // reads, accepts and answers nothing until resume()
        // Only the conversations that advise the running number close,
        // without END; the others stay, and it still listens.
        HangsUpRunningNumber,
    };

    ScriptedScaleProgram();
    ~ScriptedScaleProgram();
    ScriptedScaleProgram(const ScriptedScaleProgram &) = delete;
    ScriptedScaleProgram &operator=(const ScriptedScaleProgram &) = delete;

    // Listens on the service's socket in the link folder of this process's
    // XDG_RUNTIME_DIR. False, with `error` set, when it cannot.
    bool start(QString *error);
    // A new value; pushed to the links advised on the item (DATA or NOTICE).
    void setValue(const QString &item, const QString &value);
    void fail(Fault fault);
    // Answers again after StopsAnswering; listens again after Killed.
    void resume();
    // Conversations open at the moment, and commands and liveness checks
    // (PING) received so far.
    int conversations() const { return m_conversations.load(); }
    int commands() const { return m_commands.load(); }
    int pings() const { return m_pings.load(); }

private:
    struct Advise
    {
        QString spelled; // as the client spelled the item
        QString kind;    // HOT, WARM or WARMVALUE
    };
    struct Conversation
    {
        int fd = -1;
        QByteArray in;
        bool open = false;
        QMap<QString, Advise> advised; // item in lower case
    };
    void run();
    void serve(Conversation &c);
    void answer(Conversation &c, const QStringList &request);
    void closeAll();
    // Runs `job` on the program's thread and returns once it has.
    void onThread(std::function<void()> job);
    bool listenNow(QString *error);

    std::thread m_thread;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;

    // Owned by the program's thread once it runs.
    QString m_path;
    int m_listen = -1;
    bool m_stalled = false;
    QMap<QString, QString> m_values; // item in lower case -> value
    std::list<Conversation> m_open;

    std::atomic<int> m_conversations{0};
    std::atomic<int> m_commands{0};
    std::atomic<int> m_pings{0};
};

} // namespace gravlink::testing
