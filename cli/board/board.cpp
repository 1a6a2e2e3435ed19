#include "board.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <variant>

#include <zebcommon/board_url.h>

#include "editor_client.h"
#include "error_texts.h"
#include "errors.h"
#include "numbers.h"
#include "ports.h"
#include "process_env.h"

namespace zebcli {

std::string error_words(int board, int code) {
    std::string_view text = kUnknownErrorText;
    for (const auto& [known, words] : kErrorTexts)
        if (known == code) text = words;
    std::string out(text);
    const std::string name = "board " + std::to_string(board);
    if (const auto at = out.find("{board}"); at != std::string::npos) out.replace(at, 7, name);
    return out + " (error " + std::to_string(code) + ")";
}

std::string Attempts::words() const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", std::chrono::duration<double>(elapsed).count());
    std::string out = std::to_string(sent) + (sent == 1 ? " attempt in " : " attempts in ") + seconds;
    if (refused == sent) return out + (sent == 1 ? ", refused at once" : ", each refused at once");
    const std::string within = std::to_string(wait.least.count()) + " ms" +
                               (wait.follows_link ? " or the longer wait the link needs" : "");
    if (refused == 0) return out + ", none confirmed within " + within;
    return out + ", " + std::to_string(refused) + " refused at once, the others not confirmed within " + within;
}

namespace {

using Clock = std::chrono::steady_clock;

// The retry rule of error_texts.h, the same as the Python module's: a request lost on a
// busy host or refused for a moment does not end a command, and a board that refuses
// at once is given as long as a silent one. Reads and writes of words and blocks are
// idempotent: a repeated request changes nothing that the first did not. `seen` tells
// what the attempts saw.
template <class Call>
bool with_retries(Attempts& seen, AnswerWait wait, Call call) {
    seen = {};
    seen.wait = wait;
    const auto start = Clock::now();
    for (;;) {
        const auto sent = Clock::now();
        const bool ok = call() == 1;
        const auto back = Clock::now();
        ++seen.sent;
        seen.elapsed = back - start;
        if (ok) return true;
        if (ZebGetLastError() != ZEB_ERR_NO_ANSWER) return false;
        // Back before the board's shortest wait: it cannot have waited in vain.
        if (back - sent < wait.least) ++seen.refused;
        if (seen.sent >= kRetryAttempts && seen.elapsed >= kRetryPatience) return false;
        std::this_thread::sleep_until(sent + kRetrySpacing);
    }
}

// Tests widen the gap between the listing and the open (ZEB_TEST_OPEN_PAUSE_MS) to
// plug boards in and out inside it.
void pause_before_open() {
    const char* pause = std::getenv("ZEB_TEST_OPEN_PAUSE_MS");
    if (pause == nullptr) return;
    const long ms = std::strtol(pause, nullptr, 10);
    if (ms > 0 && ms <= 10'000) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// "zeb: board 0 is held by the editor; going through its socket ...", once per process
// (watch and mqtt open the board again after a replug).
void say_through_editor(int index, const std::string& path) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    std::fprintf(stderr, "zeb: board %d is held by the editor; going through its socket %s\n", index, path.c_str());
}

}  // namespace

BoardChoice choose_board(const std::string& selector) {
    if (zeb::is_board_url(selector)) {
        // Never taken for a local path, even when malformed.
        const auto parsed = zeb::parse_board_url(selector);
        if (const auto* reason = std::get_if<std::string>(&parsed))
            throw UsageError("bad board URL " + selector + ": " + *reason);
        return BoardChoice{0, selector, "", true};
    }
    const FoundBoard found = find_board(selector);
    if (found.board)
        return BoardChoice{found.board->index, found.board->device_node, found.board->serial, found.board->network};
    switch (found.error) {
    case ZEB_PORT_ERR_ARGUMENT: throw UsageError(found.words);
    case ZEB_PORT_ERR_NO_MATCH:
        // An index gets the library's own words for a board that is not there.
        if (selector.find_first_not_of("0123456789") == std::string::npos && selector.size() <= 3)
            throw BoardError(error_words(std::stoi(selector), ZEB_ERR_NO_BOARD));
        throw BoardError(found.words);
    default: throw BoardError("the system's device list is unavailable");
    }
}

// How requests reach an open board, chosen once when it is opened.
class BoardAccess {
public:
    virtual ~BoardAccess() = default;
    virtual std::uint16_t read_word(std::uint32_t address) = 0;
    virtual void write_word(std::uint32_t address, std::uint16_t value) = 0;
    virtual std::vector<std::uint16_t> read_block(std::uint32_t address, std::uint32_t words) = 0;
    virtual void write_block(std::uint32_t address, std::span<const std::uint16_t> words) = 0;
    virtual unsigned board_number() = 0;
    virtual std::optional<std::uint16_t> try_read_word(std::uint32_t address, int& error) = 0;
    virtual bool try_read(std::uint32_t address, std::span<std::uint16_t> into, bool block) = 0;
    virtual bool plugged() const = 0;
    virtual std::string editor_socket() const = 0;
    virtual std::string editor_link() const = 0;
    virtual const Attempts& last_attempts() const = 0;
    virtual std::unique_ptr<Transfer> start_transfer(std::uint16_t period) = 0;
};

// An automatic transfer as started by one of the two.
class Transfer {
public:
    virtual ~Transfer() = default;
    virtual std::optional<Snapshot> latest() = 0;
    virtual void stop() = 0;
};

namespace {

[[noreturn]] void throw_unplugged(int index, const std::string& device_node) {
    throw BoardError("board " + std::to_string(index) + " (" + device_node + ") was unplugged");
}

// Whether the device node is still among the attached boards.
bool still_listed(const std::string& device_node) {
    const auto boards = list_boards();
    return boards && std::any_of(boards->begin(), boards->end(),
                                 [&](const ListedBoard& b) { return b.device_node == device_node; });
}

// The board through the library's handle, under the retry rule.
class LibraryAccess final : public BoardAccess {
public:
    LibraryAccess(ZebHandle handle, const BoardChoice& choice, AnswerWait wait)
        : handle_(handle), index_(choice.index), device_node_(choice.device_node), network_(choice.network),
          wait_(wait) {}
    ~LibraryAccess() override { ZebCloseHandle(handle_); }
    LibraryAccess(const LibraryAccess&) = delete;
    LibraryAccess& operator=(const LibraryAccess&) = delete;

