// The ports library on Linux: port checks through the device node, /proc and the
// account database; devices without a port through libudev.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <zebcommon/unique_fd.h>

#include "ports.h"
#include "posix/tcp_connect_posix.h"
#include "posix/udev_owners_posix.h"

namespace zeb::ports {

namespace {

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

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

// Whether one of the descriptors listed in `fds` is the character device `device`;
// `skip` names a descriptor of our own to leave out.
bool lists_device(const Dir& fds, dev_t device, const std::string& skip = {}) {
    while (const dirent* fd = ::readdir(fds.get())) {
        struct stat st {};
        if (fd->d_name[0] != '.' && fd->d_name != skip && ::fstatat(::dirfd(fds.get()), fd->d_name, &st, 0) == 0 &&
            S_ISCHR(st.st_mode) && st.st_rdev == device)
            return true;
    }
    return false;
}

bool has_descriptor_on(const std::string& fd_dir, dev_t device, const std::string& skip = {}) {
    const Dir fds(::opendir(fd_dir.c_str()), ::closedir);
    return fds && lists_device(fds, device, skip);
}

// Other processes with a descriptor on the same device (compared by device number, so
// that a link to the node counts too).
std::vector<Holder> holders_of(dev_t device, bool& complete) {
    std::vector<Holder> holders;
    complete = true;
    const Dir proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        complete = false;
        return holders;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == self) continue;
        const std::string fd_dir = "/proc/" + std::string(entry->d_name) + "/fd";
        const Dir fds(::opendir(fd_dir.c_str()), ::closedir);
        if (!fds) {
            if (errno == EACCES) complete = false;
            continue;
        }
        if (!lists_device(fds, device)) continue;
        std::string name;
        std::getline(std::ifstream("/proc/" + std::string(entry->d_name) + "/comm"), name);
        holders.push_back({pid, name});
    }
    return holders;
}

}  // namespace

bool names_path(const std::string& selector) { return !selector.empty() && selector[0] == '/'; }

bool same_device(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

bool opened_port_is(int /*index*/, const std::string& node) {
    // A path-only descriptor names the device without opening the port (no lock, no
    // line change) and, where the node is a link, the device it leads to.
    const UniqueFd path(::open(node.c_str(), O_PATH | O_CLOEXEC));
    struct stat wanted {};
    if (!path || ::fstat(path.get(), &wanted) != 0 || !S_ISCHR(wanted.st_mode)) return false;
    const Dir fds(::opendir("/proc/self/fd"), ::closedir);
    return !fds || lists_device(fds, wanted.st_rdev, std::to_string(path.get()));
}

std::string user_name() { return uid_name(::getuid()); }

std::string short_port_name(const std::string& node) { return node; }

Check check_port(const std::string& node) {
    Check check;
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) {
        check.state = errno == ENOENT ? PortState::Gone : PortState::Failed;
        check.error = std::strerror(errno);
        return check;
    }
    Access& a = check.access;
    a.exists = true;
    a.owner = uid_name(st.st_uid);
    a.group = group_name(st.st_gid);
    a.mode = st.st_mode & 07777;
    a.acl_users = acl_users(node);
    a.user_in_group = process_has_group(st.st_gid);
    a.account_in_group = account_has_group(st.st_gid);

    const UniqueFd fd(::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        check.error = std::strerror(error);
        check.state = error == EACCES || error == EPERM                      ? PortState::PermissionDenied
                      : error == EBUSY                                       ? PortState::Busy
                      : error == ENOENT || error == ENODEV || error == ENXIO ? PortState::Gone
                                                                             : PortState::Failed;
        check.holders = holders_of(st.st_rdev, check.holders_complete);
        check.held_here = has_descriptor_on("/proc/self/fd", st.st_rdev);
        return check;
    }
    // The open descriptor tells the device the node really leads to.
    struct stat opened {};
    const dev_t device = ::fstat(fd.get(), &opened) == 0 ? opened.st_rdev : st.st_rdev;
    const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    const int lock_error = errno;
    check.held_here = has_descriptor_on("/proc/self/fd", device, std::to_string(fd.get()));
    check.holders = holders_of(device, check.holders_complete);
    if (locked) {
        check.state = PortState::Usable;
    } else {
        check.state = lock_error == EWOULDBLOCK ? PortState::Busy : PortState::Failed;
        check.error = std::strerror(lock_error);
    }
    return check;  // the descriptor closes here, and the lock goes with it
}

std::optional<std::vector<UnportedDevice>> list_unported(const std::vector<BoardPort>& boards) {
    UdevPtr<udev> context(udev_new());
    UdevPtr<udev_enumerate> e(context ? udev_enumerate_new(context.get()) : nullptr);
    char vendor[8];
    char product[8];
    std::snprintf(vendor, sizeof vendor, "%04x", kBoardVendorId);
    std::snprintf(product, sizeof product, "%04x", kBoardProductId);
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "usb") < 0 ||
        udev_enumerate_add_match_sysattr(e.get(), "idVendor", vendor) < 0 ||
        udev_enumerate_add_match_sysattr(e.get(), "idProduct", product) < 0 || udev_enumerate_scan_devices(e.get()) < 0)
        return std::nullopt;
    std::vector<UnportedDevice> devices;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        const std::string path = udev_list_entry_get_name(entry);
        // A board's identity starts with its tty's path, below its USB device.
        const bool ported = std::any_of(boards.begin(), boards.end(),
                                        [&](const BoardPort& b) { return b.identity.starts_with(path + "/"); });
        if (!ported) devices.push_back({path, {}, {}, {}});
    }
    return devices;
}

NetworkFailure network_failure(const BoardUrl& url) {
    const TcpConnection connection = connect_tcp(url.host, url.port);
    if (auto failed = connect_failed(connection.failure, connection.words)) return *failed;
    // A server that serves another client already takes the connection and closes it
    // at once, perhaps after a few words: read until the close or until it has kept
    // the connection open a while.
    const std::string where = url.host + ":" + std::to_string(url.port);
    const int fd = connection.fd.get();
    constexpr int kKeptMs = 500;
    for (int waited = 0; waited < kKeptMs; waited += 50) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 50) <= 0) continue;
        char bytes[256];
        const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return {PortState::Busy,
                    "the server at " + where + " closed the connection: it serves another client already"};
    }
    return {PortState::Usable, "the server at " + where + " takes connections"};
}

}  // namespace zeb::ports
