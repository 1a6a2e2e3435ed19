// ZEB_TRACE: the process's trace of calls and frames (docs/trace-format.md).
// sink() is null unless the environment asks for a trace, so an untraced call pays
// one load and a branch.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include <zebcommon/trace_format.h>

namespace zeb::trace {

class TraceFile;

inline constexpr uint64_t kDefaultMaxBytes = 100'000'000;
inline constexpr uint64_t kFewestMaxBytes = 4096;

// ZEB_TRACE_MAX as a byte count: the default when unset or unreadable, at least kFewestMaxBytes.
uint64_t max_bytes_from(const char* text);

// Nanoseconds since 1970.
uint64_t now_ns();

class Sink {
public:
    // Writes the file header and the process marker.
    Sink(std::unique_ptr<TraceFile> file, uint64_t max_bytes);
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Records are kept until flush(); a call's result flushes. None throws.
    void frame(const zebtrace::Origin& origin, zebtrace::Direction direction, uint8_t flags,
               std::span<const uint8_t> bytes) noexcept;
    void call(const zebtrace::Origin& origin, zebtrace::Function function, std::span<const int64_t> arguments) noexcept;
    void result(const zebtrace::Origin& origin, zebtrace::Function function, int64_t result, int32_t last_error,
                std::span<const uint8_t> output) noexcept;
    void flush() noexcept;

private:
    template <class Append>
    void add(Append append, bool flush_now) noexcept;
    void flush_locked() noexcept;

    std::mutex mutex_;
    std::unique_ptr<TraceFile> file_;
    std::vector<uint8_t> pending_;
    uint64_t written_ = 0;
    const uint64_t max_bytes_;
    bool stopped_ = false;
};

// The process's sink, or null when ZEB_TRACE is unset or its file could not be
// created (said once on standard error). The first call reads the environment.
Sink* sink() noexcept;

}  // namespace zeb::trace
