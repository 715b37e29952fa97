#pragma once
// The web links in a chat question that are worth reading before the model answers: http and
// https links to public hosts, cleaned of the punctuation around links in prose, without images,
// media, archives or installers, without PDF documents unless wanted, each page once, at most
// `limit`, in text order and as written.
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

std::vector<std::string> extractFetchURLs(std::string_view text, int limit, bool allowsPDF);
// The candidate without trailing prose punctuation and without an unbalanced closing ")".
std::string trimmedLinkCandidate(std::string_view candidate);

}  // namespace ondrel
