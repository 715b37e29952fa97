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

// The same rewrite for a text that grows at its end, as a streamed answer does: each line is
// rewritten once it has ended (a line's rewrite depends on nothing after it but whether a fence
// it opens is closed), and only the open last line again as it grows. `text()` is always
// `rewriteLinks` of the last text given.
class AppleNotesLinkRewriter {
 public:
  AppleNotesLinkRewriter(std::set<std::string> citedURLs, bool keepsNoteURLs)
      : cited_(std::move(citedURLs)), keeps_(keepsNoteURLs) {}

  struct Update {
    bool changed = false;  // the rewritten text is not the last one
    std::size_t kept = 0;  // characters at its start that are as the last call left them
  };
  // Rewrites `markdown`; a text that does not start with the last one is rewritten whole (the
  // look at that is the one pass over the whole text, a compare).
  Update update(std::string_view markdown);
  const std::string& text() const { return out_; }
  const std::set<std::string>& citedURLs() const { return cited_; }

 private:
  std::set<std::string> cited_;
  bool keeps_;
  std::string input_;           // the last text given
  std::string out_;             // its rewrite
  std::size_t settledIn_ = 0;   // input characters of the lines that ended
  std::size_t settledOut_ = 0;  // their rewrite's length
  std::string openFence_;       // the fence open after those lines
};

}  // namespace ondrel
