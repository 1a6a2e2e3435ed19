// zeb share: a local board served to other PCs by ser2net.
#pragma once

#include <string>

namespace zebcli {

struct ShareSettings {
    std::string device;            // the board's stable path (or its node)
    std::string name;              // what the board is called in the configuration's comment
    int port = 4610;
    bool raw = false;              // raw TCP instead of RFC 2217
    std::string bind = "127.0.0.1";
};

// ser2net's YAML configuration for the board: one connection, RFC 2217 (or raw TCP),
// no character delay (its default holds every answer back by milliseconds) and one
// client at a time (the board has one owner). Pure text; the values are checked by
// the caller.
std::string ser2net_config(const ShareSettings& settings);

// Whether `address` may stand in the configuration as the address to bind: an IPv4 or
// IPv6 address or a host name, nothing that could end the field.
bool bind_address_ok(const std::string& address);

// Runs ser2net in the foreground on `config` (written to a private file for the run)
// until it ends or the user interrupts it; returns zeb's exit status.
int run_ser2net(const std::string& config);

}  // namespace zebcli
