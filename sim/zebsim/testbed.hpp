// A umockdev testbed in which emulated ZEB-U610 boards appear as USB CDC-ACM serial ports.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zebsim/board_emulator.hpp"
#include "zebsim/chip.hpp"
#include "zebsim/pty_server.hpp"
#include <zebcommon/unique_fd.h>
#include "zebsim/wire_trace.hpp"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace zebsim {

using zeb::UniqueFd;

struct TestbedOptions {
    // Board number of each board (low two bits of its F02h word); board i defaults to i % 4.
    std::vector<unsigned> board_numbers;
    // Interval of the chips' network cycles (Chip::tick).
    std::chrono::milliseconds tick_interval{10};
};

// Holds N boards. Board i (0-based, in the order added) is, in the testbed's sysfs:
//   USB device  /sys/devices/pci0000:00/0000:PP:00.0/usbB/B-1   (B = i + 1, PP = B in two hex digits)
//               idVendor=5e1a idProduct=a610 serial=ZEB610<i, 4 digits> busnum=B devnum=2
//   interface   .../usbB/B-1/B-1:1.0      driver -> cdc_acm, bInterfaceClass=02
//   tty         .../B-1:1.0/tty/ttyACM<i>  /dev/ttyACM<i>, dev=166:<i>
// Every board has its own USB controller whose PCI address has fixed-width digits, so
// boards sort by sysfs path in index order however many there are (at most 255 in all).
// Names are never reused: a board added after an unplug gets the next index.
//
// Each board's terminal is a pseudo-terminal whose master a PtyBoardServer serves; a
// client opens the /dev node through the preload library (see preload.hpp) with termios
// as for a real port. Bytes a board sent before the client opened stay buffered: the
// client flushes after opening.
//
// umockdev_testbed_new() sets UMOCKDEV_DIR (and the constructor may shorten TMPDIR):
// construct the Testbed before starting other threads, and only one at a time per process.
// The member functions may be called from any thread.
class Testbed {
public:
    explicit Testbed(int boards = 1, TestbedOptions options = {});
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Boards ever added, unplugged ones included (their index stays taken).
    std::size_t size() const;
    Chip& chip(std::size_t i);
    BoardEmulator& board(std::size_t i);
    // The bytes that crossed board i's link (kept after an unplug).
    WireTrace& wire_trace(std::size_t i);
    std::string device_node(std::size_t i) const;  // "/dev/ttyACM<i>"
    std::string tty_syspath(std::size_t i) const;  // "/sys/devices/.../tty/ttyACM<i>"
    std::string usb_syspath(std::size_t i) const;  // "/sys/devices/.../usbB/B-1"
    std::string serial(std::size_t i) const;       // the USB serial attribute
    bool plugged(std::size_t i) const;

    // Unplugs board i like a USB cable pull: "remove" events, the client's descriptor
    // hangs up (reads give 0/EIO, writes EIO), the node and the sysfs entries vanish.
    // Its Chip and BoardEmulator stay readable. No effect on an unplugged board.
    void unplug(std::size_t i);
    // Plugs in a new board (with an "add" event) and returns its index.
    std::size_t add_board(unsigned board_number);
    std::size_t add_board();  // board number = index % 4
    // Unplugs board i (if plugged) and plugs it in again like a power-cycled board:
    // the same serial and board number, fresh memory, the next index. Returns that index.
    std::size_t replug(std::size_t i);

    // Attaches an ioctl handler to board i's node that emulates the modem-control lines
    // (TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC; DTR and RTS start raised) and passes every
    // other ioctl (termios included) to the terminal. Costs a round trip to umockdev's
    // worker thread per read, write and ioctl of the client: for modem-line tests only.
    void attach_modem_lines(std::size_t i);
    // TIOCM_* bits as the client last set them (DTR|RTS before any change).
    int modem_lines(std::size_t i) const;

    // The testbed's root folder (the value of UMOCKDEV_DIR for processes run under it).
    std::string root_dir() const;
    UMockdevTestbed* handle() noexcept { return testbed_; }

private:
    struct Slot;
    std::size_t add_board_locked(unsigned board_number, std::string serial = {});
    void unplug_locked(std::size_t i);
    Slot& slot(std::size_t i) const;

    mutable std::mutex mutex_;
    UMockdevTestbed* testbed_ = nullptr;
    UniqueFd dev_null_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::unique_ptr<PtyBoardServer> server_;
};

}  // namespace zebsim
