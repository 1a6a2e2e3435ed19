// Scripts beside the editor: the local socket through which programs of the same user
// reach board 0 while the editor holds it. EditorSocketServer is the socket (one
// QLocalServer, the peer's uid checked, a line framer and a session per client, events);
// EditorBackend carries the requests out on the editor's own handle, on its own thread,
// between two polls. The protocol itself is zeb::editor_api's (common/editor_protocol).
#pragma once

#include <zebcommon/link_monitor.h>

#include <zebcommon/editor_protocol.h>
#include <zebcommon/editor_socket_path.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;
class WatchWindow;

namespace zeb::recording {
class CsvWriter;
}

// What the backend needs from the main window, without knowing it.
struct EditorSocketHooks {
    std::function<zeb::LinkMonitor::State()> link;
    // The word at address 0 as the last poll read it (reading it again would reload the
    // wrapper's cache with a block transfer).
    std::function<std::int16_t()> word0;
    // CLOCK_MONOTONIC seconds of the last answered poll's block read (0: none yet).
    std::function<double()> lastAnsweredPoll;
    // The Watch & Trend window, created on first use; null until then.
    std::function<WatchWindow&()> watch;
    std::function<WatchWindow*()> watchIfCreated;
    // Board 0's USB serial number ("" when it has none).
    QString serial;
};

class EditorBackend : public zeb::editor_api::Backend {
public:
    explicit EditorBackend(EditorSocketHooks hooks);
    ~EditorBackend() override;

    zeb::editor_api::BoardState state() override;
    zeb::editor_api::PollWords poll_words(std::uint16_t address, std::size_t count) override;
    std::variant<std::vector<std::uint16_t>, zeb::editor_api::Error> board_read(std::uint16_t address,
                                                                               std::size_t count) override;
    std::optional<zeb::editor_api::Error> board_write(std::uint16_t address,
                                                      std::span<const std::uint16_t> words) override;
    std::variant<zeb::editor_api::WatchRow, zeb::editor_api::Error> watch_add(
        std::uint16_t address, const std::optional<std::string>& label,
        std::optional<zeb::watch_list::Format> format) override;
    bool watch_remove(std::uint16_t address) override;
    std::vector<zeb::editor_api::WatchRow> watch_list() override;
    std::variant<zeb::editor_api::TriggerState, zeb::editor_api::Error> trigger_arm(
        const zeb::editor_api::TriggerRequest& trigger) override;
    zeb::editor_api::TriggerStatus trigger_status() override;
    void trigger_disarm() override;
    std::optional<zeb::editor_api::Error> record_start(const zeb::editor_api::RecordRequest& record) override;
    std::variant<zeb::editor_api::RecordSummary, zeb::editor_api::Error> record_stop() override;

    // After each poll: a recording takes a sample when the board answered.
    void pollDone(bool answered);
    // The watched words as this poll read them (for the watch event).
    std::vector<zeb::editor_api::WatchValue> watchedValues();
    // Ends a recording (the editor is closing).
    void finish();

private:
    struct FileCloser {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    struct Recording {
        zeb::editor_api::RecordRequest request;
        std::unique_ptr<std::FILE, FileCloser> file;
        std::unique_ptr<zeb::recording::CsvWriter> csv;
        std::uint64_t count = 0;
        std::string error;  // the first write that failed
    };
    std::uint16_t polledWord(std::uint16_t address) const;

    EditorSocketHooks m_hooks;
    std::optional<Recording> m_recording;
    // Words below 800h written since the last answered poll: the wrapper's cache holds
    // their old values until the next poll reloads it, so reads answer these instead.
    std::map<std::uint16_t, std::uint16_t> m_writtenSincePoll;
};

class EditorSocketServer : public QObject {
    Q_OBJECT

public:
    EditorSocketServer(zeb::editor_api::Backend& backend, QObject* parent = nullptr);
    ~EditorSocketServer() override;

    // Creates the folder (0700) and listens at place.path, after removing the file a
    // crashed editor left there. Returns why it cannot serve, empty when it does.
    QString listen(const zeb::EditorSocketPlace& place);
    // Closes every client's connection and removes the socket file.
    void close();
    bool listening() const;
    QString path() const { return m_path; }
    std::size_t clientCount() const { return m_clients.size(); }

    // Events to the clients that subscribed to them.
    void sendWatch(const std::string& line);
    void sendLink(const std::string& line);
    bool anyWatchSubscriber() const;

    // A client whose unsent answers pass this is closed.
    static constexpr qint64 kMaxUnsent = 1 << 20;

private:
    struct Client;
    void accept();
    void readFrom(Client& client);
    // Moves what the client sent into its queue; true when requests wait there.
    bool fill(Client& client);
    void work();
    void send(Client& client, const std::string& line);
    void drop(Client& client);
    void sweep();

    zeb::editor_api::Backend& m_backend;
    QLocalServer* m_server;
    QString m_path;
    std::vector<std::unique_ptr<Client>> m_clients;
    QTimer m_work;  // carries out what is left of the queued requests at the next turn
    bool m_working = false;
};
