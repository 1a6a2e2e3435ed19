// How the wrapper finds the board access library and what it does without one.
// Every case loads a fresh copy of the wrapper in a child process, because the
// wrapper binds the library once, when it is loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "zebb610usb.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBin = ZEB_BIN_DIR;

struct Wrapper {
    void* module;
    template <class F>
    F get(const char* name) const {
        return reinterpret_cast<F>(dlsym(module, name));
    }
};

// Runs `check` in a child that has loaded the wrapper at `wrapper_path`, with the
// current directory `cwd`; returns the child's exit status (0 = every check held).
int in_child(const fs::path& wrapper_path, const fs::path& cwd, const std::function<int(const Wrapper&)>& check) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(90);
        void* module = dlopen(wrapper_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) _exit(91);
        _exit(check(Wrapper{module}));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class WrapperLoading : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zeb-wrap.XXXXXX";
        root_ = mkdtemp(pattern);
        unsetenv("LD_LIBRARY_PATH");
        unsetenv("FAKE_ZEB_VERSION");
    }
    void TearDown() override { fs::remove_all(root_); }

    // A folder holding a copy of the wrapper and, optionally, a library named as the real one.
    fs::path folder(const std::string& name, const char* library_file = nullptr, bool with_wrapper = true) {
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        if (with_wrapper) fs::copy_file(kBin / "libUSB_TQ610.so", dir / "libUSB_TQ610.so");
        if (library_file) fs::copy_file(kBin / library_file, dir / "libzebb610usb.so.2");
        return dir;
    }

    fs::path root_;
};

int count_is(const Wrapper& w, int32_t expected) {
    return w.get<decltype(&ZebCountDevice)>("ZebCountDevice")() == expected ? 0 : 1;
}

// With no usable library every function fails and no call reaches a missing entry.
int fails_safely(const Wrapper& w) {
    uint16_t value = 7;
    uint16_t block[4] = {};
    int bad = 0;
    bad += w.get<decltype(&ZebGetVersion)>("ZebGetVersion")() != 0;
    bad += w.get<decltype(&ZebGetLastError)>("ZebGetLastError")() != 99;
    bad += w.get<decltype(&ZebCountDevice)>("ZebCountDevice")() != 0;
    bad += w.get<decltype(&ZebOpenHandle)>("ZebOpenHandle")(0) != -1;
    bad += w.get<decltype(&ZebCloseHandle)>("ZebCloseHandle")(0x1000) != 0;
    bad += w.get<decltype(&ZebReadWord)>("ZebReadWord")(0x1000, 0, &value) != 0;
    bad += w.get<decltype(&ZebReadWord)>("ZebReadWord")(0x1000, 0x10, &value) != 0;
    bad += w.get<decltype(&ZebWriteWord)>("ZebWriteWord")(0x1000, 0, 1) != 0;
    bad += w.get<decltype(&ZebReadData)>("ZebReadData")(0x1000, 0, 4, block) != 0;
    bad += w.get<decltype(&ZebWriteData)>("ZebWriteData")(0x1000, 0, 4, block) != 0;
    bad += w.get<decltype(&ZebGetLastError)>("ZebGetLastError")() != 99;
    return bad;
}

TEST_F(WrapperLoading, LibraryBesideTheWrapperIsPreferredOverTheLibraryPath) {
    const fs::path dir = folder("beside", "libfake_board_full.so");
    setenv("LD_LIBRARY_PATH", kBin.c_str(), 1);  // the real library is on the path as well
    EXPECT_EQ(in_child(dir / "libUSB_TQ610.so", root_, [](const Wrapper& w) { return count_is(w, 42); }), 0);
}

TEST_F(WrapperLoading, LibraryOnTheLibraryPathIsUsedWhenNoneIsBeside) {
    // The loader reads LD_LIBRARY_PATH when a process starts: run a fresh one.
    const fs::path dir = folder("alone");
    const pid_t child = fork();
    if (child == 0) {
        setenv("LD_LIBRARY_PATH", kBin.c_str(), 1);
        const std::string wrapper = dir / "libUSB_TQ610.so";
        execl("/proc/self/exe", "wrapper_loading_test", "--probe-version", wrapper.c_str(), "0x100", nullptr);
        _exit(92);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(WrapperLoading, MissingLibraryOrMissingNameFailsSafely) {
    const fs::path missing = folder("missing");
    EXPECT_EQ(in_child(missing / "libUSB_TQ610.so", root_, fails_safely), 0) << "no library anywhere";

    const fs::path incomplete = folder("incomplete", "libfake_board_no_write_data.so");
    EXPECT_EQ(in_child(incomplete / "libUSB_TQ610.so", root_, fails_safely), 0) << "library without ZebWriteData";
}

TEST_F(WrapperLoading, CurrentDirectoryIsNeverSearched) {
    const fs::path wrapper_dir = folder("wrapper");
    const fs::path cwd = folder("cwd", "libfake_board_full.so", false);
    EXPECT_EQ(in_child(wrapper_dir / "libUSB_TQ610.so", cwd, fails_safely), 0);
}

TEST_F(WrapperLoading, VersionIsMappedOnlyForTheTwoFamily) {
    const fs::path dir = folder("version", "libfake_board_full.so");
    const struct {
        const char* library;
        int32_t wrapper;
    } cases[] = {{"0x0200", 0x0100}, {"0x0234", 0x0134}, {"0x0100", 0x0100}, {"0x0300", 0x0300}, {"0x0002", 0x0002}};
    for (const auto& c : cases) {
        setenv("FAKE_ZEB_VERSION", c.library, 1);
        const int32_t expected = c.wrapper;
        EXPECT_EQ(in_child(dir / "libUSB_TQ610.so", root_,
                           [expected](const Wrapper& w) {
                               return w.get<decltype(&ZebGetVersion)>("ZebGetVersion")() == expected ? 0 : 1;
                           }),
                  0)
            << "library version " << c.library;
    }
}

TEST_F(WrapperLoading, ReadWordOutsideTheCacheGoesToTheLibrary) {
    const fs::path dir = folder("cache", "libfake_board_full.so");
    EXPECT_EQ(in_child(dir / "libUSB_TQ610.so", root_,
                       [](const Wrapper& w) {
                           auto read = w.get<decltype(&ZebReadWord)>("ZebReadWord");
                           uint16_t value = 0;
                           int bad = 0;
                           // Before any refresh the cache answers 0 without asking the library.
                           bad += read(0x1000, 0x20, &value) != 1 || value != 0;
                           // Address 0 reloads the cache with one block read.
                           bad += read(0x1000, 0, &value) != 1 || value != 0x100;
                           bad += read(0x1000, 0x10, &value) != 1 || value != 0x108;
                           bad += read(0x1000, 0x7FE, &value) != 1 || value != 0x100 + 0x3FF;
                           // Odd, past the cache or without a pointer: the library's own answer.
                           for (uint32_t address : {0x11u, 0x800u, 0xF02u}) {
                               value = 0;
                               bad += read(0x1000, address, &value) != 1 || value != 0x4242;
                           }
                           return bad;
                       }),
              0);
}

}  // namespace

// `--probe-version WRAPPER EXPECTED`: load the wrapper in this fresh process and
// exit 0 when it reports the expected version.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--probe-version") {
        void* module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return 3;
        const auto version = Wrapper{module}.get<decltype(&ZebGetVersion)>("ZebGetVersion")();
        return version == std::strtol(argv[3], nullptr, 0) ? 0 : 4;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
