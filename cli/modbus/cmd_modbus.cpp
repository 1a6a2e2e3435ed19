// zeb modbus: the board as a Modbus TCP device, on libmodbus. libmodbus listens, frames
// and answers; modbus_logic.cpp decides each answer. One thread per client, so that a
// client that sends half a request stalls nobody else; the board's calls are taken one
// at a time. An answer leaves only after the board confirmed the request.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <modbus.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <zebcommon/link_monitor.h>

#include "board.h"
#include "editor_client.h"
#include "errors.h"
#include "format.h"
#include "kept_board.h"
#include "modbus_logic.h"
#include "modbus_net.h"
#include "numbers.h"
#include "options.h"
#include "signals.h"

namespace zebcli {

// Named inside the anonymous namespace: zeb compiles its files several to a unit, and
// these names (Clock, Log, Client) must not meet another command's.
namespace {
namespace modbus_gateway {

using Clock = std::chrono::steady_clock;
namespace mb = zebcli::modbus;

struct ModbusOptions {
    std::string listen = "127.0.0.1:5020";
    std::uint32_t unit_id = 1;
    std::string allow_write;
    std::uint32_t max_clients = 8;
    std::uint32_t idle_timeout = 60;
    bool quiet = false;
};

struct ListenAddress {
    std::string host;
    std::string port;
};

// "HOST:PORT" or "[IPv6]:PORT".
ListenAddress parse_listen(const std::string& text) {
    const auto bad = [&text](const std::string& why) { return UsageError("--listen " + text + ": " + why); };
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw bad("give HOST:PORT, e.g. 127.0.0.1:5020");
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') throw bad("an IPv6 address goes in brackets, e.g. [::1]:5020");
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        throw bad("an IPv6 address goes in brackets, e.g. [::1]:5020");
    }
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) == 0 || std::stoul(port) > 65535)
        throw bad("the port is a number from 1 to 65535");
    return {host, port};
}

bool loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// One line on standard error per event, or a JSON line on standard output under --json.
class Log {
public:
    Log(bool quiet, bool json) : quiet_(quiet), json_(json) {}

    void event(const char* kind, const std::string& client, const std::string& text, Json extra = Json::object()) {
        if (quiet_) return;
        const std::lock_guard lock(mutex_);
        if (json_) {
            Json line = {{"event", kind}};
            if (!client.empty()) line["client"] = client;
            line.update(extra);
            line["message"] = text;
            std::fprintf(json_out(), "%s\n", line.dump().c_str());
            std::fflush(json_out());
        } else {
            std::fprintf(stderr, "zeb modbus: %s%s%s\n", client.c_str(), client.empty() ? "" : " ", text.c_str());
        }
    }

private:
    std::mutex mutex_;
    bool quiet_;
    bool json_;
};

// The board behind the gateway, one call at a time. Reads only when asked: it learns
// of an unplug from its calls and the listing, and opens the board again by its serial
// number (KeptBoard) while the link is down.
class GatewayBoard final : public mb::BoardPort {
public:
    GatewayBoard(const Common& c, Log& log) : kept_(c.board, through_editor(c)), log_(log) {}

    const Board& first() { return *kept_.get(); }

    mb::Answer serve(std::span<const std::uint8_t> adu, const mb::Settings& settings, const std::string& client) {
        const std::lock_guard lock(mutex_);
        client_ = &client;
        return mb::handle(adu, settings, *this);
    }

    // Each LinkMonitor::kLookInterval, with no board I/O: whether the board left the
    // listing and, while the link is down, whether it is back.
    void look() {
        const std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (link_.state() == zeb::LinkMonitor::State::Live) {
            Board* b = kept_.get();
            bool listed = true;
            try {
                listed = b == nullptr || b->plugged();
            } catch (const BoardError&) {
                listed = false;  // the editor went away
            }
            if (listed) return;
            // Gone from the listing: as polls failing for a second, so that the monitor
            // closes the board and requests are answered 0Ah at once.
            link_.pollResult(false, seconds(now) - 1.0, seconds(now));
        }
        const std::string name = board_name();
        switch (kept_.look(link_, now)) {
        case KeptBoard::Looked::Closed:
            log_.event("unplugged", "", name + " is gone: requests get exception 0Ah until it is back");
            break;
        case KeptBoard::Looked::Opened:
            // The gateway does not poll: a board open again is taken as answering, and
            // the next request tells.
            link_.pollResult(true, seconds(now), seconds(now));
            log_.event("replugged", "", board_name() + " is open again");
            break;
        case KeptBoard::Looked::Nothing:
        case KeptBoard::Looked::NotOpened: break;
        }
    }

