/*
 * Fakes USB serial boards inside a umockdev testbed so a client can find and open them like real
 * hardware. Each board is a Slot that owns a chip, the emulator answering for it and a wire trace;
 * adding a board writes a udev record of a USB device, its interface and its tty, makes the pty
 * master raw, links a by-id name and hands the master to one shared PtyBoardServer. Public methods
 * take mutex_ and call the *_locked helpers, which expect it held. Slots are never erased before
 * destruction, so an index stays valid after unplugging, and replugging appends a new slot.
 */
#include "zebsim/testbed.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>


namespace zebsim {

namespace {

// Bus numbers are the slot index plus one, so 255 boards give buses 1 to 255, and the PCI slot
// written with %02x never needs more than two hex digits (255 is ff).
constexpr std::size_t kMaxBoards = 255;
// A TMPDIR longer than 40 characters is replaced by /tmp before the testbed folder is created
// under it.
constexpr std::size_t kMaxTmpdirLength = 40;

// snprintf truncates anything beyond 255 characters, so a result never overflows buf but may be
// cut short.
std::string format(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Owns a GError that a umockdev call fills in through &e, and frees it when the scope ends;
// message() falls back to fixed text when no error was set.
struct GErrorPtr {
    GError* e = nullptr;
    ~GErrorPtr() {
        if (e)
            g_error_free(e);
    }
    std::string message() const { return e ? e->message : "unknown error"; }
};

}  // namespace

// modem holds only the DTR and RTS bits, both raised at first; it is atomic because the ioctl
// handler reaches it through a raw pointer while other methods read it under mutex_. The
// destructor drops this slot's reference to its ioctl handler.
struct Testbed::Slot {
    std::size_t index = 0;
    std::unique_ptr<Chip> chip;
    std::unique_ptr<BoardEmulator> board;
    std::unique_ptr<WireTrace> trace;
    std::string usb, interface, tty, node, serial;
    std::string by_id_link;  // dev/serial/by-id/... in the testbed
    int master = -1;  // owned by umockdev
    PtyBoardServer::PortId port = 0;
    bool plugged = false;
    std::atomic<int> modem{TIOCM_DTR | TIOCM_RTS};
    UMockdevIoctlBase* ioctl_handler = nullptr;

