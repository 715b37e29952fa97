#pragma once
// The serving side of the simulated Accessibility API: the element trees that simulated
// applications expose, and the server that answers `Accessibility` calls from them.
//
// An application builds `AXNode`s for its application element, windows, text areas, menus…, and
// keeps them current in one of two ways: static values it replaces when its state changes
// (`set`), or getters that read its own lock-protected model (`setDynamic`). Getters, setters and
// parameterized attributes run on the caller's thread, never under the server's lock and never
// through the main executor; they must not wait for the main thread. After a change the
// application posts the notification (`post`), which reaches the observers of the element and of
// its application element.
//
// `AccessibilityServer` also holds the process-trust switch and the fault injection tests use:
// busy or other errors for chosen elements/attributes or the next N calls, failing observer
// creation and registration, slow calls that move the manual clock, destroyed elements.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/AXValue.h"
#include "platform/desktop/Accessibility.h"

namespace ondrel::platform {

class AXNode : public std::enable_shared_from_this<AXNode> {
 public:
  using Getter = std::function<std::expected<AXObject, AXError>()>;
  using Setter = std::function<AXError(const AXObject& value)>;
  using ParameterizedGetter =
      std::function<std::expected<AXObject, AXError>(const AXObject& parameter)>;
  using Action = std::function<AXError()>;

  // A node of process `pid` with its "AXRole".
  static std::shared_ptr<AXNode> create(int pid, std::string_view role);
  ~AXNode();

  AXUIElement element();
  int processIdentifier() const { return pid_; }

  // A fixed value, replaced by the next `set`; a setter makes it settable.
  void set(std::string_view attribute, AXObject value, Setter setter = nullptr);
  // A value read when asked.
  void setDynamic(std::string_view attribute, Getter getter, Setter setter = nullptr);
  // An element up the tree ("AXParent", "AXWindow"), held weakly: a stored element would keep
  // its node alive, and that node holds this one, so neither would ever be freed.
  void setUpwardLink(std::string_view attribute, const std::shared_ptr<AXNode>& node);
  void setParameterized(std::string_view attribute, ParameterizedGetter getter);
  void setAction(std::string_view action, Action perform);
  void remove(std::string_view attribute);
  bool has(std::string_view attribute) const;

  // The application's own view of its element (no trust check, no faults): the attribute's value
  // as a client would read it, and an action performed as a client would.
  std::expected<AXObject, AXError> value(std::string_view attribute) const;
  AXError perform(std::string_view action);

  // Sets "AXChildren" and each child's "AXParent".
  void setChildren(std::vector<std::shared_ptr<AXNode>> children);
  std::vector<std::shared_ptr<AXNode>> children() const;
  std::shared_ptr<AXNode> parent() const;

  // The element is gone: every call on it answers `invalidUIElement`. Posts
  // "AXUIElementDestroyed" first; children are destroyed with it.
  void destroy();
  bool isDestroyed() const { return destroyed_.load(); }

  // Posts `notification` about this element (any thread).
  void post(std::string_view notification);

 private:
  friend class AccessibilityServer;
  friend class Accessibility;
  explicit AXNode(int pid) : pid_(pid) {}
  struct Attribute {
    std::optional<AXObject> value;
    Getter getter;
    Setter setter;
  };
  const int pid_;
  std::atomic<bool> destroyed_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Attribute, std::less<>> attributes_;
  std::map<std::string, ParameterizedGetter, std::less<>> parameterized_;
  std::map<std::string, Action, std::less<>> actions_;
  std::vector<std::shared_ptr<AXNode>> children_;
  std::weak_ptr<AXNode> parent_;
};

// One rule of fault injection. Empty fields match everything; `remaining` < 0 never runs out.
struct AXFault {
  std::optional<AXUIElement> element;
  std::optional<std::string> attribute;  // attribute, parameterized attribute or action name
  AXError error = AXError::cannotComplete;
  int remaining = -1;
};

// A call that takes time: the manual clock moves by `duration` inside the matching calls.
struct AXLatency {
  std::optional<AXUIElement> element;
  std::optional<std::string> attribute;
  std::chrono::nanoseconds duration{0};
  int remaining = -1;
};

class AccessibilityServer {
 public:
  static AccessibilityServer& shared();

  // Application elements by process; the workspace registers each simulated application at
  // launch. Unregistering destroys the application's tree.
  void registerApplication(int pid, std::shared_ptr<AXNode> application);
  void unregisterApplication(int pid);
  std::shared_ptr<AXNode> applicationNode(int pid) const;
  // The process that has keyboard focus (the frontmost application), for "AXFocusedApplication".
  void setFocusedApplication(int pid);
  int focusedApplication() const;

  // The trust switch (System Settings ▸ Privacy ▸ Accessibility). Thread-safe.
  void setProcessTrusted(bool trusted);
  bool isProcessTrusted() const { return trusted_.load(); }
  int trustPromptCount() const { return prompts_.load(); }

  // Fault injection.
  void addFault(AXFault fault);
  // The next `count` calls (any element, any attribute) answer `error`.
  void failNextCalls(int count, AXError error = AXError::cannotComplete);
  void addLatency(AXLatency latency);
  // AXObserverCreate answers `error` the next `count` times.
  void failObserverCreation(AXError error, int count = 1);
  // AddNotification answers `error` the next `count` times (only for `notification` when given).
  void failAddNotification(AXError error, int count = 1,
                           std::optional<std::string> notification = std::nullopt);
  void clearFaults();

  // Every client call made (reads, writes, parameterized reads, actions), for assertions.
  std::uint64_t callCount() const { return calls_.load(); }
  std::size_t registrationCount() const;

  // Back to a fresh desktop: no applications, trusted, no faults.
  void reset();

  // For the client calls: counts the call, applies latencies and answers the fault, if one
  // applies (consuming a count).
  std::optional<AXError> beginCall(const AXUIElement& element, std::string_view attribute);
  std::shared_ptr<AXNode> systemWideNode();

 private:
  friend class Accessibility;
  friend class AXObserver;
  friend class AXNode;
  struct Registration {
    std::uint64_t id;
    std::weak_ptr<AXObserver> observer;
    AXUIElement element;
    std::string notification;
    void* refcon;
  };
  std::optional<AXError> observerCreationFault();
  std::optional<AXError> addNotificationFault(std::string_view notification);
  AXError addRegistration(const std::shared_ptr<AXObserver>& observer, const AXUIElement& element,
                          std::string_view notification, void* refcon);
  AXError removeRegistration(const AXObserver* observer, const AXUIElement& element,
                             std::string_view notification);
  void removeObserver(const AXObserver* observer);
  bool isRegistered(std::uint64_t id) const;
  void post(const std::shared_ptr<AXNode>& node, std::string_view notification);

  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<AXNode>> applications_;
  std::shared_ptr<AXNode> systemWide_;
  int focused_ = 0;
  std::atomic<bool> trusted_{true};
  std::atomic<int> prompts_{0};
  std::atomic<std::uint64_t> calls_{0};
  std::vector<AXFault> faults_;
  std::vector<AXLatency> latencies_;
  struct CountedFault {
    AXError error;
    int remaining;
    std::optional<std::string> notification;
  };
  std::vector<CountedFault> observerFaults_;
  std::vector<CountedFault> registrationFaults_;
  std::vector<Registration> registrations_;
  std::uint64_t nextRegistration_ = 1;
};

}  // namespace ondrel::platform
