// Devices made up in the registry, where the device setup service lists them as
// present USB devices (Wine lists a device that exists only in the registry).
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zebtest {

struct DeviceEntry {
    std::string hardware;   // e.g. VID_5E1A&PID_A610
    std::string instance;   // e.g. ZEB0001
    std::string service = "usbser";
    std::string device_class = "Ports";
    std::string friendly_name;
};

// The entry of a board on COMn, as Windows makes it for the board's usbser port.
inline DeviceEntry board_entry(const std::string& instance, unsigned port) {
    return {"VID_5E1A&PID_A610", instance, "usbser", "Ports", "USB Serial Device (COM" + std::to_string(port) + ")"};
}

// Creates the device's key under Enum\USB and removes it again (an unplug).
class RegisteredDevice {
public:
    explicit RegisteredDevice(const DeviceEntry& entry) : key_path_(kEnumUsb + entry.hardware + "\\" + entry.instance) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            std::abort();
        set(key, "Service", entry.service);
        set(key, "Class", entry.device_class);
        // Wine takes the class name from the class GUID.
        set(key, "ClassGUID", entry.device_class == "Modem" ? "{4d36e96d-e325-11ce-bfc1-08002be10318}"
                                                             : "{4d36e978-e325-11ce-bfc1-08002be10318}");
        set(key, "DeviceDesc", "USB Serial Device");
        set(key, "FriendlyName", entry.friendly_name);
        const std::string hardware_id = "USB\\" + entry.hardware + std::string(2, '\0');
        RegSetValueExA(key, "HardwareID", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(hardware_id.data()),
                       static_cast<DWORD>(hardware_id.size()));
        RegCloseKey(key);
    }
    ~RegisteredDevice() {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, key_path_.c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key_path_.substr(0, key_path_.rfind('\\')).c_str());  // when empty
    }
    RegisteredDevice(const RegisteredDevice&) = delete;
    RegisteredDevice& operator=(const RegisteredDevice&) = delete;

private:
    static void set(HKEY key, const char* name, const std::string& value) {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    }
    static inline const std::string kEnumUsb = "System\\CurrentControlSet\\Enum\\USB\\";
    std::string key_path_;
};

// The COM port numbers the launcher (zeb-sim-com) put in `variable`, e.g. "COM5,COM6".
inline std::vector<unsigned> ports_from_environment(const char* variable) {
    std::vector<unsigned> ports;
    const char* text = std::getenv(variable);
    if (text == nullptr) return ports;
    const std::string list = text;
    for (size_t at = list.find("COM"); at != std::string::npos; at = list.find("COM", at + 3))
        ports.push_back(static_cast<unsigned>(std::strtoul(list.c_str() + at + 3, nullptr, 10)));
    return ports;
}

}  // namespace zebtest