    std::uint16_t read_word(std::uint32_t address) override {
        std::uint16_t value = 0;
        retried([&] { return ZebReadWord(handle_, address, &value); });
        return value;
    }

    void write_word(std::uint32_t address, std::uint16_t value) override {
        retried([&] { return ZebWriteWord(handle_, address, value); });
    }

    std::vector<std::uint16_t> read_block(std::uint32_t address, std::uint32_t words) override {
        std::vector<std::uint16_t> data(words);
        retried([&] {
            return ZebReadData(handle_, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(words),
                               data.data());
        });
        return data;
    }

    void write_block(std::uint32_t address, std::span<const std::uint16_t> words) override {
        retried([&] {
            return ZebWriteData(handle_, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(words.size()),
                                words.data());
        });
    }

    unsigned board_number() override {
        std::uint16_t id = 0xFFFF;
        retried([&] { return (id = ZebBoardID(handle_)) == 0xFFFF ? 0 : 1; });
        return id;
    }

    std::optional<std::uint16_t> try_read_word(std::uint32_t address, int& error) override {
        std::uint16_t value = 0;
        if (ZebReadWord(handle_, address, &value) == 1) return value;
        error = ZebGetLastError();
        return std::nullopt;
    }

    bool try_read(std::uint32_t address, std::span<std::uint16_t> into, bool block) override {
        return (block ? ZebReadData(handle_, static_cast<std::uint16_t>(address),
                                    static_cast<std::uint16_t>(into.size()), into.data())
                      : ZebReadWord(handle_, address, into.data())) == 1;
    }

    bool plugged() const override { return network_ || still_listed(device_node_); }

