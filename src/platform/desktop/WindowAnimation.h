#pragma once
// Animated changes of a window's alpha and frame, as an animation group with a duration, a timing
// function and a completion. Nothing moves on screen: the window takes the final values at once
// (as the platform's model values do), the animation is recorded on the window server, and the
// completion runs on the main executor once the duration has passed on the runtime clock (so tests
// drive it with the manual clock). Main executor only.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/desktop/Geometry.h"

namespace ondrel::platform {

class Window;

enum class TimingFunction { linear, easeIn, easeOut, easeInEaseOut, defaultTiming };

struct WindowAnimation {
  double duration = 0.25;  // seconds
  TimingFunction timing = TimingFunction::defaultTiming;
  std::optional<double> alpha;
  std::optional<Rect> frame;
};

struct WindowAnimationRecord {
  int windowNumber = 0;
  double duration = 0;
  TimingFunction timing = TimingFunction::defaultTiming;
  std::optional<double> fromAlpha, toAlpha;
  std::optional<Rect> fromFrame, toFrame;
  bool completed = false;  // its completion has run
};

// Returns the index of the animation's record in `windowAnimations()`.
std::size_t animateWindow(Window& window, const WindowAnimation& animation,
                          std::function<void()> completion = nullptr);
// Records an animation whose values the window has already taken (`Window::setFrame` with
// `animate` does); its completion runs and it counts as completed after its duration.
std::size_t recordWindowAnimation(const WindowAnimationRecord& record,
                                  std::function<void()> completion = nullptr);
const std::vector<WindowAnimationRecord>& windowAnimations();

}  // namespace ondrel::platform
