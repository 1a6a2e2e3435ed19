// zeb mqtt: a bridge from one board to an MQTT broker, on libmosquitto. The broker's
// network loop runs in libmosquitto's thread and hands set requests over a queue; the
// board is read, written and published from the main thread.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <mosquitto.h>

#include <zebcommon/unique_fd.h>

#include <CLI/CLI.hpp>

#include <zebcommon/link_monitor.h>
#include "board.h"
#include "kept_board.h"
#include "errors.h"
#include "files.h"
#include "mqtt_logic.h"
#include "numbers.h"
#include "options.h"
#include "signals.h"
#include <zebcommon/watch_list.h>
#include <zebcommon/recording.h>

namespace zebcli {

namespace {

using Clock = std::chrono::steady_clock;
namespace wl = zeb::watch_list;

// Passed to mosquitto_connect as the keep-alive, in seconds, that the client keeps with the
// broker.
constexpr int kKeepAliveSeconds = 30;
// How long start-up waits for the first CONNACK. The error text states the same 10 s, so the two
// must change together.
constexpr auto kConnectWait = std::chrono::seconds(10);
// read_input is given this limit, and any result longer than it is refused as too long for a watch
// list.
constexpr std::size_t kWatchFileLimit = 64 * 1024;
constexpr std::size_t kPasswordLimit = 4096;

// Filled in by CLI11 from the command line in setup_mqtt. Bridge keeps a reference to it, not a
// copy.
struct MqttOptions {
    std::string broker;
    std::string cafile;
    std::string username;
    std::string password_file;
    std::string watch_file;
    std::string words;
    std::string allow_write;
    std::string prefix = "zeb";
    std::uint32_t interval_ms = 100;
};

// A saved label comes first, then the register's name, then the watch list's default label. A word
// that has none of these goes without a label.
std::optional<std::string> label_of(std::uint16_t address, const std::string& saved = {}) {
    if (!saved.empty()) return saved;
    if (std::string name = wl::registerName(address); !name.empty()) return name;
    if (std::string label = wl::defaultLabel(address); !label.empty()) return label;
    return std::nullopt;
}

std::string problem_words(const wl::Problem& p) {
    using Kind = wl::Problem::Kind;
    std::string what;
    switch (p.kind) {
    case Kind::TooFewFields: what = "too few fields (address, format, plotted, label)"; break;
    case Kind::BadAddress:
        switch (p.address) {
        case wl::AddressError::Odd: what = "\"" + p.field + "\": words are at even addresses"; break;
        case wl::AddressError::OutOfRange: what = "\"" + p.field + "\": a watch list holds words 000h to 7FEh"; break;
        default: what = "\"" + p.field + "\" is neither an address nor a register name"; break;
        }
        break;
    case Kind::UnknownFormat: what = "unknown format \"" + p.field + "\" (hex, unsigned, signed, binary)"; break;
    case Kind::BadPlotted: what = "plotted is 0 or 1, not \"" + p.field + "\""; break;
    case Kind::BadTrigger: what = "the trigger line is not valid"; break;
    case Kind::TooManyRows: what = "a watch list holds at most " + std::to_string(wl::kMaxRows) + " words"; break;
    }
    return "line " + std::to_string(p.line) + ": " + what;
}

// Rows from a watch file are taken as they stand, each with its own saved label. A --words list
// instead drops repeats and keeps the first-seen order, so "0x100,0x100" yields one word.
std::vector<mqtt::Word> words_to_watch(const MqttOptions& o) {
    std::vector<mqtt::Word> out;
    if (!o.watch_file.empty()) {
        const std::vector<char> bytes = read_input(o.watch_file, kWatchFileLimit);
        if (bytes.size() > kWatchFileLimit) throw UsageError(o.watch_file + ": too long for a watch list");
        const wl::Parsed parsed = wl::parse(std::string_view(bytes.data(), bytes.size()));
        if (parsed.problem) throw UsageError(o.watch_file + ": " + problem_words(*parsed.problem));
        if (parsed.list.rows.empty()) throw UsageError(o.watch_file + ": the watch list has no words");
        for (const wl::Row& r : parsed.list.rows) out.push_back({r.address, label_of(r.address, r.label)});
        return out;
    }
    for (const std::uint16_t a : parse_word_list(o.words, "--words"))
        if (std::none_of(out.begin(), out.end(), [a](const mqtt::Word& w) { return w.address == a; }))
            out.push_back({a, label_of(a)});
    return out;
}

// The password: from --password-file (its first line) or ZEB_MQTT_PASSWORD; never
// from the command line, where other users could read it.
std::optional<std::string> password(const MqttOptions& o) {
    if (!o.password_file.empty()) {
        const std::vector<char> bytes = read_input(o.password_file, kPasswordLimit);
        if (bytes.size() > kPasswordLimit) throw UsageError(o.password_file + ": too long for a password");
        std::string text(bytes.begin(), bytes.end());
        // Only the first line is kept, so "secret\r\n" becomes "secret". Without any CR or LF,
        // find returns npos and the whole text is kept.
        text = text.substr(0, text.find_first_of("\r\n"));
        if (text.empty()) throw UsageError(o.password_file + ": the password file is empty");
        return text;
    }
    // An empty ZEB_MQTT_PASSWORD counts as unset, so the login goes without a password.
    if (const char* env = std::getenv("ZEB_MQTT_PASSWORD"); env != nullptr && *env != '\0') return std::string(env);
    return std::nullopt;
}

// Ties libmosquitto's global init and cleanup to one object's lifetime. Copying is deleted so
// cleanup runs once.
struct MosquittoLib {
    MosquittoLib() { mosquitto_lib_init(); }
    ~MosquittoLib() { mosquitto_lib_cleanup(); }
    MosquittoLib(const MosquittoLib&) = delete;
    MosquittoLib& operator=(const MosquittoLib&) = delete;
};

// Lets unique_ptr free the client through mosquitto_destroy.
struct MosquittoDelete {
    void operator()(mosquitto* m) const { mosquitto_destroy(m); }
};

// At most this many set requests wait for the board, each of at most this many bytes.
constexpr std::size_t kMaxWaitingRequests = 64;
// An int so it compares directly with mosquitto_message::payloadlen, which is an int.
constexpr int kMaxRequestBytes = 4096;

// What libmosquitto's thread hands the main thread.
struct Shared {
    // Written by libmosquitto's thread in its callbacks and read by the main thread before each
    // publish.
    std::atomic<bool> connected{false};
    std::atomic<bool> republish{false};  // a new connection: send the current state
    // Only the first CONNACK's code is stored. Later reconnects leave it alone, so start-up sees
    // the answer to its own connect.
    std::atomic<int> connack{-1};        // the first connection's answer, -1 until it came
    std::string connect_error;         // what libmosquitto reported before that answer (under mutex)
    std::mutex mutex;
    std::deque<std::string> requests;  // payloads from the set topic
    // Both the queue limit and the size limit add to this. handle_requests reads it and resets it
    // to zero.
    std::size_t dropped = 0;           // requests turned away since the last answer about them
    // Set before the client is created and only read after that, by on_connect and on_message.
    std::string set_topic;
    // A self-pipe: a callback writes one byte to the write end, which wakes the main thread's poll
    // or signal wait on the read end. The main thread then empties the pipe.
    zeb::UniqueFd wake_read;
    zeb::UniqueFd wake_write;

