// The trace file's platform side: where ZEB_TRACE points, creating the file and
// writing to it, and the name of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zeb::trace {

// A variable of the environment, unless the process runs with raised privileges.
std::optional<std::string> environment(const char* name);

class TraceFile {
public:
    virtual ~TraceFile() = default;
    // Writes all of `bytes`; false when the file failed.
    virtual bool write_all(std::span<const uint8_t> bytes) = 0;
};

// Creates `path` as a new file (mode 0600 where modes exist, never through a symbolic
// link, never over an existing file), else the first free path.1, path.2, ... path.999.
// On success `chosen` names the file; on failure `error` says why.
std::unique_ptr<TraceFile> create_first_free(const std::string& path, std::string& chosen, std::string& error);

// "pid=N exe=PATH".
std::string process_description();

}  // namespace zeb::trace
