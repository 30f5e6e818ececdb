#pragma once

#include "VellApi.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace gravlink {

// The places where libvell32 is looked for, in order. With an explicit path
// that file is the only place: a test that names its stand-in must never end
// up talking to the real library instead. Otherwise: next to the executable,
// the install's private library folder relative to the executable (e.g.
// ../lib/x86_64-linux-gnu/gravlink), the private library folder the program
// was configured for, and last the dynamic linker's own search for plain
// "vell32". Entries that name a file start
// with '/'; the last one is the bare name handed to the dynamic linker.
QStringList VellLibraryCandidates(const QString &explicitPath, const QString &applicationDir);

// What an operation of VellLibrary throws when the library file cannot be
// loaded or lacks the operation called: the server cannot go on. message()
// is one line naming what is missing and where it was looked for.
class VellLibraryError : public std::runtime_error
{
public:
    explicit VellLibraryError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// VellApi over the remote-call library loaded from disk. The file is loaded
// at the first call of any operation, and every operation is looked up by its
// name at its own first call, so a library that lacks an operation the server
// never uses still serves.
//
// When the file cannot be loaded, or an operation that is called is missing,
// that operation throws VellLibraryError; the file is not looked for again
// afterwards. The server's main() reports it and ends with
// kMissingLibraryExitCode. A missing VellGetSocket or VellCheckConnection is
// not an error; socketDescriptor() then gives -1 and checkConnection()
// kCannotTell.
//
// For the server's one thread only.
class VellLibrary final : public VellApi
{
public:
    static constexpr int kMissingLibraryExitCode = 3;

    // explicitPath empty: search the usual places (VellLibraryCandidates).
    explicit VellLibrary(QString explicitPath = QString());
    ~VellLibrary() override;

    VellLibrary(const VellLibrary &) = delete;
    VellLibrary &operator=(const VellLibrary &) = delete;

    uint32_t acceptExt(const QByteArray &commandLine) override;
    int16_t listen(uint32_t connection) override;
    int16_t getName(uint32_t connection, char *nameBuffer) override;
    uint32_t allocParamSpace(int32_t exporting, int32_t importing, int32_t tables) override;
    int16_t addTable(uint32_t space, int32_t index, const char *name, int32_t nameLength,
                     int32_t lineType, int32_t lineLength, uint32_t table) override;
    int16_t getDataExt(uint32_t connection, uint32_t space) override;
    uint32_t getTableHandle(uint32_t space, int32_t index) override;
    const char *itGetLine(uint32_t table, int32_t line) override;
    char *itGupLine(uint32_t table, int32_t line) override;
    int16_t sendDataExt(uint32_t connection, uint32_t space) override;
    int16_t freeParamSpace(uint32_t space) override;
    int16_t close(uint32_t connection) override;
    int socketDescriptor(uint32_t connection) override;
    int16_t checkConnection(uint32_t connection) override;

    // The file that was loaded; empty before the first call.
    QString loadedFile() const;

private:
    // Looks `name` up, loading the library first when needed. Throws
    // VellLibraryError when it is missing, unless `optional` is set (then
    // null).
    QFunctionPointer operation(QFunctionPointer &slot, const char *name, bool optional = false);
    void load();

    QString m_explicitPath;
    QLibrary m_library;
    bool m_loaded = false;
    // Set once loading has failed; every later call throws it again.
    QString m_loadFailure;

    QFunctionPointer m_acceptExt = nullptr;
    QFunctionPointer m_listen = nullptr;
    QFunctionPointer m_getName = nullptr;
    QFunctionPointer m_allocParamSpace = nullptr;
    QFunctionPointer m_addTable = nullptr;
    QFunctionPointer m_getDataExt = nullptr;
    QFunctionPointer m_getTableHandle = nullptr;
    QFunctionPointer m_itGetLine = nullptr;
    QFunctionPointer m_itGupLine = nullptr;
    QFunctionPointer m_sendDataExt = nullptr;
    QFunctionPointer m_freeParamSpace = nullptr;
    QFunctionPointer m_close = nullptr;
    QFunctionPointer m_getSocket = nullptr;
    bool m_getSocketLookedUp = false;
    QFunctionPointer m_checkConnection = nullptr;
    bool m_checkConnectionLookedUp = false;
};

} // namespace gravlink
