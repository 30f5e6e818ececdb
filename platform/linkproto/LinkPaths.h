#pragma once

#include <QString>
#include <QStringView>

namespace gravlink::linkproto {

// The user's runtime directory: XDG_RUNTIME_DIR, or, where it is unset
// (outside a login session), the private fallback that QStandardPaths gives:
// "runtime-" and the name of the effective user, in $TMPDIR or /tmp, made
// with mode 0700. Qt warns about the fallback at every look-up; it is
// looked up once per process, so the warning comes once. Empty when there is
// none.
QString runtimeDirectory();

// Where the sockets of the scale programs live: the sub-folder
// "gravlink-links" of runtimeDirectory().
//
// Returns the folder's path, or an empty string with `error` set when the
// folder is missing (and `create` is false), cannot be made, is not a real
// directory, belongs to another user or can be entered by anyone but its
// owner. Nothing is ever placed in a folder that fails these checks.
QString linkDirectory(bool create, QString *error = nullptr);

// True when `service` can name a socket file: not empty, not "." or "..",
// no "/" and no NUL. Length is checked by socketPath, which knows the folder.
bool isPlainServiceName(QStringView service);

// The file name of a service's socket: the UTF-8 bytes of the name with
// ASCII A-Z turned into a-z, followed by ".sock". Services that differ only
// in the case of ASCII letters share a socket. `service` must be plain.
QString socketFileName(QStringView service);

// The full socket path of `service`, or an empty string with `error` set
// when the name is not plain, the folder fails its checks, or the path
// would not fit a Unix socket address.
QString socketPath(QStringView service, bool createDirectory, QString *error = nullptr);

} // namespace gravlink::linkproto
