// The setup sheet's and the fetched-model picker's views, and how they are shown as window sheets.
#include "settings/APIProviderSetupSheet.h"

#include <algorithm>
#include <cmath>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "panels/SurfaceArbiter.h"
#include "platform/Localization.h"
#include "platform/async/Task.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Workspace.h"
#include "settings/SettingsControls.h"
#include "ui/HostingView.h"

namespace ondrel {

using namespace ui;

namespace {

// The text is shown exactly as passed, so callers with fixed wording localize it first. The colour
// defaults to the muted secondary one; callers override it with red for messages that report an
// error.
Node caption(const std::string& text, ShapeStyle color = Color::secondary()) {
  return Text(text).font(Font::caption()).foregroundStyle(color);
}

// Shows text in orange with an icon, cut after two lines so that a long failure message cannot
// stretch the form. The id is the caller's, because this one builder serves the verification
// status, the fetch status, the HTTP notice and the keyring notice.
Node warning(const std::string& text, const std::string& id) {
  return HStack(VerticalAlignment::center, 4,
                {SystemImage("exclamationmark.circle"), Text(text).lineLimit(2)})
      .font(Font::caption())
      .foregroundStyle(Color::named("orange"))
      .id(id);
}

// Returns the untranslated English text, which verificationBlock then passes to localized, so the
// wording here doubles as the lookup key: changing a sentence means changing its translations too.
// A provider without its own case gets an empty string, and so an empty caption.
std::string verificationHint(AIProvider provider) {
  switch (provider) {
    case AIProvider::openAIAPI:
      return "Verify sends a tiny OpenAI API test request. OpenAI API models are added to the "
             "model picker after saving.";
    case AIProvider::googleAPI:
      return "Verify sends a tiny Gemini test request. Google models are added to the model "
             "picker after saving.";
    case AIProvider::openRouter:
      return "Verify sends a tiny OpenRouter test request. OpenRouter models are added to the "
             "model picker after saving.";
    case AIProvider::deepseek:
      return "Verify sends a tiny DeepSeek test request. DeepSeek models are added to the model "
             "picker after saving.";
    case AIProvider::cloudflareWorkersAI:
      return "Verify sends a tiny Workers AI test request with Cloudflare's smallest built-in "
             "test model.";
    case AIProvider::zaiCodingPlan:
      return "Verify checks your GLM Coding Plan API key with a tiny test request. GLM models are "
             "added to the model picker after saving.";
    case AIProvider::opencode:
      return "Verify sends a tiny OpenCode test request on the selected plan. OpenCode models are "
             "added to the model picker after saving.";
    case AIProvider::customOpenAI:
      return "Include the version path, such as http://localhost:11434/v1. Verify checks "
             "/models; if unsupported, add a model manually.";
    default:
      return "";
  }
}

// Rebuilds the Verify button, its status and the hint from the model's current state. The click
// only calls startVerification; progress and result reach the screen through verificationState
// when the view is built again.
Node verificationBlock(const std::shared_ptr<APIProviderSetupModel>& model) {
  const auto state = model->verificationState.get();
  const bool verifying = state.kind == VerificationState::Kind::verifying;
  // While verifying, the button's text gives way to a spinner. The button therefore carries an
  // explicit accessibility label, so it is still announced as Verify when no text is visible.
  Node label = verifying ? ProgressView().controlSize(ControlSize::small)
                         : HStack(VerticalAlignment::center, 4,
                                  {SystemImage("checkmark"), Text(platform::localized("Verify"))});
  std::vector<Node> line{Button(label, [model] { model->startVerification(); })
                             .disabled(!model->canVerify())
                             .accessibilityLabel(platform::localized("Verify"))
                             .id("verify")};
  // Idle adds nothing beside the button. The other three states share the id "verificationStatus",
  // which works because one build of the line adds at most one of them.
  switch (state.kind) {
    case VerificationState::Kind::idle:
      break;
    case VerificationState::Kind::verifying:
      line.push_back(Text(platform::localized("Checking connection..."))
                         .foregroundStyle(Color::secondary())
                         .id("verificationStatus"));
      break;
    case VerificationState::Kind::verified:
      line.push_back(
          HStack(VerticalAlignment::center, 4,
                 {SystemImage("checkmark.circle.fill"), Text(platform::localized("Verified"))})
              .foregroundStyle(Color::named("green"))
              .id("verificationStatus"));
      break;
    case VerificationState::Kind::failed:
      // The failure message is shown as the state holds it, without a localization step here,
      // unlike the fixed texts above.
      line.push_back(warning(state.message, "verificationStatus"));
      break;
  }
  return VStack(HorizontalAlignment::leading, 8,
                {HStack(VerticalAlignment::center, 10, std::move(line)),
                 caption(platform::localized(verificationHint(model->selectedProvider.get())))});
}

// Maps the fetch state to one line under the Models heading. OpenRouter and Cloudflare are named
// in the progress and success texts, while other providers get the neutral wording. Idle yields an
// empty group, so modelsBlock can append the result without testing it.
Node fetchStatusLine(const std::shared_ptr<APIProviderSetupModel>& model) {
  const auto state = model->modelFetchState.get();
  const AIProvider provider = model->selectedProvider.get();
  const bool router = provider == AIProvider::openRouter;
  const bool workers = provider == AIProvider::cloudflareWorkersAI;
  switch (state.kind) {
    case ModelFetchState::Kind::idle:
      return Group({});
    case ModelFetchState::Kind::fetching:
      return caption(platform::localized(router    ? "Fetching OpenRouter models..."
                                         : workers ? "Fetching Cloudflare models..."
                                                   : "Fetching models..."))
          .id("fetchStatus");
    case ModelFetchState::Kind::fetched: {
      // The count is clamped before the cast because a negative value would wrap to a huge
      // unsigned one: -1 becomes 0 here instead of 18446744073709551615 with a 64-bit size_t.
      const auto count = static_cast<std::size_t>(std::max(0LL, state.count));
      // Both the singular and the plural pattern go to localizedCount with the number, so the
      // choice between them is made there and not by joining strings here. Each pattern needs its
      // own translation.
      return caption(router ? platform::localizedCount(count, "Fetched %lld model from OpenRouter.",
                                                       "Fetched %lld models from OpenRouter.")
                     : workers
                         ? platform::localizedCount(count, "Fetched %lld model from Cloudflare.",
                                                    "Fetched %lld models from Cloudflare.")
                         : platform::localizedCount(count, "Fetched %lld model.",
                                                    "Fetched %lld models."))
          .id("fetchStatus");
    }
    case ModelFetchState::Kind::failed:
      return warning(state.message, "fetchStatus");
  }
  // Reached only if kind holds a value outside the four cases above; it gives the function a
  // return on every path.
  return Group({});
}

// Builds, from top to bottom, the heading with its two buttons, the optional field for a model
// typed by hand, the fetch status and the list of selected models. The body adds this block only
// for the custom, OpenRouter and Cloudflare providers.
Node modelsBlock(const std::shared_ptr<APIProviderSetupModel>& model) {
  const bool fetching = model->modelFetchState.get().kind == ModelFetchState::Kind::fetching;
  std::vector<Node> parts{
      HStack(VerticalAlignment::center, 16,
             {Text(platform::localized("Models")).fontWeight(FontWeight::medium), Spacer(24),
              HStack(VerticalAlignment::center, 8,
                     {Button(platform::localized("Custom"),
                             [model] {
                               // Flips the flag from its value at the moment of the click, read
                               // with peek, and not from a value captured when the button was
                               // built. Two quick clicks therefore cancel out.
                               model->isCustomModelInputVisible.set(
                                   !model->isCustomModelInputVisible.peek());
                             })
                          .id("customModelToggle"),
                      Button(fetching ? ProgressView().controlSize(ControlSize::small)
                                      : Text(platform::localized("Fetch Models")),
                             [model] { model->startModelFetch(); })
                          .disabled(!model->canFetchModels())
                          .accessibilityLabel(platform::localized("Fetch Models"))
                          .id("fetchModels")})})};
  // The field exists only while the toggle is on, but its text lives in model->customModel, so
  // hiding the row does not by itself discard what was typed.
  if (model->isCustomModelInputVisible.get()) {
    // Add stays disabled while modelIDForInput turns the current text into an empty id. The check
    // uses the model's own conversion, so this view holds no second rule about which input is
    // acceptable.
    parts.push_back(HStack(
        VerticalAlignment::center, 8,
        {TextField(
             platform::localized("Add custom model"),
             Binding<std::string>([model] { return model->customModel.get(); },
                                  [model](std::string text) { model->customModel.set(text); }))
             .id("customModelField"),
         Button(platform::localized("Add"), [model] { model->addCustomModel(); })
             .disabled(model->modelIDForInput(model->customModel.get()).empty())
             .id("addCustomModel")}));
  }
  parts.push_back(fetchStatusLine(model));
  const auto shown = model->displayedSelectedModels();
  // With nothing selected the whole list is left out. An empty stack would still be one more child
  // of the outer stack and take part in its 12-point spacing.
  if (!shown.empty()) {
    std::vector<Node> rows;
    for (const auto& id : shown) {
      // The trash button captures a copy of id, although id is a reference in the loop: shown and
      // its strings are gone by the time the button is clicked. The id is also part of both node
      // ids, which keeps the rows of different models apart.
      rows.push_back(HStack(VerticalAlignment::center, 8,
                            {VStack(HorizontalAlignment::leading, 2,
                                    {Text(model->selectedModelTitle(id)).lineLimit(1),
                                     Text(apiModelName(id)).font(Font::caption2()).lineLimit(1)}),
                             Spacer(12),
                             Button(SystemImage("trash"), [model, id] { model->removeModel(id); })
                                 .buttonStyle(ButtonStyleKind::borderless)
                                 .help(platform::localized("Remove model"))
                                 .accessibilityLabel(platform::localized("Remove model"))
                                 .id("remove." + id)})
                         .id("selected." + id));
    }
    parts.push_back(VStack(HorizontalAlignment::leading, 6, std::move(rows))
                        .font(Font::caption())
                        .foregroundStyle(Color::secondary())
                        .id("selectedModels"));
  }
  return VStack(HorizontalAlignment::leading, 12, std::move(parts));
}

// One button per choice, the chosen one marked; read by its title.
Node segments(const std::vector<std::pair<std::string, bool>>& choices,
              const std::function<void(std::size_t)>& choose, const std::string& id) {
  // Each button reports only its index through choose, so the order of choices is a contract with
  // the caller's callback. Node ids follow the same index: with id "region", the second button is
  // "region.1". A click changes no mark here; the caller has to update the state that isSelected
  // is computed from.
  std::vector<Node> buttons;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The title and the selection flag refer into choices, which need not outlive this call. That
    // is why the click handler captures the index and a copy of choose, and not these two.
    const auto& [title, isSelected] = choices[i];
    buttons.push_back(
        Button(Text(title)
                   .padding(EdgeInsets{3, 12, 3, 12})
                   .background(isSelected ? Color::named("controlBackground") : Color::clear(),
                               Shape::roundedRectangle(5, true))
                   .contentShape(Shape::rectangle()),
               [choose, i] { choose(i); })
            .buttonStyle(ButtonStyleKind::plain)
            .accessibilityLabel(title)
            .accessibilityValue(isSelected ? "selected" : "")
            .accessibilityAddTraits(isSelected ? AccessibilityTrait::kSelected : 0)
            .id(id + "." + std::to_string(i)));
  }
  return HStack(VerticalAlignment::center, 2, std::move(buttons))
      .padding(2)
      .background(Color::named("quaternaryLabel"), Shape::roundedRectangle(7, true))
      .id(id);
}

// Offers the two endpoints of the GLM Coding Plan provider. The callback turns an index back into
// a region, so it must match the order of the list: 0 is global and 1 is china. Reordering the
// list without the callback would select the opposite region.
Node regionBlock(const std::shared_ptr<APIProviderSetupModel>& model) {
  const ZAICodingPlanRegion region = model->zaiRegion.get();
  std::weak_ptr<APIProviderSetupModel> weak = model;
  return VStack(
      HorizontalAlignment::leading, 6,
      {Text(platform::localized("Region")).fontWeight(FontWeight::medium),
       segments(
           {{title(ZAICodingPlanRegion::global), region == ZAICodingPlanRegion::global},
            {title(ZAICodingPlanRegion::china), region == ZAICodingPlanRegion::china}},
           [weak](std::size_t i) {
             // The callback holds the model weakly, so it does not extend the model's life, and a
             // click that arrives after the model is gone does nothing.
             if (auto m = weak.lock())
               m->setZAIRegion(i == 0 ? ZAICodingPlanRegion::global : ZAICodingPlanRegion::china);
           },
           "region"),
       caption(platform::localized(
           "Region only changes the API endpoint. Your API key stays the same; verify it again "
           "on the new region."))});
}

// Works as regionBlock does, for the OpenCode plans: index 0 must stay Go and index 1 Zen, in both
// the list and the callback. The two titles are product names and are passed on without
// localization.
Node planBlock(const std::shared_ptr<APIProviderSetupModel>& model) {
  const OpenCodePlan plan = model->openCodePlan.get();
  std::weak_ptr<APIProviderSetupModel> weak = model;
  return VStack(
      HorizontalAlignment::leading, 6,
      {Text(platform::localized("Plan")).fontWeight(FontWeight::medium),
       segments(
           {{"OpenCode Go", plan == OpenCodePlan::go}, {"OpenCode Zen", plan == OpenCodePlan::zen}},
           [weak](std::size_t i) {
             // Like the region callback, this does nothing once the model has been released.
             if (auto m = weak.lock())
               m->setOpenCodePlan(i == 0 ? OpenCodePlan::go : OpenCodePlan::zen);
           },
           "plan"),
       caption(platform::localized(
           "Go uses your OpenCode Go subscription. Zen bills your OpenCode balance per "
           "request. Both use the same API key."))});
}

// The getter captures value by reference, so the observable must outlive the field. Callers here
// pass a member of the model together with a setter that owns a shared_ptr to that model. Keep
// that pairing: a setter that did not own the model would leave nothing in this binding to hold
// the referenced member in place.
Node secureField(const std::string& label, ui::Observable<std::string>& value,
                 std::function<void(std::string)> set, const std::string& id) {
  return SecureField(platform::localized(label),
                     Binding<std::string>([&value] { return value.get(); }, std::move(set)))
      .accessibilityLabel(platform::localized(label))
      .id(id);
}

// Chooses the credential fields for the selected provider. Edits go through the model's setters
// and are not written straight to the observables, so the model gets to handle each change; a new
// field should do the same.
Node providerFields(const std::shared_ptr<APIProviderSetupModel>& model) {
  const AIProvider provider = model->selectedProvider.get();
  // Every built-in provider takes this branch and returns from it. Only the custom provider goes
  // on to the name, URL and optional key fields below.
  if (provider != AIProvider::customOpenAI) {
    std::vector<Node> lines;
    // Cloudflare needs two values, an account ID and a token, and they are kept apart from apiKey,
    // which the other built-in providers use. The token field has its own label and id for the
    // same reason.
    if (provider == AIProvider::cloudflareWorkersAI) {
      lines.push_back(
          TextField(platform::localized("Account ID"),
                    Binding<std::string>([model] { return model->accountID.get(); },
                                         [model](std::string text) { model->setAccountID(text); }))
              .accessibilityLabel(platform::localized("Account ID"))
              .id("accountID"));
      lines.push_back(secureField(
          "API Token", model->apiToken, [model](std::string text) { model->setAPIToken(text); },
          "apiToken"));
    } else {
      lines.push_back(secureField(
          "API Key", model->apiKey, [model](std::string text) { model->setAPIKey(text); },
          "apiKey"));
    }
    // The link to the key page appears only when the model names a source. The custom provider
    // never gets here; it shows a general sentence instead.
    if (auto source = model->keySource()) lines.push_back(apiKeyAcquisitionLink(*source));
    return VStack(HorizontalAlignment::leading, 12, std::move(lines));
  }
  std::vector<Node> lines{
      TextField(platform::localized("Provider Name"),
                Binding<std::string>([model] { return model->customName.get(); },
                                     [model](std::string text) { model->setCustomName(text); }))
          .accessibilityLabel(platform::localized("Provider Name"))
          .id("providerName"),
      TextField(platform::localized("API Base URL"),
                Binding<std::string>([model] { return model->customBaseURL.get(); },
                                     [model](std::string text) { model->setCustomBaseURL(text); }))
          .accessibilityLabel(platform::localized("API Base URL"))
          .id("baseURL")};
  // At most one of these two notes is shown. A message about the URL itself comes first, and the
  // warning about unencrypted HTTP appears only when there is no such message.
  if (auto message = model->baseURLMessage()) {
    lines.push_back(caption(*message, Color::red()).id("baseURLMessage"));
  } else if (model->usesUnencryptedHTTP()) {
    lines.push_back(warning(platform::localized("HTTP requests, including note and chat content "
                                                "and API keys, are not encrypted."),
                            "httpWarning"));
  }
  lines.push_back(
      SecureField(platform::localized("API Key (Optional)"),
                  Binding<std::string>([model] { return model->customKey.get(); },
                                       [model](std::string text) { model->setCustomKey(text); }))
          .accessibilityLabel(platform::localized("API Key (Optional)"))
          .id("customKey"));
  lines.push_back(caption(platform::localized("Get your key from your provider.")));
  // The name clash is reported at the end of the fields, after the key hint, and not beside the
  // name field.
  if (model->isProviderNameTaken()) {
    lines.push_back(caption(platform::localized("Provider name must be unique."), Color::red())
                        .id("nameTaken"));
  }
  return VStack(HorizontalAlignment::leading, 12, std::move(lines));
}

}  // namespace

