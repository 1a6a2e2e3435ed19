/*
 * Builds the process's single trace sink from ZEB_TRACE and ZEB_TRACE_MAX, and buffers encoded
 * records under one mutex until a call's result, a full pending buffer or an explicit flush writes
 * them. sink() creates the sink on first use. frame, call and result stamp the time, then hand add
 * a lambda that appends the record; add enforces the byte bound. Once the bound is reached or a
 * write fails, stopped_ is set and nothing more reaches the file.
 */
#include "trace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "trace_file.h"

namespace zeb::trace {

namespace {

constexpr std::string_view kLimitText = "trace limit reached";
// Kept pending at most this long before it is written anyway.
constexpr size_t kPendingLimit = 64 * 1024;

// Any failure, from an unset variable to an exception, gives null, so sink() reports no tracing
// instead of throwing.
Sink* make_sink() noexcept {
    try {
        const auto path = environment("ZEB_TRACE");
        if (!path || path->empty()) return nullptr;
        const auto max = environment("ZEB_TRACE_MAX");
        std::string chosen;
        std::string error;
        auto file = create_first_free(*path, chosen, error);
        if (!file) {
            std::fprintf(stderr, "zebb610usb: cannot write the trace %s: %s; tracing is off\n", path->c_str(),
                         error.c_str());
            return nullptr;
        }
        // Never destroyed: receive threads of handles left open may still write at exit.
        return std::make_unique<Sink>(std::move(file), max_bytes_from(max ? max->c_str() : nullptr)).release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

uint64_t max_bytes_from(const char* text) {
    if (text == nullptr || *text == '\0') return kDefaultMaxBytes;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // A leading minus is refused because strtoull would wrap it to a huge value; trailing text
    // such as "10k" and ERANGE on overflow also give the default.
    if (*end != '\0' || errno != 0 || text[0] == '-') return kDefaultMaxBytes;
    // For example "100" gives 4096, and "5000000" stays 5000000.
    return value < kFewestMaxBytes ? kFewestMaxBytes : value;
}

uint64_t now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

Sink::Sink(std::unique_ptr<TraceFile> file, uint64_t max_bytes) : file_(std::move(file)), max_bytes_(max_bytes) {
    // The header and process marker are flushed at once and count toward written_, so they use
    // part of max_bytes_.
    zebtrace::append_file_header(pending_);
    zebtrace::append_marker(pending_, now_ns(), {}, zebtrace::Marker::Process,
                            process_description() + " library=2.0");
    flush_locked();
}

Sink::~Sink() {
    std::lock_guard lock(mutex_);
    flush_locked();
}

template <class Append>
void Sink::add(Append append, bool flush_now) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        const size_t before = pending_.size();
        append(pending_);
        // Room for the limit marker is held back, so that marker still fits within max_bytes_ when
        // it replaces a record.
        const uint64_t limit = max_bytes_ - zebtrace::marker_block_bytes(0, kLimitText.size());
        if (written_ + pending_.size() > limit) {
            // The record that would cross the bound gives way to the limit marker, the last one.
            pending_.resize(before);
            zebtrace::append_marker(pending_, now_ns(), {}, zebtrace::Marker::Limit, kLimitText);
            flush_locked();
            stopped_ = true;
            return;
        }
        if (flush_now || pending_.size() >= kPendingLimit) flush_locked();
    } catch (const std::exception&) {
        // Out of memory: the record is lost, the call goes on.
    }
}

void Sink::flush_locked() noexcept {
    if (pending_.empty() || stopped_) return;
    if (!file_->write_all(pending_)) {
        std::fprintf(stderr, "zebb610usb: writing the trace failed; tracing is off\n");
        stopped_ = true;
    }
    // Bytes written so far stay in written_ even after stopped_ is set.
    written_ += pending_.size();
    pending_.clear();
}

void Sink::flush() noexcept {
    std::lock_guard lock(mutex_);
    flush_locked();
}

void Sink::frame(const zebtrace::Origin& origin, zebtrace::Direction direction, uint8_t flags,
                 std::span<const uint8_t> bytes) noexcept {
    // The time is taken before the lock, so under contention records can land in the file out of
    // timestamp order.
    const uint64_t ns = now_ns();
    add([&](std::vector<uint8_t>& out) { zebtrace::append_frame(out, ns, origin, direction, flags, bytes); }, false);
}

void Sink::call(const zebtrace::Origin& origin, zebtrace::Function function, std::span<const int64_t> arguments) noexcept {
    const uint64_t ns = now_ns();
    add([&](std::vector<uint8_t>& out) { zebtrace::append_call(out, ns, origin, function, arguments); }, false);
}

void Sink::result(const zebtrace::Origin& origin, zebtrace::Function function, int64_t result, int32_t last_error,
                  std::span<const uint8_t> output) noexcept {
    const uint64_t ns = now_ns();
    add([&](std::vector<uint8_t>& out) {
        zebtrace::append_result(out, ns, origin, function, result, last_error, output);
    }, true);
}

Sink* sink() noexcept {
    // A function-local static is initialised once, even with racing threads, so a sink that failed
    // to be created is never retried.
    static Sink* const process_sink = make_sink();
    return process_sink;
}

}  // namespace zeb::trace
