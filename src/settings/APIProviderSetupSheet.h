#pragma once
// The sheet in which the user adds or edits one API provider: the provider picker, its fields,
// Verify, for OpenRouter and user-defined endpoints the models (fetched from the server and picked
// in a second sheet, or typed), and Save / Delete through the pane's actions.
//
// The sheet never touches the keychain or the user defaults: it calls the actions it was given.
// Verify and Fetch Models send exactly the trimmed texts that Save would store. A check or fetch
// is cancelled by its successor, by an edit of the fields it used and when the sheet closes; a
// cancelled one writes nothing. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/providers/custom/CustomOpenAIService.h"
#include "ai/providers/openrouter/OpenRouterAIService.h"
#include "ai/providers/zai/ZAICodingPlanAIService.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "platform/desktop/Window.h"
#include "settings/AIProviderSettingsModel.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

struct VerificationState {
  enum class Kind { idle, verifying, verified, failed } kind = Kind::idle;
  std::string message;
  bool operator==(const VerificationState&) const = default;
};
struct ModelFetchState {
  enum class Kind { idle, fetching, fetched, failed } kind = Kind::idle;
  long long count = 0;
  std::string message;
  bool operator==(const ModelFetchState&) const = default;
};

// Where Verify and Fetch Models send their requests: the services' own addresses unless a test
// points them at its loopback servers.
struct APIProviderServiceEndpoints {
  std::string openAI;
  std::string google;
  OpenRouterEndpoints openRouter;
  std::string deepseek;
  std::string cloudflare;
  ZAICodingPlanEndpoints zai;
  std::string openCode;
  static APIProviderServiceEndpoints current();
  // Tests only; none restores the services' own.
  static void override(std::optional<APIProviderServiceEndpoints> endpoints);
};

// The vendors' pages where a key is made, shown under a built-in provider's key fields.
enum class APIKeyAcquisitionSource {
  openAI,
  cloudflare,
  googleAIStudio,
  openRouter,
  zaiGlobal,
  zaiChina,
  deepSeek,
  openCode,
  braveSearch,
  jina,
};
std::string linkTitle(APIKeyAcquisitionSource source);
std::string keyPageURL(APIKeyAcquisitionSource source);
// "Get your key from" and the vendor's name, which opens its page in the default browser.
ui::Node apiKeyAcquisitionLink(APIKeyAcquisitionSource source);

// The models whose display name or API name contains the trimmed query (case ignored), in order.
std::vector<APIProviderModelOption> visibleModelOptions(
    const std::vector<APIProviderModelOption>& models, std::string_view query);

class APIProviderSetupModel : public std::enable_shared_from_this<APIProviderSetupModel> {
 public:
  APIProviderSetupModel(AIProvider initialProvider, APIProviderSetupInitialValues initialValues,
                        bool isEditing, std::set<AIProvider> configuredProviders,
                        APIProviderSetupActions actions);
  ~APIProviderSetupModel();

  ui::Observable<AIProvider> selectedProvider{AIProvider::googleAPI};
  ui::Observable<std::string> apiKey;  // the key field of the selected built-in provider
  ui::Observable<std::string> customName;
  ui::Observable<std::string> customBaseURL;
  ui::Observable<std::string> customKey;
  ui::Observable<std::string> accountID;  // Workers AI
  ui::Observable<std::string> apiToken;   // Workers AI
  ui::Observable<ZAICodingPlanRegion> zaiRegion{ZAICodingPlanRegion::global};
  ui::Observable<OpenCodePlan> openCodePlan{OpenCodePlan::go};
  ui::Observable<std::set<std::string>> selectedModels;
  ui::Observable<std::string> customModel;
  ui::Observable<bool> isCustomModelInputVisible{false};
  ui::Observable<std::vector<APIProviderModelOption>> fetchedModelOptions;
  ui::Observable<bool> isFetchedModelPickerPresented{false};
  ui::Observable<VerificationState> verificationState;
  ui::Observable<ModelFetchState> modelFetchState;
  ui::Observable<std::optional<std::string>> persistenceErrorMessage;
  ui::Observable<bool> isBusy{false};  // a save or delete is running
  // Shows the fetched-model picker over the sheet (set by whoever presents the sheet).
  std::function<void()> onPresentPicker;
  // Where an OpenRouter fetch stores which models call tools and their limits; none: not stored.
  std::shared_ptr<platform::UserDefaults> catalogueDefaults;

