/*
 * Loads, saves, removes and tests the API keys of three web services, with keychain calls in the
 * background and results set on the main executor. An edit waits in its row's `pending_` slot
 * until a timer or a test hands it to `writePending`, which runs one write per row at a time. A
 * load leaves a row with a waiting edit alone, and a removal discards that edit first. Changes to
 * the search keys are announced by a notification. Tasks go into `running_` or `writes_`, where
 * `settle` finds them.
 */
#include "settings/AIExtensionsSettingsModel.h"

#include "assistant/turn/AssistantSystemPrompt.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/TextTrimming.h"
#include "platform/UserMessage.h"
#include "platform/async/MainTimers.h"
#include "platform/async/Runtime.h"
#include "preferences/AppSettings.h"
#include "websearch/BraveSearchService.h"
#include "websearch/JinaReaderService.h"
#include "websearch/JinaSearchService.h"
#include "websearch/WebSearchTypes.h"

namespace ondrel {

namespace {

// The same number indexes the text table, `keys`, `pending_`, `timers_` and `writes_`, so the enum
// must stay 0, 1, 2 in the table's order.
std::size_t index(ExtensionKeyRow row) { return static_cast<std::size_t>(row); }

}  // namespace

// The second text is the account a key is stored under: with a changed name, a key already stored
// would not be found. The two search accounts are also spelled out in
// `notifyWebSearchConfigurationChanged`.
const ExtensionKeyRowText& extensionKeyRowText(ExtensionKeyRow row) {
  static const std::array<ExtensionKeyRowText, 3> kRows{{
      {"braveSearch", "braveSearchAPIKey", "Brave Search API Key", "****************",
       "Test Brave Search", "Remove Brave Search Key", "Brave Search key works.", true},
      {"jinaSearch", "jinaSearchAPIKey", "Jina Search API Key", "****************",
       "Test Jina Search", "Remove Jina Search Key", "Jina Search key works.", true},
      {"jinaReader", "jinaReaderAPIKey", "Jina Reader API Key", "Optional", "Test Jina Reader",
       "Remove Jina Reader Key", "Jina Reader key works.", false},
  }};
  return kRows[index(row)];
}

namespace {
std::optional<ExtensionServiceEndpoints>& namedEndpoints() {
  static std::optional<ExtensionServiceEndpoints> endpoints;
  return endpoints;
}
}  // namespace

ExtensionServiceEndpoints ExtensionServiceEndpoints::standard() {
  if (namedEndpoints()) return *namedEndpoints();
  return {BraveSearchService::defaultBaseURL(), JinaSearchService::defaultBaseURL(),
          JinaReaderService::defaultEndpoint()};
}

// Affects later calls of `standard()` only, as a model keeps its own copy of the endpoints;
// `nullopt` brings the services' defaults back.
void ExtensionServiceEndpoints::setStandard(std::optional<ExtensionServiceEndpoints> endpoints) {
  namedEndpoints() = std::move(endpoints);
}

AIExtensionsSettingsModel::AIExtensionsSettingsModel(
    std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<CredentialStoring> keychain,
    std::shared_ptr<platform::HttpClient> http, ExtensionServiceEndpoints endpoints)
    : defaults_(std::move(defaults)),
      keychain_(std::move(keychain)),
      http_(std::move(http)),
      endpoints_(std::move(endpoints)) {}

void AIExtensionsSettingsModel::notifyWebSearchConfigurationChanged(const std::string& account) {
  if (account != "braveSearchAPIKey" && account != "jinaSearchAPIKey") return;
  platform::NotificationCenter::defaultCenter()->post(
      notifications::kWebSearchConfigurationChanged);
}

void AIExtensionsSettingsModel::webSearchProviderChanged() {
  platform::NotificationCenter::defaultCenter()->post(
      notifications::kWebSearchConfigurationChanged);
}

// Reads all rows in one background step and applies them only if each read succeeded: when the
// second fails, the first key is not shown either. The model must be owned by a `shared_ptr`,
// since `shared_from_this` throws otherwise.
void AIExtensionsSettingsModel::loadKeys() {
  loadState.set(ExtensionsLoadState::loading);
  std::weak_ptr<AIExtensionsSettingsModel> weak = shared_from_this();
  auto keychain = keychain_;
  track(platform::spawnOnMain([weak, keychain]() -> platform::Task<void> {
    struct Read {
      std::array<std::string, 3> keys;
      std::optional<std::string> error;
    };
    Read read = co_await platform::onBackground([keychain] {
      Read result;
      for (auto row : kAllExtensionKeyRows) {
        auto value = keychain->readString(extensionKeyRowText(row).account);
        if (!value) {
          result.error = value.error().message();
          break;
        }
        // A missing item is no error; its field is simply empty.
        result.keys[index(row)] = value->value_or("");
      }
      return result;
    });
    auto self = weak.lock();
    if (!self) co_return;
    if (read.error) {
      self->loadError.set(*read.error);
      self->loadState.set(ExtensionsLoadState::unavailable);
      co_return;
    }
    for (auto row : kAllExtensionKeyRows) {
      // An edit typed while the keys were read is newer than what was stored.
      if (!self->pending_[index(row)]) self->row(row).keyText.set(read.keys[index(row)]);
    }
    // Once, while nothing chose a page reader: the reader when it has a key.
    if (!self->defaults_->hasStoredValue(settings::kExternalWebFetchProvider)) {
      // A key of spaces trims to nothing and gives "none". Either result is stored, so a reader
      // key added later does not change the choice here.
      const bool hasReaderKey =
          !platform::trimmed(read.keys[index(ExtensionKeyRow::jinaReader)]).empty();
      self->defaults_->set(settings::kExternalWebFetchProvider,
                           std::string(hasReaderKey ? "jina" : "none"));
    }
    self->loadError.set("");
    self->loadState.set(ExtensionsLoadState::loaded);
  }));
}

// Each edit restarts the row's timer: "a", "ab", "abc" typed within `kSaveDelay` of one another
// cause one write, of "abc". Text equal to the field's with no edit waiting is ignored.
void AIExtensionsSettingsModel::saveExtensionKey(const std::string& text, ExtensionKeyRow row) {
  const std::size_t i = index(row);
  auto& state = this->row(row);
  if (state.keyText.peek() == text && !pending_[i]) return;
  state.keyText.set(text);
  state.message.set("");
  pending_[i] = text;
  if (timers_[i]) timers_[i]->cancel();
  std::weak_ptr<AIExtensionsSettingsModel> weak = shared_from_this();
  timers_[i] = platform::afterDelayOnMain(weak, kSaveDelay, [row](AIExtensionsSettingsModel& self) {
    self.track(platform::spawnOnMain([weak = self.weak_from_this(), row]() -> platform::Task<void> {
      if (auto s = weak.lock()) co_await s->writePending(row);
    }));
  });
}

platform::Task<void> AIExtensionsSettingsModel::writePending(ExtensionKeyRow row) {
  const std::size_t i = index(row);
  // One write per row at a time, in the order of the edits; a caller that finds the edit taken
  // waits for the write that took it, so a test never runs before the key it checks is stored.
  while (writes_[i] && !writes_[i]->isDone()) {
    // Copied, because another caller may replace `writes_[i]` during the wait; for the same reason
    // the loop checks again afterwards.
    auto running = *writes_[i];
    co_await running;
  }
  if (!pending_[i]) co_return;
  if (timers_[i]) timers_[i]->cancel();
  const std::string typed = *pending_[i];
  // Emptied before the write starts, so that text typed during it forms a new edit with a write of
  // its own.
  pending_[i].reset();
  const std::string account = extensionKeyRowText(row).account;
  const std::string cleaned = normalizedAPIKey(typed);
  auto keychain = keychain_;
  std::weak_ptr<AIExtensionsSettingsModel> weak = weak_from_this();
  auto write =
      platform::spawnOnMain([weak, keychain, account, cleaned, row]() -> platform::Task<void> {
        auto result = co_await platform::onBackground([keychain, account, cleaned] {
          // A key that normalizes to nothing deletes the item instead of storing an empty one.
          return cleaned.empty() ? keychain->deleteItem(account)
                                 : keychain->setString(cleaned, account);
        });
        auto self = weak.lock();
        if (!self) co_return;
        if (!result) {
          // The item is as it was; the typed key stays in the field so that nothing typed is lost.
          self->row(row).message.set(result.error().message());
          co_return;
        }
        notifyWebSearchConfigurationChanged(account);
      });
  // Nothing suspends between the loop's last check and this line, so two callers on the main
  // executor cannot both start a write.
  writes_[i] = write;
  co_await write;
}

// The timer and the waiting edit go first, or the edit could be stored again after the deletion.
// The field is cleared only once the deletion succeeded.
void AIExtensionsSettingsModel::removeExtensionKey(ExtensionKeyRow row) {
  const std::size_t i = index(row);
  if (timers_[i]) timers_[i]->cancel();
  pending_[i].reset();
  const std::string account = extensionKeyRowText(row).account;
  auto keychain = keychain_;
  std::weak_ptr<AIExtensionsSettingsModel> weak = shared_from_this();
  track(platform::spawnOnMain([weak, keychain, account, row]() -> platform::Task<void> {
    // A write already running must finish first; otherwise it could land after the deletion and
    // bring the key back.
    if (auto self = weak.lock();
        self && self->writes_[index(row)] && !self->writes_[index(row)]->isDone())
      co_await *self->writes_[index(row)];
    auto result = co_await platform::onBackground(
        [keychain, account] { return keychain->deleteItem(account); });
    auto self = weak.lock();
    if (!self) co_return;
    if (!result) {
      self->row(row).message.set(result.error().message());
      co_return;
    }
    self->row(row).keyText.set("");
    self->row(row).message.set("");
    notifyWebSearchConfigurationChanged(account);
  }));
}

void AIExtensionsSettingsModel::testExtensionKey(ExtensionKeyRow row) {
  auto& state = this->row(row);
  if (state.isTesting.peek()) return;
  state.isTesting.set(true);
  state.message.set("");
  std::weak_ptr<AIExtensionsSettingsModel> weak = shared_from_this();
  track(platform::spawnOnMain([weak, row]() -> platform::Task<void> {
    // `self` is held through the whole test, which keeps `this` valid in `runTest` across its
    // suspensions.
    if (auto self = weak.lock()) co_await self->runTest(row);
  }));
}

platform::Task<void> AIExtensionsSettingsModel::runTest(ExtensionKeyRow row) {
  const std::string success = platform::localized(extensionKeyRowText(row).successText);
  // The test checks what the field shows: an edit still waiting is written first.
  co_await writePending(row);
  std::string outcome = success;
  try {
    // The services get the keychain, not the field's text, hence the write beforehand. Results are
    // discarded: a call that does not throw counts as success.
    switch (row) {
      case ExtensionKeyRow::braveSearch: {
        BraveSearchService service(
            keychain_, http_, [] { return assistantPromptLocale(); },
            endpoints_.braveSearchBaseURL);
        co_await service.validateAPIKey();
        break;
      }
      case ExtensionKeyRow::jinaSearch: {
        JinaSearchService service(keychain_, http_, endpoints_.jinaSearchBaseURL);
        (void)co_await service.search(std::string("example"), 1);
        break;
      }
      case ExtensionKeyRow::jinaReader: {
        JinaReaderService service(keychain_, http_, endpoints_.jinaReaderEndpoint);
        (void)co_await service.fetch(endpoints_.jinaReaderTestPage);
        break;
      }
    }
  } catch (const std::exception&) {
    outcome = platform::userMessage(
        std::current_exception(), platform::localized("The operation couldn\u2019t be completed."));
  }
  this->row(row).message.set(outcome);
  this->row(row).isTesting.set(false);
}

void AIExtensionsSettingsModel::track(platform::Task<void> task) {
  std::erase_if(running_, [](const platform::Task<void>& t) { return t.isDone(); });
  running_.push_back(std::move(task));
}

// Looks again after each wait, since a finished task may have led to another. An edit whose timer
// has not fired is not waited for. A tracked task must not await this, as it would wait for
// itself.
platform::Task<void> AIExtensionsSettingsModel::settle() {
  std::weak_ptr<AIExtensionsSettingsModel> weak = weak_from_this();
  while (true) {
    auto self = weak.lock();
    if (!self) co_return;
    std::optional<platform::Task<void>> next;
    for (auto& task : self->running_)
      if (!task.isDone()) next = task;
    for (auto& task : self->writes_)
      if (task && !task->isDone()) next = *task;
    if (!next) co_return;
    // Released before the wait so that settling does not itself keep the model alive.
    self.reset();
    co_await *next;
  }
}

}  // namespace ondrel
