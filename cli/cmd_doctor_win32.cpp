// zeb doctor on Windows: the boards the device setup service lists, with their COM
// port, instance identifier, serial number and driver, an open test and whether the
// board answers; and USB devices with the board's identifiers that got no port.
// Groups, udev rules, ModemManager and brltty are Linux matters: they do not apply.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "doctor.h"
#include "format.h"
#include "options.h"
#include "port_check.h"
#include "win32/board_id_devices.h"

namespace zebcli {

namespace {

// The vendor and product pair shown for every board in text and JSON; the no-board hint below
// spells the same pair as a hardware id.
constexpr const char* kUsbId = "5e1a:a610";

struct BoardReport {
    // Set before the --board filter, so a report keeps the index zeb list gives it after the other
    // reports are erased.
    std::size_t index = 0;  // as zeb list counts
    zeb::BoardIdDevice device;
    std::string device_node;  // \\.\COMn
    PortCheck check;
    std::string answer;  // "board number N", or why the board did not answer; empty: not tried
    // Set by ask_board_number; the first report with it set names the usable board in the summary.
    bool answered = false;
};

// Why a device with the board's identifiers is not taken for a board, and the fix.
Problem no_port_problem(const zeb::BoardIdDevice& d) {
    const std::string what = "a board is on USB (" + d.instance_id + "), but it has no COM port: ";
    const std::string pick_driver =
        "Device Manager: the board, Update driver, Browse my computer, Let me pick, Ports (COM & LPT), "
        "USB Serial Device (Windows 10 and later pick it by themselves)";
    // The tests run in order and the first to hold picks the message: no driver, the composite
    // driver, another driver, another class, and last a usbser Ports device whose name lacks
    // (COMn).
    if (d.service.empty()) return {what + "no driver is installed for it", pick_driver};
    if (d.service == "usbccgp")
        return {what + "none of its interfaces came up as a serial port (composite device driver usbccgp)",
                "unplug the board and plug it in again; then Device Manager, View, Devices by connection"};
    if (d.service != "usbser") return {what + "it is driven by " + d.service + ", not usbser", pick_driver};
    if (d.device_class != "Ports") return {what + "its class is " + d.device_class + ", not Ports", pick_driver};
    return {what + "its name \"" + d.friendly_name + "\" holds no (COMn)",
            "Device Manager: the board, Properties, Port Settings, Advanced: choose a COM port number"};
}

int run_doctor(const Common& c, bool board_given) {
    const auto devices = zeb::list_board_id_devices();
    // Without the device list nothing can be reported, so the command stops with a BoardError.
    if (!devices) throw BoardError("the system's device list is unavailable (No HDEVINFO available for USB)");
    std::vector<BoardReport> reports;
    std::vector<zeb::BoardIdDevice> others;
    for (const zeb::BoardIdDevice& d : *devices) {
        // Devices marked as boards get the next index and a \\.\COMn path built from their port
        // number; the rest are kept for the devices-without-port report.
        if (d.board)
            reports.push_back({reports.size(), d, "\\\\.\\COM" + std::to_string(d.port), {}, {}, false});
        else
            others.push_back(d);
    }

    // --board: that board alone is looked at.
    std::vector<std::string> device_nodes;
    for (const BoardReport& r : reports) device_nodes.push_back(r.device_node);
    // select_doctor_board sees every board's path; a non-empty selection.missing means the --board
    // value matched none of them.
    const BoardSelection selection = select_doctor_board(c.board, board_given, device_nodes);
    // Taken before the filter, so no_board means that nothing is attached, not that --board left
    // no board.
    const bool no_board = reports.empty();
    std::erase_if(reports, [&selection](const BoardReport& r) { return !selection.wanted(r.index); });

    std::vector<Problem> problems;
    // Starts out failing when no board is attached or --board matched none; each check below then
    // reports its own outcome to it.
    DoctorStatus doctor_status(no_board || !selection.missing.empty());
    // The missing-board problem is added only when some board exists; with none, the no-board
    // problem below covers it.
    if (!no_board && !selection.missing.empty()) problems.push_back(missing_board_problem(selection));
    for (BoardReport& r : reports) {
        const std::size_t i = r.index;
        const std::string label = "board " + std::to_string(i) + " (" + r.device_node + ")";
        const std::string com = "COM" + std::to_string(r.device.port);
        // Each board gets a fresh open test now, and only a usable port is then asked for its
        // board number.
        r.check = check_port(r.device_node);
        switch (r.check.state) {
        case PortState::Usable:
            ask_board_number(i, label, r.answer, r.answered, doctor_status, problems);
            break;
        case PortState::Busy:
            doctor_status.outcome(kDoctorBusy);
            // Busy reports its own outcome code, kDoctorBusy, while the other failures report 1.
            problems.push_back({label + " is held by another program (Windows names it only to administrators)",
                                "close the program that uses " + com +
                                    " (a terminal, another zeb, a serial monitor); as an administrator, Resource "
                                    "Monitor (resmon), CPU, Associated Handles, search USBSER shows it"});
            break;
        case PortState::Gone:
            doctor_status.outcome(1);
            problems.push_back({label + " went away while it was checked", "zeb doctor"});
            break;
        case PortState::PermissionDenied:
        // Permission denied and other failures share one message, which carries the check's error
        // text and the Device Manager hint.
        case PortState::Failed:
            doctor_status.outcome(1);
            problems.push_back({label + " cannot be opened: " + r.check.error,
                                "Device Manager: Ports (COM & LPT), the board's " + com +
                                    ": its state says why; unplug the board and plug it in again"});
            break;
        }
    }
    if (no_board) {
        // Only the first device without a port is explained, and only when no board was found;
        // with no such device either, the problem is that nothing is attached.
        if (!others.empty())
            problems.push_back(no_port_problem(others.front()));
        else
            problems.push_back({"no board is attached; a board appears in Device Manager under Ports (COM & LPT) as "
                                "USB Serial Device (COMn), hardware id USB\\VID_5E1A&PID_A610",
                                "check the cable (a data cable, not a charging one) and plug the board in again"});
    }

    const int status = doctor_status.status();
    // The summary names the first board that answered, or an empty name when none did.
    const auto usable = std::find_if(reports.begin(), reports.end(), [](const BoardReport& r) { return r.answered; });
    const std::string summary = doctor_summary(
        status,
        usable == reports.end() ? "" : "board " + std::to_string(usable->index) + " (" + usable->device_node + ")",
        no_board, problems);
    const std::vector<std::string> not_checked = {
        "which program holds a port (Windows names it only to administrators)",
        "groups, udev rules, ModemManager and brltty: Linux matters that do not apply on Windows"};
    const std::string user = user_name();

    if (c.json) {
        Json boards = Json::array();
        for (const BoardReport& r : reports) {
            // holders is an empty array here, in line with the not_checked entry saying Windows
            // names holders only to administrators.
            boards.push_back(Json{{"index", r.index},
                                  {"device", r.device_node},
                                  {"usb_id", kUsbId},
                                  {"serial", text_or_null(r.device.serial)},
                                  {"driver", text_or_null(r.device.service)},
                                  {"instance_id", text_or_null(r.device.instance_id)},
                                  {"friendly_name", text_or_null(r.device.friendly_name)},
                                  {"open", open_state(r.check.state)},
                                  {"holders", Json::array()},
                                  {"answered", r.answered},
                                  {"answer", text_or_null(r.answer)}});
        }
        Json other_list = Json::array();
        for (const zeb::BoardIdDevice& d : others)
            other_list.push_back(Json{{"instance_id", text_or_null(d.instance_id)},
                                      {"driver", text_or_null(d.service)},
                                      {"class", text_or_null(d.device_class)},
                                      {"friendly_name", text_or_null(d.friendly_name)}});
        Json list = Json::array();
        for (const Problem& p : problems) list.push_back(Json{{"problem", p.what}, {"fix", p.fix}});
        print_json(Json{{"summary", summary},
                        {"exit_status", status},
                        {"boards", boards},
                        {"devices_without_port", other_list},
                        {"user", user},
                        {"problems", list},
                        {"not_checked", not_checked}});
        // JSON output replaces the text report, and the exit status is the same either way.
        return status;
    }
    std::printf("zeb doctor: %s\n", summary.c_str());
    for (const BoardReport& r : reports) {
        std::printf("\nboard %zu: %s\n", r.index, r.device_node.c_str());
        std::printf("  USB         %s, serial %s, driver %s\n", kUsbId,
                    r.device.serial.empty() ? "none" : r.device.serial.c_str(), r.device.service.c_str());
        std::printf("  instance    %s\n", r.device.instance_id.c_str());
        std::printf("  name        %s\n", r.device.friendly_name.c_str());
        std::printf("  open test   %s\n", open_words(r.check.state));
        std::printf("  answer      %s\n", r.answer.empty() ? "not tried" : r.answer.c_str());
    }
    for (const zeb::BoardIdDevice& d : others)
        std::printf("\nUSB device without a port: %s\n  driver %s, class %s, name %s\n", d.instance_id.c_str(),
                    d.service.empty() ? "none" : d.service.c_str(), d.device_class.empty() ? "?" : d.device_class.c_str(),
                    d.friendly_name.empty() ? "none" : d.friendly_name.c_str());
    std::printf("\nuser        %s\n", user.c_str());
    print_problems(problems, not_checked);
    return status;
}

}  // namespace

void setup_doctor(CLI::App& app, Common& common) {
    CLI::App* sub = add_board_subcommand(
        app, "doctor", "Check why a board can or cannot be used: COM ports, drivers, an open test, the board's answer",
        common);
    // --board is counted on both the main app and the subcommand, so either placement counts; its
    // presence, not its value, tells run_doctor that a board was asked for.
    sub->callback([&common, &app, sub] {
        common.status = run_doctor(common, app.count("--board") + sub->count("--board") > 0);
    });
}

}  // namespace zebcli
