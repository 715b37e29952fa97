#pragma once
// What a feature flow asks of the coordinator that runs it: the status line, and word that a
// surface of the flow showed, went away or took the keys, so that the key tap's snapshot and the
// floating launcher are decided again. Everything else a flow needs comes through its own
// `Dependencies`. Main executor only.
#include <string>

namespace ondrel {

class FeatureFlowHost {
 public:
  virtual ~FeatureFlowHost() = default;

  // Replaces the status line the status item and the settings window show.
  virtual void setStatusMessage(std::string message) = 0;
  // Publishes a new key snapshot and re-decides whether the key tap is wanted.
  virtual void updateKeyboardInterception() = 0;
  // Shows, moves or hides the launcher; `useEligibleContext` when only another panel changed.
  virtual void updateAILauncher(bool useEligibleContext) = 0;
};

}  // namespace ondrel
