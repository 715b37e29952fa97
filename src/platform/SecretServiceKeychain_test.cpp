/*
 * Exercises the keychain backend without a session bus, with a bus that stays silent, and against
 * a locked collection. The first two cases run in child processes whose environment points into a
 * temporary folder, and they report through stderr and the exit code. The locked case needs a real
 * daemon: a helper creates, fills and locks a collection directly over D-Bus, and the backend then
 * has to find the item through its attributes and refuse to touch it.
 */
#include "platform/SecretServiceKeychain.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace ondrel::platform {
namespace {

namespace fs = std::filesystem;

// The process id keeps the items of test runs going on at the same time apart.
const std::string kKeychainService =
    "com.ondrel.OndrelTests.SecretService." + std::to_string(::getpid());

fs::path makeTemporaryDirectory() {
  std::string pattern = (fs::temp_directory_path() / "ondrel-keychain-test.XXXXXX").string();
  // mkdtemp replaces the X characters in place, which is why it gets the string's own buffer. A
  // failure gives an empty path.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool containsAnyFile(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Anything that is not a directory counts, so empty folders are accepted. A socket would count
    // as well, which matters if this is used where the silent bus listens under the same folder.
    if (!entry.is_directory()) return true;
  }
  return false;
}

// Points this process at a session bus that does not exist; `home` takes every folder a
// fallback could write to, so that the caller can check that it stays empty.
void isolateFromEveryBus(const fs::path& home) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  ::unsetenv("DBUS_STARTER_ADDRESS");
  ::unsetenv("DBUS_STARTER_BUS_TYPE");
  ::unsetenv("DISPLAY");
}

// Runs every operation and describes each result that is none of `expected`.
std::string unexpectedStatuses(Keychain& keychain, std::initializer_list<OSStatus> expected) {
  std::string report;
  // Collects every mismatch instead of stopping at the first, since a failed EXPECT inside the
  // child process would not reach the parent. If update wrongly returned 0, the report would gain
  // "update returned 0; ". An empty report means success.
  const auto check = [&](const char* operation, OSStatus status) {
    if (std::find(expected.begin(), expected.end(), status) == expected.end()) {
      report += std::string(operation) + " returned " + std::to_string(status) + "; ";
    }
  };
  // Adding comes first, so that a backend which quietly stored the secret somewhere would give
  // itself away in the copyMatching that follows.
  check("add", keychain.add(kKeychainService, "openAIAPIKey", "sk-secret"));
  const KeychainCopyResult copied = keychain.copyMatching(kKeychainService, "openAIAPIKey");
  check("copyMatching", copied.status);
  if (copied.data) report += "copyMatching returned data; ";
  check("update", keychain.update(kKeychainService, "openAIAPIKey", "sk-other"));
  check("remove", keychain.remove(kKeychainService, "openAIAPIKey"));
  return report;
}

// Each of these runs in a fresh child process (re-executed, not forked), so that it meets no
// session-bus connection that an earlier test in this process has opened.
class SecretServiceKeychainIsolated : public ::testing::Test {
 protected:
  void SetUp() override {
    // The style is a global flag, so the old value is kept and put back in TearDown for the tests
    // that run later.
    savedStyle_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, savedStyle_); }

 private:
  std::string savedStyle_;
};

