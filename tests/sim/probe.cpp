// zebsim_probe EXPECTED_BOARDS: run by the launcher tests under zeb-sim-run. Finds the
// boards through the ports library, reads each one's board number through its
// terminal, and exits 0 when it found EXPECTED_BOARDS boards that all answered.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "listed_boards.hpp"
#include "pty_client.hpp"
#include "zebsim/preload.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zebsim_probe EXPECTED_BOARDS\n");
        return 2;
    }
    if (!zebsim::preload_active() || std::getenv("UMOCKDEV_DIR") == nullptr) {
        std::fprintf(stderr, "zebsim_probe: not running under the umockdev preload\n");
        return 1;
    }
    const auto found = zebsim_test::discover();
    if (found.size() != static_cast<std::size_t>(std::atoi(argv[1]))) {
        std::fprintf(stderr, "zebsim_probe: found %zu boards\n", found.size());
        return 1;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        zeb::UniqueFd fd(::open(found[i].node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            std::perror(found[i].node.c_str());
            return 1;
        }
        zebsim_test::make_raw(fd.get());
        ::tcflush(fd.get(), TCIOFLUSH);
        zebsim_test::write_all(fd.get(), std::vector<std::uint8_t>{0x02, 0x01, 0x00, 0x02, 0x0F, 0x02, 0x03});
        const auto answer = zebsim_test::read_exactly(fd.get(), 8);
        const std::vector<std::uint8_t> want{0x02, 0x01, 0x00, 0x03, 0x01, 0x00, static_cast<std::uint8_t>(i % 4), 0x03};
        if (answer != want) {
            std::fprintf(stderr, "zebsim_probe: board %zu gave a wrong answer (%zu bytes)\n", i, answer.size());
            return 1;
        }
    }
    return 0;
}
