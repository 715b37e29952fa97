#pragma once
// The decorative tiles of the first-run setup's rows: a squircle in the topic's colour with a
// white artwork of plain shapes and symbols (and, for writing, the sparkle image when the bundle
// has it). No state, no input, hidden from Accessibility. Main executor only.
#include <string>

#include "ui/Node.h"

namespace ondrel {

struct SetupIllustrationIcon {
  enum class Case {
    symbol,
    writing,
    search,
    shortcuts,
    launchAtLogin,
    accessibility,
    notesLibrary
  };
  struct Kind {
    Case kind = Case::symbol;
    std::string symbolName;  // for `symbol`
    static Kind symbol(std::string name) { return {Case::symbol, std::move(name)}; }
    static Kind of(Case kind) { return {kind, {}}; }
    bool operator==(const Kind&) const = default;
  };
  enum class Emphasis { prominent, subdued };

  Kind kind;
  Emphasis emphasis = Emphasis::prominent;

  ui::Node body() const;
  // The tile's side in points (44 prominent, 40 subdued).
  static double tileSide(Emphasis emphasis);
};

// A title above a wrapping explanation (at most `lineLimit` lines), for the setup rows.
ui::Node SetupTextBlock(const std::string& title, const std::string& detail,
                        std::optional<int> lineLimit);

}  // namespace ondrel
