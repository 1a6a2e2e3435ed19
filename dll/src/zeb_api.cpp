// The exported C functions: argument tests, the request pattern, last-error codes
// and the table of open handles. No C++ exception leaves this file.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_map>

#include "board_handle.h"
#include "board_targets.h"
#include "trace.h"
#include "zebb610usb.h"

namespace zeb {
namespace {

// Returned by ZebGetVersion as it stands.
constexpr int32_t kLibraryVersion = 0x0200;
constexpr int32_t kManyBoards = 5;  // from this many on, counting reports -1

// One process-wide value, not one per thread: a call on another thread can replace it before it is
// read. It holds ZEB_ERR_NOT_CALLED until a call stores into it.
std::atomic<int32_t> g_last_error{ZEB_ERR_NOT_CALLED};

// Returns the stored code, which finish() compares against ZEB_OK.
int32_t set_error(int32_t code) {
    g_last_error.store(code, std::memory_order_relaxed);
    return code;
}

// An open board and its turn. The link has one pending request and one transmit
// buffer per board, so calls on one handle from several threads take turns instead
// of sharing them (which corrupted the link's state and could hang both calls).
struct OpenBoard {
    explicit OpenBoard(std::shared_ptr<BoardHandle> handle) : board(std::move(handle)) {}
    const std::shared_ptr<BoardHandle> board;
    std::mutex turn;
    bool closed = false;  // guarded by `turn`: closed while a call waited for its turn
};

// Open handles by value, so that stale or garbage values are refused instead of
// being dereferenced, and a handle closed on one thread stays alive for a call
// still running on another.
class HandleTable {
public:
    // The handle value is the BoardHandle's address. The entry is built before the lock is taken,
    // so the lock covers only the insertion.
    ZebHandle add(std::shared_ptr<BoardHandle> handle) {
        const auto value = reinterpret_cast<ZebHandle>(handle.get());
        auto entry = std::make_shared<OpenBoard>(std::move(handle));
        std::lock_guard lock(mutex_);
        handles_.emplace(value, std::move(entry));
        return value;
    }
    std::shared_ptr<OpenBoard> find(ZebHandle value) const {
        std::lock_guard lock(mutex_);
        const auto it = handles_.find(value);
        return it == handles_.end() ? nullptr : it->second;
    }
    void remove(ZebHandle value) {
        // Declared before the lock, so it is destroyed after the lock is released. If this was the
        // board's last reference, its end then runs outside the table's lock and holds up no
        // lookup.
        std::shared_ptr<OpenBoard> released;  // freed after the table's lock
        std::lock_guard lock(mutex_);
        if (const auto it = handles_.find(value); it != handles_.end()) {
            released = std::move(it->second);
            handles_.erase(it);
        }
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<ZebHandle, std::shared_ptr<OpenBoard>> handles_;
};

HandleTable& handle_table() {
    static HandleTable table;
    return table;
}

std::shared_ptr<OpenBoard> lookup(ZebHandle value) {
    // Both values are refused before the table is searched.
    if (value == 0 || value == ZEB_INVALID_HANDLE) return nullptr;
    return handle_table().find(value);
}

// The board behind a handle with its turn taken (for as long as this lives), or none
// for a value that is no open handle.
class BoardTurn {
public:
    explicit BoardTurn(ZebHandle value) : entry_(lookup(value)) {
        if (!entry_) return;
        // Blocks until no other call on this handle holds the turn.
        turn_ = std::unique_lock(entry_->turn);
        // A close that ran while this call waited has already removed the entry. This call then
        // sees no handle, as it would after the close.
        if (entry_->closed) entry_.reset();
    }
    explicit operator bool() const { return entry_ != nullptr; }
    BoardHandle* operator->() const { return entry_->board.get(); }
    BoardHandle& operator*() const { return *entry_->board; }
    // Ends the board; calls still waiting for their turn then find no handle.
    void close(ZebHandle value) {
        // Stops receiving before marking the entry closed, all while the turn is held, so a
        // waiting call sees closed only once the board is stopped.
        entry_->board->stop_receiving();
        entry_->closed = true;
        handle_table().remove(value);
    }

private:
    // Declared after entry_, so on destruction the turn is released before the entry is dropped.
    std::shared_ptr<OpenBoard> entry_;
    std::unique_lock<std::mutex> turn_;
};

// built is what the send step returned; record is the answer the link stored into the pending
// request.
struct Exchange {
    bool built = false;
    ResponseRecord record;
};

// Posts a pending request, runs `build` (which sends and waits) and withdraws the
// request again, so no late answer can reach the caller's data afterwards.
template <class Build>
Exchange exchange(BoardHandle& board, uint8_t expected, void* destination, uint16_t capacity, Build build) {
    // An unplugged board cannot answer: fail at once instead of waiting for it.
    if (board.port_lost()) return Exchange{true, ResponseRecord{}};
    // Names the expected command and where up to `capacity` answer bytes go, e.g. the caller's
    // word for a word read.
    PendingRequest request(expected, destination, capacity);
    // Posted before sending, so an answer that arrives right after the frame leaves finds the
    // request.
    board.link().post(request);
    Exchange result;
    result.built = build(board.link());
    // Withdrawn whether build succeeded or not. The record is copied only afterwards, when it can
    // no longer change.
    board.link().withdraw(request);
    result.record = request.record;
    return result;
}

// An exchange counts only when the frame went out and the answer has the same command, the done
// status and exactly the expected data length; e.g. a word read needs data_length 2.
bool confirmed(const Exchange& done, uint8_t command, uint16_t data_length) {
    return done.built && done.record.command == command && done.record.status == kStatusDone &&
           done.record.data_length == data_length;
}

// Success gives 1 with ZEB_OK, failure gives 0 with ZEB_ERR_NO_ANSWER.
int32_t finish(bool ok) { return set_error(ok ? ZEB_OK : ZEB_ERR_NO_ANSWER) == ZEB_OK ? 1 : 0; }

bool block_arguments_ok(uint16_t address, uint16_t word_count, const void* data) {
    // A word count of 0 gives 0 bytes and is refused.
    const auto byte_count = static_cast<uint16_t>(word_count * 2u);
    // The sum is computed as int: address 0x10 with 4 words needs 0x10 + 8 = 0x18 <= kBlockLimit.
    return word_address_ok(address) && byte_count != 0 && address + byte_count <= kBlockLimit && data != nullptr;
}

int32_t count_boards() {
    const auto boards = list_board_targets();
    const auto count = static_cast<int32_t>(boards ? boards->size() : 0);
    // Four boards report 4, five or more report -1, and no list at all counts as 0.
    return count >= kManyBoards ? -1 : count;
}

enum class OpenOutcome { NoBoard, PortFailed, Opened };

OpenOutcome open_board(int32_t index, std::shared_ptr<BoardHandle>& out) {
    if (index < 0) return OpenOutcome::NoBoard;
    const auto boards = list_board_targets();
    // A missing list and an index past its end both mean no such board.
    if (!boards || static_cast<size_t>(index) >= boards->size()) return OpenOutcome::NoBoard;
    try {
        out = BoardHandle::open((*boards)[static_cast<size_t>(index)].device_node);
        // Stored capped, so an index of 70000 is kept as 0xFFFE.
        if (out) out->board_index.store(static_cast<uint16_t>(std::min<int32_t>(index, 0xFFFE)));
    } catch (const std::exception&) {  // allocation or thread creation failed
        out = nullptr;
    }
    return out ? OpenOutcome::Opened : OpenOutcome::PortFailed;
}

uint16_t board_id(BoardHandle& board) {
    // 0xFFFF is both the start value and the failure result.
    uint16_t word = 0xFFFF;
    const Exchange done = exchange(board, kReadWord, &word, sizeof word,
                                   [](FrameLink& link) { return link.read_word(kLastWordAddress); });
    if (!confirmed(done, kReadWord, 2)) {
        set_error(ZEB_ERR_NO_ANSWER);
        return 0xFFFF;
    }
    set_error(ZEB_OK);
    // Only the lowest two bits of the word are the ID, so the result is 0 to 3; e.g. 0x1236 gives
    // 2.
    return word & 3;
}

int32_t stop_auto_trans(BoardHandle& board) {
    // A period of 0 means no automatic transfer is marked running. The stop then fails with
    // ZEB_ERR_AUTO_STOPPED without sending anything.
    if (board.period.load() == 0) {
        set_error(ZEB_ERR_AUTO_STOPPED);
        return 0;
    }
    const Exchange done =
        exchange(board, kStopAutoTrans, nullptr, 0, [](FrameLink& link) { return link.stop_auto_trans(); });
    const bool ok = confirmed(done, kStopAutoTrans, 0);
    // Cleared only once the board confirmed the stop, so a failed stop leaves the transfer marked
    // running.
    if (ok) board.period.store(0);
    return finish(ok);
}

// The snapshot readers send nothing, so they need no turn: a call waiting for its
// answer does not hold them up.
int32_t read_area(ZebHandle handle, uint8_t* buffer, size_t offset) {
    // The entry is held for the whole read, so a close on another thread cannot end the board
    // underneath it.
    const auto entry = lookup(handle);
    BoardHandle* board = entry ? entry->board.get() : nullptr;
    if (!board || buffer == nullptr) return set_error(ZEB_ERR_ARGUMENT), 0;
    // The areas are read only while automatic transfer is marked running.
    if (board->period.load() == 0) return set_error(ZEB_ERR_AUTO_STOPPED), 0;
    // Copies kAreaBytes from `offset` into the caller's buffer, which must hold at least that many
    // bytes.
    if (!board->link().copy_snapshot_area(offset, std::span<uint8_t, kAreaBytes>(buffer, kAreaBytes)))
        return set_error(ZEB_ERR_NO_ANSWER), 0;
    set_error(ZEB_OK);
    return 1;
}

// Runs `body`, turning any escaping exception into the failure result.
template <class Result, class Body>
Result guarded(Result failure, Body body) noexcept {
    // noexcept together with this catch keeps every C++ exception out of the C caller. The caller
    // gets `failure` with ZEB_ERR_NO_ANSWER.
    try {
        return body();
    } catch (...) {
        set_error(ZEB_ERR_NO_ANSWER);
        return failure;
    }
}


// One exported call in the trace: its record when made, its result when it returns.
// Does nothing (one load and a branch) when no trace is written.
class CallTrace {
public:
    CallTrace(zebtrace::Function function, ZebHandle handle, std::initializer_list<int64_t> arguments) noexcept
        : sink_(trace::sink()), function_(function) {
        // With no sink nothing else runs, not even the lookup below.
        if (sink_ == nullptr) return;
        try {
            origin_.handle = static_cast<uint64_t>(static_cast<uintptr_t>(handle));
            // lookup refuses 0 and unknown values, so their records carry no board or port.
            if (const auto entry = lookup(handle)) {
                const zebtrace::Origin board = entry->board->trace_origin();
                origin_.board = board.board;
                port_.assign(board.port);
            }
            // port_ holds the name origin_.port is set from and lives as long as this trace. It
            // stays empty when the lookup found nothing or the copy ran out of memory.
            origin_.port = port_;
        } catch (const std::exception&) {
            // Out of memory: the record goes without the port name.
        }
        // The call record is written even when filling in the origin threw.
        sink_->call(origin_, function_, std::span<const int64_t>(arguments.begin(), arguments.size()));
    }
    CallTrace(const CallTrace&) = delete;
    CallTrace& operator=(const CallTrace&) = delete;

