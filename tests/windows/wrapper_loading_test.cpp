// Where the wrapper looks for zebb610usb.dll: its own folder, then the system
// folder, never the current directory or PATH. Each case loads a fresh copy of the
// wrapper in a child process (this program run again with --child), because the
// wrapper binds the library once, when it is loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zebb610usb.h"

namespace fs = std::filesystem;

namespace {

fs::path own_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

fs::path system_folder() {
    wchar_t path[MAX_PATH];
    GetSystemDirectoryW(path, MAX_PATH);
    return path;
}

// What a child checks in the wrapper it loaded; 0 when everything held.
int check(HMODULE wrapper, const std::string& what) {
    const auto get = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(wrapper, name)); };
    const auto count = reinterpret_cast<decltype(&ZebCountDevice)>(get("ZebCountDevice"));
    const auto read_word = reinterpret_cast<decltype(&ZebReadWord)>(get("ZebReadWord"));
    const auto open_handle = reinterpret_cast<decltype(&ZebOpenHandle)>(get("ZebOpenHandle"));
    const auto last_error = reinterpret_cast<decltype(&ZebGetLastError)>(get("ZebGetLastError"));
    const auto version = reinterpret_cast<decltype(&ZebGetVersion)>(get("ZebGetVersion"));
    const auto write_data = reinterpret_cast<decltype(&ZebWriteData)>(get("ZebWriteData"));
    if (!count || !read_word || !open_handle || !last_error || !version || !write_data) return 10;
    uint16_t value = 7;
    uint16_t block[4] = {};
    if (what == "fake") {
        // The stand-in counts 42 boards and fills blocks with 0x100, 0x101, ...
        int bad = count() != 42;
        bad += read_word(0x1000, 0x20, &value) != 1 || value != 0;  // before any refresh
        bad += read_word(0x1000, 0, &value) != 1 || value != 0x100;
        bad += read_word(0x1000, 0x10, &value) != 1 || value != 0x108;
        bad += version() != 0x0100;
        return bad;
    }
    if (what == "none") {
        // No usable library: every function fails and no call reaches a missing entry.
        int bad = count() != 0;
        bad += open_handle(0) != -1;
        bad += read_word(0x1000, 0, &value) != 0;
        bad += write_data(0x1000, 0, 4, block) != 0;
        bad += version() != 0;
        bad += last_error() != 99;
        return bad;
    }
    return 11;
}

int run_child(const std::string& wrapper_path, const std::string& what) {
    const HMODULE wrapper = LoadLibraryA(wrapper_path.c_str());
    if (wrapper == nullptr) return 12;
    return check(wrapper, what);
}

class WrapperLoading : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zeb-wrap-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        fs::remove_all(root_);
        SetEnvironmentVariableW(L"PATH", saved_path_.c_str());
    }

    // A folder holding, optionally, a copy of the wrapper and a library under the real one's name.
    fs::path folder(const std::string& name, const char* library = nullptr, bool with_wrapper = true) {
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        if (with_wrapper) fs::copy_file(own_folder() / "USB_TQ610.dll", dir / "USB_TQ610.dll");
        if (library) fs::copy_file(own_folder() / library, dir / "zebb610usb.dll");
        return dir;
    }
    void put_on_path(const fs::path& dir) {
        const std::wstring path = dir.wstring() + L";" + saved_path_;
        SetEnvironmentVariableW(L"PATH", path.c_str());
    }

    // Runs this program as a child that loads the wrapper of `dir` from the current
    // directory `cwd` and checks `what`; returns its exit code.
    DWORD in_child(const fs::path& dir, const fs::path& cwd, const std::string& what) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --child \"" + (dir / "USB_TQ610.dll").wstring() +
                               L"\" " + std::wstring(what.begin(), what.end());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.wstring().c_str(),
                            &startup, &child))
            return 1000;
        WaitForSingleObject(child.hProcess, INFINITE);
        DWORD code = 1001;
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        return code;
    }

    fs::path root_;
    std::wstring saved_path_ = [] {
        wchar_t path[32768];
        const DWORD n = GetEnvironmentVariableW(L"PATH", path, 32768);
        return std::wstring(path, n);
    }();
};

TEST_F(WrapperLoading, LibraryBesideTheWrapperIsUsed) {
    const fs::path dir = folder("beside", "fake_board_full.dll");
    // A library on PATH and one in the current directory are passed over.
    put_on_path(folder("path", "fake_board_no_write_data.dll", false));
    EXPECT_EQ(in_child(dir, folder("cwd", "fake_board_no_write_data.dll", false), "fake"), 0u);
}

TEST_F(WrapperLoading, CurrentDirectoryAndPathAreNeverSearched) {
    const fs::path alone = folder("alone");
    EXPECT_EQ(in_child(alone, folder("cwd", "fake_board_full.dll", false), "none"), 0u) << "current directory";
    put_on_path(folder("path", "fake_board_full.dll", false));
    EXPECT_EQ(in_child(alone, root_, "none"), 0u) << "PATH";
}

TEST_F(WrapperLoading, LibraryInTheSystemFolderIsUsedWhenNoneIsBeside) {
    const fs::path installed = system_folder() / "zebb610usb.dll";
    ASSERT_FALSE(fs::exists(installed)) << "the prefix must not hold a library already";
    fs::copy_file(own_folder() / "fake_board_full.dll", installed);
    const DWORD code = in_child(folder("alone"), root_, "fake");
    fs::remove(installed);
    EXPECT_EQ(code, 0u);
}

TEST_F(WrapperLoading, LibraryWithoutOneOfTheNamesIsNotUsed) {
    EXPECT_EQ(in_child(folder("incomplete", "fake_board_no_write_data.dll"), root_, "none"), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") return run_child(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