std::string linkTitle(APIKeyAcquisitionSource source) {
  switch (source) {
    case APIKeyAcquisitionSource::openAI:
      return "OpenAI";
    case APIKeyAcquisitionSource::cloudflare:
      return "Cloudflare";
    case APIKeyAcquisitionSource::googleAIStudio:
      return "Google AI Studio";
    case APIKeyAcquisitionSource::openRouter:
      return "OpenRouter";
    case APIKeyAcquisitionSource::zaiGlobal:
      return "Z.ai";
    case APIKeyAcquisitionSource::zaiChina:
      return "BigModel";
    case APIKeyAcquisitionSource::deepSeek:
      return "DeepSeek";
    case APIKeyAcquisitionSource::openCode:
      return "OpenCode";
    case APIKeyAcquisitionSource::braveSearch:
      return "Brave Search";
    case APIKeyAcquisitionSource::jina:
      return "Jina AI";
  }
  // Covers a value outside the enumeration; the link would then be built with an empty title.
  return "";
}

// Keep this in step with linkTitle: a new source needs a case in both functions, since
// apiKeyAcquisitionLink takes the visible name from one and the page it opens from the other.
std::string keyPageURL(APIKeyAcquisitionSource source) {
  switch (source) {
    case APIKeyAcquisitionSource::openAI:
      return "https://platform.openai.com/api-keys";
    case APIKeyAcquisitionSource::cloudflare:
      return "https://dash.cloudflare.com/profile/api-tokens";
    case APIKeyAcquisitionSource::googleAIStudio:
      return "https://aistudio.google.com/api-keys";
    case APIKeyAcquisitionSource::openRouter:
      return "https://openrouter.ai/keys";
    case APIKeyAcquisitionSource::zaiGlobal:
      return "https://z.ai/manage-apikey";
    case APIKeyAcquisitionSource::zaiChina:
      return "https://open.bigmodel.cn/usercenter/apikeys";
    case APIKeyAcquisitionSource::deepSeek:
      return "https://platform.deepseek.com/api_keys";
    case APIKeyAcquisitionSource::openCode:
      return "https://opencode.ai/auth";
    case APIKeyAcquisitionSource::braveSearch:
      return "https://brave.com/search/api/";
    case APIKeyAcquisitionSource::jina:
      return "https://jina.ai/api-dashboard/";
  }
  return "";
}

