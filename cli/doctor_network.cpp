// zeb --board URL doctor: a board across the network. Looks at the name and the
// connection, whether its server lets a second client in, the board's answer and the
// round trip of a word read.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "board.h"
#include "doctor.h"
#include "format.h"
#include "zebb610usb_ports.h"

namespace zebcli {

namespace {

// Above this median a loopback or LAN round trip is held back by the server: ser2net's
// default character delay waits for more bytes before it passes an answer on.
constexpr double kSlowMedianMs = 2.0;
// With 200 sorted samples, the median is the 101st value (index 100) and p99 is the 199th (index
// 198).
constexpr int kRoundTrips = 200;

// Defaults to ZEB_PORT_FAILED with no words, for a result the library does not fill in.
struct Explained {
    int state = ZEB_PORT_FAILED;
    std::string words;
};

// Asks the library to explain an open failure for `url`; the buffer starts zero-filled, so
// words.data() reads as a terminated string.
Explained explain(const std::string& url) {
    std::array<char, 1024> words{};
    const int32_t state = ZebPortExplain(0, url.c_str(), ZEB_ERR_OPEN, words.data(), static_cast<int32_t>(words.size()));
    return {state, words.data()};
}

}  // namespace

// Gathers rows, problems and JSON fields as the checks go; each early exit and the normal end go
// through finish, so text and JSON have the same shape whatever step stopped the check.
int network_doctor(const Common& c) {
    const std::string& url = c.board;
    std::vector<Problem> problems;
    Json doc{{"device", url}};
    int status = kDoctorUsable;
    std::vector<std::pair<std::string, std::string>> lines;
    // Captures by reference, so it prints whatever was gathered up to the point where it is
    // called.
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
        // Opening the board connects to its server; if that fails, the library is asked separately
        // why.
        board.emplace(url, ThroughEditor::Refused);  // a network board is never the editor's
    } catch (const BoardError&) {
        const Explained why = explain(url);
        doc["connection"] = why.words;
        lines.emplace_back("connection", why.words);
        // A busy server gives kDoctorBusy; any other failure is taken as unreachable and gives
        // kDoctorNoBoard.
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
    // Only ZEB_PORT_BUSY counts as refused: any other result, a failure included, is reported as
    // let in; a let-in only adds a problem and leaves the status as it is.
    const bool refused = second.state == ZEB_PORT_BUSY;
    doc["second_client"] = refused ? "refused" : "accepted";
    lines.emplace_back("second client", refused ? "refused, as it should be" : "let in");
    if (!refused)
        problems.push_back({"the server lets a second client in while this one holds the board: their requests "
                            "would mix on the one link",
                            "set `max-connections: 1` in the connection's options (zeb share writes it)"});

    try {
        // If the board does not answer, the timing step is skipped and the status becomes
        // kDoctorNoAnswer.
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

    std::vector<double> ms;
    int failed = 0;
    // Failed reads are timed and sorted along with the good ones, so they shape the median and p99
    // too.
    for (int i = 0; i < kRoundTrips; ++i) {
        int error = 0;
        const auto start = std::chrono::steady_clock::now();
        if (!board->try_read_word(0xF02, error)) ++failed;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    // 200 * 99 / 100 is 198, the second-highest sample.
    const double p99 = ms[ms.size() * 99 / 100];
    doc["round_trip_ms"] = Json{{"median", median}, {"p99", p99}, {"reads", kRoundTrips}, {"failed", failed}};
    char text[128];
    std::snprintf(text, sizeof text, "median %.2f ms, p99 %.2f ms over %d reads, %d failed", median, p99, kRoundTrips,
                  failed);
    lines.emplace_back("round trip", text);
    // A slow median only adds a problem; the exit status stays as it was.
    if (median > kSlowMedianMs)
        problems.push_back({"the round trip is long for a serial-port server: most likely ser2net's character delay "
                            "holds every answer back",
                            "set `chardelay: false` in the connection's options (zeb share writes it)"});
    return finish();
}

}  // namespace zebcli