    std::string editor_socket() const override { return {}; }
    std::string editor_link() const override { return {}; }

    const Attempts& last_attempts() const override { return attempts_; }

    std::unique_ptr<Transfer> start_transfer(std::uint16_t period) override;

    // The call under the retry rule; throws BoardError describing the library's last
    // error when it failed: "was unplugged" only when the board is no longer listed.
    template <class Call>
    void retried(Call call) {
        if (!attempted(call)) fail();
    }
    template <class Call>
    bool attempted(Call call) {
        return with_retries(attempts_, wait_, call);
    }

    [[noreturn]] void fail() const {
        const int code = ZebGetLastError();
        if (code == ZEB_ERR_NO_ANSWER && !plugged()) throw_unplugged(index_, device_node_);
        if (code == ZEB_ERR_NO_ANSWER && attempts_.sent > 0)
            throw BoardError(error_words(index_, code) + ", " + attempts_.words() + "; `zeb doctor` looks at it");
        throw BoardError(error_words(index_, code));
    }

    ZebHandle handle() const { return handle_; }
    int index() const { return index_; }

private:
    ZebHandle handle_;
    int index_;
    std::string device_node_;
    bool network_;
    AnswerWait wait_;
    Attempts attempts_;  // what the last request sent under the retry rule saw
};

class LibraryTransfer final : public Transfer {
public:
    LibraryTransfer(LibraryAccess& board, std::uint16_t period) : board_(board) {
        board_.retried([&] { return ZebStartAutoTrans(board_.handle(), period); });
    }

    ~LibraryTransfer() override {
        if (!running_) return;
        // A lost answer must not leave the board sending: try again before giving up.
        if (stopped()) return;
        std::fprintf(stderr, "zeb: could not stop the automatic transfer: %s\n",
                     error_words(board_.index(), ZebGetLastError()).c_str());
    }
    LibraryTransfer(const LibraryTransfer&) = delete;
    LibraryTransfer& operator=(const LibraryTransfer&) = delete;

    void stop() override {
        running_ = false;  // whatever comes of it: the destructor would only repeat the same attempts
        if (stopped()) return;
        throw BoardError("could not stop the automatic transfer: " + error_words(board_.index(), ZebGetLastError()));
    }

    std::optional<Snapshot> latest() override {
        // The three areas are copied one after the other; a snapshot arriving in between
        // would mix two. Two equal copies in a row come from one snapshot.
        std::optional<Snapshot> previous = read();
        for (int attempt = 0; previous && attempt < 8; ++attempt) {
            std::optional<Snapshot> again = read();
            if (again == previous) return again;
            previous = std::move(again);
        }
        return previous;
    }

private:
    bool stopped() {
        return board_.attempted([&] { return ZebStopAutoTrans(board_.handle()); });
    }

    std::optional<Snapshot> read() {
        using Reader = decltype(&ZebReadCTL);  // the library's calling convention included
        static constexpr std::array<Reader, 3> kReaders{ZebReadCTL, ZebReadDI, ZebReadDRC};
        std::array<std::uint8_t, 3 * ZEB_AREA_BYTES> bytes{};
        for (std::size_t k = 0; k < kReaders.size(); ++k) {
            if (kReaders[k](board_.handle(), bytes.data() + k * ZEB_AREA_BYTES) == 1) continue;
            if (ZebGetLastError() == ZEB_ERR_NO_ANSWER) return std::nullopt;  // none arrived yet
            board_.fail();
        }
        // The board sends each word low byte first.
        Snapshot s;
        for (std::size_t w = 0; w < s.words.size(); ++w)
            s.words[w] = static_cast<std::uint16_t>(bytes[2 * w] | bytes[2 * w + 1] << 8);
        return s;
    }

    LibraryAccess& board_;
    bool running_ = true;
};

std::unique_ptr<Transfer> LibraryAccess::start_transfer(std::uint16_t period) {
    return std::make_unique<LibraryTransfer>(*this, period);
}

// The board through the editor that holds it: its commands, under the same retry rule.
class EditorAccess final : public BoardAccess {
public:
    EditorAccess(std::unique_ptr<EditorBoard> editor, int index) : editor_(std::move(editor)), index_(index) {}

