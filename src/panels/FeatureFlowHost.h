#pragma once
// What a feature flow asks of the coordinator that runs it: the status line. A flow's surfaces
// show, go and take the keys through the surface arbiter, which has the key tap's snapshot and the
// floating launcher decided again; everything else a flow needs comes through its own
// `Dependencies`. Main executor only.
#include <string>

namespace ondrel {

class FeatureFlowHost {
 public:
  virtual ~FeatureFlowHost() = default;

  // Replaces the status line the status item and the settings window show.
  virtual void setStatusMessage(std::string message) = 0;
};

}  // namespace ondrel
