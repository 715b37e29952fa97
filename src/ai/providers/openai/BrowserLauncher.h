#pragma once
// Opens a URL in the user's browser. The production launcher runs `xdg-open` directly with the
// URL as its one argument (no shell, so nothing in the URL is interpreted) and never waits for it
// on the calling executor. Tests install their own launcher and play the browser themselves.
#include <memory>
#include <string>

namespace ondrel {

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // False when the browser could not be started.
  virtual bool open(const std::string& url) = 0;
};

class XdgOpenBrowserLauncher final : public BrowserLauncher {
 public:
  bool open(const std::string& url) override;
};

}  // namespace ondrel
