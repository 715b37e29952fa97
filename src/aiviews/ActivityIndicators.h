#pragma once
// Small animated views that say the assistant is working: the stepping, shimmering status line,
// the row under a streaming answer that shows it once the stream has been quiet for a second, and
// the moving sheen of an active composer button. Their motion is a pure function of the time since
// the platform's reference date (1 January 2001 UTC), so every indicator on screen moves in step.
// All respect reduce motion. Main executor only.
#include <chrono>
#include <string>
#include <vector>

#include "ui/Font.h"
#include "ui/ShapeStyle.h"
#include "ui/View.h"

namespace ondrel {

// "Vibing", "Drafting", "Tuning", "Polishing", localized.
const std::vector<std::string>& defaultThinkingStatusMessages();

// Seconds since the reference date.
double referenceDateSeconds(std::chrono::system_clock::time_point time);

inline constexpr double kThinkingMessageInterval = 2.4;
inline constexpr double kShimmerSweepDuration = 1.65;

// The message shown at `seconds` past the reference date ("Generating" for an empty list).
std::string thinkingStatusMessage(const std::vector<std::string>& messages, double seconds);

// The highlight band of the shimmer over a text `width` points wide: its width and the position
// of its leading edge for `phase` seconds.
struct ShimmerBand {
  double width = 0;
  double leadingEdge = 0;
};
ShimmerBand shimmerBand(double textWidth, double phase);

// The sheen of an active button for `seconds`: the rectangle's transforms.
struct ActivitySheen {
  double scaleX = 1, scaleY = 1, rotationDegrees = 0, opacity = 1, blurRadius = 0;
  double offsetX = 0, offsetY = 0;
};
ActivitySheen activitySheen(double seconds);

class ThinkingIndicatorView final : public ui::View {
 public:
  explicit ThinkingIndicatorView(std::vector<std::string> statusMessages)
      : statusMessages_(std::move(statusMessages)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::vector<std::string> statusMessages_;
};

class ShimmeringStatusText final : public ui::View {
 public:
  ShimmeringStatusText(std::string text, ui::Font font, bool isActive)
      : text_(std::move(text)), font_(std::move(font)), isActive_(isActive) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::string text_;
  ui::Font font_;
  bool isActive_;
};

// The text with the highlight placed for `phase` seconds.
ui::Node FlowingStatusText(const std::string& text, double phase, const ui::Font& font);

class AssistantStreamingTailActivity final : public ui::View {
 public:
  AssistantStreamingTailActivity(std::vector<std::string> statusMessages, bool showsImmediately,
                                 long long contentRevision)
      : statusMessages_(std::move(statusMessages)),
        showsImmediately_(showsImmediately),
        contentRevision_(contentRevision) {}
  ui::Node body(ui::ViewContext& context) const override;

  static constexpr std::chrono::seconds kQuietDelay{1};

 private:
  std::vector<std::string> statusMessages_;
  bool showsImmediately_;
  long long contentRevision_;
};

class AIActivityButtonBackground final : public ui::View {
 public:
  AIActivityButtonBackground(ui::ShapeStyle fillColor, bool isActive)
      : fillColor_(std::move(fillColor)), isActive_(isActive) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  ui::ShapeStyle fillColor_;
  bool isActive_;
};

}  // namespace ondrel
