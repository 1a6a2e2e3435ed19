// The board through the library's public API, with failures turned into words.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "areas.h"
#include "zebb610usb.h"

namespace zebcli {

// "board 0 is not attached (error 1)": a library failure in words.
std::string error_words(int board, int code);

// What the attempts of one request saw, under the retry rule (error_texts.h). Through
// the library a refusal and a silence both fail with error 6; an attempt that failed
// before the library's answer wait was over had an answer, a refusal. One that took
// the whole wait tells nothing more: the library drops a refusal of the resync it sends
// first on a new handle or after a lost answer, and waits on.
// The board's own answer wait: 20 ms on a local port; on a network board the URL's
// wait_ms outright, or at least 50 ms and longer as the library follows the link.
struct AnswerWait {
    std::chrono::milliseconds least{20};
    bool follows_link = false;
};

struct Attempts {
    int sent = 0;
    int refused = 0;  // failed before the answer wait: the board answered, but not with a confirmation
    std::chrono::steady_clock::duration elapsed{};
    AnswerWait wait;
    // "16 attempts in 0.31 s, each refused at once"
    std::string words() const;
};

// The board a --board value names: an index ("0"), a USB serial number, a device
// path (a link such as /dev/serial/by-id/... counts as its target) or a network
// board's URL (rfc2217://HOST:PORT, tcp://HOST:PORT).
struct BoardChoice {
    int index = 0;
    std::string device_node;  // a network board's URL
    std::string serial;
    bool network = false;
};
// Throws BoardError when no attached board matches, UsageError for an empty value.
BoardChoice choose_board(const std::string& selector);

// Whether a board that the running editor holds is reached through the editor's socket
// (the default) or refused as a port held by another program (--no-editor).
enum class ThroughEditor { Allowed, Refused };

class BoardAccess;
class Transfer;

// One open board; closed when the object goes. A board held by the editor is reached
// through the editor instead (never a network board). Which of the two is chosen once,
// when the board is opened: every request below goes the way chosen then.
class Board {
public:
    // Opens the board `selector` names; throws BoardError in words when that fails,
    // with the reason found at the port when the library could not open it.
    Board(const std::string& selector, ThroughEditor editor);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    int index() const { return index_; }
    const std::string& device_node() const { return device_node_; }
    const std::string& serial() const { return serial_; }
    bool network() const { return network_; }
    // The editor's socket when the board is reached through the editor, else empty.
    std::string editor_socket() const;

    // These throw BoardError in words on failure. Addresses are checked by the caller.
    std::uint16_t read_word(std::uint32_t address);
    void write_word(std::uint32_t address, std::uint16_t value);
    std::vector<std::uint16_t> read_block(std::uint32_t address, std::uint32_t words);
    void write_block(std::uint32_t address, std::span<const std::uint16_t> words);
    unsigned board_number();

    // Reads a word; on failure returns nullopt and leaves the library's code in `error`.
    std::optional<std::uint16_t> try_read_word(std::uint32_t address, int& error);
    // One attempt at a block read (below 800h) or, for `block` false, at one word read,
    // without the retry rule: false when it failed (the library's code is then its last
    // error). Throws BoardError for a request the editor refused or an editor gone away.
    bool try_read(std::uint32_t address, std::span<std::uint16_t> into, bool block);
    // Words from `address` on: block reads below 800h, word reads above.
    std::vector<std::uint16_t> read_range(std::uint32_t address, std::uint32_t words);

    // True while the board's device node is still among the attached boards (always
    // for a network board: a lost connection and a silent board both fail with 6).
    // Through the editor: while the editor has the board; EditorGone once the editor
    // has gone away.
    bool plugged() const;

    // Through the editor: its link to the board, "live", "silent" or "gone" (its answer
    // to info); directly: empty. Throws EditorGone once the editor has gone away.
    std::string editor_link() const;

    // What the last request sent under the retry rule saw (through the editor: nothing).
    const Attempts& last_attempts() const;

    // The one way every command says that this board left the system.
    [[noreturn]] void fail_unplugged() const;

private:
    int index_ = 0;
    std::string device_node_;
    std::string serial_;
    bool network_ = false;
    std::unique_ptr<BoardAccess> access_;

    friend class AutoTransfer;
};

// The 384 bytes of one automatic-transfer snapshot as 192 words.
struct Snapshot {
    std::array<std::uint16_t, 192> words{};
    std::span<const std::uint16_t> part(SnapshotPart p) const;
    bool operator==(const Snapshot&) const = default;
};

// A running automatic transfer, stopped when the object goes (and on close). Through
// the editor nothing is started: the snapshots are the editor's polls, taken once a
// period.
class AutoTransfer {
public:
    // Starts it; throws BoardError in words when the board refuses.
    AutoTransfer(Board& board, std::uint16_t period);
    ~AutoTransfer();
    AutoTransfer(const AutoTransfer&) = delete;
    AutoTransfer& operator=(const AutoTransfer&) = delete;

    // The latest complete snapshot, all three areas from the same one; nullopt
    // until the first has arrived. Throws BoardError when the library refuses.
    std::optional<Snapshot> latest();
    // Stops it; throws BoardError in words when the board does not confirm.
    void stop();

private:
    std::unique_ptr<Transfer> transfer_;
};

}  // namespace zebcli
