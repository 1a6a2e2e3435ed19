// Finding ZEB-U610 boards through the Windows device setup service: present USB
// devices with the board's vendor and product tokens, driven by the usbser
// service, of class Ports, with "(COMn)" in their friendly name.
#include <windows.h>
// windows.h first: the setup headers rely on its types.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "device_match.h"
#include "discovery.h"

namespace zeb {

namespace {

struct DeviceListDeleter {
    void operator()(HDEVINFO list) const { SetupDiDestroyDeviceInfoList(list); }
};
using DeviceList = std::unique_ptr<std::remove_pointer_t<HDEVINFO>, DeviceListDeleter>;

constexpr size_t kIdChars = 260;  // the longest instance identifier (MAX_DEVICE_ID_LEN) and its terminator
constexpr size_t kPropertyBytes = 1024;

// Reads a property into `out`, terminated even when the stored value is not;
// `size` is the size the service reports. False when it cannot be read.
bool read_property(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property, std::array<char, kPropertyBytes>& out,
                   DWORD& size) {
    out.fill('\0');
    size = 0;
    return SetupDiGetDeviceRegistryPropertyA(list, &device, property, nullptr, reinterpret_cast<BYTE*>(out.data()),
                                             static_cast<DWORD>(out.size() - 1), &size) != FALSE;
}

// The whole returned value, terminator included, must equal `expected`.
bool property_is(const std::array<char, kPropertyBytes>& value, DWORD size, std::string_view expected) {
    return size == expected.size() + 1 && std::string_view(value.data(), expected.size()) == expected &&
           value[expected.size()] == '\0';
}

bool is_board(HDEVINFO list, SP_DEVINFO_DATA& device, unsigned& port) {
    std::array<char, kIdChars> id{};
    if (CM_Get_Device_IDA(device.DevInst, id.data(), static_cast<ULONG>(id.size() - 1), 0) != CR_SUCCESS)
        return false;
    const std::string_view id_view(id.data());
    if (!board_instance_id(id_view)) return false;
    std::array<char, kPropertyBytes> service{}, device_class{}, friendly{};
    DWORD service_size = 0, class_size = 0, friendly_size = 0;
    // Both are read before either is judged.
    const bool have_service = read_property(list, device, SPDRP_SERVICE, service, service_size);
    const bool have_class = read_property(list, device, SPDRP_CLASS, device_class, class_size);
    if (!have_service || !have_class || !property_is(service, service_size, "usbser") ||
        !property_is(device_class, class_size, "Ports"))
        return false;
    if (!read_property(list, device, SPDRP_FRIENDLYNAME, friendly, friendly_size)) return false;
    port = port_number(friendly.data());
    return port != 0;
}

}  // namespace

std::optional<std::vector<BoardPort>> list_boards() {
    DeviceList list(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
    if (list.get() == INVALID_HANDLE_VALUE) {
        list.release();
        std::fputs("No HDEVINFO available for USB\n", stdout);
        std::fflush(stdout);
        return std::nullopt;
    }
    std::vector<BoardPort> boards;
    for (DWORD member = 0;; ++member) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(list.get(), member, &device)) break;
        unsigned port = 0;
        if (is_board(list.get(), device, port))
            boards.push_back({"\\\\.\\COM" + std::to_string(port), {}});
    }
    return boards;
}

}  // namespace zeb
