#pragma once
// The save panel of the simulated desktop, scripted by tests like `OpenPanel`. Main executor only.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop/ModalResponse.h"

namespace ondrel::platform {

class SavePanel {
 public:
  std::string nameFieldStringValue;
  std::filesystem::path directoryURL;
  std::vector<std::string> allowedContentTypes;
  bool canCreateDirectories = true;
  std::string message;
  std::string prompt;
  std::string title;

  // Set by the responder before an OK response: the chosen file.
  std::filesystem::path url;

  ModalResponse runModal();
  void begin(const std::function<void(ModalResponse)>& completion);

  using Responder = std::function<ModalResponse(SavePanel&)>;
  static void script(Responder responder);
  static void clearScript();
};

}  // namespace ondrel::platform
