// The boards as a client finds them: through the ports library, which lists them with
// the board library's own discovery, for the testbed tests and the probe.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "zebb610usb_ports.h"

namespace zebsim_test {

struct Found {
    std::string node;
    std::string serial;
    std::string location;  // the USB device's name: bus-port
    std::string driver;
    bool operator==(const Found&) const = default;
};

// The attached boards in index order.
inline std::vector<Found> discover() {
    std::vector<ZebPortBoard> boards(256);
    const int32_t n = ZebPortList(boards.data(), static_cast<int32_t>(boards.size()));
    std::vector<Found> out;
    for (int32_t i = 0; i < n && i < static_cast<int32_t>(boards.size()); ++i) {
        const ZebPortBoard& b = boards[static_cast<std::size_t>(i)];
        out.push_back({b.node, b.serial, b.location, b.driver});
    }
    return out;
}

}  // namespace zebsim_test