    std::uint16_t read_word(std::uint32_t address) override { return editor_->read_word(address); }
    void write_word(std::uint32_t address, std::uint16_t value) override { editor_->write_word(address, value); }
    std::vector<std::uint16_t> read_block(std::uint32_t address, std::uint32_t words) override {
        return editor_->read_block(address, words);
    }
    void write_block(std::uint32_t address, std::span<const std::uint16_t> words) override {
        editor_->write_block(address, words);
    }

    // The board number is a request of its own, not a word of the chip: the editor's
    // socket has no command for it.
    unsigned board_number() override {
        throw BoardError("board " + std::to_string(index_) +
                         " is held by the editor, whose socket does not give the board number");
    }

    std::optional<std::uint16_t> try_read_word(std::uint32_t address, int& error) override {
        // Not confirmed, or from a stale poll: as a lost answer, tried again by the caller.
        auto value = editor_->try_read_word(address);
        if (!value) error = ZEB_ERR_NO_ANSWER;
        return value;
    }

    bool try_read(std::uint32_t address, std::span<std::uint16_t> into, bool block) override {
        if (!block) {
            const auto value = editor_->try_read_word(address);
            if (value) into[0] = *value;
            return value.has_value();
        }
        const auto words = editor_->try_read_block(address, static_cast<std::uint32_t>(into.size()));
        if (words) std::copy(words->begin(), words->end(), into.begin());
        return words.has_value();
    }

    bool plugged() const override { return editor_->link_state() != "gone"; }

    std::string editor_socket() const override { return editor_->path(); }
    std::string editor_link() const override { return editor_->link_state(); }

    const Attempts& last_attempts() const override {
        static const Attempts kNone;
        return kNone;
    }

    std::unique_ptr<Transfer> start_transfer(std::uint16_t period) override;

private:
    std::unique_ptr<EditorBoard> editor_;
    int index_;
};

// Nothing is started: the editor polls the board already.
class EditorTransfer final : public Transfer {
public:
    EditorTransfer(EditorBoard& editor, std::uint16_t period) : editor_(editor), period_(period) {}

    void stop() override {}