    void close() {
        const std::lock_guard lock(mutex_);
        kept_.close();
    }

    mb::Outcome read_block(std::uint16_t address, std::span<std::uint16_t> into) override {
        return call(false, [&](Board& b) {
            const std::vector<std::uint16_t> words = b.read_block(address, static_cast<std::uint32_t>(into.size()));
            std::copy(words.begin(), words.end(), into.begin());
        });
    }
    mb::Outcome read_word(std::uint16_t address, std::uint16_t& value) override {
        return call(false, [&](Board& b) { value = b.read_word(address); });
    }
    mb::Outcome write_block(std::uint16_t address, std::span<const std::uint16_t> words) override {
        return call(true, [&](Board& b) { b.write_block(address, words); });
    }
    mb::Outcome write_word(std::uint16_t address, std::uint16_t value) override {
        return call(true, [&](Board& b) { b.write_word(address, value); });
    }

private:
    std::string board_name() const {
        const Board* b = kept_.get();
        return b == nullptr ? "the board" : "board " + std::to_string(b->index()) + " (" + b->device_node() + ")";
    }

    // The call under the retry rule; its failure by what it means for the client.
    template <class Call>
    mb::Outcome call(bool write, Call c) {
        Board* b = kept_.get();
        if (b == nullptr || link_.state() == zeb::LinkMonitor::State::Gone) return mb::Outcome::Unavailable;
        const auto started = Clock::now();
        const auto failed = [&](mb::Outcome o) {
            link_.pollResult(false, seconds(started), seconds(Clock::now()));
            return o;
        };
        try {
            c(*b);
            link_.pollResult(true, seconds(started), seconds(Clock::now()));
            return mb::Outcome::Confirmed;
        } catch (const BoardRefused& e) {
            // The editor refused it by its own rules: its write protection while its link
            // is live, else its link is down.
            std::string link;
            try {
                link = b->editor_link();
            } catch (const BoardError&) {
                return failed(mb::Outcome::Unavailable);
            }
            if (link == "live") {
                if (write) log_.event("refused", *client_, std::string("write refused by the editor: ") + e.what());
                return write ? mb::Outcome::Refused : mb::Outcome::NotConfirmed;
            }
            return failed(link == "silent" ? mb::Outcome::NotConfirmed : mb::Outcome::Unavailable);
        } catch (const EditorGone&) {
            return failed(mb::Outcome::Unavailable);  // the editor ended: the board is looked for afresh
        } catch (const BoardError&) {
            bool listed = false;
            try {
                listed = b->plugged();
            } catch (const BoardError&) {
            }
            return failed(listed ? mb::Outcome::NotConfirmed : mb::Outcome::Unavailable);
        } catch (const UsageError&) {
            return failed(mb::Outcome::NotConfirmed);
        }
    }

    std::mutex mutex_;
    KeptBoard kept_;
    zeb::LinkMonitor link_;
    Log& log_;
    const std::string* client_ = nullptr;  // the client served now (under mutex_)
};

struct ContextFree {
    void operator()(modbus_t* ctx) const { modbus_free(ctx); }
};
using Context = std::unique_ptr<modbus_t, ContextFree>;

struct MappingFree {
    void operator()(modbus_mapping_t* m) const { modbus_mapping_free(m); }
};