    // For ZebOpenHandle: the board the result names.
    void opened(const BoardHandle& board, ZebHandle handle) noexcept {
        if (sink_ == nullptr) return;
        try {
            const zebtrace::Origin origin = board.trace_origin();
            port_.assign(origin.port);
            // The constructor ran with handle 0, before the board existed, so the origin is
            // replaced here and the result record names the new board.
            origin_ = {origin.board, static_cast<uint64_t>(static_cast<uintptr_t>(handle)), port_};
        } catch (const std::exception&) {
        }
    }
    // Records the result and the last error; `output` is what the call gave back on success.
    template <class Result>
    Result done(Result result, std::span<const uint8_t> output = {}) noexcept {
        // The last error is read at return, after the call set it.
        if (sink_ != nullptr)
            sink_->result(origin_, function_, static_cast<int64_t>(result), g_last_error.load(std::memory_order_relaxed),
                          output);
        return result;
    }
    bool tracing() const { return sink_ != nullptr; }

private:
    trace::Sink* const sink_;
    const zebtrace::Function function_;
    zebtrace::Origin origin_;
    std::string port_;
};

// Gives an empty span when `given` is false, so failed calls record no output.
std::span<const uint8_t> bytes_of(const void* data, size_t size, bool given) {
    return given ? std::span<const uint8_t>(static_cast<const uint8_t*>(data), size) : std::span<const uint8_t>();
}

}  // namespace
}  // namespace zeb

using namespace zeb;

namespace {

static int32_t ZebGetVersion_untraced(void) {
    set_error(ZEB_OK);
    return kLibraryVersion;
}

static int32_t ZebCountDevice_untraced(void) {
    // A count of -1 for many boards still sets ZEB_OK.
    return guarded<int32_t>(0, [] {
        const int32_t count = count_boards();
        set_error(ZEB_OK);
        return count;
    });
}

static ZebHandle ZebOpenHandle_untraced(int32_t index) {
    // Not run through guarded(), because its failure is ZEB_INVALID_HANDLE with ZEB_ERR_OPEN
    // rather than ZEB_ERR_NO_ANSWER.
    try {
        std::shared_ptr<BoardHandle> board;
        switch (open_board(index, board)) {
            case OpenOutcome::NoBoard:
                set_error(ZEB_ERR_NO_BOARD);
                return ZEB_INVALID_HANDLE;
            case OpenOutcome::PortFailed:
                set_error(ZEB_ERR_OPEN);
                return ZEB_INVALID_HANDLE;
            case OpenOutcome::Opened:
                break;
        }
        // If registering throws, `board` was its only other reference, so the new board is
        // released as the exception leaves this scope.
        const ZebHandle value = handle_table().add(board);
        set_error(ZEB_OK);
        return value;
    } catch (...) {  // the handle could not be allocated or registered
        set_error(ZEB_ERR_OPEN);
        return ZEB_INVALID_HANDLE;
    }
}

static int32_t ZebCloseHandle_untraced(ZebHandle handle) {
    return guarded<int32_t>(0, [&]() -> int32_t {
        // Not const, because close() changes the entry.
        BoardTurn board(handle);
        if (!board) return set_error(ZEB_ERR_ARGUMENT), 0;
        // A board that was unplugged has no transfer left to stop; insisting on the
        // stop would keep its handle (and thread) forever.
        if (board->period.load() != 0 && !board->port_lost()) {
            // The call still returns 1, but with ZEB_ERR_NO_ANSWER; a caller must check the last
            // error to learn that the handle is still open.
            if (stop_auto_trans(*board) == 0) {
                set_error(ZEB_ERR_NO_ANSWER);
                return 1;  // the handle stays open and usable
            }
        }
        // Reached after a confirmed stop, with no transfer running, or with the port lost. In the
        // last two cases the last error is not changed here.
        board.close(handle);
        return 1;
    });
}

static uint16_t ZebBoardID_untraced(ZebHandle handle) {
    return guarded<uint16_t>(0xFFFF, [&]() -> uint16_t {
        const BoardTurn board(handle);
        // The same 0xFFFF that board_id() gives when no answer came.
        if (!board) return set_error(ZEB_ERR_ARGUMENT), uint16_t{0xFFFF};
        return board_id(*board);
    });
}

static int32_t ZebSearchBoard_untraced(uint8_t* count, uint8_t numbers[4]) {
    return guarded<int32_t>(0, [&]() -> int32_t {
        if (count == nullptr) return set_error(ZEB_ERR_ARGUMENT), 0;
        const int32_t boards = count_boards();
        if (numbers != nullptr) {
            // Every slot starts as 0xFF, so slots past the board count keep it.
            std::memset(numbers, 0xFF, 4);
            // count_boards gives at most 4 here; five or more is -1, which runs no pass of the
            // loop, so i stays inside numbers[4].
            for (int32_t i = 0; i < boards; ++i) {
                std::shared_ptr<BoardHandle> board;
                const OpenOutcome outcome = open_board(i, board);
                // 0x80 marks a listed board whose port could not be opened.
                if (outcome == OpenOutcome::PortFailed) numbers[i] = 0x80;
                if (outcome != OpenOutcome::Opened) continue;
                const uint16_t id = board_id(*board);
                // A missing answer gives 0xFFFF, whose low byte 0xFF leaves the slot at 0xFF.
                // Otherwise the slot gets the ID, 0 to 3.
                if ((id & 0xFF) != 0xFF) numbers[i] = static_cast<uint8_t>(id & 3);
                // The board is only borrowed for its ID and never enters the handle table.
                board->stop_receiving();
            }
        }
        *count = static_cast<uint8_t>(static_cast<int8_t>(boards));
        // Replaces any error board_id left. The result is 0 even on success: the findings are in
        // count and numbers, and a count of -1 was stored as 0xFF.
        set_error(ZEB_OK);
        return 0;
    });
}

static int32_t ZebReadWord_untraced(ZebHandle handle, uint32_t address, uint16_t* value) {
    return guarded<int32_t>(0, [&]() -> int32_t {
        const BoardTurn board(handle);
        if (!board || !word_address_ok(address) || value == nullptr) return set_error(ZEB_ERR_ARGUMENT), 0;
        const Exchange done = exchange(*board, kReadWord, value, sizeof *value,
                                       [&](FrameLink& link) { return link.read_word(address); });
        return finish(confirmed(done, kReadWord, 2));
    });
}

static int32_t ZebWriteWord_untraced(ZebHandle handle, uint32_t address, uint16_t value) {
    return guarded<int32_t>(0, [&]() -> int32_t {
        const BoardTurn board(handle);
        if (!board || !word_address_ok(address)) return set_error(ZEB_ERR_ARGUMENT), 0;
        const Exchange done = exchange(*board, kWriteWord, nullptr, 0,
                                       [&](FrameLink& link) { return link.write_word(address, value); });
        return finish(confirmed(done, kWriteWord, 0));
    });
}

static int32_t ZebReadData_untraced(ZebHandle handle, uint16_t address, uint16_t word_count, uint16_t* data) {
    return guarded<int32_t>(0, [&]() -> int32_t {
        const BoardTurn board(handle);
        if (!board || !block_arguments_ok(address, word_count, data)) return set_error(ZEB_ERR_ARGUMENT), 0;
        const auto byte_count = static_cast<uint16_t>(word_count * 2u);
        const Exchange done = exchange(*board, kReadBlock, data, byte_count,
                                       [&](FrameLink& link) { return link.read_block(address, byte_count); });
        // An answer of another length than asked for is not the data we asked for.
        return finish(confirmed(done, kReadBlock, byte_count));
    });
}

static int32_t ZebWriteData_untraced(ZebHandle handle, uint16_t address, uint16_t word_count, const uint16_t* data) {
    return guarded<int32_t>(0, [&]() -> int32_t {
        const BoardTurn board(handle);
        if (!board || !block_arguments_ok(address, word_count, data)) return set_error(ZEB_ERR_ARGUMENT), 0;
        // The words go out in their in-memory byte order, word_count * 2 bytes from data.
        const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), word_count * 2u);
        const Exchange done = exchange(*board, kWriteBlock, nullptr, 0,
                                       [&](FrameLink& link) { return link.write_block(address, bytes); });
        return finish(confirmed(done, kWriteBlock, 0));
    });
}

