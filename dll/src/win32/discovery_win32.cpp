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

#include "board_id_devices.h"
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

std::string text_of(const std::array<char, kPropertyBytes>& value) { return value.data(); }

std::string instance_id_of(DEVINST instance) {
    std::array<char, kIdChars> id{};
    if (CM_Get_Device_IDA(instance, id.data(), static_cast<ULONG>(id.size() - 1), 0) != CR_SUCCESS) return {};
    return id.data();
}

// The serial number from the device's own identifier, else, for an interface of a
// composite device, from its parent's.
std::string serial_of(DEVINST instance, const std::string& id) {
    if (const std::string_view own = serial_number(id); !own.empty()) return std::string(own);
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, instance, 0) != CR_SUCCESS) return {};
    const std::string parent_id = instance_id_of(parent);
    return board_instance_id(parent_id) ? std::string(serial_number(parent_id)) : std::string();
}

BoardIdDevice describe(HDEVINFO list, SP_DEVINFO_DATA& device, std::string id) {
    std::array<char, kPropertyBytes> service{}, device_class{}, friendly{};
    DWORD service_size = 0, class_size = 0, friendly_size = 0;
    const bool have_service = read_property(list, device, SPDRP_SERVICE, service, service_size);
    const bool have_class = read_property(list, device, SPDRP_CLASS, device_class, class_size);
    const bool have_friendly = read_property(list, device, SPDRP_FRIENDLYNAME, friendly, friendly_size);
    BoardIdDevice d;
    d.service = text_of(service);
    d.device_class = text_of(device_class);
    d.friendly_name = text_of(friendly);
    d.port = have_friendly ? port_number(friendly.data()) : 0;
    d.serial = serial_of(device.DevInst, id);
    d.instance_id = std::move(id);
    d.board = have_service && have_class && property_is(service, service_size, "usbser") &&
              property_is(device_class, class_size, "Ports") && d.port != 0;
    return d;
}

}  // namespace

std::optional<std::vector<BoardIdDevice>> list_board_id_devices() {
    DeviceList list(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
    if (list.get() == INVALID_HANDLE_VALUE) {
        list.release();
        std::fputs("No HDEVINFO available for USB\n", stdout);
        std::fflush(stdout);
        return std::nullopt;
    }
    std::vector<BoardIdDevice> devices;
    for (DWORD member = 0;; ++member) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(list.get(), member, &device)) break;
        std::string id = instance_id_of(device.DevInst);
        if (board_instance_id(id)) devices.push_back(describe(list.get(), device, std::move(id)));
    }
    return devices;
}

std::optional<std::vector<BoardPort>> list_boards() {
    auto devices = list_board_id_devices();
    if (!devices) return std::nullopt;
    std::vector<BoardPort> boards;
    for (BoardIdDevice& d : *devices) {
        if (!d.board) continue;
        BoardPort b;
        b.device_node = "\\\\.\\COM" + std::to_string(d.port);
        b.serial = std::move(d.serial);
        b.stable_path = d.instance_id;
        b.driver = std::move(d.service);
        b.name = std::move(d.friendly_name);
        b.identity = std::move(d.instance_id);
        boards.push_back(std::move(b));
    }
    return boards;
}

}  // namespace zeb
