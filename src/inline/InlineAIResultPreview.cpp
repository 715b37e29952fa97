/*
 * Works out what a model answer shows beside the selected text: a diff, plain text or a no-change
 * notice. For a finished answer, build cleans the text, tries the labelled, repeated-revision and
 * trailing-block parsers in turn, and lets the policy and any declared presentation choose the
 * form. The streaming functions read partial text with the same label parser and hold back output
 * while a fence or header is still arriving. The helpers keep no state between calls, so each
 * streaming call reads the text it is given from its start.
 */
#include "inline/InlineAIResultPreview.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <set>

#include "notes/MarkdownFenceLine.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

using Policy = InlineAIPresentationPolicy;
using std::string;
using std::string_view;
using Lines = std::vector<string>;

// --- Vocabularies -------------------------------------------------------------------------------

constexpr std::array<string_view, 6> kPresentationLabels = {"presentation", "display", "展示",
                                                            "展示方式",     "显示",    "显示方式"};
// Labels are compared after lower-casing and trimming, so a new English entry must be written in
// lower case.
constexpr std::array<string_view, 23> kReplacementLabels = {
    "after",       "corrected", "correction",      "revised", "rewrite",     "result", "output",
    "replacement", "draft",     "suggested draft", "final",   "final draft", "改后",   "修改后",
    "修正后",      "改写后",    "润色后",          "更正后",  "结果",        "输出",   "建议稿",
    "草稿",        "润色版本"};
// Each of these is also a replacement label, and labelKind reports it as one. The separate list
// lets parseLabelledAnswer notice a draft that comes without a "before" part.
constexpr std::array<string_view, 7> kDraftLabels = {
    "draft", "suggested draft", "final", "final draft", "建议稿", "草稿", "润色版本"};
constexpr std::array<string_view, 4> kBeforeLabels = {"before", "original", "原文", "修改前"};
constexpr std::array<string_view, 9> kExplanationLabels = {
    "explanation", "reason", "changes", "notes", "解释", "说明", "原因", "修改说明", "变更"};
constexpr std::array<string_view, 4> kSeparators = {":", "：", "-", "—"};
// Multi-word values use underscores because parsePresentationValue turns spaces and hyphens into
// them before the lookup.
constexpr std::array<string_view, 17> kStandaloneValues = {
    "standalone", "plain",       "separate", "separate_result", "non_diff", "nondiff",
    "no_diff",    "translation", "summary",  "explanation",     "单独",     "独立",
    "普通文本",   "非diff",      "非_diff",  "不diff",          "不_diff"};
constexpr std::array<string_view, 7> kEditValues = {"edit", "diff", "revision", "replacement",
                                                    "修改", "编辑", "修订"};
constexpr std::array<string_view, 2> kFenceMarkers = {"```", "~~~"};

