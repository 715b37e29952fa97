#pragma once
// Apple Notes links in AI answers, rewritten before the answer is rendered or copied.
//
// A link to a note the turn really cited becomes a note-citation link: the same URL with the
// scheme "ondrel-note-citation", which the assistant look of the answer renderer draws as a chip.
// A link to any other Apple Notes URL loses its link and keeps its label as plain text. Asked to
// keep note URLs, cited links keep their "applenotes:" URL (the Markdown the copy actions start
// from). Everything else of the text is copied unchanged: fenced code blocks, code spans,
// backslash escapes, task-list boxes and bracketed text outside a link. A link's label is the
// text from its "[" to the matching "]" (square brackets balanced, escaped ones not counted),
// so "- [ ] Review [Plan](applenotes:…)" rewrites only "[Plan](…)".
//
// Pure functions; any thread.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "notes/NoteSource.h"

namespace ondrel {

inline constexpr std::string_view kNoteCitationScheme = "ondrel-note-citation";

struct AppleNotesMarkdownCitation {
  using CitationSources = std::map<std::string, NoteSource, std::less<>>;

  // The text with its Apple Notes links rewritten. Texts without "applenotes:" (any case) come
  // back unchanged without being split.
  static std::string rewriteLinks(std::string_view markdown, const std::set<std::string>& citedURLs,
                                  bool keepsNoteURLs);
  // The note URL with its scheme replaced by "ondrel-note-citation"; empty when the URL has no
  // scheme to replace.
  static std::string citationURL(std::string_view noteURL);
  // Citation URL → note; a later note with the same citation URL wins.
  static CitationSources citationSources(const std::vector<NoteSource>& sources);
  // The parsed Apple Notes URL of a candidate text: empty when it is empty, holds white space, is
  // not a URL or its scheme is not "applenotes".
  static std::string appleNotesURL(std::string_view candidate);
};

}  // namespace ondrel
