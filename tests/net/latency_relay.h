// A TCP relay on loopback that holds every byte for a fixed time in each direction,
// as a longer network would: a test's stand-in for a LAN across buildings or a VPN.
#pragma once

#include <chrono>
#include <memory>

namespace zebtest {

class LatencyRelay {
public:
    // Listens on a free 127.0.0.1 port and passes each connection on to
    // 127.0.0.1:`target_port`, `each_way` later in both directions, order kept.
    // Throws std::runtime_error when it cannot listen.
    LatencyRelay(int target_port, std::chrono::milliseconds each_way);
    ~LatencyRelay();  // closes every connection and ends the relay's thread
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    int port() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zebtest
