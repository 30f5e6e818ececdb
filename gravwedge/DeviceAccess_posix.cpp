/*
 * Tells why this user may not open a device, from its owner group, its mode and the user's groups,
 * without opening it. A missing path, or one the effective user may read and write, ends the check
 * early with an empty answer. Otherwise the groups of the running process are compared with those
 * in the account database. The difference between the two tells a login that is out of date from a
 * user who still has to be added to the group.
 */
#include "DeviceAccess.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace gravlink::gravwedge {

namespace {

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // A return of 0 with a null result means that no such user exists, so both are tested before
    // the entry is read. Its strings live in the buffer and are copied out here.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    // Falls back to the number, so that the advice still names a group when the database has no
    // entry for it.
    return QString::number(gid);
}

// Whether this process runs with `gid` among its groups.
bool processHasGroup(gid_t gid)
{
    // The effective group is tested on its own because getgroups() need not include it.
    if (::getegid() == gid)
        return true;
    // With a size of 0 getgroups() writes nothing and returns the number of supplementary groups,
    // which sizes the array for the second call.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[size_t(i)] == gid)
            return true;
    }
    return false;
}

// Whether the user's account lists `gid` (the group database), which a
// session started before the user was added to it does not have yet.
bool accountHasGroup(uid_t uid, gid_t gid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small, the call returns -1 and puts the needed number into count. With
    // 70 groups, the array grows from 64 to 70 and the second call fills it.
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[size_t(i)] == gid)
            return true;
    }
    return false;
}

} // namespace

QString deviceAccessProblem(const QString &path)
{
    const QByteArray local = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(local.constData(), &st) != 0)
        return {};
    // AT_EACCESS asks for the effective user and group, the ones an open() would use. An errno
    // other than EACCES or EPERM is no matter of permissions, so it gives the empty answer too.
    if (::faccessat(AT_FDCWD, local.constData(), R_OK | W_OK, AT_EACCESS) == 0 ||
        (errno != EACCES && errno != EPERM))
        return {};

    const uid_t uid = ::geteuid();
    const QString user = userName(uid);
    const QString groupOf = groupName(st.st_gid);
    // Octal with at least four digits, as chmod writes it: 0660 comes out of the conversion as 660
    // and is padded back.
    const QString mode = QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0');
    QString what;
    // The order of the cases matters. Group root comes first, so that the advice is not to join
    // that group. The process is asked before the account: a group the process already has cannot
    // be cured by logging in again.
    if (st.st_gid == 0)
        what = QStringLiteral("the device belongs to the group root (mode %1): give it a group "
                              "with a udev rule (GROUP=\"dialout\", MODE=\"0660\") and add the "
                              "user to that group (then log in again)")
                   .arg(mode);
    else if (processHasGroup(st.st_gid))
        what =
            QStringLiteral("its group %1 may not read and write it (mode %2)").arg(groupOf, mode);
    else if (accountHasGroup(uid, st.st_gid))
        what = QStringLiteral("the user is in the group %1, but this login is older than "
                              "that: log in again")
                   .arg(groupOf);
    else
        what = QStringLiteral("add the user to the group %1 (as root: adduser %2 %1), then log in "
                              "again")
                   .arg(groupOf, user);
    return QStringLiteral("cannot be opened by user %1: permission denied; %2").arg(user, what);
}

} // namespace gravlink::gravwedge
