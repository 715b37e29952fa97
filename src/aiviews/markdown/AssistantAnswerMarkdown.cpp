#include "aiviews/markdown/AssistantAnswerMarkdown.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "aiviews/markdown/AppleNotesCitationChip.h"
#include "aiviews/markdown/OndrelMarkdownContent.h"
#include "aiviews/markdown/internal/OndrelMarkdownBlocks.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel {
namespace {

std::size_t gAnswerParses = 0;

std::set<std::string> citedURLs(const std::vector<NoteSource>& noteSources) {
  std::set<std::string> cited;
  for (const auto& source : noteSources) cited.insert(source.openURL);
  return cited;
}

// The assistant look, numbering the code blocks it renders "<codes><n>" and the chips
// "<chips><n>" from 0, in reading order (the renderer visits the blocks and links in order).
// `interaction` must outlive the configuration.
ui::markdown::Configuration answerConfiguration(
    const AppleNotesMarkdownCitation::CitationSources& citations, bool dark,
    const AssistantAnswerInteraction& interaction, std::string codes, std::string chips) {
  ui::markdown::Configuration configuration = assistantMarkdownConfiguration(citations, dark);
  auto codeBlocks = std::make_shared<int>(0);
  auto chipCount = std::make_shared<int>(0);
  configuration.codeBlock = [&interaction, dark, codeBlocks,
                             codes](const ui::markdown::CodeBlockConfiguration& code) {
    std::string id = codes + std::to_string((*codeBlocks)++);
    CodeBlockLook look;
    look.dark = dark;
    look.isHovered = interaction.hoveredCodeBlock == id;
    look.isCopied = interaction.copiedCodeBlock == id;
    look.copyIdentifier = id + ".copy";
    auto onHover = interaction.onHoverCodeBlock;
    look.onHover = [onHover, id](bool hovering) {
      if (onHover) onHover(id, hovering);
    };
    auto onCopy = interaction.onCopyCode;
    look.onCopy = [onCopy, id, text = code.code] {
      if (onCopy) onCopy(id, text);
    };
    return OndrelMarkdownCodeBlockNode(code, OndrelMarkdownContentStyle::assistant, look);
  };
  configuration.linkRenderers[std::string(kNoteCitationScheme)] =
      [&interaction, citations, dark, chipCount, chips](const std::string& url,
                                                        ui::Node label) -> ui::Node {
    auto it = citations.find(url);
    if (it == citations.end()) return label;
    std::string id = chips + std::to_string((*chipCount)++);
    auto onHover = interaction.onHoverChip;
    return AppleNotesCitationChipNode(it->second, dark, interaction.hoveredChip == id,
                                      [onHover, id](bool hovering) {
                                        if (onHover) onHover(id, hovering);
                                      });
  };
  return configuration;
}

// The pieces of a long answer are about this long.
constexpr std::size_t kAnswerPieceLength = 4 * 1024;
// Built pieces kept while not shown, the least recently shown let go first: a scroll back over
// what was just read, or a later evaluation of the ones shown, builds none again.
constexpr std::size_t kKeptPieces = 48;

// `id` when it names a part of the piece whose parts' ids start with `start`.
std::optional<std::string> inPiece(const std::optional<std::string>& id, const std::string& start) {
  return id && id->starts_with(start) ? id : std::nullopt;
}

}  // namespace

class AssistantAnswerPieces {
 public:
  std::uint64_t id = 0;  // tells its rows' heights from those of another answer
  std::string text;
  std::vector<std::size_t> starts;  // of the pieces, and the text's end
  AppleNotesMarkdownCitation::CitationSources citations;

  std::size_t count() const { return starts.size() - 1; }

  std::string_view piece(std::size_t p) const {
    return std::string_view(text).substr(starts[p], starts[p + 1] - starts[p]);
  }

  ui::Node row(std::size_t p, bool dark, const AssistantAnswerInteraction& interaction) {
    const std::string codes = interaction.prefix + ".code." + std::to_string(p) + ".";
    const std::string chips = interaction.prefix + ".chip." + std::to_string(p) + ".";
    const std::array<std::optional<std::string>, 3> looks{
        inPiece(interaction.hoveredCodeBlock, codes), inPiece(interaction.copiedCodeBlock, codes),
        inPiece(interaction.hoveredChip, chips)};
    Row& row = rows_[p];
    row.used = ++uses_;
    if (row.node && row.dark == dark && row.looks == looks) return *row.node;
    auto document = withFollowableLinksOnly(
        std::make_shared<const ui::markdown::Document>(ui::markdown::parse(piece(p))));
    const auto configuration = answerConfiguration(citations, dark, interaction, codes, chips);
    ui::Node node = renderAnswerBlocks(*document, configuration, false);
    if (!row.node) ++kept_;
    row.node = node;
    row.dark = dark;
    row.looks = looks;
    if (kept_ > kKeptPieces) letGoOfOne(p);
    return node;
  }

