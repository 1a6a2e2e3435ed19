/*
 * Serves requests from local scripts of the same user over a Unix-domain socket and carries them
 * out against board 0 and the watch window. EditorSocketServer accepts connections, checks each
 * peer's uid, splits incoming bytes into lines per client and queues them. work() answers the
 * queued lines one per client per round, within a time budget, passing each to
 * zeb::editor_api::handle_line with the client's session and the backend. EditorBackend carries
 * requests out on the wrapper's USB handle and through the main window's hooks. The main window
 * calls pollDone after each poll, which resets the written-word overlay that reads consult and
 * takes a recording's sample.
 */
#include "EditorSocket.h"

#include "WatchWindow.h"
#include "ZEB_610_USB_ACCSES.h"

#include <zebcommon/recording.h>
#include <zebcommon/unique_fd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

#ifndef ZEB_EDITOR_VERSION
// Used as the editor version that state() reports when the build does not define one.
#define ZEB_EDITOR_VERSION "unknown"
#endif

namespace api = zeb::editor_api;

namespace {

api::Link linkOf(zeb::LinkMonitor::State state)
{
    // Maps the link monitor's state one to one; the return after the switch covers a value outside
    // the three enumerators.
    switch (state) {
    case zeb::LinkMonitor::State::Live:
        return api::Link::Live;
    case zeb::LinkMonitor::State::Silent:
        return api::Link::Silent;
    case zeb::LinkMonitor::State::Gone:
        return api::Link::Gone;
    }
    return api::Link::Gone;
}

// The wrapper's version as the editor checks it: "1.xx".
std::string wrapperVersion(std::int32_t version)
{
    char text[16];
    // Bits 8 to 11 become the leading hex digit and the low byte two hex digits: 0x0123 gives
    // "1.23"; bits above 11 are dropped, so 0x1123 also gives "1.23".
    std::snprintf(text, sizeof text, "%X.%02X", static_cast<unsigned>((version >> 8) & 0xF),
                  static_cast<unsigned>(version & 0xFF));
    return text;
}

std::string utcNow()
{
    return zeb::recording::utc_text(std::chrono::system_clock::now());
}

// Whether something answers at `path`: a live editor, not a file a crashed one left.
bool someoneServes(const QString& path)
{
    const QByteArray name = path.toLocal8Bit();
    sockaddr_un address{};
    // A path that does not fit sun_path together with its terminating zero cannot be connected to,
    // so it counts as unserved.
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const zeb::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Only a successful connect shows a listener; a socket file whose process has ended refuses
    // the connection, and a missing file fails as well.
    return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool sameUser(qintptr descriptor)
{
    // SO_PEERCRED gives the credentials of the process at the other end; a failed query counts as
    // another user.
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::getuid();
}

} // namespace

// ---- EditorBackend

EditorBackend::EditorBackend(EditorSocketHooks hooks) : m_hooks(std::move(hooks)) {}

EditorBackend::~EditorBackend() = default;

api::BoardState EditorBackend::state()
{
    api::BoardState s;
    s.link = linkOf(m_hooks.link());
    s.network_running = ZEB_610_USB_ACCSES::NET_RUN;
    // The serial stays unset when the board has none.
    if (!m_hooks.serial.isEmpty())
        s.serial = m_hooks.serial.toStdString();
    s.period_ms = 50;
    s.editor_version = ZEB_EDITOR_VERSION;
    s.wrapper_version = wrapperVersion(ZEB_610_USB_ACCSES::ZebGetVersion());
    return s;
}

std::uint16_t EditorBackend::polledWord(std::uint16_t address) const
{
    // A word written since the last answered poll wins over both the cached word 0 and a fresh
    // read.
    if (const auto written = m_writtenSincePoll.find(address); written != m_writtenSincePoll.end())
        return written->second;
    // Address 0 from the poll itself: reading it would reload the cache from the board.
    std::int16_t word = m_hooks.word0();
    // Any other address is read through ZebReadWord into word.
    if (address != 0)
        ZEB_610_USB_ACCSES::ZebReadWord(ZEB_610_USB_ACCSES::USB_HANDLE, address, word);
    return static_cast<std::uint16_t>(word);
}

api::PollWords EditorBackend::poll_words(std::uint16_t address, std::size_t count)
{
    api::PollWords p;
    // Words are two bytes apart, so address 0x10 with count 3 reads 0x10, 0x12 and 0x14; the sum
    // is cast to 16 bits and wraps past 0xFFFE.
    for (std::size_t i = 0; i < count; ++i)
        p.words.push_back(polledWord(static_cast<std::uint16_t>(address + 2 * i)));
    const double last = m_hooks.lastAnsweredPoll();
    // A block read at 100.00 s seen at 100.25 s gives 250 ms; with no answered poll yet the age is
    // 0.
    p.age_ms = last > 0 ? (WatchWindow::monotonicNow() - last) * 1000.0 : 0.0;
    return p;
}

std::variant<std::vector<std::uint16_t>, api::Error> EditorBackend::board_read(std::uint16_t address,
                                                                              std::size_t count)
{
    std::vector<std::uint16_t> words;
    // Reads go to the board word by word and ignore m_writtenSincePoll; the first word that does
    // not answer discards the words read so far and returns an error naming its address.
    for (std::size_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::uint16_t>(address + 2 * i);
        std::int16_t word = 0;
        if (ZEB_610_USB_ACCSES::ZebReadWord(ZEB_610_USB_ACCSES::USB_HANDLE, at, word) != 1)
            return api::Error{api::ErrorCode::Failure, "the board did not answer the read of " + api::word_words(at)};
        words.push_back(static_cast<std::uint16_t>(word));
    }
    return words;
}

std::optional<api::Error> EditorBackend::board_write(std::uint16_t address, std::span<const std::uint16_t> words)
{
    // Words are written in order and earlier ones stay written on a failure; a failure at the
    // third word reports the two before it.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto at = static_cast<std::uint16_t>(address + 2 * i);
        if (ZEB_610_USB_ACCSES::ZebWriteWord(ZEB_610_USB_ACCSES::USB_HANDLE, at, static_cast<std::int16_t>(words[i])) != 1)
            return api::Error{api::ErrorCode::Failure,
                              "the board did not confirm the write of " + api::word_words(at) +
                                  (i > 0 ? " (the " + std::to_string(i) + " words before it were written)" : "")};
        // Only words below kPolledEnd are remembered, since only they are answered from the poll's
        // cache.
        if (at < api::kPolledEnd)
            m_writtenSincePoll[at] = words[i];
    }
    return std::nullopt;
}