// Also called by providerFields further up, before this definition, so its declaration has to stay
// in an included header. The node ids are fixed strings, the same for every source.
Node apiKeyAcquisitionLink(APIKeyAcquisitionSource source) {
  const std::string title = linkTitle(source);
  const std::string url = keyPageURL(source);
  return HStack(VerticalAlignment::center, 4,
                {Text(platform::localized("Get your key from")),
                 Button(Text(title).foregroundStyle(Color::named("blue")),
                        [url] { platform::Workspace::shared().openURL(url); })
                     .buttonStyle(ButtonStyleKind::plain)
                     .accessibilityLabel(title)
                     .accessibilityAddTraits(AccessibilityTrait::kLink)
                     .id("keyLink")})
      .font(Font::caption())
      .foregroundStyle(Color::secondary())
      .id("keyAcquisition");
}

// Derives the whole sheet from the model on each call and keeps no state of its own. The provider
// is read once at the top, so the picker title, the extra blocks and the Delete handler of one
// build all agree on it.
Node APIProviderSetupSheet::body(ViewContext&) const {
  auto model = model_;
  const AIProvider provider = model->selectedProvider.get();
  // A pull-down of the offered providers, titled by the one shown; fixed while editing.
  std::vector<Node> items;
  // Each menu item copies its provider and holds the model weakly. Choosing one only calls
  // selectProvider; the fields change when the body is built again for the new provider.
  for (AIProvider offered : model->offeredProviders()) {
    std::weak_ptr<APIProviderSetupModel> weakModel = model;
    items.push_back(Button(serviceTitle(offered), [weakModel, offered] {
      if (auto m = weakModel.lock()) m->selectProvider(offered);
    }));
  }
  Node picker = Menu(HStack(VerticalAlignment::center, 4,
                            {Text(serviceTitle(provider)), SystemImage("chevron.up.chevron.down")}),
                     std::move(items))
                    .disabled(model->isEditing())
                    .accessibilityLabel(platform::localized("Provider"))
                    .accessibilityValue(serviceTitle(provider))
                    .id("providerPicker");
  // The title must remain the first element: the keyring warning is inserted at begin() + 1, which
  // places it directly below the title and above the provider picker.
  std::vector<Node> form{
      Text(platform::localized("API Provider"))
          .font(Font::title2())
          .fontWeight(FontWeight::semibold),
      VStack(HorizontalAlignment::leading, 12,
             {HStack(VerticalAlignment::center, 16,
                     {Text(platform::localized("Provider")).fontWeight(FontWeight::medium),
                      Spacer(24), picker}),
              providerFields(model)}),
      verificationBlock(model)};
  // The model, region and plan blocks exclude one another, because each condition tests for
  // different providers. A form therefore ends with at most one of them, and a provider named in
  // none of the three conditions ends with the verification block.
  if (provider == AIProvider::customOpenAI || provider == AIProvider::openRouter ||
      provider == AIProvider::cloudflareWorkersAI)
    form.push_back(modelsBlock(model));
  if (provider == AIProvider::zaiCodingPlan) form.push_back(regionBlock(model));
  if (provider == AIProvider::opencode) form.push_back(planBlock(model));
  // Without a keyring no key can be saved: said before the user types one.
  if (auto message = appKeyringUnavailableMessage())
    form.insert(form.begin() + 1, warning(*message, "noKeyring"));

  // The form has its own padding and the outer stack has no spacing, so the divider runs the full
  // width and the error and button rows set their own distances.
  std::vector<Node> parts{VStack(HorizontalAlignment::leading, 18, std::move(form)).padding(24),
                          Divider()};
  // A failure to store is shown between the divider and the buttons, outside the form, and thus
  // next to the Save and Delete buttons it concerns.
  if (const auto& message = model->persistenceErrorMessage.get()) {
    parts.push_back(
        caption(*message, Color::red())
            .frame(FrameSpec{.maxWidth = kSettingsFill, .alignment = Alignment::leading()})
            .padding(EdgeInsets{0, 24, 8, 24})
            .id("persistenceError"));
  }
  // The handlers below outlive this call, so they receive copies of the dismiss function and a
  // weak pointer to the model and never capture this.
  auto dismiss = dismiss_;
  std::weak_ptr<APIProviderSetupModel> weak = model;
  std::vector<Node> buttons;
  if (model->isEditing()) {
    buttons.push_back(Button(platform::localized("Delete"),
                             [weak, dismiss, provider] {
                               auto m = weak.lock();
                               if (!m) return;
                               // Deletion is wrapped in a closure because it starts either at once
                               // or from the alert's answer. The sheet closes only if remove()
                               // returns true; otherwise it stays open.
                               auto run = [weak, dismiss] {
                                 platform::spawnOnMain([weak, dismiss]() -> platform::Task<void> {
                                   // The strong pointer lives in the coroutine, so the model
                                   // cannot be destroyed while remove() is suspended. If the model
                                   // is already gone, nothing is removed and the sheet is not
                                   // dismissed from here.
                                   auto m2 = weak.lock();
                                   if (m2 && co_await m2->remove()) dismiss();
                                 }).detach();
                               };
                               // Built-in providers are removed without a question. Only a custom
                               // provider asks first, since its URL and model configuration would
                               // go along with the key, as the alert text says.
                               if (provider != AIProvider::customOpenAI) {
                                 run();
                                 return;
                               }
                               // The window is looked up at the click, before the alert exists, so
                               // the alert is presented on the window that was key at that moment
                               // and does not find itself.
                               auto window = platform::Application::shared().keyWindow();
                               platform::Alert alert;
                               alert.messageText = platform::localized("Delete API Provider?");
                               alert.informativeText = platform::localized(
                                   "This permanently deletes the provider's API key, URL, and "
                                   "model configuration.");
                               // The order of the two addButton calls matters. The answer handler
                               // treats the first button as consent, so adding Cancel first would
                               // make Cancel delete the provider.
                               alert.addButton(platform::localized("Delete Provider"));
                               alert.addButton(platform::localized("Cancel"));
                               auto answer = [run](platform::ModalResponse response) {
                                 if (response == platform::kAlertFirstButtonReturn) run();
                               };
                               presentAlert(alert, window, std::move(answer));
                             })
                          .foregroundStyle(Color::red())
                          .id("deleteProvider"));
  }
  // The spacer pushes Cancel and Save to the right edge. Delete is added before it and so stands
  // alone on the left when an existing provider is being edited.
  buttons.push_back(Spacer());
  buttons.push_back(Button(platform::localized("Cancel"), dismiss)
                        .keyboardShortcut(KeyboardShortcut::cancelAction())
                        .id("cancelSetup"));
  buttons.push_back(Button(platform::localized("Save"),
                           [weak, dismiss] {
                             // Follows the same pattern as Delete: the strong pointer keeps the
                             // model alive across the await, and the sheet is dismissed only when
                             // save() returns true, so a failed save leaves the typed values on
                             // screen.
                             platform::spawnOnMain([weak, dismiss]() -> platform::Task<void> {
                               auto m = weak.lock();
                               if (m && co_await m->save()) dismiss();
                             }).detach();
                           })
                        .keyboardShortcut(KeyboardShortcut::defaultAction())
                        .buttonStyle(ButtonStyleKind::borderedProminent)
                        .disabled(!model->canSave())
                        .id("saveProvider"));
  parts.push_back(HStack(VerticalAlignment::center, std::nullopt, std::move(buttons)).padding(16));
  // Minimum and maximum width are equal, which fixes the width at kWidth, the value the window is
  // created with. Only the height follows the content.
  return VStack(HorizontalAlignment::leading, 0, std::move(parts))
      .frame(FrameSpec{.minWidth = kWidth,
                       .maxWidth = kWidth,
                       .maxHeight = kSettingsFill,
                       .alignment = Alignment::top()})
      .background(Color::named("windowBackground"))
      .id("apiProviderSetup");
}

