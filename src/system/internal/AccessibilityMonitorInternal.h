#pragma once
// Shared by the files of the Accessibility monitor, and included by them only: the short names
// they use for the platform's Accessibility vocabulary and the monitor's own types, and the
// rounding of durations for the log.
#include <chrono>
#include <cstdint>

#include "platform/Logger.h"
#include "platform/async/Clock.h"
#include "platform/async/Task.h"
#include "platform/desktop/Accessibility.h"
#include "system/AccessibilityMonitor.h"

namespace ondrel::accessibility_monitor_internal {

using platform::Accessibility;
using platform::CancellationError;
using platform::Duration;
using platform::Logger;
using platform::Task;
namespace AXAttribute = platform::AXAttribute;
namespace AXRole = platform::AXRole;
namespace AXNotification = platform::AXNotification;
using Mode = AccessibilityFallbackPollingMode;
using Source = AccessibilityFallbackSource;
using CacheResult = AccessibilityMonitor::NotesWindowInspectionCacheState::Result;

// Whole milliseconds, as the slow-read log lines give them.
inline std::int64_t wholeMilliseconds(Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace ondrel::accessibility_monitor_internal
