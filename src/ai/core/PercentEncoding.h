#pragma once
// Percent-encoding of URL path text: every byte outside the characters a path may hold is
// written as "%XX". `percentEncodedPath` keeps "/" (a path of several segments);
// `percentEncodedPathSegment` encodes it too, so the text stays one segment.
#include <string>
#include <string_view>

namespace ondrel {

std::string percentEncodedPath(std::string_view text);
std::string percentEncodedPathSegment(std::string_view text);

}  // namespace ondrel