// The picker works on its own copy of the selection. Ticks change state_ and reach the setup model
// only through onAdd, so cancelling discards them. The state is a shared object so that row and
// button handlers can hold it without pointing back at this view.
APIProviderModelPickerSheet::APIProviderModelPickerSheet(
    std::vector<APIProviderModelOption> models, std::set<std::string> selectedModels,
    std::function<void(std::vector<std::string>)> onAdd, std::function<void()> dismiss)
    : models_(std::move(models)),
      state_(std::make_shared<State>()),
      onAdd_(std::move(onAdd)),
      dismiss_(std::move(dismiss)) {
  // Models that were already selected start out ticked, which also means Add Selected can be
  // enabled before anything is clicked.
  state_->selected.set(std::move(selectedModels));
}

Node APIProviderModelPickerSheet::body(ViewContext&) const {
  auto state = state_;
  const auto& selected = state->selected.get();
  const std::string search = state->searchText.get();
  std::vector<std::string> toAdd;
  // Collects from the full list, not the filtered one, so a ticked model hidden by the search is
  // still added. The result follows the order of models_ and drops ids that are not in it: models
  // a, b, c with selection {c, a, x} give [a, c].
  for (const auto& model : models_)
    if (selected.contains(model.modelID)) toAdd.push_back(model.modelID);

  std::vector<Node> searchLine{
      SystemImage("magnifyingglass").foregroundStyle(Color::secondary()),
      TextField(platform::localized("Search models"),
                Binding<std::string>([state] { return state->searchText.get(); },
                                     [state](std::string text) { state->searchText.set(text); }))
          .accessibilityLabel(platform::localized("Search models"))
          .id("modelSearch")};
  // The clear button exists only while there is text to clear. Clearing empties the search and
  // leaves the ticks alone.
  if (!search.empty()) {
    searchLine.push_back(
        Button(SystemImage("xmark.circle.fill"), [state] { state->searchText.set(""); })
            .buttonStyle(ButtonStyleKind::borderless)
            .id("clearSearch"));
  }
  // Thousands of fetched models: the list builds only the rows near what it shows, so a keystroke
  // in the search field costs the rows in view, not the whole catalogue.
  auto visible = std::make_shared<const std::vector<APIProviderModelOption>>(
      visibleModelOptions(models_, search));
  Node list;
  // Covers both a search without a match and a picker that was given no models; the two show the
  // same text.
  if (visible->empty()) {
    list = Text(platform::localized("No matching models"))
               .foregroundStyle(Color::secondary())
               .frame(FrameSpec{.maxWidth = kSettingsFill})
               .padding(EdgeInsets{32, 0, 32, 0})
               .id("noMatchingModels");
  } else {
    LazyRows lazy;
    lazy.count = visible->size();
    // The row builder may run after this body call has returned, so it shares ownership of the
    // visible list and takes its own copy of the selected set. Its ticks are those of this build;
    // a later change needs a new build to show.
    lazy.row = [visible, state, selected](std::size_t index) {
      const auto& model = (*visible)[index];
      const bool ticked = selected.contains(model.modelID);
      // The id is copied out of the list so that the click handler depends only on the shared
      // state and this string, not on the reference into the visible list.
      const std::string id = model.modelID;
      return VStack(
          HorizontalAlignment::leading, 0,
          {Button(
               HStack(VerticalAlignment::center, 12,
                      {SystemImage(ticked ? "checkmark.circle.fill" : "circle")
                           .foregroundStyle(ticked ? Color::named("blue") : Color::secondary()),
                       VStack(HorizontalAlignment::leading, 2,
                              {Text(model.displayName).lineLimit(1),
                               Text(apiModelName(model.modelID))
                                   .font(Font::caption())
                                   .foregroundStyle(Color::secondary())
                                   .lineLimit(1)}),
                       Spacer(12)})
                   .frame(FrameSpec{.maxWidth = kSettingsFill, .alignment = Alignment::leading()})
                   .padding(EdgeInsets{8, 0, 8, 0}),
               [state, id] {
                 // Starts from the current selection and not the copy the row was drawn with, so
                 // clicks that arrive before a rebuild do not overwrite one another.
                 auto now = state->selected.peek();
                 // erase returns how many entries it removed, which makes this a toggle: a ticked
                 // id gives 1 and stays removed, an unticked one gives 0 and is inserted.
                 if (!now.erase(id)) now.insert(id);
                 state->selected.set(std::move(now));
               })
               .buttonStyle(ButtonStyleKind::plain)
               .accessibilityLabel(model.displayName)
               .accessibilityValue(ticked ? "selected" : "")
               .id("pick." + id),
           Divider()});
    };
    // A row: two one-line texts, their padding and the divider under them.
    lazy.estimatedHeight = [](std::size_t, double) { return 47.0; };
    // The search text alone tells one list from another here: the models come from the
    // constructor, and ticking a row changes its mark but not which rows are listed.
    lazy.contentVersion = std::hash<std::string>{}(search);
    list = LazyVStack(HorizontalAlignment::leading, 0, std::move(lazy));
  }
  auto onAdd = onAdd_;
  auto dismiss = dismiss_;
  // The scroll area is limited to 360 points and the button row stands outside it, so Cancel and
  // Add Selected stay in view however many models there are.
  return VStack(
             HorizontalAlignment::leading, 0,
             {VStack(
                  HorizontalAlignment::leading, 16,
                  {Text(platform::localized("Select Models"))
                       .font(Font::title2())
                       .fontWeight(FontWeight::semibold),
                   HStack(VerticalAlignment::center, 8, std::move(searchLine))
                       .padding(EdgeInsets{7, 10, 7, 10})
                       .background(Color::named("quaternaryLabel"),
                                   Shape::roundedRectangle(8, true)),
                   ScrollView(Axis::vertical, std::move(list)).frame(FrameSpec{.maxHeight = 360})})
                  .padding(24),
              Divider(),
              HStack(VerticalAlignment::center, std::nullopt,
                     {Spacer(),
                      Button(platform::localized("Cancel"), dismiss)
                          .keyboardShortcut(KeyboardShortcut::cancelAction())
                          .id("cancelPicker"),
                      Button(platform::localized("Add Selected"),
                             [onAdd, dismiss, toAdd] {
                               // The ids are handed over before the picker is ended, so the model
                               // has them by the time the handler in presentPicker marks the
                               // picker as closed. The list is the one computed when this button
                               // was built.
                               onAdd(toAdd);
                               dismiss();
                             })
                          .keyboardShortcut(KeyboardShortcut::defaultAction())
                          .buttonStyle(ButtonStyleKind::borderedProminent)
                          .disabled(toAdd.empty())
                          .id("addSelected")})
                  .padding(16)})
      .frame(FrameSpec{.minWidth = kWidth,
                       .maxWidth = kWidth,
                       .maxHeight = kSettingsFill,
                       .alignment = Alignment::top()})
      .background(Color::named("windowBackground"))
      .id("modelPicker");
}