  // From its lines: each as many lines of the body font as it wraps to at `width`, a blank line
  // between blocks as their spacing. Kept for the last two widths asked: a column measured at
  // more than one width (its ideal width and the one it is given) asks for every row's at each.
  double estimatedHeight(std::size_t p, double width) {
    Row& row = rows_[p];
    for (const auto& [at, height] : row.estimates)
      if (at == width) return height;
    const double height = linesHeight(p, width);
    row.estimates[row.nextEstimate] = {width, height};
    row.nextEstimate ^= 1;
    return height;
  }

  void keepRows() { rows_.resize(count()); }

  // Puts `piece`, rewritten, after the last piece.
  void append(std::string_view piece) {
    text += piece;
    starts.push_back(text.size());
    keepRows();
  }

 private:
  struct Row {
    std::optional<ui::Node> node;
    bool dark = false;
    std::array<std::optional<std::string>, 3> looks;  // code hovered, copied; chip hovered
    std::uint64_t used = 0;
    std::array<std::pair<double, double>, 2> estimates{{{-1, 0}, {-1, 0}}};  // width, height
    std::size_t nextEstimate = 0;
  };

  double linesHeight(std::size_t p, double width) const {
    constexpr double kLineHeight = 17, kCharacterWidth = 6.5, kBlockSpacing = 10;
    const double perLine = std::max(1.0, std::floor(width / kCharacterWidth));
    std::string_view rest = piece(p);
    double height = 0;
    bool afterBlank = true;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
        if (!afterBlank) height += kBlockSpacing;
        afterBlank = true;
        continue;
      }
      height += kLineHeight * std::ceil(static_cast<double>(line.size()) / perLine);
      afterBlank = false;
    }
    return height;
  }

  void letGoOfOne(std::size_t keep) {
    Row* oldest = nullptr;
    for (std::size_t p = 0; p < rows_.size(); ++p) {
      if (p != keep && rows_[p].node && (!oldest || rows_[p].used < oldest->used))
        oldest = &rows_[p];
    }
    if (!oldest) return;
    oldest->node.reset();
    --kept_;
  }

  std::vector<Row> rows_;
  std::uint64_t uses_ = 0;
  std::size_t kept_ = 0;
};

std::shared_ptr<const ui::markdown::Document> parseAssistantAnswer(
    std::string_view markdown, const std::vector<NoteSource>& noteSources) {
  ++gAnswerParses;
  std::string text =
      AppleNotesMarkdownCitation::rewriteLinks(markdown, citedURLs(noteSources), false);
  return withFollowableLinksOnly(
      std::make_shared<const ui::markdown::Document>(ui::markdown::parse(text)));
}

std::size_t assistantAnswerParseCount() { return gAnswerParses; }

ui::Node renderAssistantAnswer(const ui::markdown::Document& document,
                               const std::vector<NoteSource>& noteSources, bool dark,
                               const AssistantAnswerInteraction& interaction) {
  auto citations = AppleNotesMarkdownCitation::citationSources(noteSources);
  const auto configuration = answerConfiguration(
      citations, dark, interaction, interaction.prefix + ".code.", interaction.prefix + ".chip.");
  return renderAnswerBlocks(document, configuration);
}

std::shared_ptr<AssistantAnswerPieces> pieceAssistantAnswer(
    std::string_view markdown, const std::vector<NoteSource>& noteSources) {
  if (markdown.size() < kPiecedAnswerLength) return nullptr;
  std::string text =
      AppleNotesMarkdownCitation::rewriteLinks(markdown, citedURLs(noteSources), false);
  std::vector<std::size_t> starts = ui::markdown::pieceStarts(text, kAnswerPieceLength);
  if (starts.empty()) return nullptr;
  ++gAnswerParses;
  static std::uint64_t answers = 0;
  auto pieces = std::make_shared<AssistantAnswerPieces>();
  pieces->id = ++answers;
  pieces->text = std::move(text);
  pieces->starts.reserve(starts.size() + 2);
  pieces->starts.push_back(0);
  pieces->starts.insert(pieces->starts.end(), starts.begin(), starts.end());
  pieces->starts.push_back(pieces->text.size());
  pieces->citations = AppleNotesMarkdownCitation::citationSources(noteSources);
  pieces->keepRows();
  return pieces;
}

namespace {

// Cuts raw answers into pieces of the same length as a finished answer's.
constexpr std::size_t kStreamedPieceLength = kAnswerPieceLength;

}  // namespace

struct AssistantAnswerStream {
  std::string settled;  // the answer's text in the pieces, as it came
  std::set<std::string> cited;
  std::shared_ptr<AssistantAnswerPieces> pieces;
  std::shared_ptr<AnswerStreamState> rest;  // the streaming form of what follows the pieces
  bool whole = false;  // the answer must be parsed whole: shown by the ordinary streaming form
  // Of the text after the pieces: the lines looked through for what needs a whole parse, and the
  // length it must reach before a cut is looked for again (a look that found none costs a scan of
  // what it looked at: repeated on every delta, a long open block would cost its length each).
  std::size_t checked = 0;
  std::size_t lookAgainAt = 0;

