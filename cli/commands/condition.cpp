/*
 * Implements the word condition shared by zeb wait and zeb assert. add_condition_options registers
 * the condition's options so that each writes into one shared Given record. It returns a function
 * that, called once parsing is over, checks that exactly one kind was chosen and builds the
 * Condition from that record. Condition::holds then judges a masked word, and condition_json puts
 * a condition together with the value read into an ordered JSON document.
 */
#include "condition.h"

#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "errors.h"
#include "options.h"

namespace zebcli {

const char* Condition::name() const {
    // These strings also become the "condition" value in condition_json's document.
    return kind == Kind::Equals ? "equals" : kind == Kind::NotEquals ? "not-equals" : "changes";
}

bool Condition::holds(std::uint16_t word) const {
    // The mask is applied to the word but not to the expected value: with mask 0x00F0 and word
    // 0x1234 the left side is 0x0030, so --equals 0x30 holds.
    const bool equal = (word & mask) == value;
    // Changes falls into the negated branch here, so a caller must test Changes itself against the
    // first value, as run_wait does.
    return kind == Kind::Equals ? equal : !equal;
}

nlohmann::ordered_json condition_json(int board, const Condition& c, std::uint16_t value, bool met,
                                      std::optional<double> waited_s) {
    // ordered_json keeps insertion order, so the keys come out in the order written here.
    // "expected" is null for Changes because that kind has no fixed value to compare with.
    nlohmann::ordered_json doc{{"board", board},
                               {"address", c.address},
                               {"condition", c.name()},
                               {"mask", c.mask},
                               {"expected", c.kind == Condition::Kind::Changes ? nlohmann::ordered_json(nullptr)
                                                                               : nlohmann::ordered_json(c.value)},
                               {"value", value},
                               {"met", met}};
    // The key is present only when the caller passes a time.
    if (waited_s) doc["waited_s"] = *waited_s;
    return doc;
}

std::function<Condition()> add_condition_options(CLI::App* sub, bool with_changes) {
    // The parsed texts land here; the shared_ptr keeps the record alive for both the option stores
    // and the returned function, which outlive this call.
    struct Given {
        Condition condition;
        std::uint16_t equals = 0;
        std::uint16_t not_equals = 0;
        // The option pointers are kept so that count() can tell whether an option was given, since
        // a given value of 0 looks the same as the default.
        CLI::Option* equals_option = nullptr;
        CLI::Option* not_equals_option = nullptr;
        bool changes = false;
    };
    auto given = std::make_shared<Given>();
    add_number(*sub, "ADDR", given->condition.address, "word address or register name", word_address())->required();
    add_number(*sub, "--mask", given->condition.mask, "compare (word & MASK) (default 0xFFFF)", word_value("mask"));
    given->equals_option =
        add_number(*sub, "--equals", given->equals, "holds when (word & MASK) == V", word_value());
    given->not_equals_option =
        add_number(*sub, "--not-equals", given->not_equals, "holds when (word & MASK) != V", word_value());
    if (with_changes)
        sub->add_flag("--changes", given->changes, "holds when the word differs from the first value read");
    const char* choices = with_changes ? "give exactly one of --equals, --not-equals and --changes"
                                       : "give exactly one of --equals and --not-equals";
    return [given, choices] {
        const bool equals = given->equals_option->count() != 0;
        const bool not_equals = given->not_equals_option->count() != 0;
        // None, or two or more, of the kinds gives a UsageError naming the allowed choices.
        if ((equals ? 1 : 0) + (not_equals ? 1 : 0) + (given->changes ? 1 : 0) != 1) throw UsageError(choices);
        // The copy starts with the parsed address and mask and the default kind Equals, so
        // --equals needs only its value set.
        Condition c = given->condition;
        if (equals) c.value = given->equals;
        if (not_equals) {
            c.kind = Condition::Kind::NotEquals;
            c.value = given->not_equals;
        }
        if (given->changes) c.kind = Condition::Kind::Changes;
        return c;
    };
}

}  // namespace zebcli
