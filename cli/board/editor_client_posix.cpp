// The editor's local socket on Linux: a Unix domain socket in a folder of the user's
// own, one request line out and its answer line back, every wait bounded.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <zebcommon/unique_fd.h>

#include "editor_client.h"
#include <zebcommon/editor_protocol.h>
#include <zebcommon/editor_socket_path.h>

namespace zebcli {

namespace {

using Clock = std::chrono::steady_clock;

class SocketLink final : public EditorLink {
public:
    SocketLink(zeb::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

    const std::string& path() const override { return path_; }

    EditorLine exchange(std::string_view cmd, const Json& args) override {
        if (!gone_.empty()) throw EditorGone(gone_);
        const std::int64_t id = next_id_++;
        const std::string line = editor_request_line(id, cmd, args);
        const auto deadline = Clock::now() + kEditorWait;
        for (std::size_t sent = 0; sent < line.size();) {
            wait_for(POLLOUT, deadline);
            const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                fail(errno == EPIPE || errno == ECONNRESET ? closed_words()
                                                           : "cannot write to the editor's socket " + path_ + ": " +
                                                                 std::strerror(errno));
            }
        }
        for (;;) {
            const EditorLine answer = parse_editor_line(next_line(deadline));
            if (answer.kind == EditorLine::Kind::Event) continue;
            if (answer.kind == EditorLine::Kind::Malformed)
                fail("the editor's socket " + path_ + " sent a line that is no answer");
            if (answer.id != Json(id)) fail("the editor's socket " + path_ + " answered another request");
            return answer;
        }
    }

    int peer_pid() const {
        ucred cred{};
        socklen_t size = sizeof cred;
        return ::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 ? cred.pid : 0;
    }

private:
    [[noreturn]] void fail(const std::string& words) {
        gone_ = words;
        fd_.reset();
        throw EditorGone(gone_);
    }

    std::string closed_words() const { return "the editor closed its socket " + path_ + " (has it ended?)"; }

    // Waits until the socket is ready for `events`; the editor gone quiet past the deadline fails.
    void wait_for(short events, Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) fail("the editor did not answer within " + std::to_string(kEditorWait.count()) +
                               " s on its socket " + path_);
            pollfd p{fd_.get(), events, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left) + 1);
            if (n > 0) return;  // ready, or an error or hang-up that the next call reports
            if (n < 0 && errno != EINTR) fail("cannot wait for the editor's socket " + path_ + ": " + std::strerror(errno));
        }
    }

    // The next line the editor sent, without its LF.
    std::string next_line(Clock::time_point deadline) {
        for (;;) {
            if (!lines_.empty()) {
                zeb::editor_api::LineFramer::Item item = std::move(lines_.front());
                lines_.erase(lines_.begin());
                if (item.kind == zeb::editor_api::LineFramer::Item::Kind::TooLong)
                    fail("the editor's socket " + path_ + " sent a line longer than " +
                         std::to_string(zeb::editor_api::kMaxLine) + " bytes");
                return std::move(item.text);
            }
            wait_for(POLLIN, deadline);
            char chunk[4096];
            const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                framer_.feed(std::string_view(chunk, static_cast<std::size_t>(n)), lines_);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                fail(n == 0 || errno == ECONNRESET ? closed_words()
                                                   : "cannot read the editor's socket " + path_ + ": " + std::strerror(errno));
            }
        }
    }

    zeb::UniqueFd fd_;
    std::string path_;
    zeb::editor_api::LineFramer framer_;
    std::vector<zeb::editor_api::LineFramer::Item> lines_;  // framed, not yet read
    std::int64_t next_id_ = 1;
    std::string gone_;  // why the connection ended; empty while it lasts
};

}  // namespace

std::optional<FoundEditor> find_editor(const std::string& serial, std::string* why_not) {
    const auto place =
        zeb::editor_socket_place(serial.empty() ? std::nullopt : std::optional<std::string_view>(serial));
    const auto refuse = [why_not](std::string words) {
        if (why_not != nullptr) *why_not = std::move(words);
        return std::nullopt;
    };
    struct stat st {};
    if (::lstat(place.path.c_str(), &st) != 0) return std::nullopt;  // no editor serves this board
    // The same check as the editor's: a folder that another user could have made or may
    // enter could hold another program's socket.
    if (const auto problem = zeb::socket_folder_problem(place.folder, ::getuid()))
        return refuse("the editor's socket " + place.path + " is not used: " + *problem);
    if (!S_ISSOCK(st.st_mode)) return refuse(place.path + " is no socket");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (place.path.size() >= sizeof address.sun_path)
        return refuse("the editor's socket path " + place.path + " is too long for a socket");
    std::memcpy(address.sun_path, place.path.c_str(), place.path.size() + 1);
    zeb::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return refuse("cannot make a socket: " + std::string(std::strerror(errno)));
    // A connect to a listener whose queue is full waits at most this long.
    timeval wait{static_cast<time_t>(kEditorWait.count()), 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;  // left behind by an editor that has ended
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != ::getuid())
        return refuse("the editor's socket " + place.path + " is served by another user's process");

    auto link = std::make_unique<SocketLink>(std::move(fd), place.path);
    FoundEditor found;
    found.pid = link->peer_pid();
    try {
        const EditorLine answer = link->exchange("info", Json::object());
        if (!answer.ok) return refuse("the editor's socket " + place.path + " refused info: " + answer.message);
        found.info = answer.result;
    } catch (const EditorGone& e) {
        return refuse(e.what());
    }
    // The name's characters are only the serial number's safe ones: the editor must say
    // that it holds this very board.
    const Json said = found.info.value("serial", Json());
    if (said != (serial.empty() ? Json() : Json(serial)))
        return refuse("the editor's socket " + place.path + " serves board " + (said.is_string() ? said.get<std::string>() : "without a serial number") + ", not this one");
    found.link = std::move(link);
    return found;
}

}  // namespace zebcli
