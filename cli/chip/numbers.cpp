/*
 * Turns the typed text of numbers, addresses, register names and word lists into values, and
 * refuses bad ones with a UsageError whose message quotes the input. number_value does the parsing
 * for every entry point, and parse_number adds the upper limit. parse_address tries a register
 * name first and then applies the chip's address checks, and parse_word_list splits on commas and
 * calls parse_address for each item. check_word_range and check_block test whole ranges, and the
 * text helpers format addresses, words and counts for the messages.
 */
#include "numbers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>

#include "areas.h"
#include "errors.h"

namespace zebcli {

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The number the text writes (0x1F0, 1F0h or 496), saturated at the 64-bit maximum;
// nothing for text that is no number.
std::optional<std::uint64_t> number_value(std::string_view text) {
    std::string_view digits = text;
    int base = 10;
    // "0x" alone has size 2 and stays decimal, and from_chars then stops before the x, so the
    // trailing-text test refuses it.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    } else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) {
        digits.remove_suffix(1);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Partial parses are refused: for "12z" from_chars stops at the z, so end falls short of the
    // text's end.
    if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) return {};
    // from_chars leaves value untouched on overflow, so an over-long number becomes UINT64_MAX,
    // which any limit then refuses as too large rather than as no number.
    return ec == std::errc::result_out_of_range ? UINT64_MAX : value;
}

}  // namespace

std::string count_text(std::uint64_t count, std::string_view noun) {
    // count_text(1, "word") gives "1 word"; 0 and 2 take the plural.
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::uint32_t parse_number(std::string_view text, std::string_view what, std::uint32_t max) {
    const std::optional<std::uint64_t> value = number_value(text);
    if (!value)
        throw UsageError(std::string(what) + " " + quoted(text) + " is not a number (write 0x1F0, 1F0h or 496)");
    if (*value > max) {
        char limit[32];
        // The limit is shown in hex, so max 0xFFFF reads "at most 0xFFFF".
        std::snprintf(limit, sizeof limit, "0x%X", max);
        throw UsageError(std::string(what) + " " + quoted(text) + " is too large (at most " + limit + ")");
    }
    return static_cast<std::uint32_t>(*value);
}

std::uint16_t parse_value(std::string_view text, std::string_view what) {
    // The cast loses no bits, because parse_number has already refused anything above 0xFFFF.
    return static_cast<std::uint16_t>(parse_number(text, what, 0xFFFF));
}

std::uint32_t parse_address(std::string_view text) {
    // A register name wins over reading the same text as a number.
    if (const Register* reg = find_register(text)) return reg->address;
    const std::optional<std::uint64_t> address = number_value(text);
    if (!address) {
        // A word that starts with a letter and is no hex number was meant as a register.
        if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
            parse_number(text, "address");  // throws: not a number
        // Reached for letter-led text that is neither a register nor a number, such as "ssx"; the
        // message lists every register name.
        std::string names;
        for (const Register& r : registers()) names += (names.empty() ? "" : ", ") + std::string(r.name);
        throw UsageError("unknown register " + quoted(text) + " (registers: " + names +
                         "; any case, CCR(1) also as ccr1)");
    }
    // However large, an address past the chip is refused with the chip's real limit.
    if (*address > kLastWordAddress)
        throw UsageError("address " + quoted(text) + " is above " + address_text(kLastWordAddress) +
                         ", the last word of the chip");
    // One word is checked here, so an odd address such as 0x101 is refused.
    check_word_range(static_cast<std::uint32_t>(*address), 1);
    return static_cast<std::uint32_t>(*address);
}

std::vector<std::uint16_t> parse_word_list(std::string_view list, std::string_view option) {
    std::vector<std::uint16_t> out;
    // As getline reads it: a comma at the very end ends the list, it does not add an item.
    for (std::size_t at = 0; at < list.size();) {
        // find gives npos for the last item, and min turns that into the list's end, so at then
        // passes the end and the loop stops.
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string_view item = list.substr(at, comma - at);
        at = comma + 1;
        const auto first = item.find_first_not_of(' ');
        // Only spaces are trimmed, not tabs.
        const auto last = item.find_last_not_of(' ');
        if (first == std::string_view::npos)
            throw UsageError(std::string(option) + ": an empty item in \"" + std::string(list) + "\"");
        try {
            // The 16-bit cast holds because parse_address keeps the address at or below
            // kLastWordAddress.
            out.push_back(static_cast<std::uint16_t>(parse_address(item.substr(first, last - first + 1))));
        } catch (const UsageError& e) {
            // The refusal is thrown again with the option's name in front: "OPT: unknown register
            // ...".
            throw UsageError(std::string(option) + ": " + e.what());
        }
    }
    if (out.empty()) throw UsageError(std::string(option) + " needs at least one word");
    return out;
}

void check_word_range(std::uint32_t address, std::uint32_t words) {
    if (address % 2 != 0) throw UsageError("address " + address_text(address) + " is odd: words lie at even addresses");
    if (address > kLastWordAddress)
        throw UsageError("address " + address_text(address) + " is above " + address_text(kLastWordAddress) +
                         ", the last word of the chip");
    if (words == 0) throw UsageError("the word count is 0");
    // This is computed in 64 bits so that a large count cannot wrap; for 3 words from 0x100 the
    // last word is at 0x104.
    const std::uint64_t last = address + 2ull * (words - 1);
    if (last > kLastWordAddress)
        throw UsageError(count_text(words, "word") + " from " + address_text(address) + " would pass " +
                         address_text(kLastWordAddress) + ", the last word of the chip");
}

void check_block(std::uint32_t address, std::uint32_t words) {
    // A zero count is checked as one word first, so an odd or too-high address is reported ahead
    // of the empty block.
    check_word_range(address, words == 0 ? 1 : words);
    if (words == 0) throw UsageError("the block is empty (0 words)");
    // The end is the byte after the block: 0x10 words from 0x7F0 end at 0x810, which is past the
    // 0x800 limit.
    const std::uint64_t end = address + 2ull * words;
    if (end > kBlockLimit)
        throw UsageError("a block of " + count_text(words, "word") + " from " + address_text(address) +
                         " would end at " + address_text(static_cast<std::uint32_t>(end)) + ", past " +
                         address_text(kBlockLimit) + ": blocks stay within the first 0x800 bytes");
}

std::string address_text(std::uint32_t address) {
    char text[16];
    // At least three hex digits are printed, so 0x82 becomes "0x082".
    std::snprintf(text, sizeof text, "0x%03X", address);
    return text;
}

std::string word_text(std::uint16_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

}  // namespace zebcli