TEST_F(SecretServiceKeychainIsolated, WithoutASessionBusEveryCallIsNotAvailableAndNothingIsStored) {
  // The environment changes stay in the child. They are made before the first keychain call,
  // because the bus address is read when the connection is opened. The empty pattern accepts any
  // stderr output, so the exit code alone decides, and the report is there to explain a failure.
  EXPECT_EXIT(
      {
        const fs::path home = makeTemporaryDirectory();
        isolateFromEveryBus(home);
        SecretServiceKeychain keychain;
        std::string report = unexpectedStatuses(keychain, {kErrSecNotAvailable});
        if (containsAnyFile(home)) report += "a file was written under the home folder; ";
        fs::remove_all(home);
        std::fputs(report.c_str(), stderr);
        std::exit(report.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SecretServiceKeychainIsolated, ABusThatNeverAnswersEndsEachCallAtTheTimeout) {
  // The socket is bound to the same "no-bus" path that isolateFromEveryBus puts into the bus
  // address. The listen backlog lets a client connect although accept is never called, and the
  // client then waits for an answer to its handshake. With a timeout of 200 ms, four calls that
  // all run to their deadline take about 0.8 seconds.
  EXPECT_EXIT(
      {
        const fs::path home = makeTemporaryDirectory();
        isolateFromEveryBus(home);
        // A socket that accepts connections but never says a word.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (home / "no-bus").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 16) != 0) {
          std::fputs("could not listen", stderr);
          // A non-zero code fails the test, so a socket that could not be set up is not taken for
          // a pass.
          std::exit(1);
        }
        SecretServiceKeychain keychain(std::chrono::milliseconds(200));
        // Once a connection attempt has been given up, the bus may also count as unreachable.
        std::string report =
            unexpectedStatuses(keychain, {kErrSecInteractionNotAllowed, kErrSecNotAvailable});
        ::close(listener);
        fs::remove_all(home);
        std::fputs(report.c_str(), stderr);
        std::exit(report.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
// Limits each direct D-Bus call, so that a daemon that does not answer fails the call after 5
// seconds instead of hanging the test.
constexpr int kCallTimeoutMs = 5000;

// A collection of its own, made and locked straight over D-Bus with gnome-keyring's
// password-taking calls (no prompt), so that locking it disturbs no other test that runs at the
// same time against the default collection.
class LockableTestCollection {
 public:
  // Used both to create the collection and to unlock it again, so the two calls must agree.
  static constexpr const char* kPassword = "test";

  bool create() {
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!connection_) return false;
    // With the "plain" algorithm the secrets travel unencrypted, so the helper can build them
    // without a key exchange. The session path is kept because each secret sent later has to name
    // it.
    VariantPtr session(call(kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string(""))));
    if (!session) return false;
    GVariant* output = nullptr;
    const char* sessionPath = nullptr;
    // "v" hands out a new reference, which is released right away. "&o" only borrows from the
    // reply, so the path is copied into session_ before the reply is freed.
    g_variant_get(session.get(), "(v&o)", &output, &sessionPath);
    g_variant_unref(output);
    session_ = sessionPath;

    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Ondrel keychain tests"));
    // Nothing passed in needs freeing here: g_variant_new consumes the builder and the floating
    // secret, and the D-Bus call takes over the floating arguments.
    VariantPtr created(call(kServicePath,
                            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                            "CreateWithMasterPassword",
                            g_variant_new("(a{sv}@(oayays))", &properties, secret(kPassword))));
    if (!created) return false;
    const char* path = nullptr;
    g_variant_get(created.get(), "(&o)", &path);
    collection_ = path;
    return true;
  }

  // An item under the backend's schema, so that the backend finds it.
  bool addItem(const std::string& service, const std::string& account, const char* value) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
    // libsecret keeps the schema name in this attribute and includes it in the backend's searches.
    // Without it the item would exist but not be found.
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema",
                          std::string(SecretServiceKeychain::kSchemaName).c_str());
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(account.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attributes));
    // The FALSE asks the daemon not to replace an existing item. Any reply counts as success and
    // is freed at once.
    return VariantPtr(call(
               collection_.c_str(), "org.freedesktop.Secret.Collection", "CreateItem",
               g_variant_new("(a{sv}@(oayays)b)", &properties, secret(value), FALSE))) != nullptr;
  }

  bool lock() {
    const char* paths[] = {collection_.c_str()};
    // True means that the daemon answered without an error; the reply itself is not examined.
    return VariantPtr(call(kServicePath, "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(@ao)", g_variant_new_objv(paths, 1)))) != nullptr;
  }

  bool unlock() {
    return VariantPtr(call(
               kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
               "UnlockWithMasterPassword",
               g_variant_new("(o@(oayays))", collection_.c_str(), secret(kPassword)))) != nullptr;
  }

  void destroy() {
    // TearDown also runs after a skipped or failed SetUp, when there may be no collection and not
    // even a connection to call on.
    if (collection_.empty()) return;
    // The test may end with the collection still locked, so it is unlocked before the delete
    // request. The outcome of both calls is ignored, as this is only cleanup.
    unlock();
    VariantPtr(call(collection_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr));
    collection_.clear();
  }

  const std::string& lastError() const { return lastError_; }

 private:
  // Builds the secret structure of the Secret Service API: session path, parameters, value and
  // content type. The value is sent without its terminating zero, so "kept" goes out as 4 bytes.
  // The result is floating and is consumed by the g_variant_new it is passed to.
  GVariant* secret(const char* value) const {
    return g_variant_new(
        "(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value, std::strlen(value), 1), "text/plain");
  }

  // Returns a reply that the caller owns, or null on failure. lastError_ is written only on
  // failure, so it keeps the text of the latest failed call even if later ones succeed.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_.get(), kSecretsName, path, interface,
                                                  method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  kCallTimeoutMs, nullptr, &error);
    if (error != nullptr) {
      lastError_ = std::string(method) + ": " + error->message;
      g_error_free(error);
    }
    return reply;
  }

  std::unique_ptr<GDBusConnection, GObjectUnref> connection_;
  std::string session_;
  std::string collection_;
  std::string lastError_;
};

// Needs gnome-keyring's own calls, so it runs only in the session of
// scripts/with-secret-service.sh.
class SecretServiceKeychainLocked : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ONDREL_REQUIRE_SECRET_SERVICE") == nullptr) {
      GTEST_SKIP() << "needs the gnome-keyring session of scripts/with-secret-service.sh";
    }
    ASSERT_TRUE(collection_.create()) << collection_.lastError();
    // Stored before locking, because a locked collection would not take a new item without being
    // unlocked first.
    ASSERT_TRUE(collection_.addItem(kKeychainService, "present", "kept"))
        << collection_.lastError();
    ASSERT_TRUE(collection_.lock()) << collection_.lastError();
  }

  void TearDown() override { collection_.destroy(); }

  LockableTestCollection collection_;
  SecretServiceKeychain keychain_;
};

TEST_F(SecretServiceKeychainLocked, LockedItemRefusesEveryCallWithoutPromptingAndIsKept) {
  EXPECT_EQ(keychain_.copyMatching(kKeychainService, "present"),
            (KeychainCopyResult{kErrSecInteractionNotAllowed, std::nullopt}));
  EXPECT_EQ(keychain_.update(kKeychainService, "present", "changed"), kErrSecInteractionNotAllowed);
  EXPECT_EQ(keychain_.remove(kKeychainService, "present"), kErrSecInteractionNotAllowed);
  // The search still finds a locked item by its attributes, so add sees a duplicate before it gets
  // as far as checking any lock.
  EXPECT_EQ(keychain_.add(kKeychainService, "present", "again"), kErrSecDuplicateItem);

  ASSERT_TRUE(collection_.unlock()) << collection_.lastError();
  // Reading "kept" after the unlock shows that neither "changed" nor "again" was written and that
  // the remove deleted nothing. It also shows that the earlier refusals came from the lock and not
  // from an item that could not be read.
  EXPECT_EQ(keychain_.copyMatching(kKeychainService, "present"),
            (KeychainCopyResult{kErrSecSuccess, "kept"}));
}

}  // namespace
}  // namespace ondrel::platform
