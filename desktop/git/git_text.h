// Small text helpers for reading what git prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git::text {

// Without trailing white space in the Unicode sense (line ends included); leading white space stays.
std::string trim_end(std::string text);

// Without ASCII white space at either end.
std::string_view trim(std::string_view text);

// Lines cut at "\n" with a "\r" before it belonging to the line end; a final line end gives no empty line.
std::vector<std::string_view> lines(std::string_view text);

// Pieces cut at every `separator`; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator);

// Words separated by runs of ASCII white space.
std::vector<std::string_view> words(std::string_view text);

// An unsigned 32-bit decimal number, a leading "+" accepted; none for anything else.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// `text` without every leading repetition of `prefix`.
std::string_view strip_repeated(std::string_view text, std::string_view prefix);

// The first line of `err` that is not blank, trimmed, with every leading "fatal: " removed; `fallback`
// when there is none. Invalid UTF-8 is replaced.
std::string first_error_line(std::string_view err, std::string fallback);

}  // namespace git::text
