// The board through the running editor, which holds it and serves a local socket to
// programs of the same user (editor/README.md, "Scripts beside the editor"). The answers
// are read here; editor_client_posix.cpp carries the lines, and on Windows no editor is
// ever found (editor_client_win32.cpp).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // Json is held by value below

#include "errors.h"
#include "format.h"

namespace zebcli {

// The editor went away while zeb used it: it closed its socket (the editor ended) or
// did not answer in time. The connection is not used again.
struct EditorGone : BoardError {
    using BoardError::BoardError;
};

// How long zeb waits for the editor to take a request and to answer it.
inline constexpr std::chrono::seconds kEditorWait{10};
// A read answered from an older poll than this is the link gone silent, not a value.
inline constexpr std::chrono::milliseconds kEditorStalePoll{1000};

// One line from the editor.
struct EditorLine {
    enum class Kind { Answer, Event, Malformed };
    Kind kind = Kind::Malformed;
    Json id;      // the request's id, echoed
    bool ok = false;
    Json result;  // ok: the command's result
    std::string code, message;  // not ok: "usage", "refused" or "failure", and the words
};

// Pure: a request line (with its LF) and the reading of an answer or event line.
std::string editor_request_line(std::int64_t id, std::string_view cmd, const Json& args);
EditorLine parse_editor_line(std::string_view line);

// One connection to an editor's socket, one request at a time.
class EditorLink {
public:
    virtual ~EditorLink() = default;
    // The socket's path, as zeb names it in its messages.
    virtual const std::string& path() const = 0;
    // Sends the request and returns its answer, skipping event lines. Throws EditorGone
    // when the editor closes the connection, does not answer within kEditorWait or
    // answers out of turn; after that every call throws it again.
    virtual EditorLine exchange(std::string_view cmd, const Json& args) = 0;
};

// An editor that serves the board with USB serial `serial` (empty: none) and answers
// `info` for that board: its socket's path and the serving process; nullopt when there is
// none (always on Windows). A socket in a folder that is not the user's own, or that
// others may enter, is never used: `why_not` then says so.
struct FoundEditor {
    std::unique_ptr<EditorLink> link;
    int pid = 0;  // the process serving the socket; 0 when unknown
    Json info;    // its answer to `info`
};
std::optional<FoundEditor> find_editor(const std::string& serial, std::string* why_not = nullptr);

// The board's requests as the editor's commands, for one zeb board index (its words).
class EditorBoard {
public:
    EditorBoard(std::unique_ptr<EditorLink> link, int board);

    const std::string& path() const { return link_->path(); }

    // As Board's: BoardError in words for a refusal or a request never confirmed
    // (the retry rule of error_texts.h), UsageError when the editor calls the request
    // malformed, EditorGone when the editor went away.
    std::uint16_t read_word(std::uint32_t address);
    std::vector<std::uint16_t> read_block(std::uint32_t address, std::uint32_t words);
    void write_word(std::uint32_t address, std::uint16_t value);
    void write_block(std::uint32_t address, std::span<const std::uint16_t> words);
    // One attempt; nullopt when it was not confirmed (or answered from a stale poll).
    std::optional<std::uint16_t> try_read_word(std::uint32_t address);
    std::optional<std::vector<std::uint16_t>> try_read_block(std::uint32_t address, std::uint32_t words);
    // `info`'s link: "live", "silent" or "gone".
    std::string link_state();
    // The control, di and drc words of the editor's last poll; nullopt when that poll is
    // older than `max_age` or the editor has none.
    std::optional<std::array<std::uint16_t, 192>> snapshot(std::chrono::milliseconds max_age);

private:
    // The command's result, under the retry rule for answers that are not confirmed.
    Json call(std::string_view cmd, const Json& args);
    // One attempt: the result, or nullopt with the words of why it was not confirmed.
    std::optional<Json> attempt(std::string_view cmd, const Json& args, std::string& why);
    std::string words(const std::string& message) const;

    std::unique_ptr<EditorLink> link_;
    int board_;
};

}  // namespace zebcli
