// Board discovery over libudev as a client does it, for the testbed tests and the probe.
#pragma once

#include <libudev.h>

#include <memory>
#include <string>
#include <vector>

namespace zebsim_test {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

struct Found {
    std::string node;
    std::string serial;
    std::string busnum;
    std::string driver;
    bool operator==(const Found&) const = default;
};

inline std::string str(const char* s) { return s ? s : ""; }

// What a discovery over libudev finds: tty devices whose USB device is 5e1a:a610 and
// whose interface is bound to cdc_acm, in enumeration order.
inline std::vector<Found> discover() {
    UdevPtr<udev> u(udev_new());
    UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
    udev_enumerate_add_match_subsystem(e.get(), "tty");
    udev_enumerate_scan_devices(e.get());
    std::vector<Found> out;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!tty)
            continue;
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
        udev_device* intf = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_interface");
        if (!usb || !intf || !udev_device_get_devnode(tty.get()))
            continue;
        if (str(udev_device_get_sysattr_value(usb, "idVendor")) != "5e1a" ||
            str(udev_device_get_sysattr_value(usb, "idProduct")) != "a610")
            continue;
        out.push_back({str(udev_device_get_devnode(tty.get())), str(udev_device_get_sysattr_value(usb, "serial")),
                       str(udev_device_get_sysattr_value(usb, "busnum")), str(udev_device_get_driver(intf))});
    }
    return out;
}

}  // namespace zebsim_test
