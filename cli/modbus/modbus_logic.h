// zeb modbus's request handling: one request ADU as received (MBAP header and PDU) in,
// the registers to answer with or the exception code out. No I/O here: the board is
// reached through BoardPort, so tests and the fuzz target feed it a fake one.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zebcommon/chip_map.h>

namespace zebcli::modbus {

// Holding register n is the chip word at byte address 2n: 0 to 781h (the word at F02h).
inline constexpr std::uint16_t kRegisters = zeb::chip_map::kLastWordAddress / 2 + 1;
// The largest ADU Modbus TCP allows: MBAP header (7) and PDU (253).
inline constexpr std::size_t kMaxAdu = 260;
inline constexpr std::uint8_t kAnyUnit = 255;  // a device reached directly, as many clients send

inline constexpr std::uint8_t kReadHolding = 0x03;
inline constexpr std::uint8_t kReadInput = 0x04;
inline constexpr std::uint8_t kWriteOne = 0x06;
inline constexpr std::uint8_t kWriteMany = 0x10;
inline constexpr std::uint8_t kWriteRead = 0x17;

inline constexpr std::uint16_t kMaxRead = 125;
inline constexpr std::uint16_t kMaxWrite = 123;
inline constexpr std::uint16_t kMaxWriteRead = 121;  // the write part of function 23

enum class Exception : std::uint8_t {
    None = 0,
    IllegalFunction = 0x01,
    IllegalAddress = 0x02,
    IllegalValue = 0x03,
    DeviceFailure = 0x04,   // the editor's write protection refused it
    PathUnavailable = 0x0A, // no board: unplugged or being opened again
    TargetFailed = 0x0B,    // the board did not confirm, or a unit this gateway does not reach
};

// What the board made of one call, by meaning.
enum class Outcome {
    Confirmed,
    NotConfirmed,  // a handle is open but the board did not confirm (no answer, refused)
    Unavailable,   // no board listed, or no open handle
    Refused,       // the editor's own rules (write protection) refused it
};

// The board as the handler needs it. Addresses are byte addresses of words; a block
// stays below 800h. The gateway serialises the calls.
class BoardPort {
public:
    virtual ~BoardPort() = default;
    virtual Outcome read_block(std::uint16_t address, std::span<std::uint16_t> into) = 0;
    virtual Outcome read_word(std::uint16_t address, std::uint16_t& value) = 0;
    virtual Outcome write_block(std::uint16_t address, std::span<const std::uint16_t> words) = 0;
    virtual Outcome write_word(std::uint16_t address, std::uint16_t value) = 0;
};

struct Settings {
    std::uint8_t unit_id = 1;
    std::bitset<kRegisters> writable;  // by register number
    // Byte addresses of words, as --allow-write gives them.
    void allow(std::span<const std::uint16_t> addresses);
};

struct Answer {
    enum class Kind {
        Reply,      // the request was carried out: answer it (with `registers` for a read)
        Exception,  // answer with `exception`
        Drop,       // not Modbus TCP (protocol id, length): close the connection
    };
    Kind kind = Kind::Drop;
    std::uint8_t function = 0;
    Exception exception = Exception::None;
    std::uint16_t read_register = 0;       // where `registers` start
    std::vector<std::uint16_t> registers;  // what a read (03, 04, 23) answers, as the board confirmed it
    std::string refusal;                   // a write refused by --allow-write, in words
    std::uint16_t refused_register = 0;    // the first register it names
    // The PDU's length disagrees with the header: the stream after it cannot be framed,
    // so the connection is closed once the exception is sent.
    bool close_after = false;
};

// Everything checked before the board is touched, a write as a whole before any of it
// is written.
Answer handle(std::span<const std::uint8_t> adu, const Settings& settings, BoardPort& board);

// "register 705 (SSR, 582h)": a register for the log, with the word's name when it has one.
std::string register_words(std::uint16_t reg);

}  // namespace zebcli::modbus
