#include "platform/desktop/OpenPanel.h"

#include "platform/desktop/ScriptedModal.h"

namespace ondrel::platform {

ModalResponse OpenPanel::runModal() {
  return detail::runScriptedModal(*this, [this] { urls.clear(); });
}

void OpenPanel::begin(const std::function<void(ModalResponse)>& completion) {
  ModalResponse response = runModal();
  if (completion) completion(response);
}

void OpenPanel::script(Responder responder) {
  detail::scriptedAnswers<OpenPanel>().push_back(std::move(responder));
}
void OpenPanel::clearScript() { detail::scriptedAnswers<OpenPanel>().clear(); }
std::size_t OpenPanel::pendingScripts() { return detail::scriptedAnswers<OpenPanel>().size(); }

}  // namespace ondrel::platform
