// A stand-in for the board access library, to check how the wrapper finds and
// binds it. Its version comes from FAKE_ZEB_VERSION; it counts 42 boards so a
// test can tell it from the real library. Built once complete and once without
// ZebWriteData.
#include <cstdlib>

#include "zebb610usb.h"

extern "C" {
ZEB_API int32_t ZebGetVersion(void) {
    const char* text = std::getenv("FAKE_ZEB_VERSION");
    return text ? static_cast<int32_t>(std::strtol(text, nullptr, 0)) : 0x0200;
}
ZEB_API int32_t ZebGetLastError(void) { return 55; }
ZEB_API int32_t ZebCountDevice(void) { return 42; }
ZEB_API ZebHandle ZebOpenHandle(int32_t) { return 0x1000; }
ZEB_API int32_t ZebCloseHandle(ZebHandle) { return 1; }
ZEB_API int32_t ZebReadWord(ZebHandle, uint32_t, uint16_t* value) {
    *value = 0x4242;
    return 1;
}
ZEB_API int32_t ZebWriteWord(ZebHandle, uint32_t, uint16_t) { return 1; }
ZEB_API int32_t ZebReadData(ZebHandle, uint16_t, uint16_t count, uint16_t* data) {
    for (uint16_t i = 0; i < count; ++i) data[i] = static_cast<uint16_t>(0x100 + i);
    return 1;
}
#ifndef FAKE_WITHOUT_WRITE_DATA
ZEB_API int32_t ZebWriteData(ZebHandle, uint16_t, uint16_t, const uint16_t*) { return 1; }
#endif
}
