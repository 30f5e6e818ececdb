/*
 * Reaches the remote-call library through function pointers found by name at run time. Each
 * wrapper hands its own cached slot to operation(), which loads the library if needed, resolves
 * the symbol and returns it for the cast to the matching C signature. load() walks the list from
 * VellLibraryCandidates() and stops at the first entry that loads; when none does, the collected
 * reasons become a stored message that later attempts throw again. Two lookups are optional and
 * report absence through their return value.
 */
#include "VellLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

// The private library folder of an install (packaging/InstallLayout.cmake):
// as configured, and relative to the folder of the installed programs, so
// that a tree installed or unpacked somewhere else finds its own copy.
#ifndef GRAVLINK_PRIVATE_LIBDIR
#define GRAVLINK_PRIVATE_LIBDIR ""
#endif
#ifndef GRAVLINK_PRIVATE_LIBDIR_FROM_BINDIR
#define GRAVLINK_PRIVATE_LIBDIR_FROM_BINDIR "../lib/gravlink"
#endif

namespace gravlink {

namespace {

constexpr auto kFileName = "libvell32.so";
constexpr auto kLinkerName = "vell32";

// The operations' C signatures, as in vell32.h.
using AcceptExtFn = uint32_t (*)(const char *);
using ListenFn = int16_t (*)(uint32_t);
using GetNameFn = int16_t (*)(uint32_t, char *);
using AllocParamSpaceFn = uint32_t (*)(int32_t, int32_t, int32_t);
using AddTableFn = int16_t (*)(uint32_t, int32_t, const char *, int32_t, int32_t, int32_t,
                               uint32_t);
using GetDataExtFn = int16_t (*)(uint32_t, uint32_t);
using GetTableHandleFn = uint32_t (*)(uint32_t, int32_t);
using ItGetLineFn = const void *(*)(uint32_t, int32_t);
using ItGupLineFn = void *(*)(uint32_t, int32_t);
using SendDataExtFn = int16_t (*)(uint32_t, uint32_t);
using FreeParamSpaceFn = int16_t (*)(uint32_t);
using CloseFn = int16_t (*)(uint32_t);
using GetSocketFn = int32_t (*)(uint32_t);
using CheckConnectionFn = int16_t (*)(uint32_t);

// The cast is unchecked: calling through a type that differs from the function's real signature is
// undefined behaviour, so a changed C signature needs its alias above changed too.
template <typename Fn> Fn as(QFunctionPointer function)
{
    return reinterpret_cast<Fn>(function);
}

} // namespace

QStringList VellLibraryCandidates(const QString &explicitPath, const QString &applicationDir)
{
    // Made absolute so that the entry starts with '/' and load() treats it as a file; a relative
    // "libs/x.so" would be handled there as a bare name.
    if (!explicitPath.isEmpty())
        return {QFileInfo(explicitPath).absoluteFilePath()};

    QStringList candidates;
    // QDir takes an empty name as the current directory, so empty folders are dropped instead of
    // searching wherever the process was started.
    auto addFile = [&candidates](const QString &dir) {
        if (dir.isEmpty())
            return;
        // cleanPath folds the dots, so one folder spelled two ways is listed once: "/opt/g/bin"
        // with "../lib/gravlink" gives "/opt/g/lib/gravlink/libvell32.so".
        const QString file = QDir::cleanPath(QDir(dir).absoluteFilePath(QLatin1String(kFileName)));
        if (!candidates.contains(file))
            candidates.append(file);
    };
    addFile(applicationDir);
    if (!applicationDir.isEmpty())
        addFile(applicationDir + QStringLiteral("/" GRAVLINK_PRIVATE_LIBDIR_FROM_BINDIR));
    addFile(QStringLiteral(GRAVLINK_PRIVATE_LIBDIR));
    candidates.append(QLatin1String(kLinkerName));
    return candidates;
}

// The text is kept twice: as UTF-8 for what(), and as the QString that message() returns.
VellLibraryError::VellLibraryError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

VellLibrary::VellLibrary(QString explicitPath) : m_explicitPath(std::move(explicitPath))
{
}

// The library stays loaded: nothing may call into it after this point, and
// unloading a library that may have started threads of its own is not safe.
VellLibrary::~VellLibrary() = default;

QString VellLibrary::loadedFile() const
{
    // m_library keeps the name of the last candidate tried even when loading failed, so m_loaded
    // decides whether there is a file to report.
    return m_loaded ? m_library.fileName() : QString();
}

void VellLibrary::load()
{
    if (!m_loadFailure.isEmpty())
        throw VellLibraryError(m_loadFailure);
    // Without an application object there is no program folder; the empty string makes the
    // candidate list skip both places relative to it.
    const QString appDir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QStringList candidates = VellLibraryCandidates(m_explicitPath, appDir);

    QStringList looked;
    for (const QString &candidate : candidates) {
        // A bare name is for the dynamic linker to resolve; testing it for existence would look in
        // the working directory and skip the system's search.
        const bool isFile = candidate.startsWith(QLatin1Char('/'));
        if (isFile && !QFileInfo::exists(candidate)) {
            looked.append(candidate + QStringLiteral(" (no such file)"));
            continue;
        }
        // One QLibrary serves all attempts, so errorString() below has to be read before the next
        // candidate takes its place.
        m_library.setFileName(candidate);
        if (m_library.load()) {
            m_loaded = true;
            return;
        }
        looked.append(isFile ? candidate + QStringLiteral(" (") + m_library.errorString() +
                                   QLatin1Char(')')
                             : QStringLiteral("the system's library search for \"") + candidate +
                                   QStringLiteral("\" (not found)"));
    }
    m_loadFailure =
        QStringLiteral("gravlink: the remote-call library %1 cannot be loaded; looked in: %2")
            .arg(QLatin1String(kFileName), looked.join(QStringLiteral("; ")));
    throw VellLibraryError(m_loadFailure);
}

QFunctionPointer VellLibrary::operation(QFunctionPointer &slot, const char *name, bool optional)
{
    if (slot)
        return slot;
    if (!m_loaded)
        load();
    // A failed lookup leaves the slot null, so a required operation that is missing is resolved
    // again, and throws again, at its next call.
    slot = m_library.resolve(name);
    if (!slot && !optional)
        throw VellLibraryError(
            QStringLiteral("gravlink: the remote-call library %1 has no operation %2")
                .arg(m_library.fileName(), QLatin1String(name)));
    return slot;
}

uint32_t VellLibrary::acceptExt(const QByteArray &commandLine)
{
    // QByteArray keeps its data NUL-terminated, as the library expects.
    return as<AcceptExtFn>(operation(m_acceptExt, "VellAcceptExt"))(commandLine.constData());
}

// operation() throws rather than return null for a required name, so the call never goes through a
// null pointer.
int16_t VellLibrary::listen(uint32_t connection)
{
    return as<ListenFn>(operation(m_listen, "VellListen"))(connection);
}

int16_t VellLibrary::getName(uint32_t connection, char *nameBuffer)
{
    return as<GetNameFn>(operation(m_getName, "VellGetName"))(connection, nameBuffer);
}

uint32_t VellLibrary::allocParamSpace(int32_t exporting, int32_t importing, int32_t tables)
{
    return as<AllocParamSpaceFn>(operation(m_allocParamSpace, "VellAllocParamSpace"))(
        exporting, importing, tables);
}

int16_t VellLibrary::addTable(uint32_t space, int32_t index, const char *name, int32_t nameLength,
                              int32_t lineType, int32_t lineLength, uint32_t table)
{
    return as<AddTableFn>(operation(m_addTable, "VellAddTable"))(space, index, name, nameLength,
                                                                 lineType, lineLength, table);
}

int16_t VellLibrary::getDataExt(uint32_t connection, uint32_t space)
{
    return as<GetDataExtFn>(operation(m_getDataExt, "VellGetDataExt"))(connection, space);
}

uint32_t VellLibrary::getTableHandle(uint32_t space, int32_t index)
{
    return as<GetTableHandleFn>(operation(m_getTableHandle, "VellGetTableHandle"))(space, index);
}

const char *VellLibrary::itGetLine(uint32_t table, int32_t line)
{
    return static_cast<const char *>(
        as<ItGetLineFn>(operation(m_itGetLine, "ItGetLine"))(table, line));
}

char *VellLibrary::itGupLine(uint32_t table, int32_t line)
{
    return static_cast<char *>(as<ItGupLineFn>(operation(m_itGupLine, "ItGupLine"))(table, line));
}

int16_t VellLibrary::sendDataExt(uint32_t connection, uint32_t space)
{
    return as<SendDataExtFn>(operation(m_sendDataExt, "VellSendDataExt"))(connection, space);
}

int16_t VellLibrary::freeParamSpace(uint32_t space)
{
    return as<FreeParamSpaceFn>(operation(m_freeParamSpace, "VellFreeParamSpace"))(space);
}

int16_t VellLibrary::close(uint32_t connection)
{
    return as<CloseFn>(operation(m_close, "VellClose"))(connection);
}

int VellLibrary::socketDescriptor(uint32_t connection)
{
    // Looked up once: a library without it makes the server nap between
    // polls instead of sleeping on the descriptor.
    if (!m_getSocketLookedUp) {
        // A null slot can mean "not looked up yet" or "not offered"; the flag tells them apart, so
        // an absent symbol is not resolved again on every poll.
        m_getSocketLookedUp = true;
        operation(m_getSocket, "VellGetSocket", /*optional=*/true);
    }
    if (!m_getSocket)
        return -1;
    return as<GetSocketFn>(m_getSocket)(connection);
}

int16_t VellLibrary::checkConnection(uint32_t connection)
{
    // Looked up once, like VellGetSocket: without it the server cannot tell
    // that the caller went away while a call waits.
    if (!m_checkConnectionLookedUp) {
        m_checkConnectionLookedUp = true;
        operation(m_checkConnection, "VellCheckConnection", /*optional=*/true);
    }
    // ConnectionIdleWait takes this value as a caller still present, but does not sleep on the
    // descriptor in that turn.
    if (!m_checkConnection)
        return kCannotTell;
    return as<CheckConnectionFn>(m_checkConnection)(connection);
}

} // namespace gravlink
