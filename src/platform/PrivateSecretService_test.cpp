/*
 * Runs the real dbus-daemon and gnome-keyring-daemon through PrivateSecretService::start and
 * checks what they leave on disk, in /proc and on the bus. The fixture gives each test a temporary
 * home that holds the keyring folder, and SecretClient stores and reads one item over its own
 * D-Bus connection. The daemons live as long as the service object, so the tests use inner scopes
 * to stop them before looking at files or starting again on the same keyring.
 */
#include "platform/PrivateSecretService.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace ondrel::platform {
namespace {

namespace fs = std::filesystem;

// The value of the item's "service" attribute: store writes it and read searches by it, so both
// must use the same one.
constexpr std::string_view kPrivateService = "com.ondrel.OndrelTests.PrivateSecretService";
constexpr std::string_view kPassphrase = "correct horse battery staple";

// Reads to the end of the stream without asking for a size, which matters for /proc files, as they
// report a size of zero. A file that cannot be opened gives an empty string.
std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under `root` whose bytes contain `text`.
std::vector<fs::path> filesContaining(const fs::path& root, std::string_view text) {
  std::vector<fs::path> found;
  std::error_code error;
  // With the error_code overloads a folder that cannot be opened ends the walk instead of
  // throwing; a missing root therefore gives an empty list.
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && readWhole(it->path()).find(text) != std::string::npos) {
      found.push_back(it->path());
    }
  }
  return found;
}

// A client of the Secret Service over a connection of its own (the process's shared session bus
// stays untouched), with the "plain" session: enough to store one item and read it back.
class SecretClient {
 public:
  // Connects and opens the session that later calls name. Any failure leaves session_ empty, which
  // ready() reports, so a test must check ready() before it stores or reads.
  explicit SecretClient(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return;
    GVariant* reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (reply == nullptr) return;
    const gchar* path = nullptr;
    GVariant* output = nullptr;
    // "&o" lends a pointer into reply, so the path is copied into session_ before reply is
    // released; "v" hands over a reference that has to be released here.
    g_variant_get(reply, "(v&o)", &output, &path);
    session_ = path;
    g_variant_unref(output);
    g_variant_unref(reply);
  }
  ~SecretClient() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  bool ready() const { return !session_.empty(); }

  // The builders and g_variant_new take over the floating values passed to them, so only the reply
  // needs releasing.
  bool store(std::string_view value) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", std::string(kPrivateService).c_str());
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string("test"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attributes));
    // A secret is the session path, the cipher parameters (empty for a plain session), the value's
    // bytes and the content type. read() relies on this order when it takes child 2.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1),
        "text/plain");
    // The final TRUE asks the collection to replace an item with the same attributes, so storing
    // twice still leaves one match for read().
    GVariant* reply =
        call("/org/freedesktop/secrets/aliases/default", "org.freedesktop.Secret.Collection",
             "CreateItem",
             g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&properties), secret, TRUE));
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  // SearchItems answers with the unlocked paths and then the locked ones; the first list goes
  // straight into GetSecrets, which returns a table from item path to secret. Anything but exactly
  // one entry gives nullopt.
  std::optional<std::string> read() {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", std::string(kPrivateService).c_str());
    GVariant* found =
        call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
             g_variant_new("(@a{ss})", g_variant_builder_end(&attributes)));
    if (found == nullptr) return std::nullopt;
    GVariant* unlocked = g_variant_get_child_value(found, 0);
    GVariant* secrets = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                             "GetSecrets", g_variant_new("(@aoo)", unlocked, session_.c_str()));
    g_variant_unref(found);
    if (secrets == nullptr) return std::nullopt;
    std::optional<std::string> value;
    GVariant* table = g_variant_get_child_value(secrets, 0);
    if (g_variant_n_children(table) == 1) {
      GVariant* entry = g_variant_get_child_value(table, 0);
      GVariant* secret = g_variant_get_child_value(entry, 1);
      GVariant* bytes = g_variant_get_child_value(secret, 2);
      gsize length = 0;
      const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1));
      value = std::string(data, length);
      g_variant_unref(bytes);
      g_variant_unref(secret);
      g_variant_unref(entry);
    }
    g_variant_unref(table);
    g_variant_unref(secrets);
    return value;
  }

 private:
  // A D-Bus error marks the running test as failed with the method's name and gives null, so
  // callers only need to stop. The caller owns a reply that is not null.
  GVariant* call(const char* path, const char* interface, const char* method,
                 GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.secrets", path,
                                                  interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    if (error != nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  GDBusConnection* connection_ = nullptr;
  std::string session_;
};

class PrivateSecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the programs the tests are skipped, unless the environment variable is set, which
    // turns the skip into a failure. Either way the test body does not run.
    if (!PrivateSecretService::programsInstalled()) {
      if (std::getenv("ONDREL_REQUIRE_SECRET_SERVICE") != nullptr) {
        FAIL() << "gnome-keyring-daemon or dbus-daemon is missing";
      }
      GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
    }
    // mkdtemp overwrites the X characters in place, so it needs a writable string, and pattern
    // then holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "ondrel-private-keyring.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    // TearDown also runs after a skipped or failed SetUp, when home_ is still empty.
    if (!home_.empty()) fs::remove_all(home_, error);
  }

  fs::path keyringFolder() const { return home_ / "Library" / "Keychains"; }

  // Uses EXPECT because ASSERT cannot return from a function with a result. A failed start gives
  // null, so callers assert the pointer before using it.
  std::unique_ptr<PrivateSecretService> started(std::string_view passphrase) {
    auto service = PrivateSecretService::start({.keyringFolder = keyringFolder()}, passphrase);
    EXPECT_TRUE(service.has_value())
        << (service ? "" : service.error().message() + " " + service.error().detail);
    return service ? std::move(*service) : nullptr;
  }

  fs::path home_;
};