std::variant<api::WatchRow, api::Error> EditorBackend::watch_add(std::uint16_t address,
                                                                const std::optional<std::string>& label,
                                                                std::optional<zeb::watch_list::Format> format)
{
    WatchWindow& window = m_hooks.watch();
    // addWatched reports refusal as a non-empty text, which becomes a Refused error.
    const QString error = window.addWatched(address, label, format);
    if (!error.isEmpty())
        return api::Error{api::ErrorCode::Refused, error.toStdString()};
    // A script's word shows in the window; the keyboard's focus stays where it is.
    if (!window.isVisible()) {
        // The attribute is set before show() so this showing does not take the keyboard focus.
        window.setAttribute(Qt::WA_ShowWithoutActivating);
        window.show();
    }
    // The row is looked up after adding so the reply carries the name and format the window
    // settled on; the value is left empty.
    const auto row = window.model().rowOf(address);
    return api::WatchRow{address, window.model().rows()[*row].name, window.model().rows()[*row].format, {}};
}

bool EditorBackend::watch_remove(std::uint16_t address)
{
    // With no window there is nothing to remove; removeWatched reports whether the address was on
    // the list.
    WatchWindow* window = m_hooks.watchIfCreated();
    return window != nullptr && window->removeWatched(address);
}

std::vector<api::WatchRow> EditorBackend::watch_list()
{
    std::vector<api::WatchRow> rows;
    const WatchWindow* window = m_hooks.watchIfCreated();
    if (window == nullptr)
        return rows;
    for (const watch::Row& r : window->model().rows())
        rows.push_back({r.address, r.name, r.format, r.seen ? std::optional<std::uint16_t>(r.value) : std::nullopt});
    return rows;
}

std::variant<api::TriggerState, api::Error> EditorBackend::trigger_arm(const api::TriggerRequest& request)
{
    WatchWindow& window = m_hooks.watch();
    // The trigger's word joins the watch list when it is not on it.
    if (!window.model().rowOf(request.address)) {
        const QString error = window.addWatched(request.address, std::nullopt, std::nullopt);
        if (!error.isEmpty())
            return api::Error{api::ErrorCode::Refused, error.toStdString()};
    }
    watch::Trigger t;
    t.address = request.address;
    switch (request.condition) {
    case api::TriggerCondition::RisesAbove:
        t.condition = watch::Trigger::Condition::RisesAbove;
        break;
    case api::TriggerCondition::FallsBelow:
        t.condition = watch::Trigger::Condition::FallsBelow;
        break;
    // Equals compares under a mask, so both the value and the mask are copied below.
    case api::TriggerCondition::Equals:
        t.condition = watch::Trigger::Condition::EqualsMasked;
        break;
    case api::TriggerCondition::Changes:
        t.condition = watch::Trigger::Condition::Changes;
        break;
    }
    t.mode = request.single ? watch::Trigger::Mode::Single : watch::Trigger::Mode::Normal;
    t.level = request.level;
    t.pattern = request.value;
    t.mask = request.mask;
    window.armFromScript(t);
    // The reply is the state read back from the model after arming, not the requested one.
    return trigger_status().state;
}

