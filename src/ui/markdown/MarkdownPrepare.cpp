/*
 * Takes math out of a Markdown text and puts numbered marks in its place, so that what reads the
 * blocks and inlines later does not see the math's characters as markup. `prepare` walks the text
 * once, copying fenced code, code spans and backslash escapes as they stand, and stores each
 * formula as an entry whose index goes between `kOpen` and `kClose`. `restore` goes the other way:
 * it looks the number up through `entryOf` and puts the entry's source back. The marks mean
 * something only together with the `Prepared` they came from, since the number is a position in
 * its `entries`.
 */
#include "ui/markdown/internal/MarkdownPrepare.h"

#include <algorithm>
#include <array>

#include "ui/markdown/internal/MarkdownLines.h"

namespace ondrel::ui::markdown {
namespace {

// Where the paragraph holding `from` ends: at the first blank line after it, or the end.
class Paragraphs {
 public:
  explicit Paragraphs(std::string_view s) {
    std::size_t line = 0;
    while (line < s.size()) {
      std::size_t end = s.find('\n', line);
      if (end == std::string_view::npos) end = s.size();
      if (isBlankFrom(s, line)) blankLines_.push_back(line);
      line = end + 1;
    }
  }
  // The constructor stores line starts in ascending order, which the binary search relies on. The
  // bound is strict: with blank lines at 10 and 20, `endOf(4)` is 10 but `endOf(10)` is 20.
  std::size_t endOf(std::size_t from, std::size_t size) const {
    auto it = std::upper_bound(blankLines_.begin(), blankLines_.end(), from);
    return it == blankLines_.end() ? size : *it;
  }

 private:
  std::vector<std::size_t> blankLines_;
};

// The number is written before the push, so it equals the index the entry is about to get: the
// first is 0.
void addEntry(Prepared& out, Entry entry) {
  out.text += kOpen;
  out.text += std::to_string(out.entries.size());
  out.text += kClose;
  out.entries.push_back(std::move(entry));
}

// What the pre-pass looks at; everything else is copied as it is.
constexpr std::string_view kSpecial("\\`$\xEE\n", 5);

// The first of `kSpecial` at or after `from`: one table look-up a character, where
// `find_first_of` searches the whole text once for each of them.
std::size_t findSpecial(std::string_view s, std::size_t from) {
  static constexpr auto kIsSpecial = [] {
    std::array<bool, 256> table{};
    for (char c : kSpecial) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  for (std::size_t i = from; i < s.size(); ++i) {
    // The cast matters where `char` is signed: 0xEE would otherwise be a negative index.
    if (kIsSpecial[static_cast<unsigned char>(s[i])]) return i;
  }
  return std::string_view::npos;
}

bool isASCIIPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

}  // namespace

Prepared prepare(std::string_view s) {
  Prepared out;
  out.text.reserve(s.size() + 16);
  Paragraphs paragraphs(s);
  bool inFence = false;
  char fenceChar = 0;
  std::size_t fenceLength = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (i == 0 || s[i - 1] == '\n') {
      char c = 0;
      std::size_t run = fenceRun(s, i, &c);
      std::size_t lineEnd = s.find('\n', i);
      lineEnd = lineEnd == std::string_view::npos ? s.size() : lineEnd + 1;
      if (inFence) {
        // The closing line is still copied whole below; a fence that is never closed takes the
        // text to its end.
        if (closesFence(s, i, fenceChar, fenceLength)) inFence = false;
        out.text.append(s.substr(i, lineEnd - i));
        i = lineEnd;
        continue;
      }
      if (run > 0) {
        inFence = true;
        fenceChar = c;
        fenceLength = run;
        out.text.append(s.substr(i, lineEnd - i));
        i = lineEnd;
        continue;
      }
    }
    char c = s[i];
    if (c != '\\' && c != '`' && c != '$' && static_cast<unsigned char>(c) != 0xEE) {
      // Ordinary text up to the next character that may start something, and the line break
      // after which the next line's start is looked at.
      std::size_t next = findSpecial(s, i);
      // The line break is included so that the next round begins at a line start, the one place
      // where fences are looked for.
      std::size_t end = next == std::string_view::npos ? s.size()
                        : s[next] == '\n'              ? next + 1
                                                       : next;
      if (end == i) end = i + 1;
      out.text.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t paragraphEnd = paragraphs.endOf(i, s.size());
    // The text is cut at the paragraph's end before the search, so a delimiter beyond a blank line
    // never closes a formula.
    auto findBefore = [&](std::string_view needle, std::size_t from) -> std::size_t {
      if (from >= paragraphEnd) return std::string_view::npos;
      std::size_t at = s.substr(0, paragraphEnd).find(needle, from);
      return at;
    };
    if (c == '\\' && i + 1 < s.size()) {
      char next = s[i + 1];
      if (next == '(' || next == '[') {
        std::size_t close = findBefore(next == '(' ? "\\)" : "\\]", i + 2);
        // An empty formula is refused. For `\(x\)` at 0, `close` is 3: the source is all five
        // characters, the content is `x`, and reading goes on at 5.
        if (close != std::string_view::npos && close > i + 2) {
          addEntry(out, {std::string(s.substr(i, close + 2 - i)),
                         std::string(s.substr(i + 2, close - i - 2)), next == '[', true});
          i = close + 2;
          continue;
        }
      }
      // Both characters go at once, so that an escaped dollar or backtick is not read as an opener
      // in the next round.
      out.text.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '`') {
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == '`') ++run;
      // A code span runs to the next run of exactly as many backticks in the paragraph.
      std::size_t search = i + run, close = std::string_view::npos;
      while (search < paragraphEnd) {
        std::size_t at = s.find('`', search);
        if (at == std::string_view::npos || at >= paragraphEnd) break;
        std::size_t length = 0;
        while (at + length < s.size() && s[at + length] == '`') ++length;
        if (length == run) {
          close = at;
          break;
        }
        // A run of another length is skipped whole, or its tail could pass for a match. In
        // "``a`b``" the single backtick at 3 is passed over and the pair at 5 closes the span.
        search = at + length;
      }
      // Without a closer only the opening backticks are copied, and the text after them is still
      // searched for math.
      std::size_t end = close == std::string_view::npos ? i + run : close + run;
      out.text.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '$') {
      if (i + 1 < s.size() && s[i + 1] == '$') {
        std::size_t close = findBefore("$$", i + 2);
        if (close != std::string_view::npos && close > i + 2) {
          addEntry(out, {std::string(s.substr(i, close + 2 - i)),
                         std::string(s.substr(i + 2, close - i - 2)), true, true});
          i = close + 2;
          continue;
        }
        // Both dollars are copied together, so the second cannot open inline math.
        out.text.append("$$");
        i += 2;
        continue;
      }
      bool opens = i + 1 < s.size() && s[i + 1] != ' ' && s[i + 1] != '\t' && s[i + 1] != '\n';
      std::size_t close = opens ? findBefore("$", i + 1) : std::string_view::npos;
      // Only the nearest dollar is tried as the closer. These conditions keep prices as text: in
      // "$5 and $6" the dollar at 7 follows a space, so the first one is copied literally.
      bool closes = close != std::string_view::npos && s[close - 1] != ' ' &&
                    s[close - 1] != '\t' && s[close - 1] != '\n' && s[close - 1] != '\\' &&
                    !(close + 1 < s.size() && s[close + 1] >= '0' && s[close + 1] <= '9');
      if (closes) {
        addEntry(out, {std::string(s.substr(i, close + 1 - i)),
                       std::string(s.substr(i + 1, close - i - 1)), false, true});
        i = close + 1;
        continue;
      }
      out.text += '$';
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) == 0xEE && s.substr(i, 3) >= kOpen &&
        s.substr(i, 3) <= kClose) {
      // A character of the marks' own range in the input becomes an entry itself, so that
      // `restore` gives it back instead of reading it as a mark.
      addEntry(out, {std::string(s.substr(i, 3)), {}, false, false});
      i += 3;
      continue;
    }
    out.text += c;
    ++i;
  }
  return out;
}

