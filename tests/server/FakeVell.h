#pragma once

// The test's side of the scripted libvell32 stand-in (fake_vell32.cpp):
// resolves its control functions from the same file the server loads.

#include <QByteArray>
#include <QLibrary>
#include <QStringList>
#include <QTest>

#include <cstdint>

class FakeVell
{
public:
    explicit FakeVell(const QString &path) : m_library(path)
    {
        // qFatal ends the program, so the function pointers resolved below are usable whenever
        // construction completes.
        if (!m_library.load())
            qFatal("cannot load the stand-in library %s: %s", qPrintable(path),
                   qPrintable(m_library.errorString()));
        m_reset = resolve<void (*)()>("FakeVell_Reset");
        m_pushResult = resolve<void (*)(const char *, long long)>("FakeVell_PushResult");
        m_pushName = resolve<void (*)(const char *, int)>("FakeVell_PushName");
        m_setTable = resolve<void (*)(uint32_t, const char *, int)>("FakeVell_SetTable");
        m_table = resolve<const char *(*)(uint32_t, int *)>("FakeVell_Table");
        m_callCount = resolve<int (*)()>("FakeVell_CallCount");
        m_call = resolve<const char *(*)(int)>("FakeVell_Call");
        m_setListenHook = resolve<void (*)(void (*)(void *), void *)>("FakeVell_SetListenHook");
        m_reset();
    }

    void reset() { m_reset(); }
    void push(const char *operation, long long value) { m_pushResult(operation, value); }
    void pushName(const QByteArray &bytes)
    {
        m_pushName(bytes.constData(), static_cast<int>(bytes.size()));
    }
    void setTable(uint32_t table, const QByteArray &lines)
    {
        // The library is told a count of lines, not bytes: 176 bytes make 2 lines, and a remainder
        // short of 88 is dropped by the division.
        m_setTable(table, lines.constData(), static_cast<int>(lines.size() / 88));
    }
    QByteArray table(uint32_t table)
    {
        int count = 0;
        const char *bytes = m_table(table, &count);
        // Copies count x 88 bytes, so the result stays as it is when the library's table changes
        // later.
        return QByteArray(bytes, qsizetype(count) * 88);
    }
    QStringList calls()
    {
        QStringList result;
        for (int i = 0; i < m_callCount(); ++i)
            result.append(QString::fromLatin1(m_call(i)));
        return result;
    }
    // The record without the descriptor query, which only decides how the
    // server sleeps.
    QStringList classicCalls()
    {
        QStringList result = calls();
        result.removeIf(
            [](const QString &c) { return c.startsWith(QLatin1String("VellGetSocket")); });
        return result;
    }
    // The hook is a plain function pointer, which a capturing lambda cannot become; whatever state
    // it needs travels through context.
    void setListenHook(void (*hook)(void *), void *context) { m_setListenHook(hook, context); }

private:
    // Fn must match the exported function's real signature, since the cast checks nothing; a
    // missing name stops the test program at once.
    template <typename Fn> Fn resolve(const char *name)
    {
        auto function = m_library.resolve(name);
        if (!function)
            qFatal("stand-in library lacks %s", name);
        return reinterpret_cast<Fn>(function);
    }

    QLibrary m_library;
    void (*m_reset)() = nullptr;
    void (*m_pushResult)(const char *, long long) = nullptr;
    void (*m_pushName)(const char *, int) = nullptr;
    void (*m_setTable)(uint32_t, const char *, int) = nullptr;
    const char *(*m_table)(uint32_t, int *) = nullptr;
    int (*m_callCount)() = nullptr;
    const char *(*m_call)(int) = nullptr;
    void (*m_setListenHook)(void (*)(void *), void *) = nullptr;
};
