// zeb.exe against an emulated board on a COM port under Wine (run by zeb-sim-com:
// ZEB_SIM_BOARDS names one board). The board is listed in the registry for the
// setup service; zeb.exe runs as a child with its output in files.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "registered_device.h"

namespace fs = std::filesystem;

namespace {

struct ZebRun {
    DWORD status = 0;
    std::string out;
    std::string err;
};

fs::path own_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ZebExe : public ::testing::Test {
protected:
    void SetUp() override {
        const auto ports = zebtest::ports_from_environment("ZEB_SIM_BOARDS");
        ASSERT_EQ(ports.size(), 1u) << "run under zeb-sim-com with one board";
        port_ = ports[0];
        board_ = std::make_unique<zebtest::RegisteredDevice>(zebtest::board_entry("ZEBCLI", port_));
        work_ = fs::temp_directory_path() / ("zeb-exe-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(work_);
    }
    void TearDown() override {
        board_.reset();
        fs::remove_all(work_);
    }

    ZebRun zeb(const std::string& arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const fs::path out_file = work_ / "out.txt", err_file = work_ / "err.txt";
        HANDLE out = CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        std::wstring command = L"\"" + (own_folder() / "zeb.exe").wstring() + L"\" " +
                               std::wstring(arguments.begin(), arguments.end());
        PROCESS_INFORMATION child{};
        ZebRun run{1000, {}, {}};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, work_.wstring().c_str(),
                           &startup, &child)) {
            WaitForSingleObject(child.hProcess, 60000);
            GetExitCodeProcess(child.hProcess, &run.status);
            CloseHandle(child.hThread);
            CloseHandle(child.hProcess);
        }
        CloseHandle(out);
        CloseHandle(err);
        run.out = read_text(out_file);
        run.err = read_text(err_file);
        return run;
    }

    unsigned port_ = 0;
    fs::path work_;

private:
    std::unique_ptr<zebtest::RegisteredDevice> board_;
};

TEST_F(ZebExe, ListsTheBoardOnItsComPort) {
    const ZebRun r = zeb("list");
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_NE(r.out.find("COM" + std::to_string(port_)), std::string::npos) << r.out;
}

TEST_F(ZebExe, WordsAndBlocks) {
    ZebRun r = zeb("set 0x100 0x1234");
    ASSERT_EQ(r.status, 0u) << r.err;
    r = zeb("get 0x100");
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_NE(r.out.find("0x1234"), std::string::npos) << r.out;
    r = zeb("dump 0x100 2 --json");
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_NE(r.out.find("4660"), std::string::npos) << r.out;  // 0x1234 as a JSON number
    EXPECT_EQ(r.out.find("No HDEVINFO"), std::string::npos) << "only the document on standard output";

    std::ofstream(work_ / "table.bin", std::ios::binary).write("\x01\x02\x03\x04", 4);
    ASSERT_EQ(zeb("load table.bin 0x180").status, 0u);
    ASSERT_EQ(zeb("save back.bin 0x180 2").status, 0u);
    EXPECT_EQ(read_text(work_ / "back.bin"), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(ZebExe, AutomaticTransferCommands) {
    ZebRun r = zeb("snapshot --period 20");
    EXPECT_EQ(r.status, 0u) << r.err;
    r = zeb("record di --count 3 -o run.csv");
    EXPECT_EQ(r.status, 0u) << r.err;
    std::istringstream lines(read_text(work_ / "run.csv"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 4u) << read_text(work_ / "run.csv");
    EXPECT_EQ(rows[0].rfind("mono_s,utc,area", 0), 0u);
}

TEST_F(ZebExe, RefusalsAndFailuresHaveTheirExitStatus) {
    const struct {
        const char* arguments;
        DWORD status;
    } cases[] = {
        {"get 0x101", 2},                                   // odd address, refused before sending
        {"get 0 --board 1", 1},                             // no such board
        {"wait ssr --mask 0x80 --equals 0x80 --timeout 0.3", 3},  // the network does not run
        {"record di --count 1 -o r.csv --plot r.png", 2},   // no gnuplot on Windows
    };
    for (const auto& c : cases) {
        const ZebRun r = zeb(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out << r.err;
        EXPECT_FALSE(r.out.empty() && r.err.empty()) << c.arguments << ": says why";
    }
}

}  // namespace
