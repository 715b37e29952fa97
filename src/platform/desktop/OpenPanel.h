#pragma once
// The open panel of the simulated desktop. Nobody sits in front of it: tests script what the user
// does with `OpenPanel::script` (one responder per run, first in first out); a run without a script
// is cancelled. While a responder runs, the panel is the application's modal window. Main executor
// only.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/ModalResponse.h"

namespace ondrel::platform {

class OpenPanel {
 public:
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool allowsMultipleSelection = false;
  bool canCreateDirectories = false;
  bool showsHiddenFiles = false;
  std::vector<std::string> allowedContentTypes;  // file extensions or type identifiers
  std::filesystem::path directoryURL;
  std::string message;
  std::string prompt;
  std::string title;

  // Filled by the responder (the user's choice) before an OK response.
  std::vector<std::filesystem::path> urls;

  ModalResponse runModal();
  // Runs the panel and calls `completion` with the response on the same turn.
  void begin(const std::function<void(ModalResponse)>& completion);

  using Responder = std::function<ModalResponse(OpenPanel&)>;
  static void script(Responder responder);
  static void clearScript();
  static std::size_t pendingScripts();
};

}  // namespace ondrel::platform
