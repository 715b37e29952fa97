#pragma once
// Small text helpers shared by the model catalogue and the settings model.
//
// "Trimmed" always means: white space and line breaks removed at both ends, Unicode-aware (the
// spaces of the Zs category, tabs, line and paragraph separators, NEL). Texts are UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

std::string trimmed(std::string_view text);
bool isBlank(std::string_view text);
// ASCII lower-casing; enough for the identifiers and raw values compared with it.
std::string lowercasedASCII(std::string_view text);
// Trimmed, then lower-cased: the form in which stored effort texts are compared.
std::string normalizedToken(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);

// Keeps, in order, the first entry of each trimmed form that is not blank; kept entries keep their
// own (untrimmed) text.
std::vector<std::string> uniqueNonBlankStrings(const std::vector<std::string>& strings);

}  // namespace ondrel
