// zeb.exe against an emulated board on a COM port under Wine (run by zeb-sim-com:
// ZEB_SIM_BOARDS names one board). The board is listed in the registry for the
// setup service; zeb.exe runs as a child with its output in files.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "registered_device.h"

namespace fs = std::filesystem;

namespace {

// Holds the exit status and the full text of zeb.exe's standard output and error. zeb() presets
// the status to 1000, and it stays so when the child never starts.
struct ZebRun {
    DWORD status = 0;
    std::string out;
    std::string err;
};

// This is the folder of the running test program, where zeb.exe is looked for.
fs::path own_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

std::string read_text(const fs::path& file) {
    // Binary mode returns "\r\n", Ctrl-Z and NUL bytes unchanged, as the byte-for-byte comparisons
    // need.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ZebExe : public ::testing::Test {
protected:
    void SetUp() override {
        // ports_from_environment reads the number after each "COM" in the variable, and exactly
        // one port is required.
        const auto ports = zebtest::ports_from_environment("ZEB_SIM_BOARDS");
        ASSERT_EQ(ports.size(), 1u) << "run under zeb-sim-com with one board";
        port_ = ports[0];
        // The board is registered under instance ZEBCLI on the simulator's port. The setup service
        // then lists it as USB\VID_5E1A&PID_A610\ZEBCLI, which the list and doctor cases look for.
        board_ = std::make_unique<zebtest::RegisteredDevice>(zebtest::board_entry("ZEBCLI", port_));
        // The process ID in the name keeps concurrent runs out of each other's files.
        work_ = fs::temp_directory_path() / ("zeb-exe-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(work_);
    }
    void TearDown() override {
        // The registry entry is removed before the folder. If unplug already reset the pointer,
        // this reset does nothing.
        board_.reset();
        fs::remove_all(work_);
    }

    // zeb.exe with `arguments`, in the work folder; standard input from `input` (a
    // file of the work folder) when given.
    ZebRun zeb(const std::string& arguments, const std::string& input = {}) {
        // The handles are made inheritable, and CreateProcessW is called with inheritance on, so
        // the child writes straight into the files.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const fs::path out_file = work_ / "out.txt", err_file = work_ / "err.txt";
        // CREATE_ALWAYS truncates the previous run's output, so each ZebRun holds only its own
        // run.
        HANDLE out = CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        HANDLE in = input.empty() ? nullptr
                                  : CreateFileW((work_ / input).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                                OPEN_EXISTING, 0, nullptr);
        // Without an input file, the child inherits the test's own standard input.
        startup.hStdInput = in != nullptr ? in : GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        // The program path is quoted so a folder with blanks stays one argument. The arguments are
        // widened char by char, which holds only for ASCII text.
        std::wstring command = L"\"" + (own_folder() / "zeb.exe").wstring() + L"\" " +
                               std::wstring(arguments.begin(), arguments.end());
        PROCESS_INFORMATION child{};
        ZebRun run{1000, {}, {}};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, work_.wstring().c_str(),
                           &startup, &child)) {
            // The wait is at most 60 seconds. A child still running then gives the Windows
            // STILL_ACTIVE code as its status.
            WaitForSingleObject(child.hProcess, 60000);
            GetExitCodeProcess(child.hProcess, &run.status);
            CloseHandle(child.hThread);
            CloseHandle(child.hProcess);
        }
        // The files are closed and read even when CreateProcessW failed; they are then empty.
        CloseHandle(out);
        CloseHandle(err);
        if (in != nullptr) CloseHandle(in);
        run.out = read_text(out_file);
        run.err = read_text(err_file);
        return run;
    }

