/*
 * Turns libsecret's asynchronous calls into blocking keychain operations. Each public call checks
 * its key and passes a lambda to runOperation, which takes the process-wide lock, sets up a
 * private main context with a deadline, opens a session and runs the lambda on it. A session step
 * starts one libsecret call and iterates that context until the callback has delivered a result. A
 * failed step is logged and thrown as StepFailure, which runOperation turns back into a status.
 * The session has to be opened before it can search or create, because both use the proxy stored
 * by open.
 */
#include "platform/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Logger.h"

namespace ondrel::platform {
namespace {

const Logger& keychainLogger() {
  static const Logger instance("Keychain");
  return instance;
}

// The name can be passed as a C string because the view covers a whole literal, which ends in a
// zero byte. SECRET_SCHEMA_NONE makes searches match on the schema name as well as on the two
// attributes, and the null entry ends the attribute list.
const SecretSchema kSchema = {
    SecretServiceKeychain::kSchemaName.data(),
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// Several threads may call at once; one lock makes the look-up-then-change steps of add and
// update atomic for every backend instance of the process.
std::mutex& operationMutex() {
  static std::mutex mutex;
  return mutex;
}

// None of these deleters checks for null, since unique_ptr calls its deleter only for a non-null
// pointer.
struct KeychainObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, KeychainObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GHashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct GMainContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

struct GSourceDestroy {
  void operator()(GSource* source) const {
    // Destroying detaches the source from its context, so its callback cannot fire again; the
    // unref then gives up the creator's own reference. An unref alone would leave an attached
    // source running.
    g_source_destroy(source);
    g_source_unref(source);
  }
};

// The items found by one search, each one owned.
using ItemList = std::vector<GObjectPtr<SecretItem>>;

// One keychain operation: a private main context, pushed as the thread's default so that every
// libsecret callback of the operation runs here and nowhere else, and a deadline that cancels
// whatever is still pending (a prompt, a daemon that does not answer).
class OperationScope {
 public:
  explicit OperationScope(std::chrono::milliseconds timeout)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_.get());
    // Clamps the timeout to 1..G_MAXUINT milliseconds before the narrowing cast: 10000 stays
    // 10000, 0 or -5 becomes 1, and a huge value cannot wrap round to a short one.
    const auto interval = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(
        1, std::min<std::chrono::milliseconds::rep>(timeout.count(), G_MAXUINT)));
    deadline_.reset(g_timeout_source_new(interval));
    // The source keeps a raw pointer to this object, so the scope must stay at one address while
    // the source exists.
    g_source_set_callback(deadline_.get(), &OperationScope::onDeadline, this, nullptr);
    // One deadline covers the whole operation and not each step: if opening takes 4 of 10 seconds,
    // 6 are left for everything after it. It can fire only while await iterates this context.
    g_source_attach(deadline_.get(), context_.get());
  }

  ~OperationScope() {
    // The deadline goes first, so that onDeadline cannot run during the drain below.
    deadline_.reset();
    // Let cancelled or finished calls release what they hold before the context goes away.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    // Must happen on the thread that pushed the context, which is why a scope is created and
    // destroyed within one call.
    g_main_context_pop_thread_default(context_.get());
  }

  // A copy would pop the context a second time, and the deadline would still point at the
  // original.
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool timedOut() const { return timedOut_; }

  // Starts one asynchronous libsecret call and runs the context until it has finished. A call
  // always finishes: on the deadline the cancellable makes it fail with G_IO_ERROR_CANCELLED.
  template <class Start>
  GObjectPtr<GAsyncResult> await(Start&& start) {
    // The callback writes through the address of this local, so await must not return before
    // onReady has run. The loop blocks between events instead of spinning, and the deadline wakes
    // it if the daemon stays silent. `start` has to pass on the callback and the slot it is given,
    // or the loop never ends.
    GAsyncResult* result = nullptr;
    start(cancellable_.get(), &OperationScope::onReady, &result);
    while (result == nullptr) g_main_context_iteration(context_.get(), TRUE);
    return GObjectPtr<GAsyncResult>(result);
  }

 private:
  // Takes a reference of its own, because the caller's reference to the result is only good for
  // the length of the callback.
  static void onReady(GObject*, GAsyncResult* result, gpointer slot) {
    *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
  }

  static gboolean onDeadline(gpointer self) {
    auto* scope = static_cast<OperationScope*>(self);
    scope->timedOut_ = true;
    // The cancellable stays cancelled, so a later step of the same operation fails too instead of
    // running without a deadline. The flag is set beforehand so that statusForError can tell this
    // cancellation from others.
    g_cancellable_cancel(scope->cancellable_.get());
    return G_SOURCE_REMOVE;
  }

