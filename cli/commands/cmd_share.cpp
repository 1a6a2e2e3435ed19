// zeb share: serves a local board to other PCs through ser2net, which must be
// installed; --print only prints the configuration.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "board.h"
#include "errors.h"
#include "options.h"
#include "ports.h"
#include "share.h"

namespace zebcli {

std::string ser2net_config(const ShareSettings& s) {
    const std::string accepter =
        (s.raw ? "tcp(nodelay)," : "telnet(rfc2217),tcp(nodelay),") + s.bind + "," + std::to_string(s.port);
    return "# " + s.name + " for other PCs, written by zeb share.\n"
           "connection: &zeb610\n"
           "  # tcp(nodelay): a block answer leaves in several segments; without it each waits\n"
           "  # for the client's delayed acknowledgement (about 40 ms per block, more across a network)\n"
           "  accepter: " + accepter + "\n"
           "  connector: serialdev," + s.device + ",115200n81,local\n"
           "  options:\n"
           "    # every byte at once: the default delay holds each answer back by milliseconds\n"
           "    chardelay: false\n"
           "    # the board has one owner at a time\n"
           "    max-connections: 1\n";
}

bool bind_address_ok(const std::string& address) {
    if (address.empty() || address.size() > 253) return false;
    for (const char c : address) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == ':' || c == '-';
        if (!ok) return false;
    }
    return address.front() != '-';
}

namespace {

struct ShareOptions {
    ShareSettings settings;
    bool print = false;
};

// Order: check --bind, choose the board, refuse a board reached over the network, resolve a stable
// device path, build the configuration, then either print it or run ser2net with it.
int run_share(const Common& c, ShareOptions& o) {
    if (!bind_address_ok(o.settings.bind))
        throw UsageError("--bind " + o.settings.bind + ": expected an IP address or a host name");
    const BoardChoice choice = choose_board(c.board);
    if (choice.network) throw UsageError("zeb share serves a board attached to this PC, not " + choice.device_node);
    // ser2net opens the board by a name that stays when boards are plugged in or out.
    std::string stable;
    // If list_boards gives nothing or has no entry with this index, stable stays empty and the
    // plain device node is used instead.
    if (const auto boards = list_boards()) {
        for (const ListedBoard& b : *boards)
            if (b.index == choice.index) stable = b.stable_path;
    }
    o.settings.device = stable.empty() ? choice.device_node : stable;
    // The name appears both in the configuration's comment line and in the banner below; the
    // serial-number part is added only when one is known.
    o.settings.name = "board " + std::to_string(choice.index) +
                      (choice.serial.empty() ? "" : " (USB serial number " + choice.serial + ")");
    const std::string config = ser2net_config(o.settings);
    if (o.print) {
        std::fputs(config.c_str(), stdout);
        return kExitOk;
    }
    const std::string url =
        std::string(o.settings.raw ? "tcp" : "rfc2217") + "://127.0.0.1:" + std::to_string(o.settings.port);
    std::fprintf(stderr,
                 "zeb: sharing %s (%s) on %s port %d until Ctrl-C.\n"
                 "     Here: zeb --board %s get ssr\n"
                 "     From another PC: ssh -L %d:127.0.0.1:%d THIS-PC, then the same command there.\n",
                 o.settings.name.c_str(), o.settings.device.c_str(), o.settings.bind.c_str(), o.settings.port,
                 url.c_str(), o.settings.port, o.settings.port);
    // The warning covers raw mode only, and only when the bind is not one of these three loopback
    // spellings.
    if (o.settings.raw && o.settings.bind != "127.0.0.1" && o.settings.bind != "::1" && o.settings.bind != "localhost")
        std::fprintf(stderr, "zeb: warning: the raw port has no login: whoever reaches %s:%d can write to the chip\n",
                     o.settings.bind.c_str(), o.settings.port);
    // The status ser2net's run returns becomes the command's exit status.
    return run_ser2net(config);
}

}  // namespace

void setup_share(CLI::App& app, Common& common) {
    // Port and bind defaults come from ShareSettings; CLI11 overwrites them only when an option is
    // given.
    auto o = std::make_shared<ShareOptions>();
    CLI::App* sub = add_board_subcommand(
        app, "share",
        "Serve the board to other PCs through ser2net (RFC 2217 on 127.0.0.1:4610 unless told otherwise); other "
        "programs then use it as --board rfc2217://HOST:PORT or through ZEB_BOARDS",
        common);
    sub->add_option("--port", o->settings.port, "the TCP port (default 4610)")->check(CLI::Range(1, 65535));
    sub->add_flag("--raw", o->settings.raw, "raw TCP instead of RFC 2217 (no login: keep it behind an SSH tunnel)");
    sub->add_option("--bind", o->settings.bind, "the address to listen on (default 127.0.0.1: this PC only)");
    sub->add_flag("--print", o->print, "print ser2net's configuration instead of running it");
    sub->callback([&common, o] { common.status = run_share(common, *o); });
}

}  // namespace zebcli
