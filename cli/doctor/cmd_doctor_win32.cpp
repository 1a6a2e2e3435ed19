// zeb doctor's look at the boards on Windows: the boards the device setup service
// lists, with their COM port, instance identifier, serial number and driver, an open
// test and whether the board answers; and USB devices with the board's identifiers that
// got no port. Groups, udev rules, ModemManager and brltty are Linux matters: they do
// not apply. doctor_report.cpp prints it.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board.h"
#include "doctor.h"
#include "ports.h"

namespace zebcli {

namespace {

// Builds zeb doctor's report for Windows boards. It lists the boards and the unported USB devices,
// records each board's identifiers, and keeps only the board that --board picks. Each kept board
// gets an open test; a usable one is asked for its board number. Every outcome goes into one
// DoctorStatus and a list of problems. When no board is listed, the first unported device, or the
// plain absence of one, becomes the problem, and the summary is drawn from the status, the first
// answering board and the problems.
constexpr const char* kUsbId = "5e1a:a610";

std::string user_name() {
    // Room for a 256-character name plus its terminator; a failed call yields "?" rather than
    // throwing.
    char name[256 + 1];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string("?");
}

// Why a device with the board's identifiers is not taken for a board, and the fix.
Problem no_port_problem(const UnportedDevice& d) {
    // The checks run in order: a missing driver, the composite driver, a driver other than usbser,
    // a class other than Ports. Each later message assumes the earlier checks passed.
    const std::string what = "a board is on USB (" + d.id + "), but it has no COM port: ";
    const std::string pick_driver =
        "Device Manager: the board, Update driver, Browse my computer, Let me pick, Ports (COM & LPT), "
        "USB Serial Device (Windows 10 and later pick it by themselves)";
    if (d.driver.empty()) return {what + "no driver is installed for it", pick_driver};
    if (d.driver == "usbccgp")
        return {what + "none of its interfaces came up as a serial port (composite device driver usbccgp)",
                "unplug the board and plug it in again; then Device Manager, View, Devices by connection"};
    if (d.driver != "usbser") return {what + "it is driven by " + d.driver + ", not usbser", pick_driver};
    if (d.device_class != "Ports") return {what + "its class is " + d.device_class + ", not Ports", pick_driver};
    // Reached only with driver usbser and class Ports, so the port name itself is what is missing.
    return {what + "its name \"" + d.name + "\" holds no (COMn)",
            "Device Manager: the board, Properties, Port Settings, Advanced: choose a COM port number"};
}

}  // namespace

const char* const kDoctorHelp =
    "Check why a board can or cannot be used: COM ports, drivers, an open test, the board's answer";

DoctorReport gather_doctor(const Common& c, bool board_given) {
    const auto listed = list_boards();
    auto others = list_unported();
    // Either list being unavailable stops the whole look, since a board list alone could not
    // explain a missing port.
    if (!listed || !others)
        throw BoardError("the system's device list is unavailable (No HDEVINFO available for USB)");
    DoctorReport report;
    std::vector<DoctorBoard>& reports = report.boards;
    for (const ListedBoard& b : *listed) {
        DoctorBoard r;
        // The index is the position in the listed order, taken before the erase below, so labels
        // keep zeb list's numbering after other boards are dropped.
        r.index = reports.size();
        r.device_node = b.device_node;
        r.usb_id = kUsbId;
        r.serial = b.serial;
        r.driver = b.driver;
        r.setup = DoctorBoard::Setup{b.stable_path, b.name};
        reports.push_back(std::move(r));
    }

    // --board: that board alone is looked at.
    std::vector<std::string> device_nodes;
    for (const DoctorBoard& r : reports) device_nodes.push_back(r.device_node);
    const BoardSelection selection = select_doctor_board(c.board, board_given, device_nodes);
    // Taken before the erase, so a --board that matches nothing is not reported as no board
    // attached.
    const bool no_board = reports.empty();
    std::erase_if(reports, [&selection](const DoctorBoard& r) { return !selection.wanted(r.index); });

    std::vector<Problem> problems;
    // The status starts as kDoctorNoBoard when nothing is listed or the selected board is missing,
    // and as usable otherwise.
    DoctorStatus doctor_status(no_board || !selection.missing.empty());
    // With no board listed, the no-board problem below covers the case, so the selection's problem
    // is not added twice.
    if (!no_board && !selection.missing.empty()) problems.push_back(missing_board_problem(selection));
    for (DoctorBoard& r : reports) {
        const std::size_t i = r.index;
        const std::string label = "board " + std::to_string(i) + " (" + r.device_node + ")";
        // Strips the "\\.\" device prefix for messages: "\\.\COM12" becomes "COM12"; a plain
        // "COM3" stays as it is.
        const std::string com = r.device_node.starts_with("\\\\.\\") ? r.device_node.substr(4) : r.device_node;
        const PortCheck check = check_port(r.device_node);
        r.open = check.state;
        switch (check.state) {
        case PortState::Usable:
            ask_board_number(i, label, r.answer, r.answered, doctor_status, problems);
            break;
        case PortState::Busy:
            doctor_status.outcome(kDoctorBusy);
            problems.push_back({label + " is held by another program (Windows names it only to administrators)",
                                "close the program that uses " + com +
                                    " (a terminal, another zeb, a serial monitor); as an administrator, Resource "
                                    "Monitor (resmon), CPU, Associated Handles, search USBSER shows it"});
            break;
        case PortState::Gone:
            doctor_status.outcome(1);
            problems.push_back({label + " went away while it was checked", "zeb doctor"});
            break;
        // A denied open is treated like any other failed open: same exit status and same Device
        // Manager fix.
        case PortState::PermissionDenied:
        case PortState::Failed:
            doctor_status.outcome(1);
            problems.push_back({label + " cannot be opened: " + check.error,
                                "Device Manager: Ports (COM & LPT), the board's " + com +
                                    ": its state says why; unplug the board and plug it in again"});
            break;
        }
    }
    // Only the first device without a port is explained; the full list still reaches the report
    // below.
    if (no_board) {
        if (!others->empty())
            problems.push_back(no_port_problem(others->front()));
        else
            problems.push_back({"no board is attached; a board appears in Device Manager under Ports (COM & LPT) as "
                                "USB Serial Device (COMn), hardware id USB\\VID_5E1A&PID_A610",
                                "check the cable (a data cable, not a charging one) and plug the board in again"});
    }

    report.status = doctor_status.status();
    // The summary names the first board that answered; with none, the label is empty and the
    // summary falls back to the problems.
    const auto usable = std::find_if(reports.begin(), reports.end(), [](const DoctorBoard& r) { return r.answered; });
    report.summary = doctor_summary(
        report.status,
        usable == reports.end() ? "" : "board " + std::to_string(usable->index) + " (" + usable->device_node + ")",
        no_board, problems);
    // Moved only after the front element was last read above.
    report.devices_without_port = std::move(*others);
    report.user = user_name();
    report.problems = std::move(problems);
    report.not_checked = {"which program holds a port (Windows names it only to administrators)",
                          "groups, udev rules, ModemManager and brltty: Linux matters that do not apply on Windows"};
    return report;
}

}  // namespace zebcli
