/*
 * Windows side of the trace file support: it creates a trace file under the first free name, reads
 * environment variables and describes the running process. Text passes through the wide-character
 * Win32 calls as UTF-8, by way of widen and narrow. System error codes become readable message
 * text for the caller's error string. Win32TraceFile writes through the created handle in chunks
 * of at most 1 MiB.
 */
#include "trace_file.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include <zebcommon/unique_handle.h>

namespace zeb::trace {

namespace {

class Win32TraceFile final : public TraceFile {
public:
    explicit Win32TraceFile(UniqueHandle file) : file_(std::move(file)) {}
    bool write_all(std::span<const uint8_t> bytes) override {
        while (!bytes.empty()) {
            DWORD put = 0;
            // Caps each WriteFile at 1 MiB (1u << 20 bytes) so the count always fits a DWORD; a 3
            // MiB span takes three writes.
            const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
            // A write that took zero bytes also counts as a failure, since the loop would
            // otherwise never advance.
            if (!WriteFile(file_.get(), bytes.data(), want, &put, nullptr) || put == 0) return false;
            bytes = bytes.subspan(put);
        }
        return true;
    }

private:
    UniqueHandle file_;
};

std::wstring widen(const std::string& text) {
    // The first call asks only for the size, including the terminator, which the resize below
    // drops again.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string narrow(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Without a system message the code itself is shown, e.g. "error 1234".
    std::string message = length != 0 ? narrow(text) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message;
}

}  // namespace

std::optional<std::string> environment(const char* name) {
    const std::wstring wide_name = widen(name);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (length == 0) return std::nullopt;
    std::vector<wchar_t> value(length);
    // A result not below the buffer size means the variable grew between the two calls; it is then
    // treated as unset.
    if (GetEnvironmentVariableW(wide_name.c_str(), value.data(), length) >= length) return std::nullopt;
    return narrow(value.data());
}

std::unique_ptr<TraceFile> create_first_free(const std::string& path, std::string& chosen, std::string& error) {
    // Tries path, then path.1 through path.999. Only an existing name moves the search on; any
    // other error ends it at once.
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = n == 0 ? path : path + "." + std::to_string(n);
        // CREATE_NEW: an existing file or link is never opened. The file gets the
        // folder's inherited access rules, and no other process may open it meanwhile.
        UniqueHandle file(CreateFileW(widen(candidate).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file.valid()) {
            chosen = candidate;
            return std::make_unique<Win32TraceFile>(std::move(file));
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            error = system_message(code);
            return nullptr;
        }
    }
    error = "every name up to .999 is taken";
    return nullptr;
}

std::string process_description() {
    // 32768 wide characters is the longest path Windows allows, so the name is not cut short. An
    // unknown name gives e.g. "pid=4242 exe=?".
    std::vector<wchar_t> exe(32768);
    const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    return "pid=" + std::to_string(GetCurrentProcessId()) + " exe=" + (length != 0 ? narrow(exe.data()) : "?");
}

}  // namespace zeb::trace