  void reset(std::set<std::string> urls, const std::vector<NoteSource>& noteSources) {
    static std::uint64_t answers = 0;
    settled.clear();
    cited = std::move(urls);
    pieces = std::make_shared<AssistantAnswerPieces>();
    pieces->id = ++answers;
    pieces->starts.push_back(0);
    pieces->citations = AppleNotesMarkdownCitation::citationSources(noteSources);
    rest.reset();
    whole = false;
    checked = lookAgainAt = 0;
  }

  // Moves the pieces that the text after the settled ones now completes into the pieces.
  void settle(std::string_view markdown) {
    for (;;) {
      const std::string_view open = markdown.substr(settled.size());
      if (open.size() < lookAgainAt) return;
      const std::size_t end = ui::markdown::settledPieceEnd(open, kStreamedPieceLength);
      if (end == 0) {
        lookAgainAt = open.size() + std::max<std::size_t>(512, open.size() / 8);
        return;
      }
      const std::string_view piece = open.substr(0, end);
      if (ui::markdown::mustBeParsedWhole(piece)) {
        whole = true;
        return;
      }
      pieces->append(AppleNotesMarkdownCitation::rewriteLinks(piece, cited, false));
      settled += piece;
      rest.reset();
      checked = checked > end ? checked - end : 0;
      lookAgainAt = 0;
    }
  }

  // Whether the text after the pieces holds what can change their blocks (a definition they refer
  // to), its ended lines looked through once.
  bool openNeedsWholeParse(std::string_view open) {
    checked = std::min(checked, open.size());
    if (ui::markdown::mustBeParsedWhole(open.substr(checked))) return true;
    const std::size_t lastLine = open.rfind('\n');
    if (lastLine != std::string_view::npos && lastLine + 1 > checked) checked = lastLine + 1;
    return false;
  }
};

std::shared_ptr<AssistantAnswerStream> makeAssistantAnswerStream() {
  return std::make_shared<AssistantAnswerStream>();
}

std::optional<ui::Node> renderLongStreamingAnswer(AssistantAnswerStream& stream,
                                                  const std::string& markdown,
                                                  const std::vector<NoteSource>& noteSources,
                                                  bool dark,
                                                  const AssistantAnswerInteraction& interaction) {
  if (markdown.size() < kPiecedAnswerLength && !stream.pieces) return std::nullopt;
  std::set<std::string> cited = citedURLs(noteSources);
  // Other notes cited, or an answer that is not the last one grown, is cut anew.
  if (!stream.pieces || stream.cited != cited || !markdown.starts_with(stream.settled))
    stream.reset(std::move(cited), noteSources);
  if (!stream.whole) stream.settle(markdown);
  const std::string_view open = std::string_view(markdown).substr(stream.settled.size());
  if (!stream.whole && stream.openNeedsWholeParse(open)) stream.whole = true;
  if (stream.whole || stream.pieces->count() == 0) return std::nullopt;
  if (!stream.rest) stream.rest = makeAnswerStreamState();
  return ui::VStack(ui::HorizontalAlignment::leading, 10,
                    {renderAssistantAnswerPieces(stream.pieces, dark, interaction),
                     AssistantStreamingAnswer(*stream.rest, std::string(open), noteSources, dark)
                         .id("answer.open")});
}

std::shared_ptr<AssistantAnswerPieces> finishAssistantAnswerStream(
    AssistantAnswerStream& stream, std::string_view markdown,
    const std::vector<NoteSource>& noteSources) {
  if (!stream.pieces || stream.whole || stream.pieces->count() == 0 ||
      stream.cited != citedURLs(noteSources) || !markdown.starts_with(stream.settled))
    return nullptr;
  std::string_view rest = markdown.substr(stream.settled.size());
  if (ui::markdown::mustBeParsedWhole(rest)) return nullptr;
  // The rest cut as `pieceStarts` cuts the end of a text, the last piece whatever is left.
  while (rest.size() > kStreamedPieceLength) {
    const std::size_t end = ui::markdown::settledPieceEnd(rest, kStreamedPieceLength);
    if (end == 0) break;
    stream.pieces->append(
        AppleNotesMarkdownCitation::rewriteLinks(rest.substr(0, end), stream.cited, false));
    rest.remove_prefix(end);
  }
  if (!rest.empty())
    stream.pieces->append(AppleNotesMarkdownCitation::rewriteLinks(rest, stream.cited, false));
  auto pieces = std::move(stream.pieces);
  stream = AssistantAnswerStream{};
  return pieces;
}

ui::Node renderAssistantAnswerPieces(const std::shared_ptr<AssistantAnswerPieces>& pieces,
                                     bool dark, const AssistantAnswerInteraction& interaction) {
  ui::LazyRows rows;
  rows.count = pieces->count();
  rows.row = [pieces, dark, interaction](std::size_t p) {
    return pieces->row(p, dark, interaction);
  };
  rows.estimatedHeight = [pieces](std::size_t p, double width) {
    return pieces->estimatedHeight(p, width);
  };
  rows.contentVersion = pieces->id;
  rows.measuresAll = true;
  // Spaced as the blocks of one column are, so that the pieces' blocks stand as the whole's.
  return ui::LazyVStack(ui::HorizontalAlignment::leading, 10, std::move(rows))
      .accessibilityIdentifier("markdown");
}

}  // namespace ondrel
