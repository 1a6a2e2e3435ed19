// Port checks through the device node, /proc and the account database (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <zebcommon/unique_fd.h>

#include "port_check.h"

namespace zebcli {

namespace {

std::string group_name(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g != nullptr ? g->gr_name : std::to_string(gid);
}

std::string uid_name(uid_t uid) {
    const passwd* p = ::getpwuid(uid);
    return p != nullptr ? p->pw_name : std::to_string(uid);
}

// The users named in a POSIX access ACL (the kernel's xattr layout: a 4-byte version,
// then entries of tag, permissions and id).
std::vector<std::string> acl_users(const std::string& path) {
    unsigned char raw[512];
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", raw, sizeof raw);
    std::vector<std::string> users;
    constexpr unsigned kAclUser = 0x02;
    for (ssize_t at = 4; n > 0 && at + 8 <= n; at += 8) {
        const unsigned tag = raw[at] | raw[at + 1] << 8;
        const uid_t id = static_cast<uid_t>(raw[at + 4] | raw[at + 5] << 8 | raw[at + 6] << 16 | raw[at + 7] << 24);
        if (tag == kAclUser) users.push_back(uid_name(id));
    }
    return users;
}

bool process_has_group(gid_t gid) {
    if (::getegid() == gid) return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

bool account_has_group(gid_t gid) {
    const passwd* p = ::getpwuid(::getuid());
    if (p == nullptr) return false;
    if (p->pw_gid == gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(p->pw_name, p->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(p->pw_name, p->pw_gid, groups.data(), &count) < 0) return false;
    }
    return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// Processes with a descriptor on the same device (compared by device number, so
// that a link to the node counts too).
std::vector<PortHolder> holders_of(dev_t device, bool& complete) {
    std::vector<PortHolder> holders;
    complete = true;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        complete = false;
        return holders;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == self) continue;
        const std::string fd_dir = "/proc/" + std::string(entry->d_name) + "/fd";
        std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fd_dir.c_str()), ::closedir);
        if (!fds) {
            if (errno == EACCES) complete = false;
            continue;
        }
        while (const dirent* fd = ::readdir(fds.get())) {
            struct stat st {};
            if (fd->d_name[0] == '.' || ::stat((fd_dir + "/" + fd->d_name).c_str(), &st) != 0) continue;
            if (!S_ISCHR(st.st_mode) || st.st_rdev != device) continue;
            std::string name;
            std::getline(std::ifstream("/proc/" + std::string(entry->d_name) + "/comm"), name);
            holders.push_back({pid, name});
            break;
        }
    }
    return holders;
}

}  // namespace

bool names_port(const std::string& selector) { return !selector.empty() && selector[0] == '/'; }

bool same_device(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

bool opened_port_is(int /*index*/, const std::string& device_node) {
    // A path-only descriptor names the device without opening the port (no lock, no
    // line change) and, where the node is a link, the device it leads to.
    const zeb::UniqueFd node(::open(device_node.c_str(), O_PATH | O_CLOEXEC));
    struct stat wanted {};
    if (!node || ::fstat(node.get(), &wanted) != 0 || !S_ISCHR(wanted.st_mode)) return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir("/proc/self/fd"), ::closedir);
    if (!fds) return true;
    const std::string own = std::to_string(node.get());
    while (const dirent* entry = ::readdir(fds.get())) {
        struct stat st {};
        if (entry->d_name[0] != '.' && entry->d_name != own &&
            ::fstatat(::dirfd(fds.get()), entry->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == wanted.st_rdev)
            return true;
    }
    return false;
}

std::string user_name() { return uid_name(::getuid()); }

PortCheck check_port(const std::string& device_node) {
    PortCheck check;
    struct stat st {};
    if (::stat(device_node.c_str(), &st) != 0) {
        check.state = errno == ENOENT ? PortState::Gone : PortState::Failed;
        check.error = std::strerror(errno);
        return check;
    }
    PortAccess& a = check.access;
    a.exists = true;
    a.owner = uid_name(st.st_uid);
    a.group = group_name(st.st_gid);
    a.mode = st.st_mode & 07777;
    a.acl_users = acl_users(device_node);
    a.user_in_group = process_has_group(st.st_gid);
    a.account_in_group = account_has_group(st.st_gid);

    const int fd = ::open(device_node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        check.error = std::strerror(error);
        check.state = error == EACCES || error == EPERM                      ? PortState::PermissionDenied
                      : error == EBUSY                                       ? PortState::Busy
                      : error == ENOENT || error == ENODEV || error == ENXIO ? PortState::Gone
                                                                             : PortState::Failed;
        check.holders = holders_of(st.st_rdev, check.holders_complete);
        return check;
    }
    // The open descriptor tells the device the node really leads to.
    struct stat opened {};
    const dev_t device = ::fstat(fd, &opened) == 0 ? opened.st_rdev : st.st_rdev;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int lock_error = errno;
    ::close(fd);  // the lock goes with it
    check.holders = holders_of(device, check.holders_complete);
    if (locked) {
        check.state = PortState::Usable;
    } else {
        check.state = lock_error == EWOULDBLOCK ? PortState::Busy : PortState::Failed;
        check.error = std::strerror(lock_error);
    }
    return check;
}

std::string open_failure_words(const std::string& label, const std::string& device_node, const PortCheck& check) {
    const std::string port = label + " (" + device_node + ")";
    switch (check.state) {
    case PortState::Gone: return port + " was unplugged";
    case PortState::PermissionDenied: {
        const PortAccess& a = check.access;
        std::string why;
        if (a.group == "root" || (a.mode & 060) == 0)
            why = "the port belongs to " + a.owner + ":" + a.group +
                  ", so the udev rule 70-zeb610.rules has not taken effect";
        else if (a.account_in_group)
            why = "you joined the group " + a.group + " after this login began: log in again";
        else
            why = "you are not in the group " + a.group + " (sudo usermod -aG " + a.group + " " + user_name() +
                  ", then log in again)";
        return "permission denied on " + port + ": " + why + "; run `zeb doctor`";
    }
    case PortState::Busy: {
        std::string who;
        for (const PortHolder& h : check.holders)
            who += (who.empty() ? "" : ", ") + std::string("process ") + std::to_string(h.pid) + " (" + h.name + ")";
        if (who.empty()) who = check.holders_complete ? "another program" : "a process of another user";
        return port + " is held by " + who + ": end it or use another board";
    }
    case PortState::Usable: return port + " could not be set up as a serial port; run `zeb doctor`";
    case PortState::Failed: break;
    }
    return port + " could not be opened: " + check.error + "; run `zeb doctor`";
}

}  // namespace zebcli