    ~Slot() {
        if (ioctl_handler)
            g_object_unref(ioctl_handler);
    }
};

namespace {

// The stable name udev gives a board's port: /dev/serial/by-id/usb-<ID_SERIAL>-if00.
std::string by_id_name(const std::string& serial) { return "/dev/serial/by-id/usb-ZEB-U610_" + serial + "-if00"; }

}  // namespace

Testbed::Testbed(int boards, TestbedOptions options) {
    if (boards < 0 || static_cast<std::size_t>(boards) > kMaxBoards)
        throw std::invalid_argument("Testbed: board count out of range");
    // The testbed's folder holds Unix sockets, whose paths are limited to 108 bytes.
    if (const char* t = std::getenv("TMPDIR"); t && std::strlen(t) > kMaxTmpdirLength)
        ::setenv("TMPDIR", "/tmp", 1);
    // Kept open for the testbed's whole life so that unplugging can dup2 it over a master.
    dev_null_.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!dev_null_)
        throw std::system_error(errno, std::generic_category(), "open /dev/null");
    testbed_ = umockdev_testbed_new();
    if (testbed_ == nullptr)
        throw std::runtime_error("umockdev_testbed_new failed");
    // The server must exist before any board is added, because add_board_locked registers each
    // port with it.
    server_ = std::make_unique<PtyBoardServer>(options.tick_interval);
    try {
        std::lock_guard lock(mutex_);
        // Board numbers come from options.board_numbers while it lasts and are index mod 4 after
        // that, e.g. six boards and an empty list give 0, 1, 2, 3, 0, 1.
        for (int i = 0; i < boards; ++i) {
            const auto n = static_cast<std::size_t>(i) < options.board_numbers.size()
                               ? options.board_numbers[static_cast<std::size_t>(i)]
                               : static_cast<unsigned>(i % 4);
            add_board_locked(n);
        }
    } catch (...) {
        // The server is stopped before the slots whose emulators it serves are destroyed, and the
        // testbed is released last.
        server_->stop();
        slots_.clear();
        g_object_unref(testbed_);
        throw;
    }
}

// Stops the server first, then detaches the ioctl handlers of plugged slots while the testbed
// still exists; slots are cleared only after the testbed is released, so each Slot drops its
// handler reference after the detach.
Testbed::~Testbed() {
    server_->stop();
    {
        std::lock_guard lock(mutex_);
        for (auto& s : slots_)
            if (s->ioctl_handler && s->plugged)
                umockdev_testbed_detach_ioctl(testbed_, s->node.c_str(), nullptr);
    }
    g_object_unref(testbed_);  // removes the folder and closes the masters
    slots_.clear();
}

// Caller holds mutex_. For index 2 the bus is 3, the USB path
// /devices/pci0000:00/0000:03:00.0/usb3/3-1, the interface 3-1:1.0, the tty ttyACM2 at
// /dev/ttyACM2 with minor 2, and the USB minor (3 - 1) * 128 + 1 = 257. An empty serial becomes a
// fixed prefix plus the index in four digits.
std::size_t Testbed::add_board_locked(unsigned board_number, std::string serial) {
    const std::size_t i = slots_.size();
    if (i >= kMaxBoards)
        throw std::length_error("Testbed: no more than 255 boards");
    const unsigned bus = static_cast<unsigned>(i) + 1;
    auto s = std::make_unique<Slot>();
    s->index = i;
    s->chip = std::make_unique<Chip>(board_number);
    s->board = std::make_unique<BoardEmulator>(*s->chip);
    s->serial = serial.empty() ? format("ZEB610%04zu", i) : std::move(serial);
    const std::string usb_dev = format("/devices/pci0000:00/0000:%02x:00.0/usb%u/%u-1", bus, bus, bus);
    const std::string intf_dev = usb_dev + format("/%u-1:1.0", bus);
    const std::string tty_name = format("ttyACM%zu", i);
    const std::string tty_dev = intf_dev + "/tty/" + tty_name;
    s->usb = "/sys" + usb_dev;
    s->interface = "/sys" + intf_dev;
    s->tty = "/sys" + tty_dev;
    s->node = "/dev/" + tty_name;

    // The same identity properties go into both the USB device block and the tty block, so the tty
    // carries the serial and IDs as well.
    const std::string id_props = format(
        "E: ID_BUS=usb\nE: ID_VENDOR_ID=5e1a\nE: ID_MODEL_ID=a610\nE: ID_MODEL=ZEB-U610\n"
        "E: ID_REVISION=0100\nE: ID_SERIAL=ZEB-U610_%s\nE: ID_SERIAL_SHORT=%s\n",
        s->serial.c_str(), s->serial.c_str());
    // Three blocks separated by blank lines, listed parent first: the USB device, its interface,
    // then the tty below that interface.
    std::string record;
    record += "P: " + usb_dev + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: PRODUCT=5e1a/a610/100\nE: TYPE=2/0/0\n";
    record += format("E: BUSNUM=%03u\nE: DEVNUM=002\nE: MAJOR=189\nE: MINOR=%u\n", bus, (bus - 1) * 128 + 1);
    record += id_props;
    record += "A: idVendor=5e1a\nA: idProduct=a610\nA: bcdDevice=0100\nA: product=ZEB-U610\n";
    record += "A: serial=" + s->serial + "\n";
    record += format("A: busnum=%u\nA: devnum=2\nA: devpath=1\n", bus);
    record += "A: bDeviceClass=02\nA: bNumInterfaces= 2\nA: bNumConfigurations=1\nA: speed=12\n";
    record += "L: driver=../../../../../bus/usb/drivers/usb\n\n";

    record += "P: " + intf_dev + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_acm\nE: PRODUCT=5e1a/a610/100\n";
    record += "E: TYPE=2/0/0\nE: INTERFACE=2/2/1\nE: MODALIAS=usb:v5E1ApA610d0100dc02dsc00dp00ic02isc02ip01in00\n";
    record += "A: bInterfaceClass=02\nA: bInterfaceSubClass=02\nA: bInterfaceProtocol=01\n";
    record += "A: bInterfaceNumber=00\nA: bAlternateSetting= 0\nA: bNumEndpoints=01\n";
    record += "L: driver=../../../../../../bus/usb/drivers/cdc_acm\n\n";

    record += "P: " + tty_dev + "\n";
    record += "N: " + tty_name + "\n";
    record += "E: SUBSYSTEM=tty\nE: DEVNAME=" + s->node + "\n";
    record += format("E: MAJOR=166\nE: MINOR=%zu\n", i);
    record += id_props;
    record += "E: ID_USB_DRIVER=cdc_acm\nE: ID_USB_INTERFACE_NUM=00\n";
    record += format("E: ID_PATH=pci-0000:%02x:00.0-usb-0:1:1.0\n", bus);
    record += format("A: dev=166:%zu\n", i);

    GErrorPtr err;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &err.e))
        throw std::runtime_error("umockdev: cannot add board: " + err.message());

    // The master side of the pty umockdev made for the node; umockdev keeps ownership of it.
    s->master = umockdev_testbed_get_dev_fd(testbed_, s->node.c_str());
    if (s->master < 0)
        throw std::runtime_error("umockdev: no terminal for " + s->node);
    // umockdev leaves signals, flow control and the like on; a board's bytes must reach
    // the client unchanged even before it sets up the port.
    termios t{};
    if (::tcgetattr(s->master, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(s->master, TCSANOW, &t);
    }
    // The stable name udev gives a USB serial port, pointing at the node.
    std::filesystem::create_directories(root_dir() + "/dev/serial/by-id");
    s->by_id_link = root_dir() + by_id_name(s->serial);
    // create_symlink fails if the name already exists, so any link left by an earlier board with
    // the same serial is removed first. The target ../../ttyACMn resolves from dev/serial/by-id to
    // dev/ttyACMn.
    std::filesystem::remove(s->by_id_link);
    std::filesystem::create_symlink("../../" + tty_name, s->by_id_link);
    // The trace is created before add_port because the server keeps its pointer. The slot is
    // marked plugged and stored only after every step succeeded, so an exception earlier never
    // leaves a half-built slot in slots_.
    s->trace = std::make_unique<WireTrace>();
    s->port = server_->add_port(s->master, *s->board, s->trace.get());  // also sets FD_CLOEXEC
    s->plugged = true;
    slots_.push_back(std::move(s));
    return i;
}

