// zeb doctor's look at the boards on Linux: why a board can or cannot be used, with one
// fix per problem. Looks at the device nodes, the udev database, the user's groups and
// the processes; the ports library checks each port. doctor_report.cpp prints it.
#include <dirent.h>
#include <grp.h>
#include <libudev.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "doctor.h"
#include "editor_client.h"
#include "ports.h"

namespace zebcli {

namespace {

// The rule's file name, looked for in each of the folders below.
constexpr const char* kRuleName = "70-zeb610.rules";
// Searched in this order; the first folder that has the file wins.
constexpr const char* kRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                        "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

// What udev knows about one serial device; a failed lookup leaves every field at its empty
// default.
struct UdevInfo {
    bool known = false;  // the udev database has the device
    // The /dev/serial/by-id link of the device, empty when it has none.
    std::string by_id;
    std::string driver;
    // The USB "vendor:product" pair from the parent device's sysfs attributes.
    std::string usb_id;
    // True only when ID_MM_DEVICE_IGNORE is exactly "1".
    bool mm_ignore = false;
    std::vector<std::string> tags;
};

// One deleter type with an overload for each of the three udev handles, so each unique_ptr calls
// the matching unref.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};

// Finds the device by the character-device number that stat reports for the node. A missing udev
// context, a failed stat or an unknown number returns the defaults with known false.
UdevInfo udev_info(const std::string& device_node) {
    UdevInfo info;
    struct stat st {};
    std::unique_ptr<udev, UdevUnref> context(udev_new());
    if (!context || ::stat(device_node.c_str(), &st) != 0) return info;
    std::unique_ptr<udev_device, UdevUnref> tty(udev_device_new_from_devnum(context.get(), 'c', st.st_rdev));
    if (!tty) return info;
    // Counted as known only once udev has finished processing the device.
    info.known = udev_device_get_is_initialized(tty.get()) > 0;
    udev_list_entry* entry = nullptr;
    // When several by-id links exist, the last one listed is kept.
    udev_list_entry_foreach(entry, udev_device_get_devlinks_list_entry(tty.get())) {
        const std::string link = udev_list_entry_get_name(entry);
        if (link.rfind("/dev/serial/by-id/", 0) == 0) info.by_id = link;
    }
    udev_list_entry_foreach(entry, udev_device_get_tags_list_entry(tty.get())) {
        info.tags.emplace_back(udev_list_entry_get_name(entry));
    }
    const char* ignore = udev_device_get_property_value(tty.get(), "ID_MM_DEVICE_IGNORE");
    info.mm_ignore = ignore != nullptr && std::string(ignore) == "1";
    // Parents returned by libudev belong to the child device and are freed with it, so they are
    // not wrapped in unique_ptr.
    if (udev_device* interface = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_interface")) {
        const char* driver = udev_device_get_driver(interface);
        info.driver = driver != nullptr ? driver : "";
    }
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device")) {
        const char* vendor = udev_device_get_sysattr_value(usb, "idVendor");
        const char* product = udev_device_get_sysattr_value(usb, "idProduct");
        if (vendor != nullptr && product != nullptr) info.usb_id = std::string(vendor) + ":" + product;
    }
    return info;
}

// Returns the first existing rule path, or an empty string when no folder has it.
std::string installed_rule() {
    for (const char* folder : kRuleFolders) {
        const std::string path = std::string(folder) + "/" + kRuleName;
        if (::access(path.c_str(), F_OK) == 0) return path;
    }
    return {};
}

// Only the first line is read; a missing or unreadable file gives an empty string.
std::string read_line(const std::string& path) {
    std::string line;
    std::getline(std::ifstream(path), line);
    return line;
}

// Process ids whose command name is `name`.
std::vector<int> processes_named(const std::string& name) {
    std::vector<int> pids;
    // When /proc cannot be opened the pointer is null, the loop is skipped and the list comes back
    // empty.
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (proc) {
        const dirent* entry = ::readdir(proc.get());
        if (entry == nullptr) break;
        // Entries that are not numbers give 0 from atoi and are skipped, as are "." and "..".
        const int pid = std::atoi(entry->d_name);
        // The whole first line of comm must equal the name.
        if (pid > 0 && read_line("/proc/" + std::string(entry->d_name) + "/comm") == name) pids.push_back(pid);
    }
    return pids;
}

bool running_in_wsl() {
    std::string release = read_line("/proc/sys/kernel/osrelease");
    std::transform(release.begin(), release.end(), release.begin(), [](unsigned char c) { return std::tolower(c); });
    // The kernel release is lowercased first, so "Microsoft" and "WSL" both match.
    return release.find("microsoft") != std::string::npos || release.find("wsl") != std::string::npos;
}

std::vector<std::string> current_groups() {
    // Asked once for the count only; a failure (-1) is clamped to an empty vector.
    std::vector<gid_t> gids(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(static_cast<int>(gids.size()), gids.data());
    std::vector<std::string> names;
    // The effective group need not be among the supplementary groups; when it is missing it is put
    // first.
    if (std::find(gids.begin(), gids.begin() + std::max(n, 0), ::getegid()) == gids.begin() + std::max(n, 0)) {
        const group* g = ::getgrgid(::getegid());
        // A group without a name is shown by its number.
        names.push_back(g != nullptr ? g->gr_name : std::to_string(::getegid()));
    }
    for (int i = 0; i < n; ++i) {
        const group* g = ::getgrgid(gids[static_cast<std::size_t>(i)]);
        names.push_back(g != nullptr ? g->gr_name : std::to_string(gids[static_cast<std::size_t>(i)]));
    }
    return names;
}

std::string user_name() {
    const passwd* p = ::getpwuid(::getuid());
    // Falls back to the numeric uid when the account has no entry.
    return p != nullptr ? p->pw_name : std::to_string(::getuid());
}

// The editor that holds `port` and serves its socket: it answers for the board's serial
// number, and it is the process holding the port (when the holders could all be seen).
// Boards without a serial number share one socket name, which only board 0 may use.
std::optional<FoundEditor> editor_holding(const ListedBoard& port, std::size_t index, const PortCheck& check) {
    // Board 0 alone may use the shared socket of boards without a serial number; any other such
    // board gets no editor.
    if (port.serial.empty() && index != 0) return std::nullopt;
    auto editor = find_editor(port.serial);
    // When no holder could be seen, the editor's answer for the serial number is taken on its own.
    if (!editor || check.holders.empty()) return editor;
    const bool holds = std::any_of(check.holders.begin(), check.holders.end(),
                                   [&](const PortHolder& h) { return h.pid == editor->pid; });
    // An editor that answers while another process holds the port is not counted as holding it.
    return holds ? std::move(editor) : std::nullopt;
}

}  // namespace

const char* const kDoctorHelp = "Check why a board can or cannot be used: ports, permissions, holders, udev, services";

// Lists the ports, keeps the ones the selection wants, checks each one (udev, open state, holders)
// and adds at most one problem per port state plus system-wide ones. Throws BoardError when the
// device list itself is unavailable.
DoctorReport gather_doctor(const Common& c, bool board_given) {
    std::vector<Problem> problems;
    std::vector<std::string> unchecked;
    const auto ports = list_boards();
    if (!ports) throw BoardError("the system's device list is unavailable (is /sys mounted?)");
    std::vector<std::string> device_nodes;
    for (const ListedBoard& p : *ports) device_nodes.push_back(p.device_node);
    const BoardSelection selection = select_doctor_board(c.board, board_given, device_nodes);
    const std::string user = user_name();
    const std::string rule = installed_rule();
    const bool wsl = running_in_wsl();
    const auto modem_manager = processes_named("ModemManager");
    const auto brltty = processes_named("brltty");

    DoctorReport report;
    std::vector<DoctorBoard>& reports = report.boards;
    // Constructed with true when there is no port or a selected board is missing.
    DoctorStatus doctor_status(ports->empty() || !selection.missing.empty());
    // With no port at all this is skipped; the end of the function names the likelier cause
    // instead.
    if (!ports->empty() && !selection.missing.empty()) problems.push_back(missing_board_problem(selection));
    auto outcome = [&doctor_status](int code) { doctor_status.outcome(code); };
    // Filled by the first board that turns out to be held by an editor, and passed to the summary.
    std::string editor_label;  // the first board held by an editor that serves it
    for (std::size_t i = 0; i < ports->size(); ++i) {
        if (!selection.wanted(i)) continue;
        const ListedBoard& port = (*ports)[i];
        const UdevInfo udev = udev_info(port.device_node);
        const PortCheck check = check_port(port.device_node);
        DoctorBoard r;
        r.index = i;
        r.device_node = port.device_node;
        r.usb_id = udev.usb_id;
        r.serial = port.serial;
        r.driver = udev.driver;
        r.open = check.state;
        r.holders = check.holders;
        r.posix = DoctorBoard::Posix{udev.by_id, check.access, udev.known, udev.mm_ignore, udev.tags};
        const std::string label = "board " + std::to_string(i) + " (" + port.device_node + ")";
        const PortAccess& a = check.access;
        // "holders" is recorded once, however many ports could not name all their holders.
        if (!check.holders_complete && std::find(unchecked.begin(), unchecked.end(), "holders") == unchecked.end())
            unchecked.push_back("holders");
        switch (check.state) {
        case PortState::Usable:
            // A usable port is asked for its board number; that sets the answer fields and may add
            // its own problem.
            ask_board_number(i, label, r.answer, r.answered, doctor_status, problems);
            break;
        case PortState::PermissionDenied:
            outcome(kDoctorNoPermission);
            // Each case picks the likeliest cause in turn: no rule installed; rule present but the
            // node in group root or without group read/write bits (mask 060); user already in the
            // group but the login predates it; otherwise not in the group. Mode 0660 with group
            // dialout and a user outside it gives the usermod fix.
            if (rule.empty())
                problems.push_back({"the udev rule " + std::string(kRuleName) + " is not installed, so " + label +
                                        " belongs to " + a.owner + ":" + a.group,
                                    "sudo cp packaging/70-zeb610.rules /etc/udev/rules.d/ (from the source tree) && "
                                    "sudo udevadm control --reload && "
                                    "sudo udevadm trigger --subsystem-match=tty"});
            else if (a.group == "root" || (a.mode & 060) == 0)
                problems.push_back({"the udev rule " + rule + " has not taken effect on " + label,
                                    "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=tty"});
            else if (a.account_in_group)
                problems.push_back({user + " joined the group " + a.group + " after this login began",
                                    "log out and in again (or: newgrp " + a.group + ")"});
            else
                problems.push_back({user + " is not in the group " + a.group + " that may open " + label,
                                    "sudo usermod -aG " + a.group + " " + user + "   (then log out and in again)"});
            break;
        case PortState::Busy: {
            outcome(kDoctorBusy);
            std::string who;
            for (const PortHolder& h : check.holders)
                who += (who.empty() ? "" : ", ") + std::to_string(h.pid) + " (" + h.name + ")";
            // A port served by its editor is reported as a note and leaves the case early,
            // skipping the kill advice below.
            if (const auto editor = editor_holding(port, i, check)) {
                // Held, but not in the way: zeb goes through the editor.
                r.editor_socket = editor->link->path();
                r.answer = "through the editor: link " + editor->info.value("link", std::string("unknown"));
                if (editor_label.empty()) editor_label = label;
                problems.push_back({label + " is held by the editor" + (who.empty() ? "" : " (process " + who + ")") +
                                        ", which serves its socket " +
                                        r.editor_socket + ": zeb commands go through it",
                                    "nothing for zeb and Python scripts; close the editor to open the board directly"});
                break;
            }
            // With no holder seen, fuser is suggested to find one; otherwise the first holder's
            // pid is given to kill.
            problems.push_back({label + " is held by " +
                                    (who.empty() ? std::string("a process that could not be named") : "process " + who),
                                check.holders.empty() ? "sudo fuser -v " + port.device_node
                                                      : "kill " + std::to_string(check.holders.front().pid)});
            break;
        }
        case PortState::Gone:
            // Gone and Failed both record outcome 1.
            outcome(1);
            problems.push_back({label + " went away while it was checked", "zeb doctor"});
            break;
        case PortState::Failed:
            outcome(1);
            problems.push_back({label + " cannot be opened: " + check.error, "sudo dmesg | tail -20"});
            break;
        }
        // ModemManager is warned about only for devices udev knows, where the ignore property
        // could have been read.
        if (udev.known && !udev.mm_ignore && !modem_manager.empty())
            problems.push_back(
                {"ModemManager runs and may probe " + label + " (the udev rule's ID_MM_DEVICE_IGNORE is not set on it)",
                 "sudo systemctl stop ModemManager   (or install the udev rule)"});
        // "udev" is recorded once, for the first port the database lacks.
        if (!udev.known && std::find(unchecked.begin(), unchecked.end(), "udev") == unchecked.end())
            unchecked.push_back("udev");
        reports.push_back(std::move(r));
    }
    // Reported once for the whole system, naming the first brltty process found.
    if (!brltty.empty())
        problems.push_back(
            {"brltty runs (process " + std::to_string(brltty.front()) + ") and may claim USB serial adapters",
             "sudo systemctl mask --now brltty-udev.service brltty.service"});
    const auto unported = list_unported();
    // A failed list of USB devices without a port counts as zero.
    const int usb_without_tty = unported ? static_cast<int>(unported->size()) : 0;
    if (ports->empty()) {
        // With no port, the causes are tried in order: a USB board whose driver did not bind, then
        // WSL, then nothing attached.
        if (usb_without_tty > 0)
            problems.push_back(
                {"a board is on USB, but no serial port came up for it (the cdc_acm driver is not bound)",
                 "sudo modprobe cdc_acm"});
        else if (wsl)
            problems.push_back({"no board: this is WSL, where USB devices must be attached from Windows",
                                "usbipd attach --wsl --busid <BUSID>   (in Windows; usbipd list shows the bus id)"});
        else
            problems.push_back(
                {"no board is attached; a board appears as /dev/ttyACM<N> (USB 5e1a:a610, driver cdc_acm)",
                 "lsusb -d 5e1a:a610   (nothing: check the cable, a data cable, and sudo dmesg | tail after plugging "
                 "in)"});
    }
    const int status = doctor_status.status();
    // The first board that answered is named in the summary; an empty text means none did.
    const auto usable = std::find_if(reports.begin(), reports.end(), [](const DoctorBoard& r) { return r.answered; });
    const std::string summary = doctor_summary(
        status,
        usable == reports.end() ? "" : "board " + std::to_string(usable->index) + " (" + usable->device_node + ")",
        ports->empty(), problems, editor_label);
    // Each recorded key becomes a sentence on what could not be checked.
    std::vector<std::string> unchecked_words;
    for (const std::string& u : unchecked)
        unchecked_words.push_back(u == "holders"
                                      ? "processes of other users that may hold a port (run as root to see them)"
                                      : "the udev database (no entry for a port: udev may not run here)");

    report.status = status;
    report.summary = summary;
    report.user = user;
    // The rule path here is empty when no rule file was found.
    report.system = DoctorReport::System{current_groups(), rule, !modem_manager.empty(), !brltty.empty(), wsl};
    report.problems = std::move(problems);
    report.not_checked = std::move(unchecked_words);
    return report;
}

}  // namespace zebcli
