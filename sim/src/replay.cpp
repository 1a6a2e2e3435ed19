#include "zebsim/replay.hpp"

#include <algorithm>
#include <set>

namespace zebsim {

namespace {

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) text += {kDigits[b >> 4], kDigits[b & 0xF]};
    return text;
}

// The longest delay given to an answer that its call took: half the call's wait.
constexpr std::chrono::nanoseconds kInTime{zebtrace::kAnswerWaitNs / 2};

bool is_resync_shape(std::span<const std::uint8_t> request) {
    return request.size() == 9 && request[1] == 0x21 && be16(request, 4) == 0;
}

// What the trace reveals of one board's memory: a word read or a block or snapshot
// seen before any write to it shows the word as it was from the start.
class MemoryView {
public:
    void written(std::uint16_t address, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; i += 2) written_.insert(static_cast<std::uint16_t>(address + i));
    }
    void seen(std::uint16_t address, std::uint16_t value, std::map<std::uint16_t, std::uint16_t>& memory) {
        if (address > 0xF02 || written_.count(address) != 0) return;
        memory.emplace(address, value);  // the first sight counts
    }
    // Block data as it travels: each word low byte first.
    void seen_block(std::uint16_t address, std::span<const std::uint8_t> data, std::map<std::uint16_t, std::uint16_t>& memory) {
        for (std::size_t i = 0; i + 1 < data.size(); i += 2)
            seen(static_cast<std::uint16_t>(address + i), static_cast<std::uint16_t>(data[i] | data[i + 1] << 8), memory);
    }

private:
    std::set<std::uint16_t> written_;
};

}  // namespace

void ReplayBoard::index_locked() {
    if (indexed_) return;
    indexed_ = true;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        if (exchanges[i].resync)
            resyncs_.push_back(i);
        else
            by_bytes_[exchanges[i].request].push_back(i);
    }
}

ScriptedAnswer ReplayBoard::answer(std::span<const std::uint8_t> request, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    index_locked();
    const std::vector<std::uint8_t> key(request.begin(), request.end());
    const Exchange* recorded = nullptr;
    bool resync = false;
    if (auto it = by_bytes_.find(key); it != by_bytes_.end() && !it->second.empty()) {
        recorded = &exchanges[it->second.front()];
        it->second.pop_front();
    } else if (is_resync_shape(request) && !resyncs_.empty()) {
        recorded = &exchanges[resyncs_.front()];
        resyncs_.pop_front();
        resync = true;
    }
    ScriptedAnswer scripted;
    const Clock::time_point start = std::max(now, last_due_);
    if (recorded == nullptr) {
        unmatched_.push_back(hex(request));
        last_due_ = start;
        return scripted;  // the chip answers at once
    }
    if (!recorded->answered) {
        scripted.pieces.emplace();  // silence
        return scripted;
    }
    // The answer goes out its recorded time after the request, but after what is queued.
    const Clock::time_point due = std::max(now + std::chrono::duration_cast<Clock::duration>(recorded->response), start);
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(due - start);
    last_due_ = due;
    if (resync) {
        scripted.delay = delay;  // the chip's block of the count asked for
        return scripted;
    }
    // A refused request was not carried out.
    scripted.carry_out = recorded->answer.size() >= 6 && recorded->answer[4] == 1;
    scripted.pieces.emplace();
    if (!recorded->junk.empty()) scripted.pieces->push_back({recorded->junk, delay});
    scripted.pieces->push_back({recorded->answer, recorded->junk.empty() ? delay : std::chrono::microseconds{0}});
    return scripted;
}

std::vector<std::string> ReplayBoard::unmatched() const {
    std::lock_guard lock(const_cast<std::mutex&>(mutex_));
    return unmatched_;
}

std::vector<std::unique_ptr<ReplayBoard>> plan_replay(const std::vector<zebtrace::Record>& records) {
    using zebtrace::Direction;
    using zebtrace::Kind;
    const auto matches = zebtrace::match_answers(records);
    std::vector<std::unique_ptr<ReplayBoard>> boards;
    std::vector<MemoryView> views;
    const auto board_of = [&](std::uint16_t index) -> ReplayBoard& {
        while (boards.size() <= index) {
            boards.push_back(std::make_unique<ReplayBoard>());
            views.emplace_back();
        }
        return *boards[index];
    };
    std::map<std::uint64_t, std::vector<std::uint8_t>> junk_by_handle;  // junk waiting for the next answer
    std::map<std::size_t, std::size_t> exchange_of;                     // request record -> its exchange
    for (std::size_t i = 0; i < records.size(); ++i) {
        const zebtrace::Record& r = records[i];
        if (r.kind != Kind::Frame || r.board == zebtrace::kNoBoard || r.board > 255) continue;
        ReplayBoard& board = board_of(r.board);
        MemoryView& view = views[r.board];
        if (r.flags & zebtrace::kFlagJunk) {
            auto& junk = junk_by_handle[r.handle];
            junk.insert(junk.end(), r.bytes.begin(), r.bytes.end());
            continue;
        }
        const zebtrace::Frame f = zebtrace::decode_frame(r.bytes, r.direction);
        if (r.direction == Direction::ToBoard) {
            ReplayBoard::Exchange exchange;
            exchange.request = r.bytes;
            exchange.resync = (r.flags & zebtrace::kFlagResync) != 0;
            if (const auto answer = matches[i].answer) {
                const zebtrace::Record& a = records[*answer];
                exchange.answered = true;
                exchange.answer = a.bytes;
                exchange.response = std::chrono::nanoseconds(a.ns > r.ns ? a.ns - r.ns : 0);
                // An answer its call took came in time, however long the trace shows
                // (a slow host reads it late): replayed within the call's wait.
                if (!matches[*answer].late)
                    exchange.response = std::min<std::chrono::nanoseconds>(exchange.response, kInTime);
            }
            exchange_of[i] = board.exchanges.size();
            board.exchanges.push_back(std::move(exchange));
            if (f.complete && f.command == 0x11 && f.address) view.written(*f.address, 2);
            if (f.complete && f.command == 0x22 && f.address && f.count) view.written(*f.address, *f.count);
            continue;
        }
        // What came to the host: junk waiting on this handle belongs to this answer.
        if (const auto request = matches[i].request) {
            auto& junk = junk_by_handle[r.handle];
            const auto found = exchange_of.find(*request);
            if (found == exchange_of.end() || records[*request].board != r.board) continue;
            auto& exchange = board.exchanges[found->second];
            exchange.junk = std::move(junk);
            junk.clear();
            const zebtrace::Frame request_frame = zebtrace::decode_frame(records[*request].bytes, Direction::ToBoard);
            if (f.complete && f.status == 1 && request_frame.address) {
                if (f.command == 0x01 && f.value) view.seen(*request_frame.address, *f.value, board.memory);
                if (f.command == 0x21 && !(r.flags & zebtrace::kFlagResync)) view.seen_block(*request_frame.address, f.data, board.memory);
            }
        } else if (f.complete && f.command == 0xA0 && f.data.size() == 384) {
            view.seen_block(0x000, f.data.subspan(0, 128), board.memory);
            view.seen_block(0x100, f.data.subspan(128, 128), board.memory);
            view.seen_block(0x500, f.data.subspan(256, 128), board.memory);
        }
        junk_by_handle[r.handle].clear();
    }
    return boards;
}

}  // namespace zebsim
