// The wrapper's cached ZebReadWord (an address other than 0: answered from the
// cache) against a plain array read behind a function call that cannot be inlined.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "bench_util.h"
#include "zebb610usb.h"

namespace {

// This is the backing store of plain_read, indexed by address / 2: 1024 words, zero-initialized as
// a static.
uint16_t g_plain[1024];

__attribute__((noinline)) int32_t plain_read(ZebHandle, uint32_t address, uint16_t* value) {
    *value = g_plain[address / 2];
    return 1;
}

}  // namespace

int main(int, char** argv) {
    std::string folder = argv[0];
    // Keeps the path up to its last '/', so the library is loaded from the executable's folder.
    // With no '/', npos + 1 wraps to 0 and the whole string is erased, so dlopen gets the bare
    // file name.
    folder.erase(folder.find_last_of('/') + 1);
    void* wrapper = dlopen((folder + "libUSB_TQ610.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (wrapper == nullptr) {
        std::printf("cannot load the wrapper: %s\n", dlerror());
        return 1;
    }
    auto* cached_read = reinterpret_cast<decltype(&ZebReadWord)>(dlsym(wrapper, "ZebReadWord"));
    // Through the volatile pointer, every call stays an indirect call that cannot be inlined.
    decltype(&ZebReadWord) volatile plain = &plain_read;  // an indirect call, like the wrapper's

    uint16_t value = 0;
    uint32_t sum = 0;
    constexpr int kBatch = 1024;
    const auto through_wrapper = [&] {
        for (uint32_t a = 2; a < 2 + 2 * kBatch; a += 2) {
            // a & 0x7FE keeps the even addresses 0 to 2046, and 0 becomes 2, so address 0 is never
            // read. For example, a = 2048 gives 0, replaced by 2.
            cached_read(1, a & 0x7FE ? a & 0x7FE : 2, &value);
            // Adding every value into sum keeps the reads in use. The sum is printed as the
            // checksum.
            sum += value;
        }
    };
    const auto through_array = [&] {
        for (uint32_t a = 2; a < 2 + 2 * kBatch; a += 2) {
            plain(1, a & 0x7FE ? a & 0x7FE : 2, &value);
            sum += value;
        }
    };
    const double wrapper_rate = zebbench::best_rate(through_wrapper, kBatch, std::chrono::milliseconds(1500));
    const double array_rate = zebbench::best_rate(through_array, kBatch, std::chrono::milliseconds(1500));
    std::printf("cached ZebReadWord: %.1f M reads/s\n", wrapper_rate / 1e6);
    std::printf("array read via call: %.1f M reads/s (checksum %u)\n", array_rate / 1e6, sum);
    // The ratio of the rates, array over wrapper, equals the wrapper's time per read over the
    // plain call's time per read.
    zebbench::print_ratio("cached read time / plain call time", array_rate / wrapper_rate, "target <= ~1.5");
    dlclose(wrapper);
    return 0;
}
