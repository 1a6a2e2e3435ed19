/*
 * Works out where the editor's local socket lives and checks the folder that holds it. A board
 * serial is reduced to letters, digits, underscore and hyphen to name the socket file. The folder
 * is "zeb610" under XDG_RUNTIME_DIR when that is absolute, else a per-uid folder under TMPDIR or
 * /tmp. make_socket_folder creates that folder with mode 0700 and then runs the same checks as
 * socket_folder_problem.
 */
#include <zebcommon/editor_socket_path.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zeb {

namespace {

bool kept(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// An absolute folder without its trailing slashes ("/" stays "/"); nullopt for a value
// that counts as unset.
std::optional<std::string> base_folder(std::optional<std::string_view> value) {
    // A relative or empty value counts as unset so the fallback applies; "/run/user/1000//" comes
    // back as "/run/user/1000".
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    std::string folder(*value);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string joined(const std::string& folder, std::string_view name) {
    // The root case avoids a doubled slash such as "//zeb610".
    return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

std::optional<std::string_view> environment(const char* name) {
    // secure_getenv gives null in setuid or setgid processes, so the default folders apply there.
    const char* value = ::secure_getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

std::string octal(unsigned mode) {
    char text[8];
    // Only the permission and special bits are printed; four octal digits and the NUL fit the
    // buffer.
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

}  // namespace

std::string editor_socket_serial(std::optional<std::string_view> serial) {
    // Each other byte becomes one underscore, so "AB:12 3" gives "AB_12_3"; a multibyte character
    // gives several underscores.
    if (!serial || serial->empty()) return "board0";
    std::string out(*serial);
    for (char& c : out)
        if (!kept(c)) c = '_';
    return out;
}

EditorSocketPlace editor_socket_place(std::optional<std::string_view> serial,
                                      std::optional<std::string_view> xdg_runtime_dir,
                                      std::optional<std::string_view> tmpdir, unsigned uid) {
    EditorSocketPlace place;
    if (const auto runtime = base_folder(xdg_runtime_dir))
        place.folder = joined(*runtime, "zeb610");
    else
        place.folder = joined(base_folder(tmpdir).value_or("/tmp"), "zeb610-" + std::to_string(uid));
    place.path = joined(place.folder, "editor-" + editor_socket_serial(serial) + ".sock");
    return place;
}

EditorSocketPlace editor_socket_place(std::optional<std::string_view> serial) {
    return editor_socket_place(serial, environment("XDG_RUNTIME_DIR"), environment("TMPDIR"),
                               static_cast<unsigned>(::getuid()));
}

std::string editor_socket_path(std::optional<std::string_view> serial) { return editor_socket_place(serial).path; }

std::optional<std::string> socket_folder_problem(const std::string& folder, unsigned uid) {
    struct stat st{};
    // lstat does not follow a link, so a symbolic link is reported here instead of being checked
    // as its target.
    if (::lstat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return folder + " is a symbolic link, not a folder of its own";
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (st.st_uid != uid)
        return folder + " belongs to user id " + std::to_string(st.st_uid) + ", not to this user (" +
               std::to_string(uid) + ")";
    // Any group or other bit refuses the folder; mode 0750 fails, 0700 passes.
    if ((st.st_mode & 077u) != 0)
        return folder + " has mode " + octal(st.st_mode) + ": others may enter it (it must be 0700)";
    return std::nullopt;
}

std::optional<std::string> make_socket_folder(const std::string& folder, unsigned uid) {
    // An existing folder is accepted only if the checks that follow pass; mkdir's mode can only
    // lose bits to the umask, so a new folder never fails the mode check.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + folder + ": " + std::strerror(errno);
    return socket_folder_problem(folder, uid);
}

}  // namespace zeb