    // The pipe is non-blocking, so this never stalls the network thread. When the pipe is full,
    // the write fails and the unread bytes already guarantee a wake.
    void wake() const {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_write.get(), &byte, 1);  // full pipe: already woken
    }
};

// The client, its network thread stopped and the client freed when it goes.
class Client {
public:
    // A clean session is asked for, and &shared is passed to every callback as its user data.
    // Shared must therefore outlive the client, which Bridge's member order provides.
    Client(Shared& shared, const std::string& id) : mosq_(mosquitto_new(id.c_str(), true, &shared)) {
        if (!mosq_) throw BoardError("cannot create an MQTT client: " + std::string(std::strerror(errno)));
        mosquitto_connect_callback_set(mosq_.get(), on_connect);
        mosquitto_disconnect_callback_set(mosq_.get(), on_disconnect);
        mosquitto_message_callback_set(mosq_.get(), on_message);
        mosquitto_log_callback_set(mosq_.get(), on_log);
    }
    // Reached with the loop still running only if disconnect was not called, for example when run
    // throws. Stopping it with force=true ends the thread before mosquitto_destroy frees the
    // client.
    ~Client() {
        if (loop_started_) mosquitto_loop_stop(mosq_.get(), true);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    mosquitto* get() const { return mosq_.get(); }
    void start_loop() {
        if (mosquitto_loop_start(mosq_.get()) != MOSQ_ERR_SUCCESS) throw BoardError("cannot start the MQTT network thread");
        loop_started_ = true;
    }
    // Sends what is queued, DISCONNECT last, and waits for the network thread to end.
    void disconnect() {
        mosquitto_disconnect(mosq_.get());
        // With force=false, the network thread is left to finish what is queued after the
        // DISCONNECT, and this waits until it ends.
        if (loop_started_) mosquitto_loop_stop(mosq_.get(), false);
        loop_started_ = false;
    }
    // A true result only means libmosquitto took the message (MOSQ_ERR_SUCCESS). It does not mean
    // the broker received it.
    bool publish(const std::string& topic, const std::string& payload, int qos, bool retain) const {
        return mosquitto_publish(mosq_.get(), nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                 retain) == MOSQ_ERR_SUCCESS;
    }

private:
    // Runs on libmosquitto's network thread for every connection, including reconnects. Each
    // success subscribes to the set topic again at QoS 1, because a clean session keeps no
    // subscriptions.
    static void on_connect(mosquitto* m, void* data, int rc) {
        auto& s = *static_cast<Shared*>(data);
        if (s.connack.load() < 0) s.connack = rc;
        if (rc == 0) {
            mosquitto_subscribe(m, nullptr, s.set_topic.c_str(), 1);
            s.connected = true;
            s.republish = true;
        }
        s.wake();
    }
    // Clearing connected stops publish_words and publish_link until on_connect sets it again.
    static void on_disconnect(mosquitto*, void* data, int) {
        auto& s = *static_cast<Shared*>(data);
        s.connected = false;
        s.wake();
    }
    // A TLS failure (a certificate the CA does not sign) ends libmosquitto's network thread
    // with an error logged and no callback: the start-up takes it from here.
    static void on_log(mosquitto*, void* data, int level, const char* text) {
        auto& s = *static_cast<Shared*>(data);
        // Only error-level text logged before the first CONNACK is kept, and only the first such
        // text. Later errors belong to reconnects, and start-up is no longer waiting on them.
        if (level != MOSQ_LOG_ERR || text == nullptr || s.connack.load() >= 0) return;
        {
            const std::lock_guard lock(s.mutex);
            if (!s.connect_error.empty()) return;
            std::string_view why = text;
            // Drops the "OpenSSL Error[...]: " prefix, so "OpenSSL Error[n]: certificate verify
            // failed" is kept as "certificate verify failed".
            if (why.starts_with("OpenSSL Error[")) why.remove_prefix(std::min(why.find(": ") + 2, why.size()));
            s.connect_error = why;
        }
        s.wake();
    }
    static void on_message(mosquitto*, void* data, const mosquitto_message* message) {
        auto& s = *static_cast<Shared*>(data);
        if (message->topic == nullptr || s.set_topic != message->topic) return;
        {
            // Set requests come from the network: a flood, or a request the size of the
            // broker's limit, must not grow the bridge without bound.
            const std::lock_guard lock(s.mutex);
            // A request is dropped once 64 are already waiting or when it is over 4096 bytes. Any
            // negative length is treated as an empty payload.
            if (s.requests.size() >= kMaxWaitingRequests || message->payloadlen > kMaxRequestBytes)
                ++s.dropped;
            else
                s.requests.emplace_back(static_cast<const char*>(message->payload),
                                        static_cast<std::size_t>(std::max(message->payloadlen, 0)));
        }
        s.wake();
    }

    std::unique_ptr<mosquitto, MosquittoDelete> mosq_;
    bool loop_started_ = false;
};

// The text published on the /link topic. A value outside the switch falls back to "silent".
const char* link_name(zeb::LinkMonitor::State state) {
    switch (state) {
    case zeb::LinkMonitor::State::Live: return "answering";
    case zeb::LinkMonitor::State::Silent: return "silent";
    case zeb::LinkMonitor::State::Gone: return "unplugged";
    }
    return "silent";
}

// Steady-clock time as seconds since that clock's epoch, the form LinkMonitor::pollResult takes.
double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Owns the board, the MQTT client and the link state. All board reads, writes and publishes happen
// in run's loop on the main thread.
class Bridge {
public:
    // senders_ has one WordSender for each word, matched by index. reads_ groups the words'
    // addresses into the reads one polling round makes.
    Bridge(const Common& c, const MqttOptions& o, std::vector<mqtt::Word> words, std::set<std::uint16_t> allowed)
        : common_(c), options_(o), words_(std::move(words)), allowed_(std::move(allowed)), senders_(words_.size()) {
        std::vector<std::uint16_t> addresses;
        for (const mqtt::Word& w : words_) addresses.push_back(w.address);
        reads_ = mqtt::plan_reads(addresses);
    }