template <std::size_t N>
bool contains(const std::array<string_view, N>& list, string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

enum class LabelKind { presentation, replacement, before, explanation };

// The label is stored lower-cased and without markers. The value is the trimmed rest of the line,
// empty when the label stands alone and its text follows on later lines.
struct LabelLine {
  LabelKind kind;
  string label;
  string value;
};

// --- Text helpers -------------------------------------------------------------------------------

bool isNewline(char32_t c) {
  // Covers line feed, vertical tab, form feed and carriage return as one range, then next line and
  // the Unicode line and paragraph separators.
  return c >= 0x0A && c <= 0x0D ? true : c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Split at every newline character, empty pieces kept; CR LF is one line break.
Lines splitLines(string_view text) {
  // The result has one more piece than there are line breaks, so even empty text gives one empty
  // line and callers may take front() and back() without a check.
  Lines lines;
  string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = unicode::nextScalar(text, i);
    if (isNewline(c)) {
      // nextScalar has already moved i past the CR, so skipping the LF here makes "a\r\nb" two
      // lines and not three.
      if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  lines.push_back(std::move(current));
  return lines;
}

// Joins the half-open range from..to with plain line feeds, so whichever newline characters the
// text had before splitting are not restored.
string join(const Lines& lines, std::size_t from = 0, std::size_t to = string::npos) {
  string out;
  to = std::min(to, lines.size());
  for (std::size_t k = from; k < to; ++k) {
    if (k > from) out += '\n';
    out += lines[k];
  }
  return out;
}

string trim(string_view text) { return platform::trimmed(text); }

// Trimmed of spaces and tabs only.
string trimWhiteSpace(string_view text) {
  std::size_t begin = 0, end = text.size();
  auto scalarAt = [&](std::size_t at, std::size_t& next) {
    next = at;
    return unicode::nextScalar(text, next);
  };
  while (begin < end) {
    std::size_t next;
    const char32_t c = scalarAt(begin, next);
    if (!unicode::isWhitespace(c)) break;
    begin = next;
  }
  while (end > begin) {
    // Steps back over UTF-8 continuation bytes to the first byte of the last character, since
    // decoding has to start there.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next;
    const char32_t c = scalarAt(start, next);
    if (!unicode::isWhitespace(c)) break;
    end = start;
  }
  return string(text.substr(begin, end - begin));
}

// Trimmed of the given scalars at both ends.
string trimSet(string_view text, std::u32string_view set) {
  // Works on decoded scalars so that a multi-byte mark such as "。" is matched and removed as a
  // whole.
  auto scalars = unicode::scalars(text);
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && set.find(scalars[begin]) != std::u32string_view::npos) ++begin;
  while (end > begin && set.find(scalars[end - 1]) != std::u32string_view::npos) --end;
  return unicode::toUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

constexpr std::u32string_view kMarkerSet = U"#*` \n\t\r.!。！";
constexpr std::u32string_view kLabelSet = U"#*` ";

string lower(string_view text) { return platform::lowercasedASCII(text); }

bool startsWith(string_view text, string_view prefix) { return text.starts_with(prefix); }
bool has(string_view text, string_view part) { return text.find(part) != string_view::npos; }

string replaceAll(string text, string_view from, string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched part
  // cannot loop forever.
  for (std::size_t at = text.find(from); at != string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Counts graphemes, not bytes, so the length limits below treat Chinese and English text alike.
std::size_t length(string_view text) { return unicode::graphemeCount(text); }

bool beginsWithFenceMarker(string_view text) {
  return std::any_of(kFenceMarkers.begin(), kFenceMarkers.end(),
                     [&](string_view m) { return text.starts_with(m); });
}
bool containsFenceMarker(string_view text) {
  return std::any_of(kFenceMarkers.begin(), kFenceMarkers.end(),
                     [&](string_view m) { return has(text, m); });
}

// The first non-empty piece of the text split at newlines.
std::optional<string> firstLine(string_view text) {
  for (auto& line : splitLines(text)) {
    // Only a truly empty line is skipped; one made of spaces is returned.
    if (!line.empty()) return line;
  }
  return std::nullopt;
}

// --- Labels
// ---------------------------------------------------------------------------------------

std::optional<LabelKind> labelKind(string_view label) {
  if (contains(kReplacementLabels, label)) return LabelKind::replacement;
  if (contains(kBeforeLabels, label)) return LabelKind::before;
  if (contains(kExplanationLabels, label)) return LabelKind::explanation;
  if (contains(kPresentationLabels, label)) return LabelKind::presentation;
  return std::nullopt;
}

std::optional<LabelLine> parseLabelLine(string_view rawLine) {
  const string line = trim(rawLine);
  // Each separator is tried at its first place in the line, and an unknown label moves on to the
  // next separator. "## Result - done" has no colon, so the hyphen splits it into label "result"
  // and value "done". "notes - after: x" fails at the colon, then becomes an explanation with the
  // value "after: x".
  for (auto separator : kSeparators) {
    const auto at = line.find(separator);
    if (at == string::npos) continue;
    string label = trimSet(lower(trim(string_view(line).substr(0, at))), kLabelSet);
    if (auto kind = labelKind(label)) {
      return LabelLine{*kind, std::move(label),
                       trim(string_view(line).substr(at + separator.size()))};
    }
  }
  // A heading such as "### Corrected" has no separator but still counts as a label, with an empty
  // value.
  string whole = lower(trimSet(line, kLabelSet));
  if (auto kind = labelKind(whole)) return LabelLine{*kind, std::move(whole), ""};
  return std::nullopt;
}

Policy parsePresentationValue(string_view value) {
  string v = lower(trimSet(value, kMarkerSet));
  // "Non-Diff." loses its full stop, is lower-cased and becomes "non_diff", which is a standalone
  // value. Unknown and empty values end as automatic.
  v = replaceAll(replaceAll(std::move(v), "-", "_"), " ", "_");
  if (contains(kStandaloneValues, v)) return Policy::standalone;
  if (contains(kEditValues, v)) return Policy::edit;
  return Policy::automatic;
}

// --- Fences, presentation lines and blocks
// ----------------------------------------------------------

string stripEnclosingFence(string_view text) {
  const Lines lines = splitLines(text);
  // Both ends must be fence lines, so an answer with a fence only at its start is returned as it
  // came. Just the start of each line is compared, which lets the opening carry a language name.
  if (lines.size() >= 2 && beginsWithFenceMarker(trimWhiteSpace(lines.front())) &&
      beginsWithFenceMarker(trimWhiteSpace(lines.back()))) {
    return trim(join(lines, 1, lines.size() - 1));
  }
  return string(text);
}

string removePresentationLines(string_view text) {
  Lines kept;
  for (auto& line : splitLines(text)) {
    const auto label = parseLabelLine(line);
    // Drops presentation lines anywhere in the text, even when their value is not recognised.
    if (!label || label->kind != LabelKind::presentation) kept.push_back(std::move(line));
  }
  return join(kept);
}

Lines splitIntoBlocks(const Lines& lines) {
  Lines blocks;
  Lines current;
  bool insideFence = false;
  auto close = [&] {
    string block = trim(join(current));
    if (!block.empty()) blocks.push_back(std::move(block));
    current.clear();
  };
  for (const auto& line : lines) {
    // A fence line ends the current block and is itself left out. Inside a fence blank lines do
    // not split, so an intro followed by a fenced "a", blank line, "b" gives two blocks: the intro
    // and the whole fenced text. An unclosed fence keeps everything after it in one block.
    if (beginsWithFenceMarker(trim(line))) {
      close();
      insideFence = !insideFence;
    } else if (!platform::isBlank(line) || insideFence) {
      current.push_back(line);
    } else {
      close();
    }
  }
  close();
  return blocks;
}

bool hasAnswerPreamble(string_view block) {
  const string l = lower(block);
  return startsWith(l, "boss") || has(l, "here is") || has(l, "here's") || has(block, "可以这样写");
}

bool isReplacementBlockCandidate(string_view block) {
  if (containsFenceMarker(block)) return false;
  const string l = lower(block);
  if (startsWith(l, "corrected:") || startsWith(l, "after:") || startsWith(l, "before:"))
    return false;
  // A block that is nothing but a label, such as "**Corrected**", is a heading for the text after
  // it and no candidate itself.
  const string bare = trimSet(l, kLabelSet);
  if (contains(kReplacementLabels, bare) || contains(kBeforeLabels, bare)) return false;
  if (hasAnswerPreamble(block)) return false;
  if (startsWith(block, "修改后：") || startsWith(block, "修改前：")) return false;
  return true;
}

Lines candidateBlocks(const Lines& lines) {
  Lines candidates;
  for (const auto& block : splitIntoBlocks(lines)) {
    // Presentation lines go before the test, so a block made only of them becomes empty and is
    // dropped.
    string b = trim(removePresentationLines(stripEnclosingFence(block)));
    if (!b.empty() && isReplacementBlockCandidate(b)) candidates.push_back(std::move(b));
  }
  return candidates;
}

// Commentary rather than text: explanation words or a bulleted list.
bool readsAsCommentary(string_view candidate) {
  const string l = lower(candidate);
  for (string_view word :
       {"explanation:", "reason:", "changed ", "here are", "意思是", "解释", "说明", "原因"}) {
    if (has(l, word)) return true;
  }
  int bullets = 0;
  for (const auto& line : splitLines(candidate)) {
    const string t = trimWhiteSpace(line);
    if (startsWith(t, "- ") || startsWith(t, "* ") || startsWith(t, "• ")) ++bullets;
  }
  // One bullet may belong to a real revision; two or more read as a list of remarks.
  return bullets >= 2;
}

bool isPlausibleReplacement(string_view candidate, string_view selected) {
  if (candidate.empty()) return false;
  const std::size_t n = length(candidate);
  if (n > 2500) return false;
  if (readsAsCommentary(candidate)) return false;
  // With nothing selected there is no length to compare with, so the fixed cap and the commentary
  // test decide alone.
  if (selected.empty()) return true;
  const std::size_t s = length(selected);
  // Short selections may grow by 400 graphemes, longer ones to three times their length; the two
  // meet at 200. A selection of 100 allows 500, one of 300 allows 900.
  return n <= std::max(s + 400, 3 * s);
}

// What a parser found in the answer. build looks at prefersStandalone only when both the policy
// and the declared presentation are automatic.
struct ParsedAnswer {
  std::optional<string> replacement;
  std::optional<string> explanation;
  Policy presentation = Policy::automatic;
  bool prefersStandalone = false;
};

std::optional<string> nonEmpty(string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Everything after a replacement label up to the next label is the replacement, all of its
// paragraphs. A first paragraph that introduces the text ("Here is the revision:") rather than
// being part of it is left out.
string labelledReplacement(const Lines& lines) {
  const string text = removePresentationLines(stripEnclosingFence(trim(join(lines))));
  Lines body = splitLines(text);
  std::size_t firstEnd = 0;
  while (firstEnd < body.size() && platform::isBlank(body[firstEnd])) ++firstEnd;
  const std::size_t firstStart = firstEnd;
  // The first paragraph also ends at a fence line, so an introduction directly above a fenced text
  // is separated without a blank line between them.
  while (firstEnd < body.size() && !platform::isBlank(body[firstEnd]) &&
         !beginsWithFenceMarker(trim(body[firstEnd]))) {
    ++firstEnd;
  }
  std::size_t rest = firstEnd;
  while (rest < body.size() && platform::isBlank(body[rest])) ++rest;
  // Something must follow the first paragraph before it can be dropped, so a single paragraph is
  // kept even if it reads like an introduction.
  if (firstEnd > firstStart && rest < body.size()) {
    const string first = trim(join(body, firstStart, firstEnd));
    const bool introduces = hasAnswerPreamble(first) || readsAsCommentary(first) ||
                            first.ends_with(":") || first.ends_with("：");
    // "Here is the revision:" above a fenced "Text" leaves the fence at the start of the rest, and
    // stripping it gives "Text".
    if (introduces) return trim(stripEnclosingFence(trim(join(body, rest))));
  }
  return trim(text);
}

// Reads the answer line by line, with at most one collecting flag set; each label switches the
// flags and the unlabelled lines after it go where they point. Lines before the first label, after
// a presentation line or in a "before" part are dropped.
std::optional<ParsedAnswer> parseLabelledAnswer(string_view answer) {
  Lines explanation, replacement;
  Policy presentation = Policy::automatic;
  bool collectingExplanation = false, collectingReplacement = false, inBefore = false;
  bool sawReplacement = false, sawBefore = false, sawDraft = false;
  for (const auto& line : splitLines(answer)) {
    const auto label = parseLabelLine(line);
    if (!label) {
      if (collectingExplanation) {
        explanation.push_back(line);
      } else if (inBefore) {
        continue;
      } else if (collectingReplacement) {
        replacement.push_back(line);
      }
      continue;
    }
    switch (label->kind) {
      case LabelKind::presentation:
        // A later presentation line overrides an earlier one.
        presentation = parsePresentationValue(label->value);
        collectingExplanation = collectingReplacement = inBefore = false;
        break;
      case LabelKind::explanation:
        if (!label->value.empty()) explanation.push_back(label->value);
        collectingExplanation = true;
        collectingReplacement = inBefore = false;
        break;
      case LabelKind::replacement:
        sawReplacement = true;
        if (contains(kDraftLabels, label->label)) sawDraft = true;
        // Text on the label line comes first. A second replacement label adds to what was already
        // collected and does not start over.
        if (!label->value.empty()) replacement.push_back(label->value);
        collectingReplacement = true;
        collectingExplanation = inBefore = false;
        break;
      case LabelKind::before:
        sawBefore = true;
        inBefore = true;
        collectingExplanation = collectingReplacement = false;
        break;
    }
  }
  // Without a replacement label the answer counts as unlabelled, and the caller goes on to the
  // next parser even if other labels were seen.
  if (!sawReplacement) return std::nullopt;
  ParsedAnswer parsed;
  if (presentation == Policy::standalone) {
    // Standalone text keeps its first paragraph; only the other branch looks for an introduction
    // to remove.
    parsed.replacement =
        nonEmpty(trim(removePresentationLines(stripEnclosingFence(join(replacement)))));
  } else {
    parsed.replacement = nonEmpty(labelledReplacement(replacement));
  }
  parsed.explanation = nonEmpty(trim(join(explanation)));
  parsed.presentation = presentation;
  // A draft label with no "before" part reads as new text, not as a correction to compare.
  parsed.prefersStandalone = sawDraft && !sawBefore;
  return parsed;
}

// Returns the distinct letters and digits in lower case, while count receives all occurrences, so
// "Aab" gives a set of two and a count of three. Chinese characters are alphabetic in Unicode and
// are included.
std::set<char32_t> lettersAndDigits(string_view text, std::size_t& count) {
  std::set<char32_t> set;
  count = 0;
  for (char32_t c : unicode::scalars(text)) {
    const auto scalar = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
        u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
      set.insert(static_cast<char32_t>(u_tolower(scalar)));
      ++count;
    }
  }
  return set;
}

Lines plausibleCandidates(string_view answer, string_view selected) {
  Lines plausible;
  for (auto& block : candidateBlocks(splitLines(answer))) {
    if (isPlausibleReplacement(block, selected)) plausible.push_back(std::move(block));
  }
  return plausible;
}

// An answer read without labels keeps at least as many of its last paragraphs as the selection
// has: a revision of several paragraphs is never cut down to its last one.
std::size_t paragraphCount(string_view selected) {
  return std::max<std::size_t>(1, splitIntoBlocks(splitLines(selected)).size());
}

string joinBlocks(const Lines& blocks, std::size_t from) {
  string out;
  for (std::size_t k = from; k < blocks.size(); ++k) {
    if (k > from) out += "\n\n";
    out += blocks[k];
  }
  return out;
}

// Finds answers that give one or more earlier versions before the final one: if an earlier block
// shares enough characters with the closing paragraphs, those paragraphs are the replacement.
std::optional<ParsedAnswer> parseRepeatedRevision(string_view answer, string_view selected) {
  const Lines blocks = plausibleCandidates(answer, selected);
  const std::size_t kept = paragraphCount(selected);
  // At least one block must be left over to compare with the kept ones.
  if (blocks.size() < kept + 1) return std::nullopt;
  const std::size_t first = blocks.size() - kept;
  const string last = joinBlocks(blocks, first);
  std::size_t lastCount = 0;
  const auto lastSet = lettersAndDigits(last, lastCount);
  for (std::size_t k = 0; k < first; ++k) {
    if (blocks[k] == last) continue;
    std::size_t count = 0;
    const auto set = lettersAndDigits(blocks[k], count);
    // Under eight letters and digits, overlap says too little about whether two texts are related.
    if (count < 8 || lastCount < 8) continue;
    std::size_t shared = 0;
    for (char32_t c : set) shared += lastSet.count(c);
    const double smaller = static_cast<double>(std::min(set.size(), lastSet.size()));
    // The overlap is measured against the smaller set, so a short version can match a long one.
    // With sets of 12 and 20, six shared characters give 0.5 and match; five give about 0.42 and
    // do not.
    if (smaller > 0 && static_cast<double>(shared) / smaller >= 0.45) {
      return ParsedAnswer{last, std::nullopt, Policy::automatic, false};
    }
  }
  return std::nullopt;
}

std::optional<ParsedAnswer> parseTrailingBlock(string_view answer, string_view selected) {
  const Lines blocks = plausibleCandidates(answer, selected);
  if (blocks.empty()) return std::nullopt;
  // Capped at the number of blocks, because filtering may leave fewer than the selection has
  // paragraphs.
  const std::size_t kept = std::min(paragraphCount(selected), blocks.size());
  const string last = joinBlocks(blocks, blocks.size() - kept);
  // The kept paragraphs are the whole answer: there is nothing besides them to leave out.
  const string whole = trim(stripEnclosingFence(trim(answer)));
  // The second comparison rebuilds the whole answer with the same splitting and joining, so
  // differences in blank lines alone do not count as omitted text. If a block was filtered out,
  // the texts differ and the remainder is used.
  if (kept == blocks.size() &&
      (last == whole || last == joinBlocks(splitIntoBlocks(splitLines(whole)), 0))) {
    return std::nullopt;
  }
  // Nothing in the answer marked this text as a revision, so under an automatic policy it is shown
  // plain.
  return ParsedAnswer{last, std::nullopt, Policy::automatic, true};
}

string looksGreat() { return platform::localized("Looks great!"); }

bool isNoChangeSentinel(string_view cleaned) {
  // "No change." and "NO_CHANGE" both become "no_change" here.
  const string s = replaceAll(lower(trimSet(cleaned, kMarkerSet)), " ", "_");
  return s == "no_change" || s == "<no_change>";
}

std::optional<LabelLine> firstLineLabel(string_view text) {
  const auto line = firstLine(text);
  if (!line) return std::nullopt;
  return parseLabelLine(*line);
}

bool isEditOrStandaloneValue(string_view value) {
  return parsePresentationValue(value) != Policy::automatic;
}

string leadingNewlineRun(string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    // Stops at the first other character, so a space before a newline ends the run. The original
    // bytes are returned, which keeps CR LF pairs intact.
    if (!isNewline(unicode::nextScalar(text, next))) break;
    i = next;
  }
  return string(text.substr(0, i));
}

string trailingNewlineRun(string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Goes back to the first byte of the character, because some newline characters take two or
    // three bytes in UTF-8.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    if (!isNewline(unicode::nextScalar(text, next))) break;
    end = start;
  }
  return string(text.substr(end));
}

}  // namespace

InlineAIResultPreview InlineAIResultPreview::build(string_view selectedText, string_view answer,
                                                   Policy policy,
                                                   const std::function<bool()>& isCancelled) {
  const string sel = trim(selectedText);
  const string cleaned = stripEnclosingFence(trim(answer));
  const bool declared = hasDeclaredPresentation(cleaned);

  // Returns before any parsing, so a standalone answer without a declared header is shown whole,
  // labels included.
  if (policy == Policy::standalone && !declared) return {Plain{cleaned}, cleaned};

  if (isNoChangeSentinel(cleaned)) {
    if (policy == Policy::standalone) {
      // The sentinel is not text for the reader, so the selection takes its place when there is
      // one.
      const string shown = sel.empty() ? cleaned : sel;
      return {Plain{shown}, shown};
    }
    return {NoChange{looksGreat()}, sel};
  }

  std::optional<ParsedAnswer> parsed = parseLabelledAnswer(cleaned);
  // Each parser runs only if the one before found nothing, from explicit labels down to position
  // alone. Changing the order would let a guess override a labelled answer.
  if (!parsed) parsed = parseRepeatedRevision(cleaned, sel);
  if (!parsed) parsed = parseTrailingBlock(cleaned, sel);
  if (!parsed) {
    parsed = ParsedAnswer{};
    // If the cleaned answer is not plausible either, the replacement stays empty and an automatic
    // policy shows the answer as plain text.
    if (isPlausibleReplacement(cleaned, sel)) parsed->replacement = cleaned;
  }

  if (policy == Policy::standalone) {
    const string shown =
        parsed->replacement && !parsed->replacement->empty() ? *parsed->replacement : cleaned;
    return {Plain{shown}, shown};
  }

  std::optional<string> candidate;
  std::optional<string> explanation;
  // Under edit without a declared header, the cleaned answer is compared whole and the parsers'
  // findings are not used.
  if (policy == Policy::edit && !declared) {
    candidate = cleaned;
  } else {
    explanation = parsed->explanation;
    if (parsed->replacement && !parsed->replacement->empty()) {
      candidate = parsed->replacement;
    } else if (policy == Policy::edit) {
      candidate = cleaned;
    }
  }
  // Only an automatic policy gets here without a candidate: standalone has returned and edit falls
  // back to the cleaned answer.
  if (!candidate) return {Plain{cleaned}, cleaned};

  // A declared edit outranks the parser's leaning towards standalone. Under an edit policy this
  // test is skipped, so the candidate goes on to the comparison.
  if (policy == Policy::automatic &&
      (parsed->presentation == Policy::standalone ||
       (parsed->presentation == Policy::automatic && parsed->prefersStandalone))) {
    return {Plain{*candidate}, *candidate};
  }
  if (*candidate == sel) return {NoChange{looksGreat()}, *candidate};

  const auto segments = InlineAIDiff::segments(sel, *candidate, isCancelled);
  // With no segments to show, the whole candidate appears as a single insertion.
  if (!segments) {
    return {
        Diff{{InlineAIDiffSegment(*candidate, InlineAIDiffSegment::Kind::inserted)}, explanation},
        *candidate};
  }
  const bool allEqual = std::all_of(segments->begin(), segments->end(), [](const auto& s) {
    return s.kind == InlineAIDiffSegment::Kind::equal;
  });
  // The texts differ, yet no segment shows a change, so a diff would mark nothing. An empty
  // segment list also lands here.
  if (allEqual) return {Plain{*candidate}, *candidate};
  return {Diff{InlineAIDiff::removeDeletionsBesideInsertions(*segments), explanation}, *candidate};
}

bool InlineAIResultPreview::isPartialFenceMarker(string_view text) {
  // Matches one to three backticks or tildes, so a complete bare marker also counts as partial
  // until more text follows it.
  if (text.empty() || text.size() > 3) return false;
  return text == string_view("```").substr(0, text.size()) ||
         text == string_view("~~~").substr(0, text.size());
}

// Unlike stripEnclosingFence, this removes an opening fence before its closing line has arrived,
// so the text inside can be shown while it streams.
string InlineAIResultPreview::stripStreamingFence(string_view text) {
  if (!beginsWithFenceMarker(text)) return string(text);
  Lines lines = splitLines(text);
  const auto opening = MarkdownFenceLine::parseOpening(lines.front());
  if (!opening) return string(text);
  lines.erase(lines.begin());
  if (!lines.empty()) {
    // The last line is removed only if it closes a fence with the opening's character and length;
    // other fence lines stay as content.
    if (const auto last = MarkdownFenceLine::parseOpening(lines.back());
        last &&
        MarkdownFenceLine::isClosingLine(string(opening->length, opening->character), *last)) {
      lines.pop_back();
    }
  }
  return trim(join(lines));
}

bool InlineAIResultPreview::isPresentationHeaderPending(string_view text) {
  const auto line = firstLine(text);
  if (!line) return false;
  if (const auto label = parseLabelLine(*line); label && label->kind == LabelKind::presentation) {
    if (label->value.empty()) return true;
    if (isEditOrStandaloneValue(label->value)) return false;
    const string v = lower(trim(label->value));
    // "presentation: stand" could still become "standalone" and is pending, while "presentation:
    // banana" cannot become either word and is not.
    return string_view("standalone").starts_with(v) || string_view("edit").starts_with(v);
  }
  const string bare = lower(trimSet(trim(*line), kLabelSet));
  // An empty string is a prefix of every label, so a line of markers alone would otherwise be held
  // back.
  if (bare.empty()) return false;
  // The test asks whether a label begins with the line: "pres" may grow into "presentation" and is
  // held until further characters decide.
  return std::any_of(kPresentationLabels.begin(), kPresentationLabels.end(),
                     [&](string_view label) { return label.starts_with(bare); });
}

std::optional<bool> InlineAIResultPreview::declaredPrefersDiff(string_view text) {
  const auto label = firstLineLabel(trim(text));
  if (!label || label->kind != LabelKind::presentation || label->value.empty()) return std::nullopt;
  switch (parsePresentationValue(label->value)) {
    case Policy::edit:
      return true;
    case Policy::standalone:
      return false;
    case Policy::automatic:
      return std::nullopt;
  }
  return std::nullopt;
}

bool InlineAIResultPreview::hasDeclaredPresentation(string_view text) {
  const auto label = firstLineLabel(text);
  // A header with an unknown value does not count as declared.
  return label && label->kind == LabelKind::presentation && isEditOrStandaloneValue(label->value);
}

string InlineAIResultPreview::labelledReplacementText(string_view text) {
  const string t = trim(text);
  if (t.empty()) return "";
  const Lines lines = splitLines(t);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto label = parseLabelLine(lines[k]);
    if (!label || label->kind != LabelKind::replacement) continue;
    Lines pieces;
    if (!label->value.empty()) pieces.push_back(label->value);
    // Collects up to the next label of any kind, or to the end of the text received so far. Only
    // the first replacement label is used, and nothing is returned until one appears.
    for (std::size_t j = k + 1; j < lines.size() && !parseLabelLine(lines[j]); ++j) {
      pieces.push_back(lines[j]);
    }
    return trim(join(pieces));
  }
  return "";
}

// An empty result means the form cannot be told yet; true asks for a diff and false for plain
// text.
std::optional<bool> InlineAIResultPreview::streamingPrefersDiff(string_view text, Policy policy) {
  switch (policy) {
    case Policy::edit:
      return true;
    case Policy::standalone: {
      const string s = trim(text);
      // Waits until there is text beyond an opening fence or an unfinished header.
      if (isPartialFenceMarker(s) || stripStreamingFence(s).empty() ||
          isPresentationHeaderPending(s)) {
        return std::nullopt;
      }
      return false;
    }
    case Policy::automatic:
      return declaredPrefersDiff(text);
  }
  return std::nullopt;
}

string InlineAIResultPreview::streamingDisplayText(string_view text, Policy policy) {
  // Under edit and automatic only labelled replacement text is shown while streaming, so an
  // unlabelled answer gives an empty string.
  if (policy != Policy::standalone) return labelledReplacementText(text);
  const string s = trim(text);
  if (isPartialFenceMarker(s)) return "";
  const string b = stripStreamingFence(s);
  if (isPresentationHeaderPending(b)) return "";
  if (!hasDeclaredPresentation(b)) return b;
  // With a declared header the raw text would show the header and labels, so only the labelled
  // part is given.
  return labelledReplacementText(b);
}

string InlineAIResultPreview::fittedReplacementText(string_view result, string_view selection) {
  const string t = trim(result);
  if (t.empty()) return "";
  // The selection's own outer newlines are put back around the trimmed result: "\nfoo\n\n"
  // replaced by " bar " gives "\nbar\n\n".
  return leadingNewlineRun(selection) + t + trailingNewlineRun(selection);
}

string InlineAIResultPreview::insertBelowText(string_view result, string_view selection) {
  const string t = trim(result);
  if (t.empty()) return "";
  const string trailing = trailingNewlineRun(selection);
  // After "foo" the text needs its own line break and becomes "\nbar". After "foo\n" the line is
  // already ended, so "bar\n" follows and keeps the same ending.
  return trailing.empty() ? "\n" + t : t + trailing;
}

}  // namespace ondrel
