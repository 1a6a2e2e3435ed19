// The editor's board module: the shared editor state, the hex formatters, the chip
// initialisation and the connection to board 0. The board is reached only through the
// compatibility wrapper libUSB_TQ610.so, bound by name at the first call and looked up
// function by function at first use.
#pragma once

#include <zebb610usb.h> // for the C types only; the editor links no board library
#include <zebcommon/chip_map.h>

#include <QString>

#include <cstdint>

namespace ZEB_610_USB_ACCSES {

// The wrapper's functions that the editor calls.
struct Binding {
    decltype(&::ZebGetVersion) ZebGetVersion = nullptr;
    decltype(&::ZebCountDevice) ZebCountDevice = nullptr;
    decltype(&::ZebOpenHandle) ZebOpenHandle = nullptr;
    decltype(&::ZebCloseHandle) ZebCloseHandle = nullptr;
    decltype(&::ZebReadWord) ZebReadWord = nullptr;
    decltype(&::ZebWriteWord) ZebWriteWord = nullptr;
};

inline constexpr const char* kWrapperFile = "libUSB_TQ610.so";

// Binds the wrapper library `fileName` lazily: it is loaded at the first call (from
// the program's own folder, else by the system's library search, never from the
// current directory) and each function is looked up at its first use. A library or
// function that cannot be found gives a message and ends the process. Calling this
// drops any binding made so far.
void UseWrapperLibrary(const char* fileName = kWrapperFile);

// Replaces the wrapper with the given functions (for tests). Entries left empty are
// still looked up in the wrapper library.
void InstallBinding(const Binding& binding);

// Call-throughs to the wrapper. Words are held as signed 16-bit values.
std::int32_t ZebGetVersion();
std::int32_t ZebCountDevice();
ZebHandle ZebOpenHandle(std::int32_t index);
std::int32_t ZebCloseHandle(ZebHandle handle);
std::int32_t ZebReadWord(ZebHandle handle, std::int32_t address, std::int16_t& value);
std::int32_t ZebWriteWord(ZebHandle handle, std::int32_t address, std::int16_t value);

// Board 0's USB serial number from the ports library's listing (for display only:
// everything that reaches the board goes through the wrapper). The ports library is
// loaded like the wrapper, at first use; without it, or without a board, "".
QString FirstBoardSerial();

// Shared editor state, visible to every window.
inline ZebHandle USB_HANDLE = 0;  // pointer-sized: a handle is the address of the board's record
inline std::int32_t API_RESULT = 0;
inline bool NET_RUN = false;
inline QString MSG_TITLE;
inline QString MSG_LINE1;
inline QString MSG_LINE2;
inline bool MSG_ANSWER = false;
inline std::uint32_t BACK_COLOR = 0;  // 0x00BBGGRR
inline std::uint32_t TEXT_COLOR = 0;
inline std::uint32_t ALERT_COLOR = 0;
inline std::int16_t CHAR_W = 0;       // twips
inline std::int16_t LINE_H = 0;       // twips

// True while the board answers the poll (kept by the main window); the value windows
// refuse writes while it is False.
inline bool LINK_LIVE = true;

// The values the main window assigns at the start of its initialisation.
inline constexpr std::uint32_t kBackColor = 0x00FFFFF7;
inline constexpr std::uint32_t kTextColor = 0x00000000;
inline constexpr std::uint32_t kAlertColor = 0x000000FF;
inline constexpr std::int16_t kCharW = 90;
inline constexpr std::int16_t kLineH = 195;

// Chip map: the areas and registers as byte addresses (common/chip_map/chip_map.json).
inline constexpr std::int32_t kControlArea = zeb::chip_map::area("control").address;
inline constexpr std::int32_t kDoArea = zeb::chip_map::area("do").address;
inline constexpr std::int32_t kDiArea = zeb::chip_map::area("di").address;
inline constexpr std::int32_t kC1toC7Area = zeb::chip_map::area("c1").address;
inline constexpr std::int32_t kDrcArea = zeb::chip_map::area("drc").address;
inline constexpr std::int32_t kLastAreaByte = kDrcArea + 2 * zeb::chip_map::area("drc").words - 1;
inline constexpr std::int32_t kRegisters = zeb::chip_map::area("regs").address;

// The words one refresh of the windows reads. Reading byte address 0 makes the wrapper
// reload its cache of the chip's first 2048 bytes in one block transfer; every other
// word read is answered from that cache. A PollTick starts with that read and answers
// address 0 from it afterwards, so a tick reaches the board exactly once, whichever
// window asks for which word. Every call's result goes to API_RESULT.
class PollTick {
public:
    PollTick();
    std::int16_t ReadWord(std::int32_t address);
    // Whether the board answered the tick's block read, and the word at address 0.
    bool answered() const { return m_result0 == 1; }
    std::int16_t word0() const { return m_word0; }

private:
    std::int16_t m_word0 = 0;
    std::int32_t m_result0 = 0;
};

// Two and four upper-case hex digits, zero-filled.
QString HEX2(std::uint8_t value);
QString HEX4(std::int16_t value);

// Writes the seven start values of the chip's registers.
void REG_INIT();
// Writes 0 to every word of the memory areas, 000h to 57Eh.
void AREA_CLEAR();

// Connects to board 0 and fills USB_HANDLE; every failure shows its message and ends
// the process, so it returns only on success.
void USB_OPEN();
// Closes USB_HANDLE.
void USB_CLOSE();

// The start-up failure texts, in the user's language.
QString cautionCaption();
QString textVersion();
QString textNoBoard();
QString textOpenFailed();

} // namespace ZEB_610_USB_ACCSES