    // The broker URL and password are checked before the board is opened. The board comes next
    // because its serial names the topics and the client id.
    int run() {
        const mqtt::BrokerUrl url = mqtt::parse_broker(options_.broker);
        const std::optional<std::string> pass = password(options_);
        SignalWatch signals;
        // The board first: its serial names the topics. After a replug it is looked for by
        // its serial number, so that another board never takes its topics.
        kept_.emplace(common_.board, through_editor(common_));
        const Board& first = *kept_->get();
        // Every topic hangs under this root: /status, /link, /set, /set/result and the words' own
        // topics.
        root_ = options_.prefix + "/" + mqtt::topic_serial(first.serial(), first.index());

        int pipe_fds[2];
        // Non-blocking so the drain loops stop once the pipe is empty. O_CLOEXEC keeps both ends
        // out of programs started later.
        if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) throw BoardError("cannot make a pipe: " + std::string(std::strerror(errno)));
        shared_.wake_read.reset(pipe_fds[0]);
        shared_.wake_write.reset(pipe_fds[1]);
        shared_.set_topic = root_ + "/set";

        // The process id makes the id differ between two bridges on the same board. Under MQTT, a
        // broker disconnects an existing client when another connects with the same id.
        client_.emplace(shared_, "zeb-" + mqtt::topic_serial(first.serial(), first.index()) + "-" +
                                     std::to_string(::getpid()));
        connect(url, pass, signals);
        // A signal during start-up ends with its exit status, without the start-up line.
        if (signals.raised()) return signals.exit_status();