// One connected client and its thread. The socket is closed here, after the thread
// ended, so that waking it never reaches a socket number used again.
class Client {
public:
    Client(int socket, std::string peer) : socket_(socket), peer_(std::move(peer)) {}
    ~Client() {
        if (thread_.joinable()) {
            modbus_net::wake(socket_);
            thread_.join();
        }
        modbus_net::close_socket(socket_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void start(GatewayBoard& board, const mb::Settings& settings, const ModbusOptions& o, Log& log,
               const std::atomic<bool>& ending) {
        thread_ = std::thread([this, &board, &settings, &o, &log, &ending] {
            std::string why;
            try {
                why = serve(board, settings, o, log);
            } catch (const std::exception& e) {
                why = e.what();
            }
            log.event("gone", peer_, ending.load() ? "gone (the gateway is ending)" : "gone (" + why + ")");
            done_ = true;
        });
    }
    bool done() const { return done_.load(); }

private:
    std::string serve(GatewayBoard& board, const mb::Settings& settings, const ModbusOptions& o, Log& log) {
        const Context ctx(modbus_new_tcp_pi(nullptr, "0"));
        const std::unique_ptr<modbus_mapping_t, MappingFree> map(
            modbus_mapping_new_start_address(0, 0, 0, 0, 0, mb::kRegisters, 0, mb::kRegisters));
        if (!ctx || !map) return "out of memory";
        modbus_set_socket(ctx.get(), socket_);
        // A client that says nothing for this long leaves its place; half a request is
        // given libmodbus's byte timeout (0.5 s) for the rest.
        modbus_set_indication_timeout(ctx.get(), o.idle_timeout, 0);
        std::vector<std::uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
        for (;;) {
            const int n = modbus_receive(ctx.get(), query.data());
            if (n == 0) continue;
            if (n < 0) {
                if (errno == ETIMEDOUT) return "idle for " + std::to_string(o.idle_timeout) + " s, or a request left unfinished";
                if (errno == EMBBADDATA) return "sent a request longer than Modbus TCP allows";
                if (errno == ECONNRESET) return "closed by the client";
                return std::string("closed: ") + modbus_strerror(errno);
            }
            const mb::Answer a = board.serve(std::span(query.data(), static_cast<std::size_t>(n)), settings, peer_);
            switch (a.kind) {
            case mb::Answer::Kind::Drop: return "sent what is not Modbus TCP";
            case mb::Answer::Kind::Exception:
                if (!a.refusal.empty())
                    log.event("refused", peer_, "write refused: " + a.refusal,
                              {{"modbus_register", a.refused_register}, {"address", 2 * a.refused_register}});
                if (modbus_reply_exception(ctx.get(), query.data(), static_cast<unsigned>(a.exception)) < 0)
                    return "closed by the client";
                if (a.close_after) return "sent what is not Modbus TCP";
                break;
            case mb::Answer::Kind::Reply: {
                std::uint16_t* table = a.function == mb::kReadInput ? map->tab_input_registers : map->tab_registers;
                std::copy(a.registers.begin(), a.registers.end(), table + a.read_register);
                if (a.function == mb::kWriteRead) away_from_read(query, a.read_register);
                if (modbus_reply(ctx.get(), query.data(), n, map.get()) < 0) return "closed by the client";
                break;
            }
            }
        }
    }

    // Function 23: libmodbus stores the written words in the mapping before it takes the
    // answer from it, so a write overlapping the read would be answered with the words as
    // sent rather than as the board read them back. The write's address is moved clear of
    // the read (the answer does not repeat it): the answer is the board's read alone.
    static void away_from_read(std::vector<std::uint8_t>& query, std::uint16_t read_register) {
        constexpr std::size_t kWriteAddress = 12, kWriteCount = 14;  // in the ADU: MBAP (7), function, read address, count
        const auto count = static_cast<std::uint16_t>(query[kWriteCount] << 8 | query[kWriteCount + 1]);
        const std::uint16_t away = read_register >= count ? 0 : static_cast<std::uint16_t>(mb::kRegisters - count);
        query[kWriteAddress] = static_cast<std::uint8_t>(away >> 8);
        query[kWriteAddress + 1] = static_cast<std::uint8_t>(away & 0xFF);
    }

    int socket_;
    std::string peer_;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

class Gateway {
public:
    Gateway(const Common& c, const ModbusOptions& o, mb::Settings settings)
        : common_(c), options_(o), settings_(std::move(settings)), log_(o.quiet, c.json) {}

    int run() {
        const ListenAddress where = parse_listen(options_.listen);
        SignalWatch signals;
        GatewayBoard board(common_, log_);
        const Context listener(modbus_new_tcp_pi(where.host.c_str(), where.port.c_str()));
        if (!listener) throw BoardError("cannot listen on " + options_.listen + ": " + modbus_strerror(errno));
        const int listening = modbus_tcp_pi_listen(listener.get(), 16);
        if (listening < 0) {
            const int e = errno;
            throw BoardError("cannot listen on " + options_.listen + ": " +
                             (e == EADDRINUSE ? std::string("address in use") : std::strerror(e)));
        }
        const struct ListenClose {
            int s;
            ~ListenClose() { modbus_net::close_socket(s); }
        } listen_close{listening};
        if (!loopback(where.host))
            std::fprintf(stderr, "zeb: warning: Modbus TCP has no login: whoever reaches %s can read the chip%s\n",
                         options_.listen.c_str(), settings_.writable.any() ? " and write the words of --allow-write" : "");
        const Board& first = board.first();
        log_.event("listening", "",
                   "board " + std::to_string(first.index()) + " (" + first.device_node() + ") on " + options_.listen +
                       ", unit " + std::to_string(settings_.unit_id),
                   {{"listen", options_.listen}, {"board", first.index()}, {"unit_id", settings_.unit_id}});

        std::list<std::unique_ptr<Client>> clients;
        std::atomic<bool> ending{false};
        auto next_look = Clock::now();
        const auto look_interval = std::chrono::milliseconds(static_cast<int>(zeb::LinkMonitor::kLookInterval * 1000));
        while (!signals.raised()) {
            clients.remove_if([](const std::unique_ptr<Client>& c) { return c->done(); });
            const auto now = Clock::now();
            if (now >= next_look) {
                board.look();
                next_look = now + look_interval;
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_look - Clock::now());
            if (!modbus_net::wait_connection(signals, listening, std::max(wait, std::chrono::milliseconds(1)))) continue;
            std::string peer;
            // A client that reads no answers is given as long as a silent one.
            const int s = modbus_net::accept_client(listening, peer, std::chrono::seconds(options_.idle_timeout));
            if (s < 0) {
                signals.wait(std::chrono::milliseconds(100));  // out of descriptors: no busy loop
                continue;
            }
            clients.remove_if([](const std::unique_ptr<Client>& c) { return c->done(); });
            if (clients.size() >= options_.max_clients) {
                modbus_net::close_socket(s);
                log_.event("turned_away", peer,
                           "turned away: " + std::to_string(options_.max_clients) + " clients already (--max-clients)");
                continue;
            }
            auto client = std::make_unique<Client>(s, peer);
            log_.event("connected", peer, "connected");
            try {
                client->start(board, settings_, options_, log_, ending);
            } catch (const std::system_error&) {
                continue;  // no thread to be had: the connection closes with the client
            }
            clients.push_back(std::move(client));
        }
        ending = true;
        clients.clear();  // each woken, joined and closed
        board.close();
        return signals.exit_status();
    }

private:
    const Common& common_;
    const ModbusOptions& options_;
    const mb::Settings settings_;
    Log log_;
};

int run_modbus(const Common& c, const ModbusOptions& o) {
    parse_listen(o.listen);  // refused before the board is opened
    mb::Settings settings;
    settings.unit_id = static_cast<std::uint8_t>(o.unit_id);
    if (!o.allow_write.empty()) settings.allow(parse_word_list(o.allow_write, "--allow-write"));
    Gateway gateway(c, o, std::move(settings));
    return gateway.run();
}

}  // namespace modbus_gateway
}  // namespace

void setup_modbus(CLI::App& app, Common& common) {
    auto options = std::make_shared<modbus_gateway::ModbusOptions>();
    CLI::App* sub = add_board_subcommand(
        app, "modbus", "Serve a board as a Modbus TCP device: holding register n is the word at 2n; Ctrl-C ends",
        common);
    sub->add_option("--listen", options->listen, "HOST:PORT to listen on (default 127.0.0.1:5020)");
    add_number(*sub, "--unit-id", options->unit_id, "the unit id served, besides 255 (default 1)",
               number_in("unit id", 1, 247, ""));
    sub->add_option("--allow-write", options->allow_write,
                    "words that clients may write: addresses and register names, e.g. 0x100,ssr (default: none)");
    add_number(*sub, "--max-clients", options->max_clients, "clients served at once (default 8)",
               number_in("--max-clients", 1, 64, ""));
    add_number(*sub, "--idle-timeout", options->idle_timeout, "seconds a silent client keeps its place (default 60)",
               number_in("--idle-timeout", 1, 86400, "s"));
    sub->add_flag("--quiet", options->quiet, "no line per client connected or gone, nor per refused write");
    sub->callback([&common, options] { common.status = modbus_gateway::run_modbus(common, *options); });
}

}  // namespace zebcli
