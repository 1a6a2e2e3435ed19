/*
 * Draws recorded data as a PNG by writing a gnuplot script and running gnuplot through
 * posix_spawnp, with no shell. The script goes to gnuplot's standard input over a pipe, and
 * gnuplot's exit status decides success. TempFile gives a uniquely named file that is unlinked
 * when the object goes. File names and titles enter the script only through gnuplot_quoted.
 */
#include "plot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <zebcommon/unique_fd.h>

#include "errors.h"
#include "files.h"

extern char** environ;

namespace zebcli {

TempFile::TempFile(std::string_view stem) {
    const char* dir = std::getenv("TMPDIR");
    // TMPDIR is used only when set and non-empty.
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + std::string(stem) + ".XXXXXX";
    // mkostemp replaces XXXXXX with unique characters and creates the file exclusively; O_CLOEXEC
    // keeps it out of gnuplot.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw BoardError("cannot create a temporary file in " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
    file_.reset(::fdopen(fd, "w"));
    // If fdopen fails, the descriptor is closed and the file removed before throwing.
    if (!file_) {
        ::close(fd);
        ::unlink(path_.c_str());
        throw BoardError("cannot write " + path_);
    }
}

TempFile::~TempFile() {
    // Closing first flushes buffered data, then the name is removed.
    file_.reset();
    ::unlink(path_.c_str());
}

std::string gnuplot_quoted(std::string_view text) {
    std::string out = "'";
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            throw UsageError("a file name for the plot must not hold control characters");
        out += ch;
        // A quote is doubled: it's becomes 'it''s'.
        if (ch == '\'') out += '\'';
    }
    return out + "'";
}

void check_gnuplot() {
    if (!program_on_path("gnuplot"))
        throw UsageError("--plot needs gnuplot, which is not installed (Debian package gnuplot-nox)");
}


void draw_png(const std::string& png, const std::string& title, const std::vector<PlotLine>& lines) {
    // noenhanced shows underscores and carets in names literally; '%.0f' labels the y axis in
    // whole numbers.
    std::string script =
        "set terminal pngcairo size 1280,720 noenhanced font ',10'\n"
        "set output " + gnuplot_quoted(png) + "\n"
        "set title " + gnuplot_quoted(title) + " noenhanced\n"
        "set xlabel 'time since the start (s)'\n"
        "set ylabel 'word value'\n"
        "set format y '%.0f'\n"
        "set key outside right top noenhanced\n"
        "set grid\n"
        "plot ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Backslash-newline continues the single plot command over several lines.
        if (i != 0) script += ", \\\n  ";
        script += gnuplot_quoted(lines[i].data) + " using 1:" + std::to_string(lines[i].column) +
                  " with lines lw 1.5 title " + gnuplot_quoted(lines[i].title);
    }
    script += "\n";

    int pipe_fds[2];
    // Both ends are close-on-exec; only the dup2 onto standard input reaches gnuplot, so it sees
    // end of input once the parent closes the write end.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw BoardError(std::string("cannot run gnuplot: ") + std::strerror(errno));
    zeb::UniqueFd read_end(pipe_fds[0]);
    zeb::UniqueFd write_end(pipe_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
    // Whatever gnuplot would print (a PNG it cannot write to its file) stays off our output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char arg0[] = "gnuplot";
    char* argv[] = {arg0, nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw BoardError(std::string("cannot run gnuplot (Debian package gnuplot-nox): ") + std::strerror(rc));
    // With the parent's read end closed, an early exit of gnuplot makes the write fail rather than
    // block.
    read_end.reset();
    std::size_t done = 0;
    while (done < script.size()) {
        const ssize_t n = ::write(write_end.get(), script.data() + done, script.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A short write leaves done below the script size, which the final check reports.
        if (n <= 0) break;  // gnuplot ended early: its status tells
        done += static_cast<std::size_t>(n);
    }
    // Closing the write end ends gnuplot's input so it can finish and exit.
    write_end.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Failure when gnuplot did not exit normally, exited non-zero, or did not take the whole
    // script.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || done != script.size())
        throw BoardError("gnuplot failed to draw " + png);
}

}  // namespace zebcli