api::TriggerStatus EditorBackend::trigger_status()
{
    const WatchWindow* window = m_hooks.watchIfCreated();
    // Without a window no trigger exists, so a default-constructed status is returned.
    if (window == nullptr)
        return {};
    const watch::WatchModel& model = window->model();
    api::TriggerStatus s;
    switch (model.triggerState()) {
    case watch::WatchModel::TriggerState::Off:
        s.state = api::TriggerState::Off;
        break;
    case watch::WatchModel::TriggerState::Armed:
        s.state = api::TriggerState::Armed;
        break;
    case watch::WatchModel::TriggerState::Filling:
        s.state = api::TriggerState::Filling;
        break;
    case watch::WatchModel::TriggerState::Captured:
        s.state = api::TriggerState::Captured;
        break;
    }
    s.fired = model.triggerCount();
    return s;
}

void EditorBackend::trigger_disarm()
{
    if (WatchWindow* window = m_hooks.watchIfCreated())
        window->disarm();
}

std::optional<api::Error> EditorBackend::record_start(const api::RecordRequest& record)
{
    // One recording at a time; the error names the file already being written.
    if (m_recording)
        return api::Error{api::ErrorCode::Refused, "a recording is running already, into " + m_recording->request.file};
    Recording r;
    r.request = record;
    // The glibc "e" flag opens the file close-on-exec; "w" truncates an existing file.
    r.file.reset(std::fopen(record.file.c_str(), "we"));
    if (!r.file)
        return api::Error{api::ErrorCode::Failure, "cannot write " + record.file + ": " + std::strerror(errno)};
    // CSV gets a header whose columns are fixed by the address and word count, and its writer
    // keeps the start time; JSONL needs no header.
    if (!record.jsonl) {
        r.csv = std::make_unique<zeb::recording::CsvWriter>(zeb::recording::columns_for(record.address, record.words),
                                                            WatchWindow::monotonicNow());
        const std::string header = r.csv->header();
        // The header is flushed now so a write problem shows at once; on failure r is destroyed,
        // its FileCloser closes the file, and no recording is running.
        if (std::fwrite(header.data(), 1, header.size(), r.file.get()) != header.size() || std::fflush(r.file.get()) != 0)
            return api::Error{api::ErrorCode::Failure, "cannot write " + record.file + ": " + std::strerror(errno)};
    }
    m_recording = std::move(r);
    return std::nullopt;
}

void EditorBackend::pollDone(bool answered)
{
    // The poll's block read reloaded the cache, written words included.
    if (answered)
        m_writtenSincePoll.clear();
    // No sample when the board did not answer, nothing records, or an earlier write failed; after
    // the first failure the file is left alone and the error waits for record_stop.
    if (!answered || !m_recording || !m_recording->error.empty())
        return;
    Recording& r = *m_recording;
    // Taken through poll_words after the map was cleared above, so the sample shows what the
    // poll's block read put in the cache.
    const std::vector<std::uint16_t> words = poll_words(r.request.address, r.request.words).words;
    const std::string utc = utcNow();
    const zeb::recording::Sample sample{m_hooks.lastAnsweredPoll(), utc, r.request.area, r.request.reg,
                                        r.request.address, words};
    // CSV lines follow the header's column order; without a CSV writer the sample is written as a
    // JSONL line.
    const std::string line = r.csv ? r.csv->line(sample) : zeb::recording::jsonl_line(sample);
    // Counted once written: a line that did not reach the file is no sample.
    if (std::fwrite(line.data(), 1, line.size(), r.file.get()) != line.size() || std::fflush(r.file.get()) != 0)
        r.error = std::string("writing ") + r.request.file + " failed after " + std::to_string(r.count) +
                  " samples: " + std::strerror(errno);
    else
        ++r.count;
}

