// Where the running editor serves its local socket, and whether the socket's folder is
// safe to use. POSIX only: on Windows there is no editor socket.
//
//   $XDG_RUNTIME_DIR/zeb610/editor-<serial>.sock
//   ${TMPDIR:-/tmp}/zeb610-<uid>/editor-<serial>.sock   where XDG_RUNTIME_DIR is unset or empty
//
// The editor, zeb and the Python module (through the ports library) all take the path
// from here, so they meet at the same file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeb {

// A board's USB serial number as it stands in the socket's name: every character outside
// [A-Za-z0-9_-] becomes '_'; no serial number (or an empty one) is "board0".
std::string editor_socket_serial(std::optional<std::string_view> serial);

struct EditorSocketPlace {
    std::string folder;  // created with mode 0700 by the editor
    std::string path;    // folder + "/editor-<serial>.sock"
};

// The place from the values of XDG_RUNTIME_DIR and TMPDIR (nullopt: unset) and the
// user id. Pure. A value that is empty or not an absolute path counts as unset, so a
// client and the editor started in different folders never look in different places.
EditorSocketPlace editor_socket_place(std::optional<std::string_view> serial,
                                      std::optional<std::string_view> xdg_runtime_dir,
                                      std::optional<std::string_view> tmpdir, unsigned uid);

// The same from this process's environment (secure_getenv) and getuid().
EditorSocketPlace editor_socket_place(std::optional<std::string_view> serial);
std::string editor_socket_path(std::optional<std::string_view> serial);

// Why `folder` must not hold the socket, in words; nullopt when it may: it exists, is a
// directory (not a link to one), is owned by `uid` and gives the group and others no
// permission at all.
std::optional<std::string> socket_folder_problem(const std::string& folder, unsigned uid);

// Creates `folder` with mode 0700 when it is not there (its parent must exist), then
// checks it as socket_folder_problem does. nullopt when it is ready.
std::optional<std::string> make_socket_folder(const std::string& folder, unsigned uid);

}  // namespace zeb