    std::optional<Snapshot> latest() override {
        // One snapshot a period, as the board's transfer would send them: the editor's
        // latest poll then, unless that poll is older than a few periods (a silent link).
        const auto now = std::chrono::steady_clock::now();
        if (taken_ && now - taken_at_ < period_) return taken_;
        const auto words = editor_.snapshot(std::max(kEditorStalePoll, 3 * period_));
        if (!words) return std::nullopt;
        taken_ = Snapshot{*words};
        taken_at_ = now;
        return taken_;
    }

private:
    EditorBoard& editor_;
    std::chrono::milliseconds period_;
    std::optional<Snapshot> taken_;  // the last snapshot and when it was taken
    std::chrono::steady_clock::time_point taken_at_;
};

std::unique_ptr<Transfer> EditorAccess::start_transfer(std::uint16_t period) {
    return std::make_unique<EditorTransfer>(*editor_, period);
}

}  // namespace

Board::Board(const std::string& selector, ThroughEditor editor) {
    // The library picks the board by index, in the same discovery order. A board plugged
    // in or out between our listing and its own shifts the indices, and the handle then
    // holds another board: it is closed again and the choice made anew.
    constexpr int kChoices = 3;
    for (int choices = 1;; ++choices) {
        const BoardChoice choice = choose_board(selector);
        index_ = choice.index;
        device_node_ = choice.device_node;
        serial_ = choice.serial;
        network_ = choice.network;
        AnswerWait wait;
        // A network board becomes the process's only board, so its index cannot shift.
        if (network_) {
            use_only_board_url(device_node_);
            const auto parsed = zeb::parse_board_url(device_node_);
            if (const auto* url = std::get_if<zeb::BoardUrl>(&parsed)) wait = {url->answer_wait, !url->wait_given};
        }
        pause_before_open();
        const ZebHandle handle = ZebOpenHandle(network_ ? 0 : index_);
        if (handle == ZEB_INVALID_HANDLE) break;
        if (network_ || device_node_.empty() || opened_port_is(index_, device_node_)) {
            access_ = std::make_unique<LibraryAccess>(handle, choice, wait);
            return;
        }
        ZebCloseHandle(handle);
        if (choices == kChoices)
            throw BoardError("the attached boards kept changing while board " + selector + " was opened: try again");
    }
    const int code = ZebGetLastError();
    // A port that does not open may be held by the editor, which then serves the board.
    // The socket is named by the serial number; boards without one all share "board0",
    // which only the editor's board 0 may use.
    std::string why_not;
    if (code == ZEB_ERR_OPEN && editor == ThroughEditor::Allowed && !network_ && (!serial_.empty() || index_ == 0)) {
        if (auto found = find_editor(serial_, &why_not)) {
            auto held = std::make_unique<EditorBoard>(std::move(found->link), index_);
            say_through_editor(index_, held->path());
            access_ = std::make_unique<EditorAccess>(std::move(held), index_);
            return;
        }
    }
    if (code == ZEB_ERR_OPEN && !device_node_.empty())
        throw BoardError(open_failure_words(index_, device_node_) + " (error 2)" + (why_not.empty() ? "" : "; " + why_not));
    if (code == ZEB_ERR_NO_ANSWER && !network_ && !still_listed(device_node_)) fail_unplugged();
    throw BoardError(error_words(index_, code));
}

Board::~Board() = default;

std::string Board::editor_socket() const { return access_->editor_socket(); }

std::string Board::editor_link() const { return access_->editor_link(); }

const Attempts& Board::last_attempts() const { return access_->last_attempts(); }

void Board::fail_unplugged() const { throw_unplugged(index_, device_node_); }

std::uint16_t Board::read_word(std::uint32_t address) { return access_->read_word(address); }

std::optional<std::uint16_t> Board::try_read_word(std::uint32_t address, int& error) {
    return access_->try_read_word(address, error);
}

bool Board::try_read(std::uint32_t address, std::span<std::uint16_t> into, bool block) {
    return access_->try_read(address, into, block);
}

void Board::write_word(std::uint32_t address, std::uint16_t value) { access_->write_word(address, value); }

std::vector<std::uint16_t> Board::read_block(std::uint32_t address, std::uint32_t words) {
    return access_->read_block(address, words);
}

void Board::write_block(std::uint32_t address, std::span<const std::uint16_t> words) {
    access_->write_block(address, words);
}

std::vector<std::uint16_t> Board::read_range(std::uint32_t address, std::uint32_t words) {
    std::vector<std::uint16_t> out;
    out.reserve(words);
    const std::uint32_t end = address + 2 * words;
    if (address < kBlockLimit) {
        const std::uint32_t block_end = std::min(end, kBlockLimit);
        out = read_block(address, (block_end - address) / 2);
        address = block_end;
    }
    for (; address < end; address += 2) out.push_back(read_word(address));
    return out;
}

unsigned Board::board_number() { return access_->board_number(); }

bool Board::plugged() const { return access_->plugged(); }

std::span<const std::uint16_t> Snapshot::part(SnapshotPart p) const {
    switch (p) {
    case SnapshotPart::Ctl: return std::span(words).subspan(0, 64);
    case SnapshotPart::Di: return std::span(words).subspan(64, 64);
    case SnapshotPart::Drc: return std::span(words).subspan(128, 64);
    case SnapshotPart::None: break;
    }
    return {};
}

AutoTransfer::AutoTransfer(Board& board, std::uint16_t period) : transfer_(board.access_->start_transfer(period)) {}

AutoTransfer::~AutoTransfer() = default;

void AutoTransfer::stop() { transfer_->stop(); }

std::optional<Snapshot> AutoTransfer::latest() { return transfer_->latest(); }

}  // namespace zebcli