namespace {

// Serves as the window's initial height and as the limit for both the later automatic fitting and
// the first measured size. The three uses have to agree, or the sheet could open at a height that
// fitting would not allow.
constexpr double kAPIProviderSheetMaxHeight = 620;

// The style has a title bar and nothing else, so the window offers no close button and no
// resizing. Ending it is left to the closures made by ender.
std::shared_ptr<platform::Window> sheetWindow(const std::string& title, double width,
                                              double height) {
  auto sheet = std::make_shared<platform::Window>(platform::Rect{0, 0, width, height},
                                                  platform::StyleMask::kTitled);
  sheet->setTitle(title);
  return sheet;
}

// Makes the function that closes a sheet. Both windows are held weakly because the closure ends up
// in a view inside the sheet: a strong pointer would form a cycle from sheet to content view to
// closure and back, and the sheet would never be freed.
std::function<void()> ender(const std::shared_ptr<platform::Window>& parent,
                            const std::shared_ptr<platform::Window>& sheet) {
  std::weak_ptr<platform::Window> weakParent = parent;
  std::weak_ptr<platform::Window> weakSheet = sheet;
  return [weakParent, weakSheet] {
    auto p = weakParent.lock();
    auto s = weakSheet.lock();
    // Ends the sheet only while it is still the one attached to this parent. A second call, or one
    // made after another sheet has taken its place, does nothing.
    if (p && s && p->attachedSheet() == s) p->endSheet(s);
  };
}

}  // namespace

