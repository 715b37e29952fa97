#include "platform/desktop/SavePanel.h"

#include "platform/desktop/internal/ScriptedModal.h"

namespace ondrel::platform {

ModalResponse SavePanel::runModal() {
  return detail::runScriptedModal(*this, [this] { url.clear(); });
}

void SavePanel::begin(const std::function<void(ModalResponse)>& completion) {
  ModalResponse response = runModal();
  if (completion) completion(response);
}

void SavePanel::script(Responder responder) {
  detail::scriptedAnswers<SavePanel>().push_back(std::move(responder));
}
void SavePanel::clearScript() { detail::scriptedAnswers<SavePanel>().clear(); }

}  // namespace ondrel::platform
