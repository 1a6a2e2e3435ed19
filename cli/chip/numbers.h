// Numbers and addresses as the user types them, checked before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zebb610usb.h"

namespace zebcli {

inline constexpr std::uint32_t kLastWordAddress = ZEB_LAST_WORD_ADDRESS;  // the board number's word
inline constexpr std::uint32_t kBlockLimit = ZEB_BLOCK_LIMIT;             // blocks stay below this byte address

// "0x1F0", "1F0h" or "496". Throws UsageError naming `what` when the text is no
// number or exceeds `max`.
std::uint32_t parse_number(std::string_view text, std::string_view what, std::uint32_t max = 0xFFFFFFFF);

// A 16-bit value.
std::uint16_t parse_value(std::string_view text, std::string_view what = "value");

// A word address: a number or a register name (SCR, SSR, ...). Refused when odd or
// above F02h.
std::uint32_t parse_address(std::string_view text);

// "0x100,ssr": word addresses and register names as zeb get takes them, between commas.
// A refusal names `option`; an empty item or an empty list is refused.
std::vector<std::uint16_t> parse_word_list(std::string_view list, std::string_view option);

// Refuses an odd address, an address above F02h, and a range of `words` words that
// would pass the last word.
void check_word_range(std::uint32_t address, std::uint32_t words);

// Refuses a block that is empty or would pass 800h (on top of check_word_range).
void check_block(std::uint32_t address, std::uint32_t words);

// "1 word", "2 words": a count and its noun, plural as the count needs.
std::string count_text(std::uint64_t count, std::string_view noun);

// "0x1F0"-style text of an address, three hex digits at least.
std::string address_text(std::uint32_t address);
// "0x00FF"-style text of a word.
std::string word_text(std::uint16_t value);

}  // namespace zebcli
