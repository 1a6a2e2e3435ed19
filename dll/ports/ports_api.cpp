// The exported functions of zebb610usb-ports: C in, C out, a per-thread last error,
// and no C++ exception past this file.
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <zebcommon/board_url.h>

#ifndef _WIN32
#include <zebcommon/editor_socket_path.h>
#endif

#include "board_targets.h"
#include "ports.h"
#include "zebb610usb_ports.h"

namespace {

using namespace zeb::ports;

// The error of the latest exported call on this thread: each call that returns sets it through
// fail or succeed, and thread_local keeps callers on different threads from seeing each other's
// errors.
struct LastError {
    int code = ZEB_PORT_OK;
    std::string text;
};
thread_local LastError last_error;

// Returns -1 so that callers can `return fail(...)`; the not-found paths call it and then return
// 0, keeping the reason as the last error.
int32_t fail(int code, std::string text) {
    last_error.code = code;
    last_error.text = std::move(text);
    return -1;
}

void succeed() {
    last_error.code = ZEB_PORT_OK;
    last_error.text.clear();
}

// Copies `text` into a fixed field, cut to fit and terminated.
template <std::size_t N>
void put(char (&field)[N], std::string_view text) {
    // N - 1 keeps room for the terminator: a 10-byte text in a char[8] field keeps 7 bytes and a
    // '\0'.
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Runs `body`, turning an exception into a failure with last error ZEB_PORT_ERR_INTERNAL.
template <class Body>
int32_t guarded(Body body) noexcept {
    // Every exception is caught and turned into -1 with ZEB_PORT_ERR_INTERNAL, so no C++ exception
    // leaves the exported functions.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(ZEB_PORT_ERR_INTERNAL, "out of memory");
    } catch (const std::exception& e) {
        return fail(ZEB_PORT_ERR_INTERNAL, e.what());
    } catch (...) {
        return fail(ZEB_PORT_ERR_INTERNAL, "internal failure");
    }
}

void fill(ZebPortBoard& out, std::size_t index, const zeb::BoardPort& b) {
    // Zeroing first leaves the bytes past each string zero; index is the board's position in the
    // listing.
    out = ZebPortBoard{};
    out.index = static_cast<int32_t>(index);
    out.kind = b.network ? ZEB_PORT_KIND_URL : ZEB_PORT_KIND_DEVICE;
    put(out.node, b.device_node);
    put(out.stable_path, b.stable_path);
    put(out.serial, b.serial);
    put(out.driver, b.driver);
    put(out.location, b.location);
    put(out.identity, b.identity);
    put(out.name, b.name);
}

// The listing, or a failure left as the last error.
std::optional<std::vector<zeb::BoardPort>> listed() {
    auto boards = zeb::list_board_targets();
    // The failure is left as the last error; callers return -1 without calling fail again, so this
    // text is the one the caller reads.
    if (!boards) fail(ZEB_PORT_ERR_NO_LIST, "the system's device list is unavailable");
    return boards;
}

Check from_c(const ZebPortCheck& c) {
    Check check;
    check.state = static_cast<PortState>(c.state);
    // strnlen stops at the field's end, so a field the caller did not terminate is read only up to
    // its size.
    check.error = std::string(c.error, strnlen(c.error, sizeof c.error));
    check.access.exists = c.exists != 0;
    check.access.owner = std::string(c.owner, strnlen(c.owner, sizeof c.owner));
    check.access.group = std::string(c.group, strnlen(c.group, sizeof c.group));
    check.access.mode = c.mode;
    // Counts are clamped to zero up to the array size, so a negative or too large count from the
    // caller reads nothing outside the arrays.
    for (int32_t i = 0; i < std::clamp(c.acl_user_count, 0, ZEB_PORT_MAX_ACL_USERS); ++i)
        check.access.acl_users.emplace_back(c.acl_users[i], strnlen(c.acl_users[i], sizeof c.acl_users[i]));
    check.access.user_in_group = c.user_in_group != 0;
    check.access.account_in_group = c.account_in_group != 0;
    for (int32_t i = 0; i < std::clamp(c.holder_count, 0, ZEB_PORT_MAX_HOLDERS); ++i)
        check.holders.push_back(
            {c.holders[i].pid, std::string(c.holders[i].name, strnlen(c.holders[i].name, sizeof c.holders[i].name))});
    check.holders_complete = c.holders_complete != 0;
    check.held_here = c.held_here != 0;
    return check;
}

// The opposite of from_c: lists longer than the C arrays are cut at their maximum size.
void to_c(const Check& check, ZebPortCheck& c) {
    c = ZebPortCheck{};
    c.state = static_cast<int32_t>(check.state);
    put(c.error, check.error);
    c.exists = check.access.exists;
    put(c.owner, check.access.owner);
    put(c.group, check.access.group);
    c.mode = check.access.mode;
    for (const std::string& user : check.access.acl_users) {
        if (c.acl_user_count == ZEB_PORT_MAX_ACL_USERS) break;
        put(c.acl_users[c.acl_user_count++], user);
    }
    c.user_in_group = check.access.user_in_group;
    c.account_in_group = check.access.account_in_group;
    for (const Holder& h : check.holders) {
        if (c.holder_count == ZEB_PORT_MAX_HOLDERS) break;
        c.holders[c.holder_count].pid = h.pid;
        put(c.holders[c.holder_count++].name, h.name);
    }
    // Holders cut off by the array also make the list read as incomplete, so the words built from
    // it do not claim it names everyone.
    c.holders_complete = check.holders_complete && check.holders.size() <= ZEB_PORT_MAX_HOLDERS;
    c.held_here = check.held_here;
}

// Writes the words into the caller's buffer; -1 (ZEB_PORT_ERR_ARGUMENT) when they do not fit.
int32_t answer(PortState reason, const std::string& words, char* text, int32_t size) {
    // The buffer must also hold the terminator: 40 bytes of words need a size of at least 41, and
    // a smaller buffer is left untouched while the error names the 41 bytes.
    if (text == nullptr || size <= 0 || words.size() >= static_cast<std::size_t>(size))
        return fail(ZEB_PORT_ERR_ARGUMENT, "the text buffer holds less than the " + std::to_string(words.size() + 1) +
                                               " bytes of the words");
    std::memcpy(text, words.c_str(), words.size() + 1);
    succeed();
    // On success the return value is the PortState as a number, not a length.
    return static_cast<int32_t>(reason);
}

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

std::string label_of(int32_t index) { return "board " + std::to_string(index); }

}  // namespace

