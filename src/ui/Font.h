#pragma once
// Fonts and the font metrics the layout pass measures text with.
//
// By default the metrics are deterministic stand-ins, not a real typeface: every code point
// advances by a fixed fraction of the point size (wider for semibold and heavier weights and for
// monospaced design). The program measures widths with the font files the screen draws with
// instead (`useFontFileMetrics`, FontFileMetrics.h). A line is ceil(1.2 × size) high either way
// (the page draws every text with that line height). Text styles map to the platform's default
// sizes.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ondrel::ui {

enum class FontWeight : std::uint8_t {
  ultraLight,
  thin,
  light,
  regular,
  medium,
  semibold,
  bold,
  heavy,
  black
};
enum class FontDesign : std::uint8_t { standard, monospaced, rounded, serif };
enum class TextStyle : std::uint8_t {
  largeTitle,
  title,
  title2,
  title3,
  headline,
  subheadline,
  body,
  callout,
  footnote,
  caption,
  caption2
};

struct Font {
  double size = 13;
  FontWeight weight = FontWeight::regular;
  FontDesign design = FontDesign::standard;
  std::optional<TextStyle> textStyle;
  bool monospacedDigits = false;
  bool italic = false;
  bool operator==(const Font&) const = default;

  static Font system(double size, FontWeight weight = FontWeight::regular,
                     FontDesign design = FontDesign::standard);
  static Font style(TextStyle style);
  static Font largeTitle() { return style(TextStyle::largeTitle); }
  static Font title() { return style(TextStyle::title); }
  static Font title2() { return style(TextStyle::title2); }
  static Font title3() { return style(TextStyle::title3); }
  static Font headline() { return style(TextStyle::headline); }
  static Font subheadline() { return style(TextStyle::subheadline); }
  static Font body() { return style(TextStyle::body); }
  static Font callout() { return style(TextStyle::callout); }
  static Font footnote() { return style(TextStyle::footnote); }
  static Font caption() { return style(TextStyle::caption); }
  static Font caption2() { return style(TextStyle::caption2); }

  Font withWeight(FontWeight w) const;
  Font monospacedDigit() const;

  // The metrics are inline: layout asks for them for every word of every text it measures.
  double lineHeight() const { return std::ceil(size * 1.2); }
  double advance() const {
    if (design == FontDesign::monospaced) return size * 0.6;
    return size * (weight >= FontWeight::semibold ? 0.55 : 0.5);
  }
  // Width of one line of UTF-8 text, plus `tracking` between characters.
  double width(std::string_view text, double tracking = 0) const;
  // The same with the fixed stand-in metrics, whatever measures `width`.
  double fixedWidth(std::string_view text, double tracking = 0) const;
};

// An optional font in a font's room: `std::optional<Font>`'s interface, with the flag in the
// font's unused last bytes (a `std::optional<Font>` takes 24 bytes, this 16), for the font a view
// node declares.
class OptionalFont {
 public:
  OptionalFont() = default;
  OptionalFont(std::nullopt_t) {}
  OptionalFont(const Font& font) : font_(font), held_(true) {}
  OptionalFont& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  OptionalFont& operator=(const Font& font) {
    font_ = font;
    held_ = true;
    return *this;
  }

  bool has_value() const { return held_; }
  explicit operator bool() const { return held_; }
  // As `std::optional`'s: reading an empty one is undefined (it reads as the default font).
  const Font& operator*() const { return font_; }
  const Font* operator->() const { return &font_; }
  void reset() {
    font_ = Font{};
    held_ = false;
  }
  operator std::optional<Font>() const { return held_ ? std::optional<Font>(font_) : std::nullopt; }

  friend bool operator==(const OptionalFont& a, const OptionalFont& b) {
    return a.held_ == b.held_ && (!a.held_ || a.font_ == b.font_);
  }
  friend bool operator==(const OptionalFont& a, const Font& b) { return a.held_ && a.font_ == b; }
  friend bool operator==(const OptionalFont& a, std::nullopt_t) { return !a.held_; }

 private:
  [[no_unique_address]] Font font_;  // its tail padding holds the flag
  bool held_ = false;
};
static_assert(sizeof(OptionalFont) == sizeof(Font));

// What `Font::width` measures with: null for the fixed metrics. Set once at startup, before any
// layout (FontFileMetrics.h); never changed while views are laid out.
using TextWidthFunction = double (*)(const Font&, std::string_view, double tracking);
inline std::atomic<TextWidthFunction> gTextWidthFunction{nullptr};
inline void setTextWidthFunction(TextWidthFunction function) { gTextWidthFunction.store(function); }

inline std::size_t codePointCount(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

inline double Font::width(std::string_view text, double tracking) const {
  if (auto function = gTextWidthFunction.load(std::memory_order_relaxed)) {
    return function(*this, text, tracking);
  }
  return fixedWidth(text, tracking);
}

inline double Font::fixedWidth(std::string_view text, double tracking) const {
  auto count = static_cast<double>(codePointCount(text));
  return count * advance() + (count > 1 ? (count - 1) * tracking : 0);
}

}  // namespace ondrel::ui