    void write_file(const std::string& name, const std::string& bytes) {
        // The bytes are written in binary, unaltered, for inputs such as words.bin.
        std::ofstream(work_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The board's registry entry goes: it is unplugged.
    void unplug() { board_.reset(); }
    // This is the Win32 device form zeb.exe prints; port 7 gives "\\.\COM7".
    std::string device() const { return "\\\\.\\COM" + std::to_string(port_); }

    unsigned port_ = 0;
    fs::path work_;

private:
    std::unique_ptr<zebtest::RegisteredDevice> board_;
};

TEST_F(ZebExe, ListsTheBoardOnItsComPort) {
    const ZebRun r = zeb("list");
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_NE(r.out.find("COM" + std::to_string(port_)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ZEBCLI"), std::string::npos) << "the serial number from the instance id: " << r.out;
}

TEST_F(ZebExe, BoardChosenByPortOrSerialNumber) {
    // 0x4321 is written once, so every selector below must reach that same board to read it back.
    ASSERT_EQ(zeb("set 0x100 0x4321").status, 0u);
    const std::string com = "COM" + std::to_string(port_);
    // The same board is selected as COMn, as lower-case comn, as \\.\COMn and by its serial
    // number.
    for (const std::string& selector : {com, "com" + std::to_string(port_), "\\\\.\\" + com, std::string("ZEBCLI")}) {
        const ZebRun r = zeb("get 0x100 --board " + selector);
        EXPECT_EQ(r.status, 0u) << selector << ": " << r.err;
        EXPECT_NE(r.out.find("0x4321"), std::string::npos) << selector << ": " << r.out;
    }
    const struct {
        const char* selector;
        const char* words;
    } unknown[] = {{"COM99", "no board at COM99"}, {"NOSUCH", "no board with the USB serial number NOSUCH"}};
    for (const auto& u : unknown) {
        const ZebRun r = zeb(std::string("get 0x100 --board ") + u.selector);
        // A board that is not found ends with status 1, with the reason on standard error.
        EXPECT_EQ(r.status, 1u) << u.selector;
        EXPECT_NE(r.err.find(u.words), std::string::npos) << r.err;
    }
}

// Standard input and output carry the bytes as they are: no "\r\n" for "\n", no end at Ctrl-Z.
TEST_F(ZebExe, StandardInputAndOutputInBinary) {
    // The six bytes are CR, LF, Ctrl-Z, LF, NUL and FFh; the explicit length keeps the NUL. Six
    // bytes make three 16-bit words, hence "save - 0x180 3".
    const std::string bytes("\r\n\x1a\n\0\xff", 6);
    write_file("words.bin", bytes);
    // "-" names standard input, here filled from words.bin.
    ZebRun r = zeb("load - 0x180", "words.bin");
    ASSERT_EQ(r.status, 0u) << r.err;
    r = zeb("save - 0x180 3");
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.out, bytes);
}

TEST_F(ZebExe, FilesRefusedBeforeTheBoardIsTouched) {
    write_file("odd.bin", "abc");
    write_file("long.bin", "abcdef");
    write_file("held.bin", "");
    fs::create_directories(work_ / "folder");
    // Held without sharing, as an editor or a spreadsheet may hold a file.
    HANDLE held = CreateFileW((work_ / "held.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const struct {
        const char* arguments;
        const char* input;
        const char* words;
    } cases[] = {
        {"load folder 0x100", "", "is a directory"},
        {"load NUL 0x100", "", "not a regular file"},
        {"load COM1 0x100", "", "not a regular file"},  // a serial port is never opened as a file
        {"load missing.bin 0x100", "", "cannot read missing.bin"},
        {"load odd.bin 0x100", "", "odd number"},
        {"load long.bin 0x7FC", "", "holds more than the 4 bytes"},
        {"load - 0x7FC", "long.bin", "holds more than the 4 bytes"},
        {"save folder 0 2", "", "is a directory"},
        {"save no\\such\\file.bin 0 2", "", "the folder no\\such does not exist"},
        {"save held.bin 0 2", "", "cannot write file held.bin"},
        {"record di --count 1 -o no\\such\\run.csv", "", "does not exist"},
    };
    // Every case must end with status 2 and its words on standard error. For example, long.bin's
    // six bytes at 0x7FC exceed the four bytes the message names.
    for (const auto& c : cases) {
        const ZebRun r = zeb(c.arguments, c.input);
        EXPECT_EQ(r.status, 2u) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << c.arguments << "\n" << r.err;
    }
    // The lock is held through every case and released before the NUL output case.
    CloseHandle(held);
    // The null device is an output like any other (its reads are refused above).
    const ZebRun to_nul = zeb("save NUL 0 2", "");
    EXPECT_EQ(to_nul.status, 0u) << to_nul.err;
}

TEST_F(ZebExe, DoctorOnAUsableBoard) {
    ZebRun r = zeb("doctor");
    EXPECT_EQ(r.status, 0u) << r.out << r.err;
    // rfind with position 0 matches only at the start, so the output must begin with this line.
    EXPECT_EQ(r.out.rfind("zeb doctor: board 0 (" + device() + ") is usable", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("serial ZEBCLI, driver usbser"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not checked: which program holds a port"), std::string::npos) << r.out;

    r = zeb("doctor --json");
    EXPECT_EQ(r.status, 0u) << r.err;
    // With exceptions off, bad JSON gives a discarded value instead of throwing, and the next line
    // checks for it.
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["exit_status"], 0);
    ASSERT_EQ(doc["boards"].size(), 1u) << r.out;
    const auto& board = doc["boards"][0];
    EXPECT_EQ(board["device"], device());
    EXPECT_EQ(board["serial"], "ZEBCLI");
    EXPECT_EQ(board["instance_id"], "USB\\VID_5E1A&PID_A610\\ZEBCLI");
    EXPECT_EQ(board["open"], "usable");
    EXPECT_EQ(board["answered"], true);
    EXPECT_TRUE(doc["problems"].empty()) << r.out;
}

TEST_F(ZebExe, DoctorWithoutABoardPort) {
    // The board's own entry goes first, so the only device left is the WinUSB one.
    unplug();
    {
        // The board's identifiers, another driver: no port came up.
        const zebtest::RegisteredDevice other({"VID_5E1A&PID_A610", "NOPORT", "WinUSB", "Ports", "Board"});
        const ZebRun r = zeb("doctor");
        EXPECT_EQ(r.status, 4u) << r.out << r.err;
        EXPECT_NE(r.out.find("it is driven by WinUSB, not usbser"), std::string::npos) << r.out;
    }
    const ZebRun r = zeb("doctor --json");
    EXPECT_EQ(r.status, 4u) << r.err;
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["summary"], "no board is attached (1 problem)");
    EXPECT_EQ(doc["exit_status"], 4);
}

// A board listed by the setup service whose COM port is not there (no mapping in
// the prefix): the open fails with "file not found".
TEST_F(ZebExe, PortThatIsGone) {
    unplug();
    // COM41 has no mapping in the prefix, so opening it fails with Windows error 2, which the
    // message shows.
    const zebtest::RegisteredDevice ghost(zebtest::board_entry("GHOST", 41));
    ZebRun r = zeb("get 0x100");
    EXPECT_EQ(r.status, 1u);
    EXPECT_NE(r.err.find("board 0 (\\\\.\\COM41) was unplugged (error 2)"), std::string::npos)
        << r.err;
    r = zeb("doctor");
    EXPECT_EQ(r.status, 1u) << r.out;
    EXPECT_NE(r.out.find("open test   device gone"), std::string::npos) << r.out;
}

TEST_F(ZebExe, WordsAndBlocks) {
    ZebRun r = zeb("set 0x100 0x1234");
    ASSERT_EQ(r.status, 0u) << r.err;
    r = zeb("get 0x100");
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_NE(r.out.find("0x1234"), std::string::npos) << r.out;
    r = zeb("dump 0x100 2 --json");
    EXPECT_EQ(r.status, 0u) << r.err;
    // 0x1234 is 4660 in decimal, the form a JSON number takes.
    EXPECT_NE(r.out.find("4660"), std::string::npos) << r.out;  // 0x1234 as a JSON number
    // Standard output must hold only the JSON document, with no library messages.
    EXPECT_EQ(r.out.find("No HDEVINFO"), std::string::npos) << "only the document on standard output";

    // Four bytes make two words at 0x180, which are saved back and compared.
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
    // The file holds one header line plus one row for each of the three records.
    ASSERT_EQ(rows.size(), 4u) << read_text(work_ / "run.csv");
    EXPECT_EQ(rows[0].rfind("t_s,utc,mono_s,area,trigger,Di 00h (100h),Di 01h (102h),", 0), 0u) << rows[0];
    EXPECT_NE(rows[1].find(",di,,"), std::string::npos) << rows[1];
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
        // Each failure must also say why, on standard output or standard error.
        EXPECT_FALSE(r.out.empty() && r.err.empty()) << c.arguments << ": says why";
    }
}

}  // namespace

// zeb --trace: the Windows library writes the trace, a second one goes beside the first,
// and zeb trace reads it back.
TEST_F(ZebExe, TraceWrittenAndShown) {
    ZebRun r = zeb("--trace t.pcapng set 0x100 0x4321");
    ASSERT_EQ(r.status, 0u) << r.err;
    // The same trace name is used again. The first file keeps its name and this run's trace goes
    // to t.pcapng.1.
    r = zeb("--trace t.pcapng get 0x100");
    ASSERT_EQ(r.status, 0u) << r.err;
    ASSERT_TRUE(fs::exists(work_ / "t.pcapng.1")) << "an existing trace is kept";
    r = zeb("trace t.pcapng");
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_NE(r.out.find("process: pid="), std::string::npos) << r.out;
    // 17185 is 0x4321 in decimal: the call line prints arguments in decimal and the board line in
    // hex.
    EXPECT_NE(r.out.find("ZebWriteWord(0x100, 17185)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("> write word 100 = 4321"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("< write word done"), std::string::npos) << r.out;
    r = zeb("trace t.pcapng.1");
    // The second trace holds the read: result 1, error 0 and the value 4321.
    EXPECT_NE(r.out.find("ZebReadWord = 1, error 0, 4321"), std::string::npos) << r.out;
}
