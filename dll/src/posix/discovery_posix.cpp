#include <dirent.h>
#include <libudev.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "discovery.h"
#include "udev_owners_posix.h"

namespace zeb {

namespace {

bool hex_attribute_is(udev_device* device, const char* name, unsigned expected) {
    const char* text = udev_device_get_sysattr_value(device, name);
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    while (*end == '\n' || *end == ' ') ++end;
    return *end == '\0' && value == expected;
}

bool string_is(const char* text, const char* expected) {
    return text != nullptr && std::string_view(text) == expected;
}

// The USB device above a board's tty, or null when the tty is not a board's.
// A board's tty hangs below a USB interface bound to the CDC-ACM driver, whose
// USB device carries the board's vendor and product identifiers. The parents are
// found by walking sysfs, so this holds even when the udev database is empty.
udev_device* board_usb_device(udev_device* tty) {
    if (udev_device_get_devnode(tty) == nullptr) return nullptr;
    udev_device* interface = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
    if (interface == nullptr || !string_is(udev_device_get_driver(interface), "cdc_acm")) return nullptr;
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(interface, "usb", "usb_device");
    const bool board = usb != nullptr && hex_attribute_is(usb, "idVendor", kBoardVendorId) &&
                       hex_attribute_is(usb, "idProduct", kBoardProductId);
    return board ? usb : nullptr;
}

std::string text_of(const char* text) { return text != nullptr ? text : ""; }

// The /dev/serial/by-id/ link udev made for the tty; empty without a udev database.
std::string by_id_link(udev_device* tty) {
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_devlinks_list_entry(tty)) {
        const std::string link = udev_list_entry_get_name(entry);
        if (link.starts_with("/dev/serial/by-id/")) return link;
    }
    // Where the udev database holds no links (a container, a system without udevd),
    // the folder itself still may: the link whose target is this node.
    const char* node = udev_device_get_devnode(tty);
    struct stat target {};
    if (node == nullptr || ::stat(node, &target) != 0) return {};
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/dev/serial/by-id"), ::closedir);
    if (!folder) return {};
    while (const dirent* item = ::readdir(folder.get())) {
        if (item->d_name[0] == '.') continue;
        const std::string link = std::string("/dev/serial/by-id/") + item->d_name;
        struct stat linked {};
        if (::stat(link.c_str(), &linked) == 0 && linked.st_dev == target.st_dev && linked.st_ino == target.st_ino)
            return link;
    }
    return {};
}

}  // namespace

std::optional<std::vector<BoardPort>> list_boards() {
    UdevPtr<udev> context(udev_new());
    UdevPtr<udev_enumerate> enumeration(context ? udev_enumerate_new(context.get()) : nullptr);
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0) {
        std::fputs("No HDEVINFO available for USB\n", stdout);
        std::fflush(stdout);
        return std::nullopt;
    }
    std::vector<BoardPort> boards;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty || !string_is(udev_device_get_subsystem(tty.get()), "tty")) continue;
        // The parent belongs to the tty's device object and goes with it.
        if (udev_device* usb = board_usb_device(tty.get())) {
            udev_device* interface = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_interface");
            BoardPort b;
            b.device_node = udev_device_get_devnode(tty.get());
            b.serial = text_of(udev_device_get_sysattr_value(usb, "serial"));
            b.stable_path = by_id_link(tty.get());
            b.driver = text_of(udev_device_get_driver(interface));
            b.location = text_of(udev_device_get_sysname(usb));
            // The USB device number is new at each enumeration, so a board that came
            // back on the same tty is told apart.
            b.identity = text_of(udev_device_get_syspath(tty.get())) + "#" +
                         text_of(udev_device_get_sysattr_value(usb, "devnum"));
            boards.push_back(std::move(b));
        }
    }
    return boards;
}

}  // namespace zeb
