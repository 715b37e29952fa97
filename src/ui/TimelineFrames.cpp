#include "ui/TimelineFrames.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/HostingView.h"

namespace ondrel::ui {
namespace {

struct Frames {
  int displays = 0;
  // The views with a running timeline and their next frames (a handful: the windows shown).
  std::vector<std::pair<HostingView*, std::chrono::steady_clock::time_point>> views;
};

Frames& frames() {
  static Frames* state = new Frames();  // immortal: views may go away during process exit
  return *state;
}

}  // namespace

void TimelineFrames::attachDisplay() { ++frames().displays; }

void TimelineFrames::detachDisplay() {
  auto& f = frames();
  if (f.displays == 0 || --f.displays > 0) return;
  // Each view arms its own timer again (which may take it off the list: a copy is walked).
  auto views = f.views;
  for (const auto& [view, next] : views) view->scheduleTimeline();
}

bool TimelineFrames::displayAttached() { return frames().displays > 0; }

std::optional<std::chrono::steady_clock::time_point> TimelineFrames::nextFrame() {
  const auto& views = frames().views;
  if (views.empty()) return std::nullopt;
  return std::min_element(views.begin(), views.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->second;
}

void TimelineFrames::setNextFrame(HostingView& view,
                                  std::optional<std::chrono::steady_clock::time_point> next) {
  auto& views = frames().views;
  auto it = std::find_if(views.begin(), views.end(),
                         [&](const auto& entry) { return entry.first == &view; });
  if (!next) {
    if (it != views.end()) views.erase(it);
    return;
  }
  if (it != views.end()) {
    it->second = *next;
  } else {
    views.emplace_back(&view, *next);
  }
}

}  // namespace ondrel::ui
