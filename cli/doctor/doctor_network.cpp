// zeb --board URL doctor: a board across the network. Looks at the name and the
// connection, whether its server lets a second client in, the board's answer, and
// word and block reads against the network's own round trip.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <zebcommon/board_url.h>
#include <zebcommon/chip_map.h>

#include "board.h"
#include "doctor.h"
#include "format.h"
#include "link_probe.h"
#include "zebb610usb_ports.h"

namespace zebcli {

namespace {

// A word answer is one small segment: beyond the network's round trip it costs the
// server's and the board's time, well under this. ser2net's default character
// delay holds every answer back by about 3 ms and more.
constexpr double kWordHeldBackMs = 2.0;
// A 2048-byte answer crosses in a few segments, all sent at once by a server without
// Nagle's rule. With it, each later segment waits for the client's acknowledgement
// (a round trip, or the delayed-ACK time): blocks then take several round trips more.
constexpr double kBlockRoundTrips = 4.0;
constexpr double kBlockSlackMs = 10.0;
constexpr int kRoundTrips = 200;
constexpr int kBlockReads = 20;
constexpr std::uint16_t kBlockWords = 1024;  // 2048 bytes, the longest block
constexpr int kConnectProbes = 5;

struct Timings {
    double median = 0, p99 = 0;
    int failed = 0;
};

template <class Read>
Timings timed_reads(int count, Read read) {
    std::vector<double> ms;
    Timings t;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!read()) ++t.failed;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    t.median = ms[ms.size() / 2];
    t.p99 = ms[ms.size() * 99 / 100];
    return t;
}

struct Explained {
    int state = ZEB_PORT_FAILED;
    std::string words;
};

Explained explain(const std::string& url) {
    std::array<char, 1024> words{};
    const int32_t state = ZebPortExplain(0, url.c_str(), ZEB_ERR_OPEN, words.data(), static_cast<int32_t>(words.size()));
    return {state, words.data()};
}

}  // namespace

int network_doctor(const Common& c) {
    const std::string& url = c.board;
    std::vector<Problem> problems;
    Json doc{{"device", url}};
    int status = kDoctorUsable;
    std::vector<std::pair<std::string, std::string>> lines;
    auto finish = [&] {
        if (c.json) {
            Json list = Json::array();
            for (const Problem& p : problems) list.push_back(Json{{"problem", p.what}, {"fix", p.fix}});
            doc["problems"] = list;
            doc["exit_status"] = status;
            print_json(doc);
            return status;
        }
        std::printf("network board %s\n", url.c_str());
        for (const auto& [what, words] : lines) std::printf("  %-18s %s\n", what.c_str(), words.c_str());
        for (std::size_t i = 0; i < problems.size(); ++i)
            std::printf("%s%zu. %s\n   fix: %s\n", i == 0 ? "\nproblems\n" : "", i + 1, problems[i].what.c_str(),
                        problems[i].fix.c_str());
        return status;
    };

    std::optional<Board> board;
    try {
        board.emplace(url, ThroughEditor::Refused);  // a network board is never the editor's
    } catch (const BoardError&) {
        const Explained why = explain(url);
        doc["connection"] = why.words;
        lines.emplace_back("connection", why.words);
        const bool busy = why.state == ZEB_PORT_BUSY;
        problems.push_back({busy ? "the server serves another client" : "the board's server cannot be reached",
                            busy ? "close the other program that uses the board, or wait for it"
                                 : "check the host and port, and that ser2net runs there (zeb share starts it)"});
        status = busy ? kDoctorBusy : kDoctorNoBoard;
        return finish();
    }
    doc["connection"] = "ok";
    lines.emplace_back("connection", "ok: the name resolves and the server took the connection");

    // With this process holding the board, another client must be turned away.
    const Explained second = explain(url);
    const bool refused = second.state == ZEB_PORT_BUSY;
    doc["second_client"] = refused ? "refused" : "accepted";
    lines.emplace_back("second client", refused ? "refused, as it should be" : "let in");
    if (!refused)
        problems.push_back({"the server lets a second client in while this one holds the board: their requests "
                            "would mix on the one link",
                            "set `max-connections: 1` in the connection's options (zeb share writes it)"});

    try {
        const unsigned number = board->board_number();
        doc["board_number"] = number;
        lines.emplace_back("board", "answers, board number " + std::to_string(number));
    } catch (const BoardError& e) {
        doc["board_number"] = nullptr;
        lines.emplace_back("board", e.what());
        problems.push_back({"the board does not answer through the server",
                            "check the board on the serving PC: zeb doctor there"});
        status = kDoctorNoAnswer;
        return finish();
    }

    // While this process holds the board the server turns other clients away: a
    // probe's connect and that answer each take one network round trip.
    std::optional<double> rtt;
    const auto parsed = zeb::parse_board_url(url);
    if (const auto* u = std::get_if<zeb::BoardUrl>(&parsed)) rtt = connect_round_trip_ms(u->host, u->port, kConnectProbes);
    char text[160];
    if (rtt) {
        doc["link_round_trip_ms"] = *rtt;
        std::snprintf(text, sizeof text, "%.2f ms across the network (the quickest of %d probes)", *rtt,
                      kConnectProbes);
        lines.emplace_back("round trip", text);
    } else {
        doc["link_round_trip_ms"] = nullptr;
        lines.emplace_back("round trip", "unknown: no further connect got through");
    }

    const Timings words = timed_reads(kRoundTrips, [&] {
        int error = 0;
        return board->try_read_word(zeb::chip_map::kLastWordAddress, error).has_value();
    });
    doc["round_trip_ms"] = Json{{"median", words.median}, {"p99", words.p99}, {"reads", kRoundTrips}, {"failed", words.failed}};
    std::snprintf(text, sizeof text, "median %.2f ms, p99 %.2f ms over %d reads, %d failed", words.median, words.p99,
                  kRoundTrips, words.failed);
    lines.emplace_back("word read", text);

    std::vector<std::uint16_t> block(kBlockWords);
    const Timings blocks = timed_reads(kBlockReads, [&] { return board->try_read(0, block, true); });
    doc["block_read_ms"] = Json{{"median", blocks.median}, {"p99", blocks.p99}, {"reads", kBlockReads},
                                {"failed", blocks.failed}, {"bytes", kBlockWords * 2}};
    std::snprintf(text, sizeof text, "median %.2f ms, p99 %.2f ms over %d reads of %d bytes, %d failed", blocks.median,
                  blocks.p99, kBlockReads, kBlockWords * 2, blocks.failed);
    lines.emplace_back("block read", text);

    const double base = rtt.value_or(0.0);
    if (words.median > 2 * base + kWordHeldBackMs)
        problems.push_back({"a word read takes well over the network's round trip: most likely ser2net's character "
                            "delay holds every answer back",
                            "set `chardelay: false` in the connection's options (zeb share writes it)"});
    if (blocks.median > kBlockRoundTrips * std::max(base, words.median) + kBlockSlackMs)
        problems.push_back({"a 2048-byte block read takes several round trips more than a word: the server holds "
                            "a block's later segments until the first is acknowledged (Nagle's rule)",
                            "set `tcp(nodelay)` on the connection's accepter, e.g. "
                            "`accepter: telnet(rfc2217),tcp(nodelay),HOST,PORT` (zeb share writes it)"});
    return finish();
}

}  // namespace zebcli
