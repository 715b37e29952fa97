#pragma once
// Recovery of readable text from note bodies that do not parse, and the acceptance test that keeps
// identifiers, type names, base64 runs and byte noise out of previews, search text and prompts.
// Pure; safe from any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// The longest acceptable text the bytes hold, or the empty text.
std::string extractBodyTextFromRawData(std::span<const std::uint8_t> bytes);
// Whether `text` may be shown as a note body.
bool isAcceptableBodyText(std::string_view text);
// The cleaned text, or the empty text when it is rejected.
std::string cleanedExtractedText(std::string_view text);
// Whether one fragment reads as human text.
bool isPlausibleTextFragment(std::string_view text);
// The n-th U+FFFC becomes "[Image n]", counting from 1.
std::string replacingAttachmentCharacters(std::string_view text);

bool containsCJKScalars(std::u32string_view scalars);
bool isCamelCaseWord(std::string_view text, std::u32string_view scalars);
bool isPunctuatedToken(std::string_view text, std::u32string_view scalars);
bool isTitleCaseWordList(const std::vector<std::string>& texts);

}  // namespace ondrel
