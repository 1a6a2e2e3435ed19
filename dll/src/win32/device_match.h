// How a device of the setup service is recognised as a board: pure text rules,
// kept apart from the system calls so that they can be tested on their own.
#pragma once

#include <string_view>

namespace zeb {

// The last token starting with `prefix` when `id` is split at '\', '#' and '&'.
inline std::string_view last_token(std::string_view id, std::string_view prefix) {
    std::string_view found;
    size_t start = 0;
    while (start <= id.size()) {
        size_t end = id.find_first_of("\\#&", start);
        if (end == std::string_view::npos) end = id.size();
        const std::string_view token = id.substr(start, end - start);
        if (token.starts_with(prefix)) found = token;
        start = end + 1;
    }
    return found;
}

// Whether a device instance identifier names the board's vendor and product
// (whole tokens, same case).
inline bool board_instance_id(std::string_view id) {
    return last_token(id, "VID_") == "VID_5E1A" && last_token(id, "PID_") == "PID_A610";
}

// The number behind the first "(COM" of a friendly name, blanks before it
// skipped; 0 when there is none or the name starts with "(COM". The whole number
// is kept (no port is numbered 0), so COM300 never becomes another port.
inline unsigned port_number(std::string_view name) {
    const size_t at = name.find("(COM");
    if (at == std::string_view::npos || at == 0) return 0;
    size_t pos = at + 4;
    while (pos < name.size() && name[pos] == ' ') ++pos;
    unsigned number = 0;
    size_t digits = 0;
    for (; pos < name.size() && name[pos] >= '0' && name[pos] <= '9'; ++pos, ++digits) {
        if (digits == 6) return 0;  // no port has such a number
        number = number * 10 + static_cast<unsigned>(name[pos] - '0');
    }
    return number;
}

// The USB serial number in a device's own instance identifier: its last part
// ("USB\VID_5E1A&PID_A610\ZEB0001"). A device without a serial number, and an
// interface of a composite device (an MI_ token), get a made-up last part with '&'
// in it ("6&1234&0&0000"): empty then.
inline std::string_view serial_number(std::string_view id) {
    const size_t first = id.find('\\');
    const size_t last = id.rfind('\\');
    if (first == std::string_view::npos || first == last) return {};
    const std::string_view device = id.substr(first, last - first);
    const std::string_view serial = id.substr(last + 1);
    if (device.find("&MI_") != std::string_view::npos || serial.empty() || serial.find('&') != std::string_view::npos)
        return {};
    return serial;
}

}  // namespace zeb
