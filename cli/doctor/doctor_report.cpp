// zeb doctor's report, printed as text or JSON: the same printer for every platform,
// fed by the platform's gather_doctor.
#include <cstdio>
#include <string>
#include <vector>

#include <zebcommon/board_url.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "doctor.h"
#include "format.h"
#include "options.h"

namespace zebcli {

namespace {

// Formats the permission bits as octal padded to four digits, so a mode of 420 prints as "0644"
// and 0660 as "0660"; the 8-byte buffer holds up to seven digits and the terminator.
std::string mode_text(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// Joins the items with single spaces and falls back to `empty` when the result is empty, so
// {"dialout", "plugdev"} gives "dialout plugdev" and {} gives the fallback; an empty item adds
// nothing before the first non-empty one.
std::string joined(const std::vector<std::string>& items, const char* empty) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
    return out.empty() ? empty : out;
}

// The pointer returned points into `text` and is only good while `text` lives; every caller passes
// it straight to printf.
const char* or_text(const std::string& text, const char* empty) { return text.empty() ? empty : text.c_str(); }

// The keys from `posix` and `setup` appear only when the gatherer filled those parts, so the set
// of keys differs between platforms while the other keys are always present.
Json board_json(const DoctorBoard& b) {
    Json j;
    j["index"] = b.index;
    j["device"] = b.device_node;
    if (b.posix) j["by_id"] = text_or_null(b.posix->by_id);
    j["usb_id"] = text_or_null(b.usb_id);
    j["serial"] = text_or_null(b.serial);
    j["driver"] = text_or_null(b.driver);
    if (b.setup) {
        j["instance_id"] = text_or_null(b.setup->instance_id);
        j["friendly_name"] = text_or_null(b.setup->friendly_name);
    }
    if (b.posix) {
        const PortAccess& a = b.posix->access;
        j["owner"] = text_or_null(a.owner);
        j["group"] = text_or_null(a.group);
        j["mode"] = mode_text(a.mode);
        j["acl_users"] = a.acl_users;
    }
    // Unlike the text report, the JSON always carries the holders array, empty when none were
    // found, whether or not `posix` is set.
    j["open"] = open_state(b.open);
    Json holders = Json::array();
    for (const PortHolder& h : b.holders) holders.push_back(Json{{"pid", h.pid}, {"name", h.name}});
    j["holders"] = holders;
    j["editor_socket"] = text_or_null(b.editor_socket);
    j["answered"] = b.answered;
    j["answer"] = text_or_null(b.answer);
    if (b.posix) {
        j["mm_device_ignore"] = b.posix->mm_ignore;
        j["udev_tags"] = b.posix->udev_tags;
    }
    return j;
}

// "boards", "problems" and "not_checked" are always present, as arrays when empty;
// "devices_without_port" and the system keys appear only when their optional parts are set.
void print_json_report(const DoctorReport& r) {
    Json doc;
    doc["summary"] = r.summary;
    doc["exit_status"] = r.status;
    Json boards = Json::array();
    for (const DoctorBoard& b : r.boards) boards.push_back(board_json(b));
    doc["boards"] = boards;
    if (r.devices_without_port) {
        Json others = Json::array();
        for (const UnportedDevice& d : *r.devices_without_port)
            others.push_back(Json{{"instance_id", text_or_null(d.id)},
                                  {"driver", text_or_null(d.driver)},
                                  {"class", text_or_null(d.device_class)},
                                  {"friendly_name", text_or_null(d.name)}});
        doc["devices_without_port"] = others;
    }
    doc["user"] = r.user;
    if (r.system) {
        doc["groups"] = r.system->groups;
        // An empty rule text becomes JSON null rather than "".
        doc["udev_rule"] = r.system->udev_rule.empty() ? Json(nullptr) : Json(r.system->udev_rule);
        doc["modem_manager_running"] = r.system->modem_manager;
        doc["brltty_running"] = r.system->brltty;
        doc["wsl"] = r.system->wsl;
    }
    Json problems = Json::array();
    for (const Problem& p : r.problems) problems.push_back(Json{{"problem", p.what}, {"fix", p.fix}});
    doc["problems"] = problems;
    doc["not_checked"] = r.not_checked;
    print_json(doc);
}

// Prints one board as label-and-value rows whose values start in one column; rows that need
// `posix` or `setup` are left out when those parts are absent.
void print_board(const DoctorBoard& b) {
    std::printf("\nboard %zu: %s\n", b.index, b.device_node.c_str());
    if (b.posix) std::printf("  by-id link  %s\n", or_text(b.posix->by_id, "none"));
    std::printf("  USB         %s, serial %s, driver %s\n", or_text(b.usb_id, "?"), or_text(b.serial, "none"),
                or_text(b.driver, "?"));
    if (b.setup) {
        std::printf("  instance    %s\n", b.setup->instance_id.c_str());
        std::printf("  name        %s\n", b.setup->friendly_name.c_str());
    }
    if (b.posix) {
        const PortAccess& a = b.posix->access;
        std::printf("  access      %s:%s mode %s, ACL users: %s\n", a.owner.c_str(), a.group.c_str(),
                    mode_text(a.mode).c_str(), joined(a.acl_users, "none").c_str());
    }
    std::printf("  open test   %s\n", open_words(b.open));
    // Holders are listed as "pid name" pairs joined by ", ", for example "1234 minicom, 99
    // screen".
    if (b.posix) {
        std::string holders;
        for (const PortHolder& h : b.holders)
            holders += (holders.empty() ? "" : ", ") + std::to_string(h.pid) + " " + h.name;
        std::printf("  held by     %s\n", holders.empty() ? "nobody" : holders.c_str());
    }
    // The editor row appears only when a socket is known.
    if (!b.editor_socket.empty())
        std::printf("  editor      serves %s: zeb commands go through it\n", b.editor_socket.c_str());
    std::printf("  answer      %s\n", or_text(b.answer, "not tried"));
    // With a database entry, tags {"uaccess"} and mm_ignore set print "tags uaccess,
    // ID_MM_DEVICE_IGNORE 1"; the temporary string lives to the end of the printf statement, so
    // its c_str stays valid during the call.
    if (b.posix)
        std::printf("  udev        %s\n", !b.posix->udev_known
                                              ? "no database entry"
                                              : ("tags " + joined(b.posix->udev_tags, "none") +
                                                 ", ID_MM_DEVICE_IGNORE " + (b.posix->mm_ignore ? "1" : "unset"))
                                                    .c_str());
}

}  // namespace

// Both branches return the report's status, which the caller stores as the exit status; the JSON
// branch prints no text lines.
int print_doctor(const DoctorReport& r, bool json) {
    if (json) {
        print_json_report(r);
        return r.status;
    }
    std::printf("zeb doctor: %s\n", r.summary.c_str());
    for (const DoctorBoard& b : r.boards) print_board(b);
    if (r.devices_without_port)
        for (const UnportedDevice& d : *r.devices_without_port)
            std::printf("\nUSB device without a port: %s\n  driver %s, class %s, name %s\n", d.id.c_str(),
                        or_text(d.driver, "none"), or_text(d.device_class, "?"), or_text(d.name, "none"));
    // Groups, udev rule and services are printed only when system facts were gathered; otherwise
    // the user stands alone.
    if (r.system) {
        std::printf("\nuser        %s, groups: %s\n", r.user.c_str(), joined(r.system->groups, "none").c_str());
        std::printf("udev rule   %s\n", or_text(r.system->udev_rule, "not installed"));
        std::printf("services    ModemManager %s, brltty %s%s\n", r.system->modem_manager ? "running" : "not running",
                    r.system->brltty ? "running" : "not running", r.system->wsl ? "; this is WSL" : "");
    } else {
        std::printf("\nuser        %s\n", r.user.c_str());
    }
    // The "problems" heading is printed once, as a prefix of the first entry, and entries are
    // numbered from 1.
    for (std::size_t i = 0; i < r.problems.size(); ++i)
        std::printf("%s%zu. %s\n   fix: %s\n", i == 0 ? "\nproblems\n" : "", i + 1, r.problems[i].what.c_str(),
                    r.problems[i].fix.c_str());
    for (const std::string& u : r.not_checked) std::printf("not checked: %s\n", u.c_str());
    return r.status;
}

// The callback captures `common` and `app` by reference, so both must outlive command-line
// parsing.
void setup_doctor(CLI::App& app, Common& common) {
    CLI::App* sub = add_board_subcommand(app, "doctor", kDoctorHelp, common);
    sub->callback([&common, &app, sub] {
        // --board may be given on the main command or after doctor, so the counts of both are
        // added.
        const bool board_given = app.count("--board") + sub->count("--board") > 0;
        // A board URL goes to the network check, which prints its own report; anything else is
        // gathered locally and printed here.
        if (board_given && zeb::is_board_url(common.board)) {
            common.status = network_doctor(common);
            return;
        }
        common.status = print_doctor(gather_doctor(common, board_given), common.json);
    });
}

}  // namespace zebcli
