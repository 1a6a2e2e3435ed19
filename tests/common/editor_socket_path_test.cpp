// The editor socket's path from the environment's values, and the check of its folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <zebcommon/editor_socket_path.h>

namespace {

using Opt = std::optional<std::string_view>;
// Stands for an environment variable that is not set, which the cases treat differently from one
// set to "".
constexpr Opt kUnset = std::nullopt;

// serial, xdg and tmp are the serial number, XDG_RUNTIME_DIR and TMPDIR as read from the
// environment. folder and path are the expected results.
struct PathCase {
    const char* what;
    Opt serial, xdg, tmp;
    unsigned uid;
    const char* folder;
    const char* path;
};

// The cases give the order: a non-empty absolute runtime folder gives <xdg>/zeb610 without the
// uid; otherwise TMPDIR or /tmp gives zeb610-<uid>. Trailing slashes are dropped. A missing or
// empty serial becomes board0, and bytes outside letters, digits, '_' and '-' become '_', so
// "../../etc" cannot leave the folder.
const PathCase kPathCases[] = {
    {"runtime folder", "ZEB6100000", "/run/user/1000", "/var/tmp", 1000, "/run/user/1000/zeb610",
     "/run/user/1000/zeb610/editor-ZEB6100000.sock"},
    {"trailing slashes dropped", "A", "/run/user/7//", kUnset, 7, "/run/user/7/zeb610",
     "/run/user/7/zeb610/editor-A.sock"},
    {"no runtime folder: TMPDIR", "A", kUnset, "/scratch", 1000, "/scratch/zeb610-1000",
     "/scratch/zeb610-1000/editor-A.sock"},
    {"empty runtime folder: TMPDIR", "A", "", "/scratch/", 0, "/scratch/zeb610-0", "/scratch/zeb610-0/editor-A.sock"},
    {"relative runtime folder counts as unset", "A", "run", kUnset, 5, "/tmp/zeb610-5", "/tmp/zeb610-5/editor-A.sock"},
    {"no TMPDIR: /tmp", "A", kUnset, kUnset, 1000, "/tmp/zeb610-1000", "/tmp/zeb610-1000/editor-A.sock"},
    {"empty TMPDIR: /tmp", "A", kUnset, "", 1000, "/tmp/zeb610-1000", "/tmp/zeb610-1000/editor-A.sock"},
    {"relative TMPDIR: /tmp", "A", kUnset, "tmp", 3, "/tmp/zeb610-3", "/tmp/zeb610-3/editor-A.sock"},
    {"root as a folder", "A", "/", kUnset, 3, "/zeb610", "/zeb610/editor-A.sock"},
    {"no serial number", kUnset, "/r", kUnset, 1, "/r/zeb610", "/r/zeb610/editor-board0.sock"},
    {"empty serial number", "", "/r", kUnset, 1, "/r/zeb610", "/r/zeb610/editor-board0.sock"},
    {"serial number cleaned", "a/b c.d:_-Z9", "/r", kUnset, 1, "/r/zeb610", "/r/zeb610/editor-a_b_c_d__-Z9.sock"},
    {"a path in the serial number stays in the folder", "../../etc", "/r", kUnset, 1, "/r/zeb610",
     "/r/zeb610/editor-______etc.sock"},
};

// editor_socket_place is given the values directly, so these cases never touch the process
// environment.
TEST(EditorSocketPath, FromTheEnvironmentsValues) {
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(c.what);
        const zeb::EditorSocketPlace place = zeb::editor_socket_place(c.serial, c.xdg, c.tmp, c.uid);
        EXPECT_EQ(place.folder, c.folder);
        EXPECT_EQ(place.path, c.path);
    }
}

TEST(EditorSocketPath, SerialNumberBytesOutsideAsciiAreReplacedOneByOne) {
    // "é" is two bytes in UTF-8: each becomes '_'.
    EXPECT_EQ(zeb::editor_socket_serial("x\xc3\xa9y"), "x__y");
}

// This touches the real environment. After XDG_RUNTIME_DIR is unset, the path falls back to TMPDIR
// and the real uid.
TEST(EditorSocketPath, TheWrapperReadsThisProcesssEnvironment) {
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(zeb::editor_socket_path("S1"), "/run/user/4242/zeb610/editor-S1.sock");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", "/scratch", 1);
    EXPECT_EQ(zeb::editor_socket_path(std::nullopt),
              "/scratch/zeb610-" + std::to_string(::getuid()) + "/editor-board0.sock");
}

// Each test gets its own new folder from mkdtemp, removed with everything in it afterwards.
class SocketFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/zeb-socket-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root = name;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string root;
    const unsigned uid = static_cast<unsigned>(::getuid());
};

// umask(0) makes sure the 0700 mode comes from make_socket_folder and not from the process mask.
TEST_F(SocketFolder, MadeWithMode0700AndAcceptedAgain) {
    const std::string folder = root + "/zeb610";
    ::umask(0);
    EXPECT_EQ(zeb::make_socket_folder(folder, uid), std::nullopt);
    ::umask(022);
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777u, 0700u);
    EXPECT_EQ(zeb::make_socket_folder(folder, uid), std::nullopt) << "an existing folder of its own is used";
}

// The mode 0750 is set with chmod because mkdir's mode is reduced by the umask. The link points to
// a good folder of the user's own, yet must still be refused. uid + 1 stands for another user.
TEST_F(SocketFolder, RefusedWithTheReason) {
    struct Case {
        const char* what;
        std::string folder;
        unsigned uid;
        const char* words;
    };
    const std::string open_folder = root + "/open", file = root + "/file", link = root + "/link",
                      own = root + "/own";
    ASSERT_EQ(::mkdir(open_folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open_folder.c_str(), 0750), 0);
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
    const Case cases[] = {
        {"others may enter", open_folder, uid, "mode 0750"},
        {"another user's", own, uid + 1, "belongs to user id"},
        {"not a folder", file, uid, "is not a folder"},
        {"a link to a good folder", link, uid, "symbolic link"},
        {"missing", root + "/missing", uid, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto problem = zeb::socket_folder_problem(c.folder, c.uid);
        ASSERT_TRUE(problem.has_value());
        EXPECT_NE(problem->find(c.words), std::string::npos) << *problem;
        EXPECT_NE(problem->find(c.folder), std::string::npos) << "names the folder: " << *problem;
    }
    // A missing parent is not created, so the call reports a problem.
    EXPECT_TRUE(zeb::make_socket_folder(root + "/no/parent", uid).has_value());
    // An existing folder that is too open is refused, and its mode is left as it is.
    EXPECT_TRUE(zeb::make_socket_folder(open_folder, uid).has_value()) << "an existing open folder is not fixed up";
}

}  // namespace
