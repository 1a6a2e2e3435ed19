// The network's own round trip to a board's server, apart from the server and the board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zebcli {

// The network's round trip to host:port in ms, the quickest of `tries` probes. A probe
// connects (one round trip: the server's kernel answers it) and then waits briefly for
// the server's first bytes or its close: a server that already serves a client (the
// doctor holds the board) turns a new one away at once, which takes one more round
// trip after the connect. A probe counts the longer of the two, so that a relay or
// proxy that answers connects by itself is seen through. nullopt when none connects.
std::optional<double> connect_round_trip_ms(const std::string& host, std::uint16_t port, int tries);

}  // namespace zebcli