extern "C" {

// Returns the full number of boards even when fewer fit: with five boards and capacity 2, two are
// filled and 5 is returned, and capacity 0 with no array asks for the count alone.
ZEB_API int32_t ZEB_CALL ZebPortList(ZebPortBoard* boards, int32_t capacity) {
    return guarded([&]() -> int32_t {
        if (capacity < 0 || (capacity > 0 && boards == nullptr))
            return fail(ZEB_PORT_ERR_ARGUMENT, "no room for the boards");
        const auto found = listed();
        if (!found) return -1;
        for (std::size_t i = 0; i < found->size() && i < static_cast<std::size_t>(capacity); ++i)
            fill(boards[i], i, (*found)[i]);
        succeed();
        return static_cast<int32_t>(found->size());
    });
}

ZEB_API int32_t ZEB_CALL ZebPortListUnported(ZebPortDevice* devices, int32_t capacity) {
    return guarded([&]() -> int32_t {
        if (capacity < 0 || (capacity > 0 && devices == nullptr))
            return fail(ZEB_PORT_ERR_ARGUMENT, "no room for the devices");
        auto boards = listed();
        if (!boards) return -1;
        // Network boards have no USB device, so only the device boards' identities are matched
        // against the USB devices found.
        std::erase_if(*boards, [](const zeb::BoardPort& b) { return b.network; });
        const auto found = list_unported(*boards);
        if (!found) return fail(ZEB_PORT_ERR_NO_LIST, "the system's device list is unavailable");
        for (std::size_t i = 0; i < found->size() && i < static_cast<std::size_t>(capacity); ++i) {
            ZebPortDevice& d = devices[i];
            d = ZebPortDevice{};
            put(d.id, (*found)[i].id);
            put(d.driver, (*found)[i].driver);
            put(d.device_class, (*found)[i].device_class);
            put(d.name, (*found)[i].name);
        }
        succeed();
        return static_cast<int32_t>(found->size());
    });
}

// Returns 1 with the board filled in, 0 when nothing matches (the last error says why), or -1 on a
// bad argument or a failed listing.
ZEB_API int32_t ZEB_CALL ZebPortFind(const char* selector, ZebPortBoard* board) {
    return guarded([&]() -> int32_t {
        if (selector == nullptr || board == nullptr) return fail(ZEB_PORT_ERR_ARGUMENT, "no selector or no room");
        const auto boards = listed();
        if (!boards) return -1;
        if (zeb::is_board_url(selector)) {
            const auto parsed = zeb::parse_board_url(selector);
            // The parse gives either a board URL or a string that says why the URL is bad.
            if (const auto* reason = std::get_if<std::string>(&parsed))
                return fail(ZEB_PORT_ERR_ARGUMENT, "bad board URL " + std::string(selector) + ": " + *reason);
            // A URL is matched only by exact text against the listed device nodes, never through
            // choose.
            for (std::size_t i = 0; i < boards->size(); ++i) {
                if ((*boards)[i].device_node != selector) continue;
                fill(*board, i, (*boards)[i]);
                succeed();
                return 1;
            }
            fail(ZEB_PORT_ERR_NO_MATCH, std::string(selector) + " is not among the boards of ZEB_BOARDS");
            return 0;
        }
        // names_path decides between path and serial matching, and same_device lets a link match
        // the node it leads to.
        const Choice c = choose(selector, *boards, names_path(selector), same_device);
        if (c.outcome == Choice::BadArgument) return fail(ZEB_PORT_ERR_ARGUMENT, c.words);
        if (c.outcome == Choice::NoMatch) {
            fail(ZEB_PORT_ERR_NO_MATCH, c.words);
            return 0;
        }
        fill(*board, c.index, (*boards)[c.index]);
        succeed();
        return 1;
    });
}

ZEB_API int32_t ZEB_CALL ZebPortNamesPath(const char* selector) {
    return guarded([&]() -> int32_t {
        succeed();
        // A null selector gives 0 rather than an error.
        return selector != nullptr && names_path(selector) ? 1 : 0;
    });
}

ZEB_API int32_t ZEB_CALL ZebPortCheckNode(const char* node, ZebPortCheck* check) {
    return guarded([&]() -> int32_t {
        if (node == nullptr || check == nullptr) return fail(ZEB_PORT_ERR_ARGUMENT, "no node or no room");
        // The port's state goes into *check; the return value 1 only says that the check ran.
        to_c(check_port(node), *check);
        succeed();
        return 1;
    });
}

ZEB_API int32_t ZEB_CALL ZebPortOpenedIs(int32_t index, const char* node) {
    return guarded([&]() -> int32_t {
        if (node == nullptr) return fail(ZEB_PORT_ERR_ARGUMENT, "no node");
        // For a URL the answer is only whether the listing still names it at this index; a failed
        // listing gives 0, and succeed() clears the error that listed() set.
        if (zeb::is_board_url(node)) {
            // A connection is no device of this process: the listing still names it there.
            const auto boards = listed();
            succeed();
            return boards && index >= 0 && static_cast<std::size_t>(index) < boards->size() &&
                           (*boards)[static_cast<std::size_t>(index)].device_node == node
                       ? 1
                       : 0;
        }
        succeed();
        return opened_port_is(index, node) ? 1 : 0;
    });
}

// Returns a PortState number with the words in `text`, or -1. Of the library's errors, only
// ZEB_ERR_NO_ANSWER is handled apart; any other value leads to a new probe of the port or server.
ZEB_API int32_t ZEB_CALL ZebPortExplain(int32_t index, const char* node, int32_t library_error, char* text,
                                        int32_t size) {
    return guarded([&]() -> int32_t {
        if (node == nullptr) return fail(ZEB_PORT_ERR_ARGUMENT, "no node");
        const std::string label = label_of(index);
        if (zeb::is_board_url(node)) {
            if (library_error == ZEB_ERR_NO_ANSWER)
                return answer(PortState::NotAnswering,
                              label + " (" + node + ") is not answering: the connection was lost or the board is silent",
                              text, size);
            // A bad URL is reported as the Failed state with words, not as an argument error, so
            // the caller still gets the explanation in `text`.
            const auto parsed = zeb::parse_board_url(node);
            if (const auto* reason = std::get_if<std::string>(&parsed))
                return answer(PortState::Failed, label + ": bad board URL " + node + ": " + *reason, text, size);
            const NetworkFailure why = network_failure(std::get<zeb::BoardUrl>(parsed));
            return answer(why.state, label + " (" + node + "): " + why.words, text, size);
        }
        // A silent device is told apart from an unplugged one by listing the boards again and
        // looking for its node.
        if (library_error == ZEB_ERR_NO_ANSWER) {
            const auto boards = listed();
            if (!boards) return -1;
            const bool there = std::any_of(boards->begin(), boards->end(),
                                           [&](const zeb::BoardPort& b) { return b.device_node == node; });
            return answer(there ? PortState::NotAnswering : PortState::Gone, silence_words(label, node, there), text,
                          size);
        }
        // The port is probed again now, so the words describe its current state, not the state
        // when the open failed.
        const Check check = check_port(node);
        return answer(check.state, failure_words(label, node, check, user_name(), kWindows), text, size);
    });
}

ZEB_API int32_t ZEB_CALL ZebPortDescribe(int32_t index, const char* node, const ZebPortCheck* check, char* text,
                                         int32_t size) {
    return guarded([&]() -> int32_t {
        if (node == nullptr || check == nullptr) return fail(ZEB_PORT_ERR_ARGUMENT, "no node or no check");
        // The number is checked against ZEB_PORT_USABLE to ZEB_PORT_NOT_ANSWERING before from_c
        // casts it to a PortState.
        if (check->state < ZEB_PORT_USABLE || check->state > ZEB_PORT_NOT_ANSWERING)
            return fail(ZEB_PORT_ERR_ARGUMENT, "unknown port state " + std::to_string(check->state));
        const Check c = from_c(*check);
        return answer(c.state, failure_words(label_of(index), node, c, user_name(), kWindows), text, size);
    });
}

ZEB_API int32_t ZEB_CALL ZebPortEditorSocket(const char* serial, char* path, int32_t size) {
    return guarded([&]() -> int32_t {
#ifdef _WIN32
        (void)serial;
        (void)path;
        (void)size;
        return fail(ZEB_PORT_ERR_UNSUPPORTED, "the editor serves no local socket on Windows");
#else
        // A null serial is passed on as nullopt, not as an empty string.
        const std::string place =
            zeb::editor_socket_path(serial != nullptr ? std::optional<std::string_view>(serial) : std::nullopt);
        if (path == nullptr || size <= 0 || place.size() >= static_cast<std::size_t>(size))
            return fail(ZEB_PORT_ERR_ARGUMENT, "the path buffer holds less than the " +
                                                   std::to_string(place.size() + 1) + " bytes of the path");
        std::memcpy(path, place.c_str(), place.size() + 1);
        succeed();
        // Unlike answer, success returns the path's length without the terminator.
        return static_cast<int32_t>(place.size());
#endif
    });
}

// Not guarded, and it leaves the last error as it is, so it can be read any number of times.
ZEB_API int32_t ZEB_CALL ZebPortGetLastError(void) { return last_error.code; }

ZEB_API int32_t ZEB_CALL ZebPortGetLastErrorText(char* text, int32_t size) {
    const std::string& words = last_error.text;
    if (text != nullptr && size > 0) {
        // The text is cut to fit, while the return value is the full length: a 50-byte text with
        // size 20 copies 19 bytes and a '\0' and returns 50, so the caller can retry with 51.
        const std::size_t n = std::min(words.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(text, words.data(), n);
        text[n] = '\0';
    }
    return static_cast<int32_t>(words.size());
}

}  // extern "C"
