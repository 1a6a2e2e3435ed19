// Board URLs and the RFC 2217 byte stream: pure code, fed directly.
#include <gtest/gtest.h>

#include <zebcommon/board_url.h>

#include "telnet_link.h"
#include "telnet_stream.h"

namespace {

using zeb::BoardUrl;

struct GoodUrl {
    const char* text;
    BoardUrl::Protocol protocol;
    const char* host;
    uint16_t port;
    int wait_ms;
};

// Without wait_ms the answer wait is 50 ms; a trailing slash is accepted and `text` keeps the URL
// as given.
TEST(BoardUrl, ParsesBothKindsWithHostsPortsAndWait) {
    const GoodUrl cases[] = {
        {"rfc2217://lab-pc:4610", BoardUrl::Protocol::Rfc2217, "lab-pc", 4610, 50},
        {"tcp://192.168.1.20:2000", BoardUrl::Protocol::RawTcp, "192.168.1.20", 2000, 50},
        {"rfc2217://[::1]:4610/", BoardUrl::Protocol::Rfc2217, "::1", 4610, 50},
        {"tcp://rack3.lab.example:65535?wait_ms=120", BoardUrl::Protocol::RawTcp, "rack3.lab.example", 65535, 120},
    };
    for (const auto& c : cases) {
        const auto parsed = zeb::parse_board_url(c.text);
        const auto* url = std::get_if<BoardUrl>(&parsed);
        // On failure the variant holds the reason, printed so a broken case says why.
        ASSERT_NE(url, nullptr) << c.text << ": " << std::get<std::string>(parsed);
        EXPECT_EQ(url->protocol, c.protocol) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->answer_wait.count(), c.wait_ms) << c.text;
        EXPECT_EQ(url->text, c.text);
    }
}

// Every case still counts as a board URL, so is_board_url only tells URLs from device paths and
// serial numbers while parse_board_url gives the reason; reasons are matched as substrings.
TEST(BoardUrl, RefusesMalformedUrlsWithAReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://lab-pc:80", "unknown scheme"},
        {"file:///dev/ttyACM0", "unknown scheme"},
        {"tcp:///dev/ttyACM0", "no path"},
        {"tcp://lab-pc", "missing :PORT"},
        {"tcp://:4610", "missing host"},
        {"tcp://lab-pc:0", "not a TCP port"},
        {"tcp://lab-pc:65536", "not a TCP port"},
        {"tcp://lab-pc:46x0", "not a TCP port"},
        {"tcp://user@lab-pc:4610", "no path or user"},
        {"tcp://lab pc:4610", "not a host name"},
        {"tcp://$(reboot):4610", "not a host name"},
        {"tcp://[::1:4610", "unclosed ["},
        {"tcp://lab-pc:4610?wait_ms=0", "wait_ms must be"},
        {"tcp://lab-pc:4610?wait_ms=99999", "wait_ms must be"},
        {"tcp://lab-pc:4610?speed=9600", "unknown setting"},
    };
    for (const auto& [text, reason] : cases) {
        EXPECT_TRUE(zeb::is_board_url(text)) << text;
        const auto parsed = zeb::parse_board_url(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_NE(std::get<std::string>(parsed).find(reason), std::string::npos)
            << text << ": " << std::get<std::string>(parsed);
    }
    // A device path and a bare serial number are not URLs.
    EXPECT_FALSE(zeb::is_board_url("/dev/ttyACM0"));
    EXPECT_FALSE(zeb::is_board_url("ZEB6100000"));
}

TEST(BoardUrl, SplitsTheBoardList) {
    // Entries split on ';', spaces and tabs around them are trimmed, and empty entries, the
    // trailing one included, are dropped.
    EXPECT_EQ(zeb::split_board_list(" tcp://a:1 ;;\trfc2217://b:2;"),
              (std::vector<std::string>{"tcp://a:1", "rfc2217://b:2"}));
    EXPECT_TRUE(zeb::split_board_list(" ; ").empty());
}

using Bytes = std::vector<uint8_t>;

