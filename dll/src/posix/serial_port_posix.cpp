/*
 * Opens a board's tty as a raw serial line and writes frames to it. open_serial_port runs its
 * steps in a fixed order: open, confirm a terminal, lock, claim exclusive use, set the line, drop
 * DTR and RTS, and flush input. UniqueFd closes the descriptor when any step returns early.
 * write_serial_port loops until every byte is out or the deadline passes.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <chrono>

#include "serial_port_posix.h"

namespace zeb {

namespace {

// TIOCEXCL and the modem lines are best effort: pseudo-terminals and some
// emulated ports have neither and answer ENOTTY (or EINVAL).
bool ioctl_ok_or_unsupported(int result) { return result == 0 || errno == ENOTTY || errno == EINVAL; }

bool configure_line(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return false;  // also tells us it is a terminal
    ::cfmakeraw(&settings);
    // Size, parity, two-stop-bit and hardware-flow bits are cleared before CS8 is set, giving 8N1.
    // CLOCAL ignores the modem-control lines and CREAD turns on the receiver.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    // Software flow control, parity checking and stripping are off, so XON/XOFF bytes and high-bit
    // bytes pass through unchanged.
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
    // With VMIN 1 and VTIME 0 a blocking read returns once one byte arrives; under O_NONBLOCK
    // reads return at once anyway.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, B115200) != 0 || ::cfsetospeed(&settings, B115200) != 0) return false;
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

UniqueFd open_serial_port(const std::string& path) {
    // O_NOCTTY keeps the tty from becoming the controlling terminal, and O_NONBLOCK keeps open
    // from waiting for carrier.
    UniqueFd port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!port.valid()) return {};
    termios probe{};
    // Runs before the lock, so a path that is not a terminal is turned away without being locked.
    if (::tcgetattr(port.get(), &probe) != 0) return {};
    // The lock keeps a second open of the same board out, root included.
    if (::flock(port.get(), LOCK_EX | LOCK_NB) != 0) return {};
    // TIOCEXCL makes later opens of the tty by non-root processes fail.
    if (!ioctl_ok_or_unsupported(::ioctl(port.get(), TIOCEXCL))) return {};
    if (!configure_line(port.get())) return {};
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (!ioctl_ok_or_unsupported(::ioctl(port.get(), TIOCMBIC, &lines))) return {};
    // TCIFLUSH discards bytes that arrived before the line was set up.
    if (::tcflush(port.get(), TCIFLUSH) != 0) return {};
    return port;
}

bool write_serial_port(int fd, std::span<const uint8_t> bytes, int deadline_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return false;
        // Reached on a zero write or EAGAIN. The wait for room uses only the time left before the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait_for_room{fd, POLLOUT, 0};
        ::poll(&wait_for_room, 1, static_cast<int>(left.count()));
    }
    return true;
}

}  // namespace zeb
