/*
 * Formats chip words as hex text and JSON for the subcommands. Dumps are laid out eight words to a
 * line under each line's address. Arrays and area objects are built through ordered_json.
 * Documents are written indented to wherever json_out points.
 */
#include "format.h"

#include <nlohmann/json.hpp>

namespace zebcli {

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

void print_dump(std::FILE* out, std::uint32_t address, std::span<const std::uint16_t> words) {
    constexpr std::size_t kPerLine = 8;
    for (std::size_t i = 0; i < words.size(); i += kPerLine) {
        // Each word spans two bytes: a dump from 0x100 starts its second line, i = 8, at 0x110.
        std::fprintf(out, "%03X:", static_cast<unsigned>(address + 2 * i));
        for (std::size_t k = i; k < words.size() && k < i + kPerLine; ++k)
            std::fprintf(out, " %s", hex4(words[k]).c_str());
        std::fputc('\n', out);
    }
}

void print_json(const Json& document) {
    std::FILE* out = json_out();
    std::fprintf(out, "%s\n", document.dump(2).c_str());
    // Flushed so each document reaches a pipe at once.
    std::fflush(out);
}

// An empty text becomes null.
Json text_or_null(std::string_view text) { return text.empty() ? Json(nullptr) : Json(text); }

Json json_words(std::span<const std::uint16_t> words) {
    return Json(std::vector<std::uint16_t>(words.begin(), words.end()));
}

}  // namespace zebcli

namespace zebcli {

Json block_json(std::string_view area, std::uint32_t address, std::span<const std::uint16_t> words) {
    return Json{
        {"area", text_or_null(area)}, {"address", address}, {"words", json_words(words)}};
}

}  // namespace zebcli
