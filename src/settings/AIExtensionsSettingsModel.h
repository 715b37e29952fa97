#pragma once
// The state of the AI settings' Extensions tab: the keys of the web services (Brave Search, Jina
// Search, Jina Reader) as the fields show them, each row's test result and whether its test runs,
// and whether the stored keys have been read.
//
// The keychain is never touched on the main thread: the keys are read off it when the tab
// appears, and an edit of a key field is written (or, when it cleans to nothing, the item
// deleted) off it after a short pause in typing, so a run of keystrokes is one write; the field
// keeps the text as typed meanwhile. A failed write keeps the typed text and shows the store's
// message under the field. A test first writes a pending edit, then runs one request through the
// row's service with the stored key; one test per row at a time, and its result always lands.
// Saving or removing a search key posts `settings::kWebSearchConfigurationChanged`. Main executor;
// tasks hold the model weakly.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/credentials/CredentialStoring.h"
#include "platform/HttpClient.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "ui/Observable.h"

namespace ondrel {

enum class ExtensionKeyRow { braveSearch, jinaSearch, jinaReader };
inline constexpr std::array<ExtensionKeyRow, 3> kAllExtensionKeyRows{
    ExtensionKeyRow::braveSearch, ExtensionKeyRow::jinaSearch, ExtensionKeyRow::jinaReader};

struct ExtensionKeyRowText {
  std::string identifier;  // names the row's views
  std::string account;     // the keychain account
  std::string label;
  std::string placeholder;
  std::string testTitle;
  std::string removeTitle;
  std::string successText;
  bool postsConfigurationChange = false;
};
const ExtensionKeyRowText& extensionKeyRowText(ExtensionKeyRow row);

// Where the tests send their requests; the services' own addresses unless a caller names others.
struct ExtensionServiceEndpoints {
  std::string braveSearchBaseURL;
  std::string jinaSearchBaseURL;
  std::string jinaReaderEndpoint;
  std::string jinaReaderTestPage = "https://example.com/";
  // The services' own addresses, or what `setStandard` last named for this process (a test's
  // loopback servers, so that no check of the settings window reaches a real service).
  static ExtensionServiceEndpoints standard();
  static void setStandard(std::optional<ExtensionServiceEndpoints> endpoints);
};

enum class ExtensionsLoadState { loading, loaded, unavailable };

class AIExtensionsSettingsModel : public std::enable_shared_from_this<AIExtensionsSettingsModel> {
 public:
  static constexpr std::chrono::milliseconds kSaveDelay{400};

  AIExtensionsSettingsModel(
      std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<CredentialStoring> keychain,
      std::shared_ptr<platform::HttpClient> http,
      ExtensionServiceEndpoints endpoints = ExtensionServiceEndpoints::standard());

  struct RowState {
    ui::Observable<std::string> keyText;
    ui::Observable<std::string> message;
    ui::Observable<bool> isTesting{false};
  };
  RowState& row(ExtensionKeyRow row) { return rows_[static_cast<std::size_t>(row)]; }
  ui::Observable<ExtensionsLoadState> loadState{ExtensionsLoadState::loading};
  ui::Observable<std::string> loadError;

  // Reads the three keys off the main thread; until then the web sections are not shown.
  void loadKeys();
  // The field's new text: shown at once, written after `kSaveDelay` without further edits.
  void saveExtensionKey(const std::string& text, ExtensionKeyRow row);
  void removeExtensionKey(ExtensionKeyRow row);
  void testExtensionKey(ExtensionKeyRow row);
  // The search provider picker's value changed.
  void webSearchProviderChanged();
  // Resolves once every write, removal, load and test started so far has ended (tests).
  platform::Task<void> settle();

  static void notifyWebSearchConfigurationChanged(const std::string& account);

 private:
  platform::Task<void> writePending(ExtensionKeyRow row);
  platform::Task<void> runTest(ExtensionKeyRow row);
  void track(platform::Task<void> task);

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> http_;
  ExtensionServiceEndpoints endpoints_;
  std::array<RowState, 3> rows_;
  // Per row: the edit not written yet, its timer, and the write running now.
  std::array<std::optional<std::string>, 3> pending_;
  std::array<std::optional<platform::Task<void>>, 3> timers_;
  std::array<std::optional<platform::Task<void>>, 3> writes_;
  std::vector<platform::Task<void>> running_;
};

}  // namespace ondrel