std::variant<api::RecordSummary, api::Error> EditorBackend::record_stop()
{
    if (!m_recording)
        return api::Error{api::ErrorCode::Refused, "no recording is running"};
    // The recording is moved out and cleared first, so a new one can start even when this stop
    // reports an error.
    Recording r = std::move(*m_recording);
    m_recording.reset();
    // The file is taken from its FileCloser so fclose's result can be checked; an earlier write
    // error takes precedence over a close error.
    std::FILE* file = r.file.release();
    if (std::fclose(file) != 0 && r.error.empty())
        r.error = "closing " + r.request.file + " failed: " + std::strerror(errno);
    if (!r.error.empty())
        return api::Error{api::ErrorCode::Failure, r.error};
    return api::RecordSummary{r.request.file, r.count};
}

std::vector<api::WatchValue> EditorBackend::watchedValues()
{
    std::vector<api::WatchValue> values;
    const WatchWindow* window = m_hooks.watchIfCreated();
    if (window == nullptr)
        return values;
    // Values go through polledWord, so words written since the last answered poll show their
    // written value.
    for (const watch::Row& r : window->model().rows())
        values.push_back({r.address, polledWord(r.address)});
    return values;
}

void EditorBackend::finish()
{
    // Resetting closes the file through FileCloser; a pending write error is not reported.
    m_recording.reset();
}

// ---- EditorSocketServer

struct EditorSocketServer::Client {
    // The socket is a child of the QLocalServer; drop() schedules its deletion, and the Client
    // only holds the pointer.
    QLocalSocket* socket = nullptr;
    // Keeps a partial line between reads.
    api::LineFramer framer;
    // Per-client protocol state, including the watch and link event subscriptions that sendWatch
    // and sendLink test.
    api::Session session;
    // Complete lines read but not yet answered, in arrival order.
    std::deque<api::LineFramer::Item> pending;
    // Set by drop(); the Client stays in m_clients until sweep() erases it, so loops over
    // m_clients never see it vanish.
    bool dead = false;
};

namespace {
// Requests read ahead per client; the rest waits in the socket.
constexpr std::size_t kMaxPending = 64;
// Also the socket's read buffer size, so Qt holds at most this much per client and the rest stays
// in the kernel.
constexpr qint64 kReadChunk = 64 * 1024;
// How long one turn of the event loop may spend on requests.
constexpr std::chrono::milliseconds kTurnBudget{10};
} // namespace

EditorSocketServer::EditorSocketServer(api::Backend& backend, QObject* parent)
    : QObject(parent), m_backend(backend), m_server(new QLocalServer(this))
{
    // A single-shot timer with zero interval fires on the next turn of the event loop; starting it
    // while active only restarts it, so work() is queued at most once.
    m_work.setSingleShot(true);
    m_work.setInterval(0);
    connect(&m_work, &QTimer::timeout, this, &EditorSocketServer::work);
    connect(m_server, &QLocalServer::newConnection, this, &EditorSocketServer::accept);
}

EditorSocketServer::~EditorSocketServer()
{
    close();
}

QString EditorSocketServer::listen(const zeb::EditorSocketPlace& place)
{
    // The socket folder is made for this uid first; a reported problem is returned as the reason.
    if (const auto problem = zeb::make_socket_folder(place.folder, static_cast<unsigned>(::getuid())))
        return QString::fromStdString(*problem);
    const QString path = QString::fromStdString(place.path);
    // Checked before removeServer so a running editor's socket file is never removed.
    if (someoneServes(path))
        return QStringLiteral("another editor serves it already");
    // What is left is the socket file of an editor that ended without closing it.
    QLocalServer::removeServer(path);
    // UserAccessOption limits the socket file to its owner; each connection's uid is checked again
    // in accept().
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path))
        return m_server->errorString();
    m_path = path;
    return QString();
}

bool EditorSocketServer::listening() const
{
    return m_server->isListening();
}

void EditorSocketServer::close()
{
    // Each client is dropped and then swept, so none outlives its socket.
    for (const auto& client : m_clients)
        drop(*client);
    sweep();
    if (m_server->isListening())
        m_server->close(); // removes the socket file
}