  std::unique_ptr<GMainContext, GMainContextUnref> context_;
  GObjectPtr<GCancellable> cancellable_;
  std::unique_ptr<GSource, GSourceDestroy> deadline_;
  bool timedOut_ = false;
};

// True for errors saying that nobody owns the service name, that the daemon could not be started,
// or that the connection is gone. Other D-Bus errors, such as a denied access, stay false and end
// up as kErrSecIO.
bool isUnreachable(const GError& error) {
  if (error.domain == G_DBUS_ERROR) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return error.domain == G_IO_ERROR && error.code == G_IO_ERROR_CLOSED;
}

OSStatus statusForError(const GError& error, const OperationScope& scope) {
  // Has to be tested before the cancelled case: the deadline also surfaces as
  // G_IO_ERROR_CANCELLED, and would otherwise be reported as kErrSecUserCanceled. Any error that
  // arrives after the deadline counts as a timeout.
  if (scope.timedOut()) return kErrSecInteractionNotAllowed;
  if (error.domain == G_IO_ERROR && error.code == G_IO_ERROR_CANCELLED) {
    return kErrSecUserCanceled;
  }
  if (error.domain == SECRET_ERROR) {
    switch (error.code) {
      case SECRET_ERROR_IS_LOCKED:
        return kErrSecInteractionNotAllowed;
      case SECRET_ERROR_NO_SUCH_OBJECT:
        return kErrSecItemNotFound;
      case SECRET_ERROR_ALREADY_EXISTS:
        return kErrSecDuplicateItem;
      default:
        return kErrSecIO;
    }
  }
  return isUnreachable(error) ? kErrSecNotAvailable : kErrSecIO;
}

// A failed step of an operation, with the status it maps to.
struct StepFailure {
  OSStatus status;
};

void logFailure(std::string_view operation, OSStatus status, std::string_view account,
                const GError* error) {
  // Without a Secret Service every call fails alike; once in the log says it.
  static std::atomic<bool> unavailableLogged{false};
  // The exchange runs only for kErrSecNotAvailable. The first such failure gets false and is
  // logged; later ones get true and stay silent for the life of the process. Other statuses are
  // logged each time.
  if (status == kErrSecNotAvailable && unavailableLogged.exchange(true)) return;
  keychainLogger().error("Secret Service operation failed",
                         {Logger::pub(operation), Logger::pub(static_cast<long long>(status)),
                          Logger::priv(account), Logger::priv(error ? error->message : "")});
}

// The steps below either return their result or throw StepFailure; each operation catches it
// once. Errors never leave this file.
class SecretServiceSession {
 public:
  // The service and account are copied because libsecret wants zero-terminated strings, which a
  // string_view does not promise. The operation name stays a view, so it must outlive the session,
  // as the literals passed by the callers do. The scope must outlive it too.
  SecretServiceSession(OperationScope& scope, std::string_view operation, std::string_view service,
                       std::string_view account)
      : scope_(scope), operation_(operation), service_(service), account_(account) {}