  const std::string& customProviderID() const { return customProviderID_; }
  bool isEditing() const { return isEditing_; }
  std::vector<AIProvider> offeredProviders() const;

  void selectProvider(AIProvider provider);
  // Field edits: each resets the verification; the endpoint's fields also cancel a fetch.
  void setAPIKey(std::string text);
  void setCustomName(std::string text);
  void setCustomBaseURL(std::string text);
  void setCustomKey(std::string text);
  void setAccountID(std::string text);
  void setAPIToken(std::string text);
  // Each region is an endpoint of its own, so a key checked on one is not checked on the other.
  void setZAIRegion(ZAICodingPlanRegion region);
  void setOpenCodePlan(OpenCodePlan plan);
  // The key page shown for the selected provider, if it has one.
  std::optional<APIKeyAcquisitionSource> keySource() const;

  // The base URL's problem in place, if any (red), and whether it is plain HTTP (orange).
  std::optional<std::string> baseURLMessage() const;
  bool usesUnencryptedHTTP() const;
  bool isProviderNameTaken() const;
  bool hasSavedCredential() const;
  bool credentialsChanged() const;
  bool canVerify() const;
  bool canFetchModels() const;
  bool canSave() const;
  std::vector<std::string> displayedSelectedModels() const;
  std::string selectedModelTitle(const std::string& modelID) const;
  std::string modelIDForInput(std::string_view text) const;

  void startVerification();
  void startModelFetch();
  void addCustomModel();
  void removeModel(const std::string& modelID);
  void addFromPicker(const std::vector<std::string>& modelIDs);
  // Resolves to true when the action succeeded (the caller then closes the sheet).
  platform::Task<bool> save();
  platform::Task<bool> remove();
  // The sheet closed: running checks and fetches are cancelled.
  void close();

 private:
  // What a check or fetch sends, taken when it starts.
  struct Request {
    AIProvider provider;
    std::string key;
    std::string baseURL;
    std::string id;
    std::string accountID;
    std::string token;
    ZAICodingPlanRegion region;
    OpenCodePlan plan;
    APIProviderServiceEndpoints endpoints;
  };
  Request currentRequest() const;
  static platform::Task<std::vector<APIProviderModelOption>> fetchOptions(
      Request request, std::shared_ptr<platform::UserDefaults> defaults);
  void resetVerification();
  void cancelFetch();
  std::string initialKey(AIProvider provider) const;
  std::vector<std::string> initialModelIDs(AIProvider provider) const;
  platform::Task<bool> perform(std::function<platform::Task<void>()> action);

  AIProvider initialProvider_;
  APIProviderSetupInitialValues initial_;
  bool isEditing_;
  std::set<AIProvider> configuredProviders_;
  APIProviderSetupActions actions_;
  std::string customProviderID_;
  std::optional<platform::Task<void>> verificationTask_;
  std::optional<platform::Task<void>> modelFetchTask_;
};

class APIProviderSetupSheet final : public ui::View {
 public:
  static constexpr double kWidth = 520;
  APIProviderSetupSheet(std::shared_ptr<APIProviderSetupModel> model, std::function<void()> dismiss)
      : model_(std::move(model)), dismiss_(std::move(dismiss)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<APIProviderSetupModel> model_;
  std::function<void()> dismiss_;
};

// The fetched models with a search field; "Add Selected" hands the ticked ids back in list order.
class APIProviderModelPickerSheet final : public ui::View {
 public:
  static constexpr double kWidth = 560;
  APIProviderModelPickerSheet(std::vector<APIProviderModelOption> models,
                              std::set<std::string> selectedModels,
                              std::function<void(std::vector<std::string>)> onAdd,
                              std::function<void()> dismiss);
  ui::Node body(ui::ViewContext& context) const override;

 private:
  struct State {
    ui::Observable<std::set<std::string>> selected;
    ui::Observable<std::string> searchText;
  };
  std::vector<APIProviderModelOption> models_;
  std::shared_ptr<State> state_;
  std::function<void(std::vector<std::string>)> onAdd_;
  std::function<void()> dismiss_;
};

// Shows the setup sheet on `parent` (and the picker over it once models are fetched); `onClose`
// runs once it is dismissed. Returns the sheet window.
std::shared_ptr<platform::Window> presentAPIProviderSetupSheet(
    const std::shared_ptr<platform::Window>& parent, std::shared_ptr<APIProviderSetupModel> model,
    std::function<void()> onClose);

}  // namespace ondrel