// Takes no lock: every caller already holds mutex_. Unplugged slots are still returned.
Testbed::Slot& Testbed::slot(std::size_t i) const {
    if (i >= slots_.size())
        throw std::out_of_range("Testbed: no board " + std::to_string(i));
    return *slots_[i];
}

std::size_t Testbed::size() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

// The lock covers only the lookup; the returned reference stays usable because slots live until
// the testbed is destroyed, even after unplugging.
Chip& Testbed::chip(std::size_t i) {
    std::lock_guard lock(mutex_);
    return *slot(i).chip;
}

BoardEmulator& Testbed::board(std::size_t i) {
    std::lock_guard lock(mutex_);
    return *slot(i).board;
}

WireTrace& Testbed::wire_trace(std::size_t i) {
    std::lock_guard lock(mutex_);
    return *slot(i).trace;
}

std::string Testbed::device_node(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return slot(i).node;
}

std::string Testbed::tty_syspath(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return slot(i).tty;
}

std::string Testbed::usb_syspath(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return slot(i).usb;
}

std::string Testbed::serial(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return slot(i).serial;
}

bool Testbed::plugged(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return slot(i).plugged;
}

void Testbed::unplug(std::size_t i) {
    std::lock_guard lock(mutex_);
    unplug_locked(i);
}

// Adds a new slot with the old board number and serial, so the same by-id name reappears, but with
// a new Chip and emulator; the new index is returned and the old one stays unplugged.
std::size_t Testbed::replug(std::size_t i) {
    std::lock_guard lock(mutex_);
    unplug_locked(i);
    const Slot& old = slot(i);
    return add_board_locked(old.chip->board_number(), old.serial);
}

// Does nothing for a slot already unplugged. Order: the by-id link goes, the tty's removal is
// announced, the server stops serving the port, the ioctl handlers are detached, the client side
// is hung up, and the tty, interface and USB devices are removed child first, each after its
// remove uevent.
void Testbed::unplug_locked(std::size_t i) {
    Slot& s = slot(i);
    if (!s.plugged)
        return;
    s.plugged = false;
    std::error_code ignored;
    std::filesystem::remove(s.by_id_link, ignored);
    umockdev_testbed_uevent(testbed_, s.tty.c_str(), "remove");
    server_->remove_port(s.port);
    if (s.ioctl_handler) {
        umockdev_testbed_detach_ioctl(testbed_, s.node.c_str(), nullptr);
        umockdev_testbed_detach_ioctl(testbed_, by_id_name(s.serial).c_str(), nullptr);
    }
    // umockdev maps the terminal's name back to the node in dev/.ptymap and does not
    // forget it on removal; once the terminal is gone its number can come back for a new
    // board, and umockdev aborts when it finds the old entry in the way.
    char pty_name[64] = {};
    // The name has to be taken before dup2, since afterwards the descriptor refers to /dev/null
    // and has no pty name.
    const bool named = ::ptsname_r(s.master, pty_name, sizeof pty_name) == 0;
    // Hang up the client's side without closing a descriptor that umockdev owns.
    ::dup2(dev_null_.get(), s.master);
    if (named) {
        std::string entry(pty_name);
        // The entry is the pty path with slashes replaced, e.g. /dev/pts/3 becomes _dev_pts_3.
        std::replace(entry.begin(), entry.end(), '/', '_');
        ::unlink((root_dir() + "/dev/.ptymap/" + entry).c_str());
    }
    umockdev_testbed_remove_device(testbed_, s.tty.c_str());
    umockdev_testbed_uevent(testbed_, s.interface.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, s.interface.c_str());
    umockdev_testbed_uevent(testbed_, s.usb.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, s.usb.c_str());
}