static int32_t ZebStartAutoTrans_untraced(ZebHandle handle, uint16_t period) {
    return guarded<int32_t>(0, [&]() -> int32_t {
        const BoardTurn board(handle);
        if (!board) return set_error(ZEB_ERR_ARGUMENT), 0;
        // Tested before the period range, so a bad period on a running board still gives
        // ZEB_ERR_AUTO_RUNNING.
        if (board->period.load() != 0) return set_error(ZEB_ERR_AUTO_RUNNING), 0;
        if (period < kMinPeriod || period > kMaxPeriod) return set_error(ZEB_ERR_ARGUMENT), 0;
        const Exchange done = exchange(*board, kStartAutoTrans, nullptr, 0,
                                       [&](FrameLink& link) { return link.start_auto_trans(period); });
        // Here a frame that could not be built counts as a bad argument. A lost port gives built
        // as true, so that case ends as no answer instead.
        if (!done.built) return set_error(ZEB_ERR_ARGUMENT), 0;
        const bool ok = confirmed(done, kStartAutoTrans, 0);
        // The stored period is what marks the transfer running for read_area, the stop and the
        // close.
        if (ok) board->period.store(period);
        return finish(ok);
    });
}

static int32_t ZebStopAutoTrans_untraced(ZebHandle handle) {
    return guarded<int32_t>(0, [&]() -> int32_t {
        const BoardTurn board(handle);
        if (!board) return set_error(ZEB_ERR_ARGUMENT), 0;
        return stop_auto_trans(*board);
    });
}

