#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace gravlink::settings::detail {

// What tells one version of a file from another without reading it: a
// replace by rename gives a new inode, an edit in place a new size or time.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    std::int64_t ctimeSec = 0;
    std::int64_t ctimeNsec = 0;

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// Outcome of looking at a path: there, missing, or not to be looked at
// (with the system's reason).
struct FileLook
{
    enum class State
    {
        Present,
        Missing,
        Failed
    } state = State::Missing;
    FileIdentity identity;
    QString error;
};

// The identity of the file at the (locally encoded) path.
FileLook lookAtPath(const QByteArray &localPath);

// The identity of an open file, by its descriptor.
FileLook lookAtDescriptor(int fd);

// The wall clock on the time base of file times, in nanoseconds.
std::int64_t realTimeNs();

} // namespace gravlink::settings::detail
