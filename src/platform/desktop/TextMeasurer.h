#pragma once
// How the simulated desktop measures the text it lays out itself (the Notes editor): where the
// caret stands before each UTF-16 unit of a line drawn in a font.
//
// The process has one measurer. Until one is installed, every unit advances 7/13 of the font's
// size (7 points in 13-point text): deterministic metrics that tests can compute by hand. The
// program installs a measurer on the font files its screen draws with at start-up, before any
// application lays out text, so that the frames Accessibility reports and the points a click
// hits are where the screen draws the characters.
//
// Measurers are immutable once installed and called from any thread; `textMeasurer()` may run
// while another thread installs a new one, and each caller keeps the one it got. Measuring
// never fails: a character no face covers is measured as the face's missing-glyph box.
#include <memory>
#include <string_view>
#include <vector>

namespace ondrel::platform {

struct TextFont {
  double size = 13;
  bool bold = false;
  bool italic = false;
  bool monospaced = false;
  bool operator==(const TextFont&) const = default;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // `text.size() + 1` positions from 0, never decreasing: the x of a caret before each unit of
  // `text` drawn on one line from x = 0, and after its last. Positions inside a surrogate pair or
  // a ligature are the measurer's choice.
  virtual std::vector<double> caretPositions(std::u16string_view text,
                                             const TextFont& font) const = 0;
};

// Every unit `advancePerPoint` × the font's size wide.
class FixedTextMeasurer final : public TextMeasurer {
 public:
  static constexpr double kAdvancePerPoint = 7.0 / 13;
  explicit FixedTextMeasurer(double advancePerPoint = kAdvancePerPoint)
      : advancePerPoint_(advancePerPoint) {}
  std::vector<double> caretPositions(std::u16string_view text, const TextFont& font) const override;

 private:
  double advancePerPoint_;
};

// The installed measurer (never null).
std::shared_ptr<const TextMeasurer> textMeasurer();
// Installs `measurer` (null: the fixed metrics again) and returns the one it replaces.
std::shared_ptr<const TextMeasurer> setTextMeasurer(std::shared_ptr<const TextMeasurer> measurer);

}  // namespace ondrel::platform
