// Owners of libudev's objects, for the discovery and the ports library.
#pragma once

#include <libudev.h>

#include <memory>

namespace zeb {

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

}  // namespace zeb
