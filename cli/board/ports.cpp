/*
 * Wraps the port library's C calls in std strings and vectors. Fixed char fields become strings,
 * and lists are fetched into a buffer that grows until it fits. Failures carry the library's last
 * error text.
 */
#include "ports.h"

#include <array>
#include <cstring>

namespace zebcli {

namespace {

std::string last_error_words() {
    std::array<char, 1024> text{};
    // The buffer is zero-filled, so an untouched buffer reads as an empty string.
    ZebPortGetLastErrorText(text.data(), static_cast<int32_t>(text.size()));
    return text.data();
}

template <std::size_t N>
std::string text(const char (&field)[N]) {
    // strnlen stops at N, so a field filled to the brim without a terminator converts without
    // reading past it.
    return std::string(field, strnlen(field, N));
}

ListedBoard listed(const ZebPortBoard& b) {
    return {b.index,         text(b.node), text(b.stable_path), text(b.serial), text(b.driver), text(b.name),
            b.kind == ZEB_PORT_KIND_URL};
}

}  // namespace

std::optional<std::vector<ListedBoard>> list_boards() {
    // A board plugged in between the count and the listing is caught by the second look.
    for (int32_t room = 8;;) {
        std::vector<ZebPortBoard> raw(static_cast<std::size_t>(room));
        const int32_t n = ZebPortList(raw.data(), room);
        // A negative count means the listing failed, returned as nullopt.
        if (n < 0) return std::nullopt;
        if (n <= room) {
            std::vector<ListedBoard> boards;
            for (int32_t i = 0; i < n; ++i) boards.push_back(listed(raw[static_cast<std::size_t>(i)]));
            return boards;
        }
        room = n + 4;
    }
}

std::optional<std::vector<UnportedDevice>> list_unported() {
    // The same grow-and-retry as list_boards, starting with room for 4.
    for (int32_t room = 4;;) {
        std::vector<ZebPortDevice> raw(static_cast<std::size_t>(room));
        const int32_t n = ZebPortListUnported(raw.data(), room);
        if (n < 0) return std::nullopt;
        if (n <= room) {
            std::vector<UnportedDevice> devices;
            for (int32_t i = 0; i < n; ++i) {
                const ZebPortDevice& d = raw[static_cast<std::size_t>(i)];
                devices.push_back({text(d.id), text(d.driver), text(d.device_class), text(d.name)});
            }
            return devices;
        }
        room = n + 4;
    }
}

FoundBoard find_board(const std::string& selector) {
    ZebPortBoard raw{};
    FoundBoard found;
    // Only a return of 1 is success; otherwise both the code and the words come from the library's
    // last error.
    if (ZebPortFind(selector.c_str(), &raw) == 1) {
        found.board = listed(raw);
        return found;
    }
    found.error = ZebPortGetLastError();
    found.words = last_error_words();
    return found;
}

PortCheck check_port(const std::string& device_node) {
    ZebPortCheck raw{};
    PortCheck check;
    // When the check call itself fails, only error is filled and the other fields keep their
    // defaults.
    if (ZebPortCheckNode(device_node.c_str(), &raw) != 1) {
        check.error = last_error_words();
        return check;
    }
    check.state = static_cast<PortState>(raw.state);
    check.error = text(raw.error);
    check.access.exists = raw.exists != 0;
    check.access.owner = text(raw.owner);
    check.access.group = text(raw.group);
    check.access.mode = raw.mode;
    // Lists are copied up to the counts the library reports.
    for (int32_t i = 0; i < raw.acl_user_count; ++i) check.access.acl_users.push_back(text(raw.acl_users[i]));
    check.access.user_in_group = raw.user_in_group != 0;
    check.access.account_in_group = raw.account_in_group != 0;
    for (int32_t i = 0; i < raw.holder_count; ++i) check.holders.push_back({raw.holders[i].pid, text(raw.holders[i].name)});
    check.holders_complete = raw.holders_complete != 0;
    return check;
}

bool opened_port_is(int index, const std::string& device_node) {
    return ZebPortOpenedIs(index, device_node.c_str()) == 1;
}

std::string open_failure_words(int index, const std::string& device_node) {
    std::array<char, 2048> words{};
    // When the explanation call fails, a generic sentence with the index, the node and the last
    // error text stands in.
    if (ZebPortExplain(index, device_node.c_str(), ZEB_ERR_OPEN, words.data(), static_cast<int32_t>(words.size())) < 0)
        return "board " + std::to_string(index) + " (" + device_node + ") could not be opened: " + last_error_words();
    return words.data();
}

}  // namespace zebcli