static int32_t ZebReadCTL_untraced(ZebHandle handle, uint8_t* buffer) {
    // The CTL, DI and DRC areas lie one after another, kAreaBytes each, at offsets 0, kAreaBytes
    // and 2 * kAreaBytes.
    return guarded<int32_t>(0, [&] { return read_area(handle, buffer, 0); });
}

static int32_t ZebReadDI_untraced(ZebHandle handle, uint8_t* buffer) {
    return guarded<int32_t>(0, [&] { return read_area(handle, buffer, kAreaBytes); });
}

static int32_t ZebReadDRC_untraced(ZebHandle handle, uint8_t* buffer) {
    return guarded<int32_t>(0, [&] { return read_area(handle, buffer, 2 * kAreaBytes); });
}

}  // namespace

extern "C" {

using zebtrace::Function;

// Not traced: every result record already carries the last error.
ZEB_API int32_t ZebGetLastError(void) { return g_last_error.load(std::memory_order_relaxed); }

ZEB_API int32_t ZebGetVersion(void) {
    // Each export makes its trace record first and passes its result through done(), which returns
    // it unchanged.
    CallTrace trace(Function::GetVersion, 0, {});
    return trace.done(ZebGetVersion_untraced());
}

ZEB_API int32_t ZebCountDevice(void) {
    CallTrace trace(Function::CountDevice, 0, {});
    return trace.done(ZebCountDevice_untraced());
}

ZEB_API ZebHandle ZebOpenHandle(int32_t index) {
    CallTrace trace(Function::OpenHandle, 0, {index});
    const ZebHandle handle = ZebOpenHandle_untraced(index);
    // The handle is looked up again only when tracing, to name the new board in the result record.
    if (trace.tracing() && handle != ZEB_INVALID_HANDLE) {
        if (const auto entry = lookup(handle)) trace.opened(*entry->board, handle);
    }
    return trace.done(handle);
}

ZEB_API int32_t ZebCloseHandle(ZebHandle handle) {
    CallTrace trace(Function::CloseHandle, handle, {});
    return trace.done(ZebCloseHandle_untraced(handle));
}

ZEB_API uint16_t ZebBoardID(ZebHandle handle) {
    CallTrace trace(Function::BoardID, handle, {});
    return trace.done(ZebBoardID_untraced(handle));
}

ZEB_API int32_t ZebSearchBoard(uint8_t* count, uint8_t numbers[4]) {
    CallTrace trace(Function::SearchBoard, 0, {count != nullptr, numbers != nullptr});
    const int32_t result = ZebSearchBoard_untraced(count, numbers);
    // Holds the count byte, then the four numbers. It is recorded only when the call succeeded and
    // gave a count.
    std::array<uint8_t, 5> found{};
    const bool ok = ZebGetLastError() == ZEB_OK && count != nullptr;
    if (ok && trace.tracing()) {
        found[0] = *count;
        if (numbers != nullptr) std::memcpy(found.data() + 1, numbers, 4);
    }
    return trace.done(result, bytes_of(found.data(), found.size(), ok));
}

ZEB_API int32_t ZebReadWord(ZebHandle handle, uint32_t address, uint16_t* value) {
    CallTrace trace(Function::ReadWord, handle, {address, value != nullptr});
    const int32_t ok = ZebReadWord_untraced(handle, address, value);
    // Recorded high byte first; e.g. 0x1234 gives bytes 0x12, 0x34.
    const uint8_t word[2] = {static_cast<uint8_t>(ok == 1 ? *value >> 8 : 0), static_cast<uint8_t>(ok == 1 ? *value : 0)};
    return trace.done(ok, bytes_of(word, sizeof word, ok == 1));
}

ZEB_API int32_t ZebWriteWord(ZebHandle handle, uint32_t address, uint16_t value) {
    CallTrace trace(Function::WriteWord, handle, {address, value});
    return trace.done(ZebWriteWord_untraced(handle, address, value));
}

ZEB_API int32_t ZebReadData(ZebHandle handle, uint16_t address, uint16_t word_count, uint16_t* data) {
    CallTrace trace(Function::ReadData, handle, {address, word_count, data != nullptr});
    const int32_t ok = ZebReadData_untraced(handle, address, word_count, data);
    // The caller's word_count * 2 bytes are recorded only after a success, when data was checked
    // to be non-null.
    return trace.done(ok, bytes_of(data, word_count * 2u, ok == 1));
}

ZEB_API int32_t ZebWriteData(ZebHandle handle, uint16_t address, uint16_t word_count, const uint16_t* data) {
    CallTrace trace(Function::WriteData, handle, {address, word_count, data != nullptr});
    return trace.done(ZebWriteData_untraced(handle, address, word_count, data));
}

ZEB_API int32_t ZebStartAutoTrans(ZebHandle handle, uint16_t period) {
    CallTrace trace(Function::StartAutoTrans, handle, {period});
    return trace.done(ZebStartAutoTrans_untraced(handle, period));
}

ZEB_API int32_t ZebStopAutoTrans(ZebHandle handle) {
    CallTrace trace(Function::StopAutoTrans, handle, {});
    return trace.done(ZebStopAutoTrans_untraced(handle));
}

ZEB_API int32_t ZebReadCTL(ZebHandle handle, uint8_t* buffer) {
    CallTrace trace(Function::ReadCTL, handle, {buffer != nullptr});
    const int32_t ok = ZebReadCTL_untraced(handle, buffer);
    // Records the kAreaBytes just copied into buffer.
    return trace.done(ok, bytes_of(buffer, kAreaBytes, ok == 1));
}

ZEB_API int32_t ZebReadDI(ZebHandle handle, uint8_t* buffer) {
    CallTrace trace(Function::ReadDI, handle, {buffer != nullptr});
    const int32_t ok = ZebReadDI_untraced(handle, buffer);
    return trace.done(ok, bytes_of(buffer, kAreaBytes, ok == 1));
}

ZEB_API int32_t ZebReadDRC(ZebHandle handle, uint8_t* buffer) {
    CallTrace trace(Function::ReadDRC, handle, {buffer != nullptr});
    const int32_t ok = ZebReadDRC_untraced(handle, buffer);
    return trace.done(ok, bytes_of(buffer, kAreaBytes, ok == 1));
}

}  // extern "C"
