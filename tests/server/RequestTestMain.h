#pragma once

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A test main that points XDG_RUNTIME_DIR and XDG_CONFIG_HOME at folders of
// the test's own before anything of Qt looks at them, so that no test ever
// sees the user's settings or the link sockets of a running session.
#define GRAVLINK_REQUEST_TEST_MAIN(TestClass)                                                      \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QTemporaryDir runtimeDir;                                                                  \
        QTemporaryDir configDir;                                                                   \
        if (!runtimeDir.isValid() || !configDir.isValid())                                         \
            return 2;                                                                              \
        QFile::setPermissions(runtimeDir.path(),                                                   \
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);             \
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());                               \
        qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());                                \
        QApplication app(argc, argv);                                                              \
        QApplication::setQuitOnLastWindowClosed(false);                                            \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
