// The network's own round trip to a board's server, apart from the server and the board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zebcli {

// The quickest of `tries` TCP connects to host:port, in ms: a connect takes one round
// trip of the network (the server's kernel answers it, not the server). Each probe
// is closed at once. nullopt when none connects within a few seconds.
std::optional<double> connect_round_trip_ms(const std::string& host, std::uint16_t port, int tries);

}  // namespace zebcli