TEST_F(PrivateSecretServiceTest, AKeyStoredSurvivesARestartAndIsNeverInTheClear) {
  // The process number makes the key differ between test processes running at the same time.
  const std::string key = "sk-private-keyring-" + std::to_string(::getpid()) + "-f00d";
  EXPECT_FALSE(PrivateSecretService::hasKeyring(keyringFolder()));
  std::vector<pid_t> daemons;
  {
    auto service = started(kPassphrase);
    ASSERT_TRUE(service);
    EXPECT_TRUE(PrivateSecretService::hasKeyring(keyringFolder()));
    EXPECT_EQ(PrivateSecretService::probe(service->busAddress(), std::chrono::seconds(5)),
              PrivateSecretService::Probe::ready);
    SecretClient client(service->busAddress());
    ASSERT_TRUE(client.ready());
    ASSERT_TRUE(client.store(key));
    daemons = service->processIDs();
    // Neither daemon carries the key or the passphrase in its environment or arguments.
    for (pid_t pid : daemons) {
      for (const char* part : {"environ", "cmdline"}) {
        const std::string text = readWhole(fs::path("/proc") / std::to_string(pid) / part);
        // An unreadable file would read as empty and pass both searches below without proving
        // anything.
        EXPECT_FALSE(text.empty()) << pid << " " << part;
        EXPECT_EQ(text.find(key), std::string::npos) << pid << " " << part;
        EXPECT_EQ(text.find(kPassphrase), std::string::npos) << pid << " " << part;
      }
    }
  }
  // The service is gone by now, so the search covers the keyring file as the stopped daemon left
  // it.
  EXPECT_TRUE(filesContaining(home_, key).empty());
  EXPECT_TRUE(filesContaining(home_, kPassphrase).empty());

  auto again = started(kPassphrase);
  ASSERT_TRUE(again);
  SecretClient client(again->busAddress());
  ASSERT_TRUE(client.ready());
  EXPECT_EQ(client.read(), key);
  EXPECT_TRUE(filesContaining(home_, key).empty());
}

TEST_F(PrivateSecretServiceTest, AWrongOrEmptyPassphraseOpensNothing) {
  { ASSERT_TRUE(started(kPassphrase)); }
  // This start returns only once the keyring has shown itself locked for longer than kLockedGrace
  // (1,500 ms), well within the default 15 second timeout.
  const auto wrong = PrivateSecretService::start({.keyringFolder = keyringFolder()}, "not it");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, PrivateSecretServiceError::Kind::wrongPassphrase);
  EXPECT_EQ(wrong.error().message(),
            "the passphrase does not unlock Ondrel's keyring: it is wrong, or the keyring file is "
            "damaged (the file is kept as it is)");

  // An empty passphrase is refused before any folder is created, so no keyring can appear in
  // "other".
  const auto empty = PrivateSecretService::start({.keyringFolder = home_ / "other"}, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, PrivateSecretServiceError::Kind::emptyPassphrase);
  EXPECT_FALSE(PrivateSecretService::hasKeyring(home_ / "other"));
  // The right one still opens it: nothing was changed by the failed tries.
  EXPECT_TRUE(started(kPassphrase));
}

TEST_F(PrivateSecretServiceTest, StoppingEndsBothDaemonsAndRemovesTheSockets) {
  std::vector<pid_t> daemons;
  std::string address;
  {
    auto service = started(kPassphrase);
    ASSERT_TRUE(service);
    // Both are copied out because the service that holds them is destroyed at the end of this
    // block.
    daemons = service->processIDs();
    address = service->busAddress();
  }
  for (pid_t pid : daemons) {
    // Looks at the exe link because an ended process that has not been reaped keeps its /proc
    // folder, while that link no longer resolves.
    EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(pid) / "exe")) << pid;
  }
  EXPECT_EQ(PrivateSecretService::probe(address, std::chrono::seconds(2)),
            PrivateSecretService::Probe::unreachable);
  // Takes the text between the first "=" and the first ",". For "unix:path=/tmp/x/bus,guid=1f"
  // these are at 9 and 20, so 10 characters from index 10 give "/tmp/x/bus", whose parent is the
  // run's folder.
  const fs::path socket =
      address.substr(address.find('=') + 1, address.find(',') - address.find('=') - 1);
  EXPECT_FALSE(fs::exists(socket.parent_path())) << socket;
}

}  // namespace
}  // namespace ondrel::platform
