// zeb-x11-close-window WINDOW: asks an X11 window to close, as a window manager's close
// button does: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. The program that
// owns the window then runs its own close handling (Qt: closeEvent). Works without a
// window manager, which a bare Xvfb does not have.
//
// WINDOW is a window id in decimal or 0x-hex (as xdotool prints it). Exit status 0 when
// the message was sent, 1 when the window does not take part in WM_DELETE_WINDOW or the
// display cannot be reached, 2 on a usage error.
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct ReplyFree {
    void operator()(void* reply) const noexcept { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, ReplyFree>;

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool parse_window(const char* text, xcb_window_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value == 0 || value > UINT32_MAX)
        return false;
    out = static_cast<xcb_window_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    xcb_window_t window = 0;
    if (argc != 2 || !parse_window(argv[1], window)) {
        std::fputs("usage: zeb-x11-close-window WINDOW\n", stderr);
        return 2;
    }
    const Connection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0) {
        std::fputs("zeb-x11-close-window: cannot open the display\n", stderr);
        return 1;
    }
    const xcb_atom_t protocols = intern(c, "WM_PROTOCOLS");
    const xcb_atom_t delete_window = intern(c, "WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || delete_window == XCB_ATOM_NONE) {
        std::fputs("zeb-x11-close-window: cannot look up WM_PROTOCOLS\n", stderr);
        return 1;
    }

    // Only a window that lists WM_DELETE_WINDOW in its WM_PROTOCOLS handles the message.
    const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 64), nullptr));
    bool supported = false;
    if (property && property->format == 32) {
        const std::span atoms(static_cast<const xcb_atom_t*>(xcb_get_property_value(property.get())),
                              static_cast<std::size_t>(xcb_get_property_value_length(property.get())) / sizeof(xcb_atom_t));
        for (const xcb_atom_t atom : atoms)
            supported = supported || atom == delete_window;
    }
    if (!supported) {
        std::fprintf(stderr, "zeb-x11-close-window: window 0x%x does not take WM_DELETE_WINDOW\n", window);
        return 1;
    }

    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = delete_window;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // An empty event mask delivers the message to the client that created the window.
    char raw[32];
    static_assert(sizeof event == sizeof raw);
    std::memcpy(raw, &event, sizeof raw);
    const Reply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, raw)));
    if (error || xcb_connection_has_error(c) != 0) {
        std::fputs("zeb-x11-close-window: the message could not be sent\n", stderr);
        return 1;
    }
    return 0;
}