  void open() {
    auto result =
        scope_.await([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          // Opens a proxy for this operation instead of using the process-wide one of
          // secret_service_get, and negotiates the session for transferring secrets at the same
          // time.
          secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                              cancellable, done, slot);
        });
    GError* raw = nullptr;
    service_proxy_.reset(secret_service_open_finish(result.get(), &raw));
    if (!service_proxy_) {
      // Owned before fail is called, so the error is freed when the exception unwinds.
      GErrorPtr error(raw);
      // Whatever keeps the service from opening means that none is usable here, unless the
      // deadline ran out first.
      fail(scope_.timedOut() ? kErrSecInteractionNotAllowed : kErrSecNotAvailable, error.get());
    }
  }

  ItemList search() {
    AttributesPtr attributes(secret_attributes_build(&kSchema, "service", service_.c_str(),
                                                     "account", account_.c_str(), nullptr));
    SecretService* proxy = service_proxy_.get();
    auto result =
        scope_.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          // Asks for every match, not just the first, but neither unlocks items nor loads their
          // secrets. Locked items are therefore part of the result, and loadSecret has to fetch
          // the bytes separately.
          secret_service_search(proxy, &kSchema, attributes.get(), SECRET_SEARCH_ALL, cancellable,
                                done, slot);
        });
    GError* raw = nullptr;
    GList* found = secret_service_search_finish(proxy, result.get(), &raw);
    // No match is a null list without an error, so only the error pointer tells a failure from an
    // empty result.
    if (raw != nullptr) failWith(GErrorPtr(raw));
    ItemList items;
    for (GList* node = found; node != nullptr; node = node->next) {
      items.emplace_back(static_cast<SecretItem*>(node->data));
    }
    // Frees just the list nodes; the references to the items now belong to the vector.
    g_list_free(found);
    return items;
  }

  // Refuses locked items up front: touching one would make the daemon prompt.
  static bool anyLocked(const ItemList& items) {
    for (const auto& item : items) {
      if (secret_item_get_locked(item.get())) return true;
    }
    return false;
  }

  std::string loadSecret(SecretItem* item) {
    auto result =
        scope_.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_item_load_secret(item, cancellable, done, slot);
        });
    GError* raw = nullptr;
    if (!secret_item_load_secret_finish(item, result.get(), &raw)) failWith(GErrorPtr(raw));
    // Null if the item holds no loaded secret even though the load reported success; that becomes
    // kErrSecIO.
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) fail(kErrSecIO, nullptr);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copies by length, so a secret with zero bytes inside comes back whole. The copy is made
    // while `value` still owns the buffer.
    return std::string(bytes, length);
  }

  // Replaces the secret alone; the item keeps its label and attributes, so the same key still
  // finds it.
  void setSecret(SecretItem* item, std::string_view data) {
    SecretValuePtr value = makeValue(data);
    auto result =
        scope_.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_item_set_secret(item, value.get(), cancellable, done, slot);
        });
    GError* raw = nullptr;
    if (!secret_item_set_secret_finish(item, result.get(), &raw)) failWith(GErrorPtr(raw));
  }

  void deleteItem(SecretItem* item) {
    auto result =
        scope_.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_item_delete(item, cancellable, done, slot);
        });
    GError* raw = nullptr;
    if (!secret_item_delete_finish(item, result.get(), &raw)) failWith(GErrorPtr(raw));
  }

  void create(std::string_view data) {
    SecretService* proxy = service_proxy_.get();
    auto aliasResult =
        scope_.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_collection_for_alias(proxy, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                      cancellable, done, slot);
        });
    GError* raw = nullptr;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_finish(aliasResult.get(), &raw));
    // A default alias that points to no collection gives null without an error. The error is
    // therefore checked first, and null alone means kErrSecNoSuchKeychain.
    if (raw != nullptr) failWith(GErrorPtr(raw));
    if (!collection) fail(kErrSecNoSuchKeychain, nullptr);
    // Creating an item in a locked collection would make the daemon prompt, so it is refused
    // before the request is sent.
    if (secret_collection_get_locked(collection.get())) {
      fail(kErrSecInteractionNotAllowed, nullptr);
    }

    // The same schema and attributes as in search, so that later searches find the new item.
    AttributesPtr attributes(secret_attributes_build(&kSchema, "service", service_.c_str(),
                                                     "account", account_.c_str(), nullptr));
    const std::string label = service_ + " (" + account_ + ")";
    SecretValuePtr value = makeValue(data);
    // Replace: should another process have added the item since the search, the daemon
    // overwrites it instead of keeping two items for one key.
    auto createResult =
        scope_.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_item_create(collection.get(), &kSchema, attributes.get(), label.c_str(),
                             value.get(), SECRET_ITEM_CREATE_REPLACE, cancellable, done, slot);
        });
    // `raw` can be reused because it is still null here: an error from the alias lookup has
    // already thrown. GLib requires a null error slot on entry.
    GObjectPtr<SecretItem> item(secret_item_create_finish(createResult.get(), &raw));
    if (!item) failWith(GErrorPtr(raw));
  }

  // Also called by the operation bodies for refusals that have no GError. The error is only
  // borrowed for the log entry.
  [[noreturn]] void fail(OSStatus status, const GError* error) {
    logFailure(operation_, status, account_, error);
    throw StepFailure{status};
  }

 private:
  static SecretValuePtr makeValue(std::string_view data) {
    // The content type keeps other Secret Service clients from treating the bytes as text.
    return SecretValuePtr(secret_value_new(data.data(), static_cast<gssize>(data.size()),
                                           "application/octet-stream"));
  }

  // Takes ownership, so the error lives through mapping and logging and is freed as the exception
  // leaves. A step that failed without setting an error becomes kErrSecIO.
  [[noreturn]] void failWith(GErrorPtr error) {
    if (!error) fail(kErrSecIO, nullptr);
    fail(statusForError(*error, scope_), error.get());
  }

  OperationScope& scope_;
  std::string_view operation_;
  std::string service_;
  std::string account_;
  GObjectPtr<SecretService> service_proxy_;
};