        std::fprintf(stderr, "zeb mqtt: board %d (%s) on %s under %s/\n", first.index(), first.device_node().c_str(),
                     options_.broker.c_str(), root_.c_str());
        loop(signals);

        // A clean end: the offline status, then DISCONNECT (which keeps the Will back).
        client_->publish(root_ + "/status", R"({"state":"offline"})", 0, true);
        client_->disconnect();
        // The board is closed only after the broker has been told offline and the network thread
        // has ended.
        kept_->close();
        return signals.exit_status();
    }

private:
    // Sets the will, login, TLS and reconnect options, then makes the first connection and waits
    // for its CONNACK. Failures are thrown, with the broker's or the TLS layer's own words when
    // they exist.
    void connect(const mqtt::BrokerUrl& url, const std::optional<std::string>& pass, const SignalWatch& signals) {
        mosquitto* m = client_->get();
        mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
        const std::string status = root_ + "/status";
        const std::string offline = R"({"state":"offline"})";
        // Set before connecting so the broker publishes "offline", retained at QoS 1, if the
        // bridge vanishes without a DISCONNECT.
        mosquitto_will_set(m, status.c_str(), static_cast<int>(offline.size()), offline.data(), 1, true);
        // A password without a user name is passed with a null user name.
        if (!options_.username.empty() || pass)
            mosquitto_username_pw_set(m, options_.username.empty() ? nullptr : options_.username.c_str(),
                                      pass ? pass->c_str() : nullptr);
        if (url.tls) {
            // With no --cafile, the operating system's CA certificates are used.
            const int rc = options_.cafile.empty()
                               ? mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                               : mosquitto_tls_set(m, options_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) throw UsageError("--cafile " + options_.cafile + ": " + mosquitto_strerror(rc));
        } else if (!options_.cafile.empty()) {
            throw UsageError("--cafile needs an mqtts:// broker");
        }
        // Reconnects wait 1 s, then twice as long each time, at most 30 s.
        mosquitto_reconnect_delay_set(m, 1, 30, true);
        const std::string where = "the MQTT broker at " + options_.broker;
        // A blocking connect. A failure here (no route, a refused TCP connection, a failed TLS
        // handshake) is reported at once, and the logged TLS error is preferred over the return
        // code's text.
        const int rc = mosquitto_connect(m, url.host.c_str(), url.port, kKeepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
            const std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
            const std::lock_guard lock(shared_.mutex);  // the handshake's own words, when it failed here
            throw BoardError("cannot reach " + where + ": " + (shared_.connect_error.empty() ? why : shared_.connect_error));
        }
        // The network thread starts only after mosquitto_connect succeeded. Its first CONNACK then
        // comes through on_connect.
        client_->start_loop();
        const auto deadline = Clock::now() + kConnectWait;
        // Waits in 50 ms slices, each ended early by a wake byte, until one of four things: a
        // CONNACK, a logged connect error, the 10 s deadline, or a signal.
        while (shared_.connack.load() < 0 && !connect_failed() && Clock::now() < deadline && !signals.raised())
            drain_wake(std::chrono::milliseconds(50));
        if (signals.raised()) return;
        const int connack = shared_.connack.load();
        if (connack < 0 && connect_failed()) {
            const std::lock_guard lock(shared_.mutex);
            throw BoardError("cannot reach " + where + ": " + shared_.connect_error);
        }
        if (connack < 0) throw BoardError(where + " did not answer the connection within 10 s");
        // In MQTT 3.1.1, CONNACK codes 4 and 5 are a bad user name or password and not authorised,
        // which is why they are reported as a refused login.
        if (connack == 4 || connack == 5)
            throw BoardError(where + " refused the login: " + mosquitto_connack_string(connack));
        if (connack != 0) throw BoardError(where + " refused the connection: " + mosquitto_connack_string(connack));
    }

