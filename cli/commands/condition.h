// The word condition of zeb wait and zeb assert.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace CLI {
class App;
}  // namespace CLI

namespace zebcli {

struct Condition {
    enum class Kind { Equals, NotEquals, Changes };
    std::uint32_t address = 0;
    std::uint16_t mask = 0xFFFF;
    Kind kind = Kind::Equals;
    std::uint16_t value = 0;  // Equals, NotEquals

    const char* name() const;
    // Equals and NotEquals on one word (Changes needs the first value: the caller's).
    bool holds(std::uint16_t word) const;
};

// {"board", "address", "condition", "mask", "expected", "value", "met"} and, for wait,
// "waited_s": the same keys for zeb wait and zeb assert. "expected" is null for changes.
nlohmann::ordered_json condition_json(int board, const Condition& c, std::uint16_t value, bool met,
                                      std::optional<double> waited_s = std::nullopt);

// Adds ADDR, --mask, --equals, --not-equals and, `with_changes`, --changes to `sub`.
// The function returned gives the condition once parsed, or throws UsageError when not
// exactly one of them was given.
std::function<Condition()> add_condition_options(CLI::App* sub, bool with_changes);

}  // namespace zebcli