TEST(TelnetStream, EscapesFFhAndTheOpeningSetsTheLine) {
    Bytes out;
    // Each FFh in data is doubled so it is not taken as a command.
    zeb::TelnetStream::escape(Bytes{0x02, 0xFF, 0x03, 0xFF}, out);
    EXPECT_EQ(out, (Bytes{0x02, 0xFF, 0xFF, 0x03, 0xFF, 0xFF}));

    const Bytes opening = zeb::TelnetStream::opening();
    // The four bytes after the 1 are 115200 as a big-endian number, 0001C200h.
    const Bytes baud{255, 250, 44, 1, 0x00, 0x01, 0xC2, 0x00, 255, 240};
    EXPECT_NE(std::search(opening.begin(), opening.end(), baud.begin(), baud.end()), opening.end())
        << "115200 baud";
    // Each of four further settings must appear somewhere in the opening, in any order.
    for (const Bytes& setting : {Bytes{255, 250, 44, 2, 8, 255, 240}, Bytes{255, 250, 44, 3, 1, 255, 240},
                                Bytes{255, 250, 44, 4, 1, 255, 240}, Bytes{255, 250, 44, 5, 1, 255, 240}})
        EXPECT_NE(std::search(opening.begin(), opening.end(), setting.begin(), setting.end()), opening.end());
}

TEST(TelnetStream, TakesDataOutOfCommandsSplitAnywhere) {
    // Data with a doubled FFh, an offer of echo (refused), binary (accepted), a
    // port notice, a NOP, and the server repeating its echo offer.
    const Bytes stream{0x02, 0x01, 255, 255, 0x03, 255, 251, 1, 255, 251, 0, 0x10,
                       255, 250, 44, 107, 0x30, 255, 255, 255, 240, 0x11, 255, 241, 255, 251, 1, 0x12};
    // Cutting the stream at every position, from nothing first to everything first, must give the
    // same data and replies, so state carries across decode calls.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        zeb::TelnetStream codec;
        Bytes data, replies;
        codec.decode(std::span(stream).first(cut), data, replies);
        codec.decode(std::span(stream).subspan(cut), data, replies);
        EXPECT_EQ(data, (Bytes{0x02, 0x01, 0xFF, 0x03, 0x10, 0x11, 0x12})) << "cut at " << cut;
        // One refusal only, although echo is offered twice, and the accepted option draws no
        // reply.
        EXPECT_EQ(replies, (Bytes{255, 254, 1})) << "cut at " << cut;
    }
}

// The handles' side of the codec: a raw connection's bytes pass as they are both
// ways (an FFh in a block is data there), and a new connection starts the telnet
// state over.
Bytes bytes_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(TelnetLink, RawPassesBytesAndTelnetStartsOverOnANewConnection) {
    const Bytes frame{0x02, 0xFF, 0x03};
    const Bytes from_server{0x01, 255, 251, 1, 0x05};
    // With false the link is raw: FFh goes out undoubled and command bytes come in as data, with
    // no replies.
    zeb::TelnetLink raw(false);
    EXPECT_EQ(bytes_of(raw.outgoing(frame)), frame);
    const auto as_is = raw.incoming(from_server);
    EXPECT_EQ(bytes_of(as_is.data), from_server);
    EXPECT_TRUE(as_is.replies.empty());

    // The telnet link doubles FFh on the way out and refuses the echo offer.
    zeb::TelnetLink telnet(true);
    EXPECT_EQ(bytes_of(telnet.outgoing(frame)), (Bytes{0x02, 0xFF, 0xFF, 0x03}));
    const auto decoded = telnet.incoming(from_server);
    EXPECT_EQ(bytes_of(decoded.data), (Bytes{0x01, 0x05}));
    EXPECT_EQ(bytes_of(decoded.replies), (Bytes{255, 254, 1}));
    // The old connection ended inside a command; the new server offers echo again
    // and must be answered again.
    EXPECT_EQ(bytes_of(telnet.incoming(Bytes{0x06, 255}).data), (Bytes{0x06}));
    // The lone FFh pending from the old connection and the earlier refusal are forgotten, so 07h
    // is data and the repeated offer is refused again.
    telnet.restart();
    const auto fresh = telnet.incoming(Bytes{0x07, 255, 251, 1});
    EXPECT_EQ(bytes_of(fresh.data), (Bytes{0x07}));
    EXPECT_EQ(bytes_of(fresh.replies), (Bytes{255, 254, 1}));
}

}  // namespace