// Builds the window, connects the model's picker hook, fits the window to its content and then
// presents it. Cancel, a successful save and a successful delete all end the sheet through the
// same dismiss closure and so run the same completion handler at the end.
std::shared_ptr<platform::Window> presentAPIProviderSetupSheet(
    const std::shared_ptr<platform::Window>& parent, std::shared_ptr<APIProviderSetupModel> model,
    std::function<void()> onClose) {
  auto sheet = sheetWindow(platform::localized("API Provider"), APIProviderSetupSheet::kWidth,
                           kAPIProviderSheetMaxHeight);
  auto dismiss = ender(parent, sheet);
  std::weak_ptr<platform::Window> weakSheet = sheet;
  std::weak_ptr<APIProviderSetupModel> weakModel = model;
  // This closure is stored in the model itself, so a strong pointer to the model would keep it
  // alive for good. The setup window is weak as well, so the model does not hold on to it.
  auto presentPicker = [weakSheet, weakModel] {
    auto s = weakSheet.lock();
    auto m = weakModel.lock();
    // Opens nothing if the window or the model is gone, or if the setup window already has a sheet
    // attached, so pickers cannot pile up on it.
    if (!s || !m || s->attachedSheet()) return;
    auto picker =
        sheetWindow(platform::localized("Select Models"), APIProviderModelPickerSheet::kWidth, 560);
    // The picker is a sheet on the setup sheet, not on the settings window, so its closure is made
    // with the setup sheet as parent. Closing the picker leaves the setup sheet open.
    auto close = ender(s, picker);
    // The options and the selection are passed as they stand now. The picker keeps this snapshot
    // while it is open, and the model is changed only through addFromPicker.
    auto view = std::make_shared<APIProviderModelPickerSheet>(
        m->fetchedModelOptions.peek(), m->selectedModels.peek(),
        [weakModel](std::vector<std::string> ids) {
          if (auto m2 = weakModel.lock()) m2->addFromPicker(ids);
        },
        close);
    picker->setContentView(std::make_shared<HostingView>(view));
    // The response is ignored: the flag is cleared whether the user added models or cancelled, so
    // the model does not go on believing that a picker is open.
    presentSheet(s, picker, [weakModel](platform::ModalResponse) {
      if (auto m2 = weakModel.lock()) m2->isFetchedModelPickerPresented.set(false);
    });
  };
  model->onPresentPicker = presentPicker;
  auto view = std::make_shared<APIProviderSetupSheet>(model, dismiss);
  auto host = std::make_shared<HostingView>(view);
  // As tall as the form and its buttons, up to the most a sheet over the settings window takes,
  // in the same pass that lays out another provider's fields: a fixed height left a tall empty
  // band under the buttons of a short form.
  host->fitWindowHeight(kAPIProviderSheetMaxHeight);
  sheet->setContentView(host);
  // Sets the opening size from the measured content. A height of 410 is used as it is, 900 is cut
  // to 620, and a measurement of 0 leaves the window at the 620 it was created with.
  if (const double height = host->fittingSize().height; height > 0)
    sheet->setContentSize(
        {APIProviderSetupSheet::kWidth, std::min(height, kAPIProviderSheetMaxHeight)});
  // This handler owns the model strongly, in contrast to the weak captures above, so the model is
  // still there to be closed when the sheet ends. The model is closed before the caller is told,
  // and onClose may be empty.
  presentSheet(parent, sheet, [model, onClose = std::move(onClose)](platform::ModalResponse) {
    model->close();
    if (onClose) onClose();
  });
  return sheet;
}

}  // namespace ondrel