// Runs `body` with an open session under the process-wide lock; returns its status, or the status
// of the step that failed.
template <class Body>
OSStatus runOperation(std::chrono::milliseconds timeout, std::string_view operation,
                      std::string_view service, std::string_view account, Body&& body) {
  // Destruction runs in reverse: the session drops its proxy, the scope drains its context, and
  // only then is the lock released. The mutex is not recursive, so a body must not call a public
  // keychain method. The deadline starts once the lock is held: a call queued behind one 10-second
  // operation may take about 20 seconds.
  std::lock_guard lock(operationMutex());
  OperationScope scope(timeout);
  SecretServiceSession session(scope, operation, service, account);
  try {
    session.open();
    return body(session);
  } catch (const StepFailure& failure) {
    return failure.status;
  }
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds operationTimeout)
    : operationTimeout_(operationTimeout) {}

KeychainCopyResult SecretServiceKeychain::copyMatching(std::string_view service,
                                                       std::string_view account) {
  if (const OSStatus status = validateItemKey(service, account); status != kErrSecSuccess) {
    return {status, std::nullopt};
  }
  std::optional<std::string> data;
  const OSStatus status = runOperation(operationTimeout_, "copyMatching", service, account,
                                       [&](SecretServiceSession& session) {
                                         const ItemList items = session.search();
                                         for (const auto& item : items) {
                                           // Reading needs just one usable item, so locked ones
                                           // are skipped: a locked and an unlocked match give the
                                           // unlocked one's secret. If every match is locked, the
                                           // loop ends without a return and the call is refused
                                           // below.
                                           if (secret_item_get_locked(item.get())) continue;
                                           data = session.loadSecret(item.get());
                                           return kErrSecSuccess;
                                         }
                                         if (items.empty()) return kErrSecItemNotFound;
                                         session.fail(kErrSecInteractionNotAllowed, nullptr);
                                       });
  if (status != kErrSecSuccess) data.reset();
  return {status, std::move(data)};
}

OSStatus SecretServiceKeychain::add(std::string_view service, std::string_view account,
                                    std::string_view data) {
  if (const OSStatus status = validateItemKey(service, account); status != kErrSecSuccess) {
    return status;
  }
  return runOperation(operationTimeout_, "add", service, account,
                      [&](SecretServiceSession& session) {
                        // A locked match counts as existing too, so the result is
                        // kErrSecDuplicateItem and not kErrSecInteractionNotAllowed.
                        if (!session.search().empty()) return kErrSecDuplicateItem;
                        session.create(data);
                        return kErrSecSuccess;
                      });
}

OSStatus SecretServiceKeychain::update(std::string_view service, std::string_view account,
                                       std::string_view data) {
  if (const OSStatus status = validateItemKey(service, account); status != kErrSecSuccess) {
    return status;
  }
  return runOperation(operationTimeout_, "update", service, account,
                      [&](SecretServiceSession& session) {
                        const ItemList items = session.search();
                        if (items.empty()) return kErrSecItemNotFound;
                        // One locked match refuses the whole update before anything is written, so
                        // duplicates are not left with differing secrets for that reason.
                        if (SecretServiceSession::anyLocked(items)) {
                          session.fail(kErrSecInteractionNotAllowed, nullptr);
                        }
                        // Updates every duplicate, because copyMatching may return any of them.
                        // The first failure ends the loop without undoing earlier writes: if the
                        // second of three fails, the first already has the new secret.
                        for (const auto& item : items) session.setSecret(item.get(), data);
                        return kErrSecSuccess;
                      });
}

OSStatus SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  if (const OSStatus status = validateItemKey(service, account); status != kErrSecSuccess) {
    return status;
  }
  return runOperation(operationTimeout_, "remove", service, account,
                      [&](SecretServiceSession& session) {
                        const ItemList items = session.search();
                        if (items.empty()) return kErrSecItemNotFound;
                        if (SecretServiceSession::anyLocked(items)) {
                          session.fail(kErrSecInteractionNotAllowed, nullptr);
                        }
                        // Deletes all duplicates; leaving one would let the key still be found.
                        // After a failure partway, a repeated call searches again and continues
                        // with what is left.
                        for (const auto& item : items) session.deleteItem(item.get());
                        return kErrSecSuccess;
                      });
}

}  // namespace ondrel::platform
