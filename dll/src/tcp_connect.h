// The connect step of a network board, shared by the library's open and the ports
// library's diagnosis: the host resolved (AI_ADDRCONFIG), then its addresses tried in
// turn with a non-blocking connect, each given kConnectWaitMs. Each OS implements it
// (posix/tcp_connect_posix.*, win32/tcp_connect_win32.*); the kinds and words of a
// failure are the same everywhere and made here.
#pragma once

#include <cstdint>
#include <string>

namespace zeb {

// A server that takes longer than this to accept is as good as absent.
inline constexpr int kConnectWaitMs = 3000;

enum class ConnectFailure {
    None,
    Unresolved,  // the host has no address
    Refused,     // nothing serves the port
    NoAnswer,    // no answer within kConnectWaitMs
    Other,       // the system's words say why
};

// What went wrong, naming the server; `detail` is the system's words for the error.
inline std::string connect_failure_words(ConnectFailure failure, const std::string& host, uint16_t port,
                                         const std::string& detail) {
    const std::string where = host + ":" + std::to_string(port);
    switch (failure) {
    case ConnectFailure::None: return {};
    case ConnectFailure::Unresolved: return "cannot resolve host \"" + host + "\": " + detail;
    case ConnectFailure::Refused: return "nothing serves " + where + " (connection refused)";
    case ConnectFailure::NoAnswer:
        return "no answer from " + where + " within " + std::to_string(kConnectWaitMs / 1000) + " s";
    case ConnectFailure::Other: break;
    }
    return "cannot connect to " + where + ": " + detail;
}

}  // namespace zeb
