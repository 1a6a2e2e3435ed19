// USB_TQ610: the compatibility face of the board access library. It loads the
// library when it is loaded itself (board_library.h says from where), forwards
// eight functions unchanged and answers ZebReadWord from a cache of the chip's
// first 2048 bytes that every read of address 0 reloads in one block transfer.
#include <cstring>

#include "board_library.h"
#include "zebb610usb.h"

namespace {

constexpr uint32_t kCacheBytes = 0x800;
constexpr int32_t kNothingCalled = ZEB_ERR_NOT_CALLED;

// The board access library and its entry points. Bound all or nothing: a library
// that lacks one of the names is not one we can serve, and no call may go
// through a missing entry point.
class BoardLibrary {
public:
    BoardLibrary() {
        module_ = zebwrap::load_board_library();
        if (module_ == nullptr) return;
        const bool complete = bind(get_version, "ZebGetVersion") && bind(get_last_error, "ZebGetLastError") &&
                              bind(count_device, "ZebCountDevice") && bind(open_handle, "ZebOpenHandle") &&
                              bind(close_handle, "ZebCloseHandle") && bind(read_word, "ZebReadWord") &&
                              bind(write_word, "ZebWriteWord") && bind(read_data, "ZebReadData") &&
                              bind(write_data, "ZebWriteData");
        if (!complete) release();
    }
    ~BoardLibrary() { release(); }
    BoardLibrary(const BoardLibrary&) = delete;
    BoardLibrary& operator=(const BoardLibrary&) = delete;

    bool loaded() const { return module_ != nullptr; }

    decltype(&ZebGetVersion) get_version = nullptr;
    decltype(&ZebGetLastError) get_last_error = nullptr;
    decltype(&ZebCountDevice) count_device = nullptr;
    decltype(&ZebOpenHandle) open_handle = nullptr;
    decltype(&ZebCloseHandle) close_handle = nullptr;
    decltype(&ZebReadWord) read_word = nullptr;  // serves what the cache cannot
    decltype(&ZebWriteWord) write_word = nullptr;
    decltype(&ZebReadData) read_data = nullptr;
    decltype(&ZebWriteData) write_data = nullptr;

private:
    template <class Function>
    bool bind(Function& entry, const char* name) {
        entry = reinterpret_cast<Function>(zebwrap::find_entry(module_, name));
        return entry != nullptr;
    }

    void release() {
        if (module_ != nullptr) zebwrap::release_board_library(module_);
        module_ = nullptr;
        get_version = nullptr;
        get_last_error = nullptr;
        count_device = nullptr;
        open_handle = nullptr;
        close_handle = nullptr;
        read_word = nullptr;
        write_word = nullptr;
        read_data = nullptr;
        write_data = nullptr;
    }

    void* module_ = nullptr;
};

// Constructed when the wrapper is loaded, destroyed when it is unloaded.
BoardLibrary g_library;

// Chip bytes 000h..7FFh as the last reload delivered them, for every handle.
alignas(uint16_t) unsigned char g_word_cache[kCacheBytes];

}  // namespace

extern "C" {

ZEB_API int32_t ZebGetVersion(void) {
    if (!g_library.loaded()) return 0;
    const int32_t version = g_library.get_version();
    // Programs that know the 1.xx family accept this wrapper as 1.xx; any other
    // library version passes unchanged and is judged by the caller.
    if ((version & ~0xFF) == 0x0200) return 0x0100 | (version & 0xFF);
    return version;
}

ZEB_API int32_t ZebGetLastError(void) { return g_library.loaded() ? g_library.get_last_error() : kNothingCalled; }

ZEB_API int32_t ZebCountDevice(void) { return g_library.loaded() ? g_library.count_device() : 0; }

ZEB_API ZebHandle ZebOpenHandle(int32_t index) {
    return g_library.loaded() ? g_library.open_handle(index) : ZEB_INVALID_HANDLE;
}

ZEB_API int32_t ZebCloseHandle(ZebHandle handle) { return g_library.loaded() ? g_library.close_handle(handle) : 0; }

ZEB_API int32_t ZebReadWord(ZebHandle handle, uint32_t address, uint16_t* value) {
    if (!g_library.loaded()) return 0;
    // Odd addresses, addresses past the cache and a missing pointer would read or
    // write outside what the cache can answer: the library answers (or refuses) them.
    if (address % 2 != 0 || address >= kCacheBytes || value == nullptr)
        return g_library.read_word(handle, address, value);
    int32_t result = 1;
    if (address == 0)
        result = g_library.read_data(handle, 0, kCacheBytes / 2, reinterpret_cast<uint16_t*>(g_word_cache));
    std::memcpy(value, g_word_cache + address, sizeof *value);
    return result;
}

ZEB_API int32_t ZebWriteWord(ZebHandle handle, uint32_t address, uint16_t value) {
    return g_library.loaded() ? g_library.write_word(handle, address, value) : 0;
}

ZEB_API int32_t ZebReadData(ZebHandle handle, uint16_t address, uint16_t word_count, uint16_t* data) {
    return g_library.loaded() ? g_library.read_data(handle, address, word_count, data) : 0;
}

ZEB_API int32_t ZebWriteData(ZebHandle handle, uint16_t address, uint16_t word_count, const uint16_t* data) {
    return g_library.loaded() ? g_library.write_data(handle, address, word_count, data) : 0;
}

}  // extern "C"