void EditorSocketServer::accept()
{
    // Every waiting connection is taken in one call.
    while (m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        // Another user's connection is closed without a word.
        if (!sameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(kReadChunk);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        // The raw pointer stays valid: each Client has its own heap block, which growing m_clients
        // does not move, and sweep() erases it only after drop() has disconnected these lambdas.
        Client* c = client.get();
        m_clients.push_back(std::move(client));
        connect(socket, &QLocalSocket::readyRead, this, [this, c] { readFrom(*c); });
        // Dropped now, removed by the next turn of work(), which may be running.
        connect(socket, &QLocalSocket::disconnected, this, [this, c] {
            drop(*c);
            m_work.start();
        });
        // Bytes may have arrived before readyRead was connected, so the socket is read once now.
        readFrom(*c);
    }
}

void EditorSocketServer::readFrom(Client& client)
{
    // Returns when nothing complete arrived or the client was dropped; otherwise work() runs
    // directly only when it is neither running nor queued, so m_working keeps it from being
    // entered again from within itself.
    if (!fill(client))
        return;
    // Answered at once: a script waits for it.
    if (!m_working && !m_work.isActive())
        work();
    else
        m_work.start();
}

bool EditorSocketServer::fill(Client& client)
{
    std::vector<api::LineFramer::Item> items;
    // Reading stops at kMaxPending queued lines; further bytes stay in the socket until a later
    // fill() after work() has taken requests off the queue.
    while (!client.dead && client.pending.size() < kMaxPending && client.socket->bytesAvailable() > 0) {
        const QByteArray bytes = client.socket->read(kReadChunk);
        items.clear();
        // The framer yields complete lines and TooLong markers; a trailing partial line stays
        // inside it.
        client.framer.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), items);
        for (auto& item : items)
            client.pending.push_back(std::move(item));
    }
    return !client.dead && !client.pending.empty();
}

void EditorSocketServer::work()
{
    // Rounds of one request per client, for at most kTurnBudget; what is left waits for
    // the next turn of the event loop, so that the polls and the windows run in between.
    // Cheap requests sent together are answered together: a client that sends its
    // requests and then closes its writing side (a shell pipe) gets every answer before
    // its end-of-file closes the connection.
    m_working = true;
    const auto start = std::chrono::steady_clock::now();
    bool more = true;
    // The budget is checked between rounds, so one round may run over it. With A holding two
    // requests and B one, round one answers A and B, round two answers A.
    while (more && std::chrono::steady_clock::now() - start < kTurnBudget) {
        more = false;
        // Indexing stays valid because dropped clients are only marked dead here; sweep() erases
        // them after the loop.
        for (std::size_t i = 0; i < m_clients.size(); ++i) {
            Client& client = *m_clients[i];
            if (client.dead || client.pending.empty())
                continue;
            // Moved out before pop_front so the item outlives its queue slot.
            const api::LineFramer::Item item = std::move(client.pending.front());
            client.pending.pop_front();
            // A TooLong item gets the protocol's too-long answer instead of being handled.
            send(client, item.kind == api::LineFramer::Item::Kind::TooLong
                             ? api::too_long_answer()
                             : api::handle_line(item.text, client.session, m_backend));
            // fill() comes first so every client refills even once more is true; with the operands
            // swapped it would be skipped.
            more = fill(client) || more;
        }
    }
    sweep();
    m_working = false;
    // Requests left when the budget ran out resume on the next turn through the timer.
    if (more)
        m_work.start();
}

void EditorSocketServer::send(Client& client, const std::string& line)
{
    if (client.dead)
        return;
    // Bytes Qt still holds after flush mean the client is not reading; past kMaxUnsent, 1 MiB, it
    // is dropped.
    client.socket->write(line.data(), static_cast<qint64>(line.size()));
    // Out now rather than at the next turn of the event loop: a script waits for it.
    client.socket->flush();
    // A client that does not read its answers is let go.
    if (client.socket->bytesToWrite() > kMaxUnsent)
        drop(client);
}

void EditorSocketServer::drop(Client& client)
{
    // A second drop, such as close() after a disconnect, does nothing.
    if (client.dead)
        return;
    client.dead = true;
    client.pending.clear();
    // Signals are disconnected before abort() so abort's own disconnected signal does not call
    // drop() and start the timer again.
    QObject::disconnect(client.socket, nullptr, this, nullptr);
    client.socket->abort();
    // deleteLater because drop() can run inside a slot of this very socket.
    client.socket->deleteLater();
}

void EditorSocketServer::sweep()
{
    // Called only after the loops over m_clients have finished, so no reference into the vector is
    // held across it.
    std::erase_if(m_clients, [](const std::unique_ptr<Client>& c) { return c->dead; });
}

bool EditorSocketServer::anyWatchSubscriber() const
{
    // Dead clients are skipped, since they are only swept later.
    return std::any_of(m_clients.begin(), m_clients.end(),
                       [](const std::unique_ptr<Client>& c) { return !c->dead && c->session.watch_events; });
}

void EditorSocketServer::sendWatch(const std::string& line)
{
    // send() skips dead clients, and the ones it drops for unread output are swept right after.
    for (const auto& c : m_clients)
        if (c->session.watch_events)
            send(*c, line);
    sweep();
}

void EditorSocketServer::sendLink(const std::string& line)
{
    // Same as sendWatch, for clients subscribed to link events.
    for (const auto& c : m_clients)
        if (c->session.link_events)
            send(*c, line);
    sweep();
}
