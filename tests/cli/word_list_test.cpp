// The word lists that zeb mqtt takes (--words, --allow-write) and a gateway will: the
// same addresses and names as zeb get, and every refusal naming its option.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors.h"
#include "numbers.h"

using namespace zebcli;

TEST(WordList, TakesAddressesAndRegisterNamesInOrder) {
    const struct {
        std::string list;
        std::vector<std::uint16_t> words;
    } cases[] = {
        {"0x100", {0x100}},
        {"0x100,ssr", {0x100, 0x582}},
        {" 100h , SSR ,0x900", {0x100, 0x582, 0x900}},  // spaces around items, any case
        {"0x100,0x100", {0x100, 0x100}},                // duplicates are the caller's to drop
        {"0xF02", {0xF02}},                             // the last word
        {"0x100,", {0x100}},                            // a comma at the end adds no item
    };
    for (const auto& c : cases) EXPECT_EQ(parse_word_list(c.list, "--words"), c.words) << c.list;
}

TEST(WordList, RefusesWithTheOptionsName) {
    const struct {
        std::string list;
        std::string words;
    } cases[] = {
        {"", "--allow-write needs at least one word"},
        {"0x100,,ssr", "--allow-write: an empty item in \"0x100,,ssr\""},
        {" ", "--allow-write: an empty item in \" \""},
        {"0x101", "--allow-write: address 0x101 is odd"},
        {"0x100,0xF04", "--allow-write: address \"0xF04\" is above 0xF02, the last word of the chip"},
        {"nosuch", "--allow-write: unknown register \"nosuch\""},
    };
    for (const auto& c : cases) {
        try {
            parse_word_list(c.list, "--allow-write");
            ADD_FAILURE() << "accepted: " << c.list;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.words.size()), c.words) << c.list;
        }
    }
}