    bool connect_failed() {
        const std::lock_guard lock(shared_.mutex);
        return !shared_.connect_error.empty();
    }

    // Waits up to `wait` for a wake byte and then empties the pipe. A timeout or poll error just
    // returns, and the caller checks its conditions again.
    void drain_wake(std::chrono::milliseconds wait) const {
        pollfd fd{shared_.wake_read.get(), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return;
        char buffer[64];
        while (::read(shared_.wake_read.get(), buffer, sizeof buffer) > 0) {
        }
    }

    // Each pass does the same steps in order. It empties the wake pipe and republishes after a new
    // connection. Then it carries out queued set requests and looks for the board while the link
    // is down. It polls when the interval is due, then sleeps until the next poll or look, a wake
    // byte, or a signal.
    void loop(const SignalWatch& signals) {
        const auto interval = std::chrono::milliseconds(options_.interval_ms);
        auto next_poll = Clock::now();
        auto next_look = Clock::now();
        while (!signals.raised()) {
            char buffer[64];
            while (::read(shared_.wake_read.get(), buffer, sizeof buffer) > 0) {
            }
            // exchange clears the flag while reading it. Forgetting the senders makes every word
            // due again, and clearing published_link_ resends the link state, so a new connection
            // gets the full current state.
            if (shared_.republish.exchange(false)) {
                client_->publish(root_ + "/status", R"({"state":"online"})", 0, true);
                published_link_.clear();
                for (mqtt::WordSender& s : senders_) s.forget();
                publish_words(Clock::now());
            }
            handle_requests();
            auto now = Clock::now();
            if (link_.state() != zeb::LinkMonitor::State::Live && now >= next_look) {
                look(now);
                // kLookInterval is in seconds, so it is multiplied by 1000 and truncated to whole
                // milliseconds.
                next_look = now + std::chrono::milliseconds(static_cast<int>(zeb::LinkMonitor::kLookInterval * 1000));
            }
            if (now >= next_poll) {
                // publish_link runs even with no board, so a link that is not answering still gets
                // reported.
                if (board()) poll();
                publish_link();
                next_poll += interval;
                // With a 100 ms interval and a poll that took 350 ms, next_poll would still be in
                // the past. It is moved to now + 100 ms, so one poll follows, not three catch-up
                // polls.
                if (next_poll < now) next_poll = now + interval;  // fell behind: no burst
            }
            now = Clock::now();
            auto until = next_poll;
            // While the link is down, the wait also ends in time for the next look.
            if (link_.state() != zeb::LinkMonitor::State::Live) until = std::min(until, next_look);
            // A deadline already passed gives a zero wait, never a negative one.
            signals.wait(std::chrono::duration_cast<std::chrono::microseconds>(std::max(until - now, Clock::duration{})),
                         shared_.wake_read.get());
        }
    }

    // One round of reads; the values of a complete round are published.
    void poll() {
        const auto started = Clock::now();
        bool answered = true;
        // The first read that fails ends the round. Words stored by earlier reads stay in values_,
        // but nothing is published for that round.
        for (const mqtt::Read& r : reads_) {
            std::vector<std::uint16_t> data(r.words);
            try {
                answered = board()->try_read(r.address, data, r.block);
            } catch (const BoardError&) {
                answered = false;  // refused, or the editor went away: the link monitor opens the board afresh
            }
            if (!answered) break;
            // values_ is keyed by byte address, and word k of a block sits at address + 2k. A read
            // of 3 words at 100h fills 100h, 102h and 104h.
            for (std::uint16_t k = 0; k < r.words; ++k) values_[static_cast<std::uint16_t>(r.address + 2 * k)] = data[k];
        }
        const auto now = Clock::now();
        link_.pollResult(answered, seconds(started), seconds(now));
        if (answered) {
            // Wall-clock time, because it becomes the UTC text in each word's payload. The steady
            // clock serves only the schedules.
            read_at_ = std::chrono::system_clock::now();
            have_values_ = true;
            publish_words(now);
        }
    }

    void publish_words(Clock::time_point now) {
        // Publishes only with values read, a connection to the broker, and a board that answers.
        if (!have_values_ || !shared_.connected.load() || link_.state() != zeb::LinkMonitor::State::Live) return;
        const std::string utc = zeb::recording::utc_text(read_at_);
        for (std::size_t i = 0; i < words_.size(); ++i) {
            const std::uint16_t value = values_[words_[i].address];
            // A word counts as sent only after libmosquitto took it, so a failed publish leaves it
            // due for the next round.
            if (!senders_[i].due(value, now)) continue;
            if (client_->publish(mqtt::word_topic(root_, words_[i].address), mqtt::word_payload(value, words_[i].label, utc), 0,
                                 true))
                senders_[i].sent(value, now);
        }
    }

    void publish_link() {
        const std::string state = link_name(link_.state());
        // Published only when the state changes, and published_link_ is updated only once
        // libmosquitto took the message.
        if (state == published_link_ || !shared_.connected.load()) return;
        if (client_->publish(root_ + "/link", state, 0, true)) published_link_ = state;
    }

    // While the link is down: close a board that left, open it again once it is back.
    void look(Clock::time_point now) {
        // Nothing and Closed return without publishing. A board that was opened again is polled at
        // once.
        switch (kept_->look(link_, now)) {
        case KeptBoard::Looked::Nothing:
        case KeptBoard::Looked::Closed: return;
        case KeptBoard::Looked::Opened:
            poll();  // answering at once when it does, without a passing "silent"
            break;
        case KeptBoard::Looked::NotOpened: break;
        }
        publish_link();
    }

    // Null before run has set up the kept board.
    Board* board() { return kept_ ? kept_->get() : nullptr; }

    // Answers go to /set/result at QoS 1 and are not retained. A null id marks the notice about
    // dropped requests.
    void answer(const Json& id, const char* kind = nullptr, std::string_view message = {}) {
        client_->publish(root_ + "/set/result", mqtt::set_result(id, kind, message), 1, false);
    }

    // The lock is held only to take the dropped count and pop one payload, so the network thread
    // can keep queuing while the board is written. The checks run in order: parse, --allow-write,
    // board present, then the write.
    void handle_requests() {
        for (;;) {
            std::string payload;
            std::size_t dropped = 0;
            {
                const std::lock_guard lock(shared_.mutex);
                dropped = std::exchange(shared_.dropped, 0);
            }
            if (dropped != 0)
                answer(nullptr, "refused",
                       std::to_string(dropped) + " set request(s) turned away: more than " +
                           std::to_string(kMaxWaitingRequests) + " waiting, or larger than " +
                           std::to_string(kMaxRequestBytes) + " bytes");
            {
                const std::lock_guard lock(shared_.mutex);
                if (shared_.requests.empty()) return;
                payload = std::move(shared_.requests.front());
                shared_.requests.pop_front();
            }
            const mqtt::ParsedSet parsed = mqtt::parse_set(payload);
            if (!parsed.request) {
                answer(parsed.id, "usage", parsed.error);
                continue;
            }
            const mqtt::SetRequest& r = *parsed.request;
            if (!allowed_.contains(r.address)) {
                answer(r.id, "refused", "word " + address_text(r.address) + " may not be written (--allow-write)");
                continue;
            }
            if (!board() || link_.state() == zeb::LinkMonitor::State::Gone) {
                answer(r.id, "refused", "the board is unplugged");
                continue;
            }
            try {
                board()->write_word(r.address, r.value);  // confirmed by the board, or it throws
                answer(r.id);
                // The written value is stored. The poll then reads the whole round again and
                // publishes what the board now reports.
                values_[r.address] = r.value;
                poll();  // the words as they are now, at once
            } catch (const BoardError& e) {
                answer(r.id, "failure", e.what());
            }
        }
    }

    // References: run_mqtt's caller and the callback's shared options outlive the Bridge.
    const Common& common_;
    const MqttOptions& options_;
    std::vector<mqtt::Word> words_;
    std::set<std::uint16_t> allowed_;
    std::vector<mqtt::WordSender> senders_;
    std::vector<mqtt::Read> reads_;
    // The latest value of each watched word, keyed by byte address.
    std::map<std::uint16_t, std::uint16_t> values_;
    std::chrono::system_clock::time_point read_at_{};
    bool have_values_ = false;

    // Empty until run opens the board.
    std::optional<KeptBoard> kept_;
    std::string root_;
    zeb::LinkMonitor link_;
    std::string published_link_;

    // Destroyed in reverse: the client (its thread stopped) before what its thread
    // uses, the library last.
    MosquittoLib lib_;
    Shared shared_;
    std::optional<Client> client_;
};

// Every option is checked before the board or the broker is touched. Giving both --watch and
// --words, or neither, is a usage error.
int run_mqtt(const Common& c, const MqttOptions& o) {
    if (c.json) throw UsageError("mqtt publishes JSON to the broker; it takes no --json");
    if (o.watch_file.empty() == o.words.empty()) throw UsageError("give either --watch FILE or --words LIST");
    std::vector<mqtt::Word> words = words_to_watch(o);
    std::set<std::uint16_t> allowed;
    if (!o.allow_write.empty())
        for (const std::uint16_t a : parse_word_list(o.allow_write, "--allow-write")) allowed.insert(a);
    // A topic root must be usable as a literal prefix. "site/zeb" is accepted, while "", "zeb/"
    // and "a/#" are refused.
    if (o.prefix.empty() || o.prefix.find_first_of("+#") != std::string::npos || o.prefix.back() == '/')
        throw UsageError("--prefix \"" + o.prefix + "\": a topic root without +, # or a trailing /");
    Bridge bridge(c, o, std::move(words), std::move(allowed));
    return bridge.run();
}

}  // namespace

void setup_mqtt(CLI::App& app, Common& common) {
    // Held in a shared_ptr that the callback captures, so the options live as long as the callback
    // and Bridge's reference to them stays valid.
    auto options = std::make_shared<MqttOptions>();
    CLI::App* sub = add_board_subcommand(
        app, "mqtt", "Bridge a board to an MQTT broker: publish words, take writes; Ctrl-C ends", common);
    sub->add_option("--broker", options->broker, "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]")->required();
    sub->add_option("--cafile", options->cafile, "CA certificates for mqtts:// (default: the system's)");
    sub->add_option("--username", options->username, "user name for the broker's login");
    sub->add_option("--password-file", options->password_file,
                    "file whose first line is the password (or set ZEB_MQTT_PASSWORD)");
    sub->add_option("--watch", options->watch_file, "watch list saved by the editor's Watch & Trend window");
    sub->add_option("--words", options->words, "words to publish: addresses and register names, e.g. 0x100,ssr");
    // Accepts an interval from 10 ms to 60000 ms.
    add_number(*sub, "--interval", options->interval_ms, "read interval in ms (default 100)",
               number_in("interval", 10, 60000, "ms"));
    sub->add_option("--allow-write", options->allow_write, "words that set requests may write (default: none)");
    sub->add_option("--prefix", options->prefix, "topic root (default zeb)");
    sub->callback([&common, options] { common.status = run_mqtt(common, *options); });
}

}  // namespace zebcli
