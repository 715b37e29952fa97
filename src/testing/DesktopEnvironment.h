#pragma once
// A fresh simulated desktop for one test: installs a new window server (one 1440 × 900 screen, the
// pointer in its centre, the application active), an empty menu bar and empty open/save/alert
// scripts, and restores the previous desktop on destruction. The rest of the system starts fresh
// and is cleared again at the end: no simulated applications (those a test launched are quit),
// Accessibility trusted with no faults, no event taps, no AppleScript answerers or faults, no
// Apple event handlers, the default main bundle, the fixed text metrics. Use beside a
// `TestEnvironment`, made after it.
#include <memory>
#include <vector>

#include "platform/desktop/Screen.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel::testing {

class DesktopEnvironment {
 public:
  explicit DesktopEnvironment(std::vector<platform::Screen> screens = {});
  ~DesktopEnvironment();
  DesktopEnvironment(const DesktopEnvironment&) = delete;
  DesktopEnvironment& operator=(const DesktopEnvironment&) = delete;

  platform::WindowServer& server() { return *server_; }
  platform::Application& application() { return server_->application(); }

 private:
  void resetSystem();
  std::shared_ptr<platform::WindowServer> server_;
  std::shared_ptr<platform::WindowServer> previous_;
};

}  // namespace ondrel::testing
