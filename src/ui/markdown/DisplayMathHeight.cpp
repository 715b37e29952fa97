#include "ui/markdown/internal/DisplayMathHeight.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace ondrel::ui::markdown {
namespace {

// One line of text in ems, a fraction's rule with its gaps, a root's or a delimiter's extra.
constexpr double kLine = 1.2;
constexpr double kRule = 0.25;
constexpr double kDelimiter = 0.25;
// A large operator in display style.
constexpr double kLargeOperator = 1.8;

enum class TeXStyle { display, text, script, scriptScript };

double sizeOf(TeXStyle style) {
  switch (style) {
    case TeXStyle::display:
    case TeXStyle::text:
      return 1;
    case TeXStyle::script:
      return 0.7;
    case TeXStyle::scriptScript:
      return 0.5;
  }
  return 1;
}

TeXStyle fractionStyle(TeXStyle style) {
  return style == TeXStyle::display ? TeXStyle::text
         : style == TeXStyle::text  ? TeXStyle::script
                                    : TeXStyle::scriptScript;
}

TeXStyle scriptStyle(TeXStyle style) {
  return style == TeXStyle::display || style == TeXStyle::text ? TeXStyle::script
                                                               : TeXStyle::scriptScript;
}

bool isLargeOperator(std::string_view name) {
  static constexpr std::array<std::string_view, 20> kNames{
      "sum",    "prod",   "coprod", "int",      "iint",     "iiint",     "oint",
      "bigcup", "bigcap", "bigvee", "bigwedge", "bigoplus", "bigotimes", "lim",
      "limsup", "liminf", "max",    "min",      "sup",      "inf"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool isFraction(std::string_view name) {
  return name == "frac" || name == "dfrac" || name == "cfrac" || name == "binom" ||
         name == "dbinom" || name == "tfrac" || name == "tbinom";
}

// A reader of one formula: heights of what it reads, in ems of the font.
class TeXReader {
 public:
  explicit TeXReader(std::string_view tex) : tex_(tex) {}

  // Past a "}", "\end" or "\right" that closes nothing; false at the end of the formula.
  bool skipStray() {
    skipSpaces();
    if (at_ >= tex_.size()) return false;
    if (tex_[at_] == '}') {
      ++at_;
    } else {
      command();
    }
    return at_ < tex_.size();
  }

  // Lines separated by "\\" up to the end, the closing `}` or "\end": their heights summed.
  double rows(TeXStyle style, int depth) {
    double total = 0;
    for (;;) {
      total += row(style, depth);
      if (!takeRowBreak()) return total;
    }
  }

 private:
  // Atoms up to a row break, the closing `}` or "\end": the tallest of them.
  double row(TeXStyle style, int depth) {
    double tallest = kLine * sizeOf(style);
    while (at_ < tex_.size()) {
      const char c = tex_[at_];
      if (c == '}' || atRowBreak() || atCommand("end") || atCommand("right")) break;
      tallest = std::max(tallest, atomWithScripts(style, depth));
    }
    return tallest;
  }

  double atomWithScripts(TeXStyle style, int depth) {
    const std::size_t start = at_;
    const bool largeOperator = peekLargeOperator();
    double height = atom(style, depth);
    double above = 0, below = 0;
    for (;;) {
      skipSpaces();
      if (at_ >= tex_.size() || (tex_[at_] != '^' && tex_[at_] != '_')) break;
      const bool up = tex_[at_] == '^';
      ++at_;
      const double script = atom(scriptStyle(style), depth);
      (up ? above : below) = script;
    }
    if (at_ == start) ++at_;  // never stand still on what no rule reads
    if (largeOperator && style == TeXStyle::display) {
      return kLargeOperator + above + below;
    }
    // A script stands half a line above or below its base.
    const double half = 0.5 * kLine * sizeOf(style);
    return height + std::max(0.0, above - half) + std::max(0.0, below - half);
  }

  double atom(TeXStyle style, int depth) {
    skipSpaces();
    if (at_ >= tex_.size()) return kLine * sizeOf(style);
    const char c = tex_[at_];
    if (c == '{') {
      ++at_;
      const double inner =
          depth < kMaximumDisplayMathDepth ? rows(style, depth + 1) : skipGroup(style);
      if (at_ < tex_.size() && tex_[at_] == '}') ++at_;
      return inner;
    }
    if (c != '\\') {
      ++at_;
      return kLine * sizeOf(style);
    }
    const std::string name = command();
    if (depth >= kMaximumDisplayMathDepth) return kLine * sizeOf(style);
    if (isFraction(name)) {
      const TeXStyle inner = name.starts_with('t') ? scriptStyle(style) : fractionStyle(style);
      const double numerator = atom(inner, depth + 1);
      const double denominator = atom(inner, depth + 1);
      return numerator + denominator + kRule * sizeOf(style);
    }
    if (name == "sqrt") {
      skipOptionalArgument();
      return atom(style, depth + 1) + kDelimiter * sizeOf(style);
    }
    if (name == "left") {
      command();  // the delimiter, a character or a command
      const double inner = rows(style, depth + 1);
      if (atCommand("right")) {
        command();
        command();  // its delimiter
      }
      return inner + kDelimiter * sizeOf(style);
    }
    if (name == "begin") {
      skipGroup(style);  // the environment's name
      skipOptionalArgument();
      if (at_ < tex_.size() && tex_[at_] == '{') skipGroup(style);  // an array's columns
      const double inner = rows(TeXStyle::text, depth + 1) + kDelimiter * sizeOf(style);
      if (atCommand("end")) {
        command();
        skipGroup(style);
      }
      return inner;
    }
    if (name == "overbrace" || name == "underbrace" || name == "overset" || name == "underset" ||
        name == "stackrel") {
      const double first = atom(style, depth + 1);
      if (name != "overbrace" && name != "underbrace") {
        return first * sizeOf(TeXStyle::script) + atom(style, depth + 1);
      }
      return first + kDelimiter * 2 * sizeOf(style);
    }
    return kLine * sizeOf(style);
  }

  // A group skipped whole, as one line.
  double skipGroup(TeXStyle style) {
    skipSpaces();
    if (at_ >= tex_.size() || tex_[at_] != '{') return kLine * sizeOf(style);
    int open = 0;
    while (at_ < tex_.size()) {
      const char c = tex_[at_++];
      if (c == '\\' && at_ < tex_.size()) {
        ++at_;
      } else if (c == '{') {
        ++open;
      } else if (c == '}' && --open == 0) {
        break;
      }
    }
    return kLine * sizeOf(style);
  }

  void skipOptionalArgument() {
    skipSpaces();
    if (at_ >= tex_.size() || tex_[at_] != '[') return;
    while (at_ < tex_.size() && tex_[at_] != ']') ++at_;
    if (at_ < tex_.size()) ++at_;
  }

  // The name of the command at `at_` (after its backslash): letters, or one other character.
  std::string command() {
    skipSpaces();
    if (at_ >= tex_.size()) return {};
    if (tex_[at_] != '\\') return std::string(1, tex_[at_++]);
    ++at_;
    const std::size_t start = at_;
    while (at_ < tex_.size() && std::isalpha(static_cast<unsigned char>(tex_[at_]))) ++at_;
    if (at_ == start && at_ < tex_.size()) ++at_;
    return std::string(tex_.substr(start, at_ - start));
  }

  bool peekLargeOperator() {
    skipSpaces();
    if (at_ >= tex_.size() || tex_[at_] != '\\') return false;
    std::size_t end = at_ + 1;
    while (end < tex_.size() && std::isalpha(static_cast<unsigned char>(tex_[end]))) ++end;
    return isLargeOperator(tex_.substr(at_ + 1, end - at_ - 1));
  }

  bool atCommand(std::string_view name) {
    skipSpaces();
    if (at_ >= tex_.size() || tex_[at_] != '\\') return false;
    const std::string_view rest = tex_.substr(at_ + 1);
    if (!rest.starts_with(name)) return false;
    return rest.size() == name.size() ||
           !std::isalpha(static_cast<unsigned char>(rest[name.size()]));
  }

  bool atRowBreak() { return tex_.substr(at_).starts_with("\\\\"); }
  bool takeRowBreak() {
    if (!atRowBreak()) return false;
    at_ += 2;
    skipOptionalArgument();
    return true;
  }

  void skipSpaces() {
    while (at_ < tex_.size() && std::isspace(static_cast<unsigned char>(tex_[at_]))) ++at_;
  }

  std::string_view tex_;
  std::size_t at_ = 0;
};

}  // namespace

double displayMathHeight(std::string_view tex, double fontSize) {
  TeXReader reader(tex);
  double height = 0;
  // What a stray "}" or "\end" leaves after it is read on, as the rows after it.
  for (std::size_t guard = 0; guard <= tex.size(); ++guard) {
    height = std::max(height, reader.rows(TeXStyle::display, 0));
    if (!reader.skipStray()) break;
  }
  return height * fontSize;
}

}  // namespace ondrel::ui::markdown
