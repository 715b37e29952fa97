#pragma once
// Who asks for the frames of the views' timelines.
//
// Left alone, a view's timelines tick by themselves: a timer at the timeline's cadence wakes the
// main thread for each frame. A display that draws the views from reads of its own (the screen's
// page, read at most once a `ScreenServerOptions::tick` while anything changes) sees only the
// frame its read finds, so at a per-frame cadence it woke the main thread six times for every
// frame it ever drew. While a display is attached, a view arms no timer: it makes its timelines'
// content when its tree is read and a frame has fallen due since the last one, and the display
// reads again while a timeline runs, no sooner than the earliest frame due (`nextFrame`).
// Main thread only.
#include <chrono>
#include <optional>

namespace ondrel::ui {

class HostingView;

class TimelineFrames {
 public:
  // Counted: every attach is matched by a detach. The last detach hands the ticks back to the
  // views' own timers.
  static void attachDisplay();
  static void detachDisplay();
  static bool displayAttached();
  // The earliest frame due of the timelines shown (in views not dismantled); nullopt when none
  // runs.
  static std::optional<std::chrono::steady_clock::time_point> nextFrame();

 private:
  friend class HostingView;
  // The view's next frame, or nullopt once it has no running timeline.
  static void setNextFrame(HostingView& view,
                           std::optional<std::chrono::steady_clock::time_point> next);
};

}  // namespace ondrel::ui
