// A provider that echoes the key it refused, as some servers do (a 401 body, or an error event in
// an answer's stream): the assistant's error row, every log line (private parts included), every
// file under the home and every message of the page's event stream show the key masked, never
// in the clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/ProviderSettings.h"
#include "app/AppShellTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "preferences/AppSettings.h"
#include "screen/ScreenScene.h"
#include "testing/ChatCompletionsTestServer.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads each regular file under `root` whole and in binary, so `text` is found even across line
// breaks. Filesystem errors go into `error` instead of being thrown: a root that can't be opened
// gives the end iterator at once, and the result is empty, just as when nothing matches.
std::vector<fs::path> filesContaining(const fs::path& root, std::string_view text) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.find(text) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

struct EchoCase {
  std::string name;
  std::string key;  // one per case: the run remembers every key it has seen
  bool inStream;    // an error event in a 200 stream instead of a 401 body
  // GoogleTest finds this when it prints the parameter; it writes the name alone, so the key stays
  // out of the test's own output.
  friend void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }
};

// `ShellTest` already brings the GoogleTest fixture base, so only the parameter interface is
// added; `TestWithParam` would bring that base in a second time.
class CredentialMaskingEndToEnd : public ShellTest,
                                  public ::testing::WithParamInterface<EchoCase> {};

TEST_P(CredentialMaskingEndToEnd, AnEchoedKeyIsMaskedOnThePanelInTheLogTheFilesAndThePage) {
  const auto& param = GetParam();
  const std::string& key = param.key;
  // Four stars and the key's last four characters: "sk-proj-echoed-in-a-body-0123" becomes
  // "****0123". The key needs at least four characters, or the subtraction wraps and `substr`
  // throws.
  const std::string mask = "****" + key.substr(key.size() - 4);
  // "cfg-1" ties the setup together: the keychain account, the provider's id and the middle part
  // of `model` have to agree for the request to carry this key.
  keychain_->add(KeychainCredentialStore::serviceName(bundleIdentifier_),
                 CredentialAccount::customOpenAIAPIKey("cfg-1"), key);
  auto server = testing::ChatCompletionsTestServer::start();
  const std::string model = "custom-openai:cfg-1:local-model";
  saveCustomOpenAIProviders({{"cfg-1", "Local", server->baseUrl() + "/v1/", {model}, true}},
                            *defaults_);
  defaults_->set(settings::kAssistantSelectedModel, std::string(model));
  // The key appears twice, after "Bearer" and alone in brackets, so masking just the first
  // occurrence would not pass.
  const std::string echoed = "Incorrect API key provided: Bearer " + key + " (" + key + ")";
  if (param.inStream) {
    nlohmann::json event{{"error", {{"message", echoed}, {"type", "invalid_request_error"}}}};
    // The blank line ends the server-sent event; `dump()` keeps the JSON on one line, so a single
    // "data:" field holds it.
    server->enqueueEvents({"data: " + event.dump() + "\n\n"});
  } else {
    server->enqueueError(401, echoed);
  }

  std::mutex logMutex;
  std::vector<std::string> log;
  launch();
  platform::Logger::setPrivateLoggingEnabled(true);
  platform::Logger::setSink([&](const platform::LogRecord& record) {
    std::lock_guard lock(logMutex);
    log.push_back(record.message);
  });

  // The page's event stream: every update the scene sends while the turn runs.
  platform::screen::ScreenScene scene;
  std::vector<std::string> stream{scene.fullScene()};
  auto readStream = [&] {
    if (auto message = scene.update(); !message.empty()) stream.push_back(std::move(message));
  };
  delegate_->controller()->openAssistantFromMenuBar();
  auto& panel = *delegate_->controller()->aiPanelController();
  ASSERT_TRUE(env_.runUntil([&] { return panel.isVisible(); }));
  auto& state = *panel.state;
  state.selectedModel = model;
  state.question = "Hello?";
  panel.submit(false);
  // The condition also collects the scene's updates each time it is evaluated, so states drawn
  // midway are checked too, not just the final one.
  ASSERT_TRUE(env_.runUntil(
      [&] {
        readStream();
        return state.presentedError.peek().has_value() && !state.isRunning.peek();
      },
      30s));
  env_.runUntilIdle();
  readStream();
  platform::Logger::setPrivateLoggingEnabled(false);
  platform::Logger::setSink(nullptr);

  // Shows that the real key went out with the request; without this, the checks that it appears
  // nowhere could pass because it was never used.
  ASSERT_EQ(server->http().requests().front().header("Authorization"), "Bearer " + key);
  const std::string& shown = state.presentedError.peek()->message;
  // The expected text has no "Bearer": the word is replaced together with the key that follows it.
  EXPECT_NE(shown.find("Incorrect API key provided: " + mask + " (" + mask + ")"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find(key), std::string::npos) << shown;
  // One message with the mask is enough, but none may hold the key. The flag keeps an empty or
  // unrelated stream from passing.
  bool streamShowsMask = false;
  for (const auto& message : stream) {
    EXPECT_EQ(message.find(key), std::string::npos) << "the page was sent the key";
    streamShowsMask = streamShowsMask || message.find(mask) != std::string::npos;
  }
  EXPECT_TRUE(streamShowsMask) << "the page never drew the error";
  std::lock_guard lock(logMutex);
  for (const auto& line : log) EXPECT_EQ(line.find(key), std::string::npos) << line;
  // Comparing with an empty list makes a failure print the paths of the files that hold the key.
  EXPECT_EQ(filesContaining(home_.path(), key), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, CredentialMaskingEndToEnd,
    ::testing::Values(EchoCase{"InA401Body", "sk-proj-echoed-in-a-body-0123", false},
                      EchoCase{"InAStreamedError", "sk-proj-echoed-in-a-stream-4567", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ondrel
