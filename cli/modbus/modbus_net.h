// The few socket calls zeb modbus makes beside libmodbus's: waiting for a connection
// while watching for signals, taking one, and waking a client's thread at the end.
// Sockets are ints, as libmodbus keeps them on every platform.
#pragma once

#include <chrono>
#include <string>

namespace zebcli {
class SignalWatch;
}

namespace zebcli::modbus_net {

// Waits up to `timeout` for a connection on `listening`, or for a signal. True when a
// connection waits to be taken.
bool wait_connection(const SignalWatch& signals, int listening, std::chrono::milliseconds timeout);

// Takes a waiting connection: its socket (-1 on failure) and the peer as HOST:PORT. A
// send that waits longer than `send_wait` for a client that reads nothing fails.
int accept_client(int listening, std::string& peer, std::chrono::seconds send_wait);

// Shuts the socket both ways: a thread blocked on it returns.
void wake(int socket);

void close_socket(int socket);

}  // namespace zebcli::modbus_net