const Entry* entryOf(std::string_view digits, const Prepared& prepared) {
  // Eight digits at most keep `index` from overflowing, and an empty number must not pass for
  // entry 0.
  if (digits.empty() || digits.size() >= 9) return nullptr;
  std::size_t index = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return nullptr;
    index = index * 10 + static_cast<std::size_t>(d - '0');
  }
  // The pointer leads into `prepared.entries`, so it holds only while that vector is alive and
  // unchanged.
  return index < prepared.entries.size() ? &prepared.entries[index] : nullptr;
}

std::string restore(std::string_view text, const Prepared& prepared, bool resolveEscapes) {
  if (text.find(kOpen) == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find(kOpen, i);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const Entry* entry =
        entryOf(text.substr(open + kOpen.size(), close - open - kOpen.size()), prepared);
    if (entry && resolveEscapes) {
      const std::string& source = entry->source;
      for (std::size_t k = 0; k < source.size(); ++k) {
        // Dropping the backslash turns `\(x\)` into `(x)`, while `\alpha` keeps its own because a
        // letter is no punctuation.
        if (source[k] == '\\' && k + 1 < source.size() && isASCIIPunctuation(source[k + 1])) ++k;
        out += source[k];
      }
    } else if (entry) {
      out += entry->source;
    } else {
      // A number without an entry is copied along with its marks, so no text is lost.
      out.append(text.substr(open, close + kClose.size() - open));
    }
    i = close + kClose.size();
  }
  // Also carries over an opening mark that has no closing one, as the loop leaves `i` before it.
  out.append(text.substr(i));
  return out;
}

}  // namespace ondrel::ui::markdown