std::size_t Testbed::add_board(unsigned board_number) {
    std::lock_guard lock(mutex_);
    return add_board_locked(board_number);
}

// The default number counts unplugged slots too, since slots_ never shrinks.
std::size_t Testbed::add_board() {
    std::lock_guard lock(mutex_);
    return add_board_locked(static_cast<unsigned>(slots_.size() % 4));
}

namespace {

// user is the slot's atomic modem word. TIOCMGET reports the stored DTR and RTS plus CTS, DSR and
// CAR always set; TIOCMSET, TIOCMBIS and TIOCMBIC change only DTR and RTS, so TIOCMBIC with
// DTR|CTS clears DTR alone. Every other request is run on the real terminal. Returning TRUE means
// the request was handled.
gboolean handle_modem_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto& modem = *static_cast<std::atomic<int>*>(user);
    const gulong request = umockdev_ioctl_client_get_request(client);
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC) {
        // Everything else is the terminal's business.
        gint err = 0;
        GErrorPtr gerr;
        const gint rc = umockdev_ioctl_client_execute(client, &err, &gerr.e);
        umockdev_ioctl_client_complete(client, rc, err);
        return TRUE;
    }
    GErrorPtr gerr;
    // Resolves one int at the client's argument pointer; if that fails or yields fewer bytes, the
    // client sees -1 with EFAULT.
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(int), &gerr.e);
    if (data == nullptr || data->data_len < static_cast<gint>(sizeof(int))) {
        if (data)
            g_object_unref(data);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    int bits = 0;
    std::memcpy(&bits, data->data, sizeof bits);
    constexpr int kLines = TIOCM_DTR | TIOCM_RTS;
    switch (request) {
    case TIOCMGET: {
        const int v = modem.load() | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        std::memcpy(data->data, &v, sizeof v);
        break;
    }
    case TIOCMSET: modem.store(bits & kLines); break;
    case TIOCMBIS: modem.fetch_or(bits & kLines); break;
    case TIOCMBIC: modem.fetch_and(~(bits & kLines)); break;
    default: break;
    }
    g_object_unref(data);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

}  // namespace

// Installs the handler at most once per slot and only while plugged. It gets a pointer to s.modem,
// which lives as long as the slot.
void Testbed::attach_modem_lines(std::size_t i) {
    std::lock_guard lock(mutex_);
    Slot& s = slot(i);
    if (s.ioctl_handler || !s.plugged)
        return;
    s.ioctl_handler = umockdev_ioctl_base_new();
    g_signal_connect(s.ioctl_handler, "handle-ioctl", G_CALLBACK(handle_modem_ioctl), &s.modem);
    GErrorPtr err;
    if (!umockdev_testbed_attach_ioctl(testbed_, s.node.c_str(), s.ioctl_handler, &err.e))
        throw std::runtime_error("umockdev: cannot attach ioctl handler: " + err.message());
    // umockdev finds the handler by the path a program opened: the stable name too.
    if (!umockdev_testbed_attach_ioctl(testbed_, by_id_name(s.serial).c_str(), s.ioctl_handler, &err.e))
        throw std::runtime_error("umockdev: cannot attach ioctl handler: " + err.message());
}

// The current DTR and RTS bits as the client last set them.
int Testbed::modem_lines(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return slot(i).modem.load();
}

// Copies the string umockdev hands over and frees it; an empty string comes back if umockdev
// returns none. Takes no lock, since only testbed_ is used.
std::string Testbed::root_dir() const {
    gchar* dir = umockdev_testbed_get_root_dir(testbed_);
    std::string out = dir ? dir : "";
    g_free(dir);
    return out;
}

}  // namespace zebsim
