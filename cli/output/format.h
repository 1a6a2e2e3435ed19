// Text and JSON output shared by the subcommands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zebcli {

using Json = nlohmann::ordered_json;

// Four upper-case hex digits.
std::string hex4(std::uint16_t value);

// A hex dump, eight words a line, each line led by the address of its first word:
//   100: 0000 0001 0002 ...
void print_dump(std::FILE* out, std::uint32_t address, std::span<const std::uint16_t> words);

// One JSON document and a newline on standard output.
void print_json(const Json& document);

// From now on standard output carries only JSON documents: anything else written to
// it (the library's notices) goes to standard error. Called once --json is known.
void reserve_stdout_for_json();
// Where print_json writes: the reserved standard output, or stdout.
std::FILE* json_out();

// Text, or null for none (an empty text).
Json text_or_null(std::string_view text);

// Words as a JSON array of numbers.
Json json_words(std::span<const std::uint16_t> words);

// {"area", "address", "words"}: words of the chip as every command shows them (area
// null for a range that is no area).
Json block_json(std::string_view area, std::uint32_t address, std::span<const std::uint16_t> words);

}  // namespace zebcli
