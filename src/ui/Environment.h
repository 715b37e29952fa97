#pragma once
// Environment values that flow from a hosting view down its tree; a node may override them for its
// subtree.
//
// Besides the fixed values, a library may declare keys of its own (the Markdown view's settings,
// for example) without this header knowing them:
//
//   struct MyKey { using Value = int; static Value defaultValue() { return 0; } };
//   env.set<MyKey>(3);  env.get<MyKey>();  // node.environment<MyKey>(3) sets it for a subtree
//
// Two environments compare equal when their fixed values are equal and they hold the very same
// stored values of the declared keys (a new `set` counts as a change).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

namespace ondrel::ui {

enum class ColorScheme { light, dark };

// Opens a URL the way the system does; views call it instead of the workspace, so a subtree can
// take links over (`handler` answers whether it handled the URL). The default hands the URL to the
// workspace.
class OpenURLAction {
 public:
  using Handler = std::function<bool(const std::string& url)>;
  OpenURLAction() = default;
  explicit OpenURLAction(Handler handler)
      : handler_(std::make_shared<Handler>(std::move(handler))) {}
  // True when the URL was handled (by the handler or opened by the workspace).
  bool operator()(const std::string& url) const;
  bool operator==(const OpenURLAction& other) const { return handler_ == other.handler_; }

 private:
  std::shared_ptr<Handler> handler_;
};

struct EnvironmentValues {
  ColorScheme colorScheme = ColorScheme::light;
  bool accessibilityReduceMotion = false;
  bool accessibilityReduceTransparency = false;
  // A screen reader is running: views keep controls visible that they otherwise show on hover.
  bool accessibilityVoiceOverEnabled = false;
  std::string locale = "en_US";
  bool isGlassAvailable = false;
  bool isEnabled = true;
  OpenURLAction openURL;

  template <typename Key>
  typename Key::Value get() const {
    if (auto stored = storedValue(std::type_index(typeid(Key))))
      return *static_cast<const typename Key::Value*>(stored.get());
    return Key::defaultValue();
  }
  // The stored value of `Key` itself (nullptr while it has its default): two environments share
  // it until one of them sets the key again, so callers can tell that nothing changed.
  template <typename Key>
  std::shared_ptr<const typename Key::Value> stored() const {
    return std::static_pointer_cast<const typename Key::Value>(
        storedValue(std::type_index(typeid(Key))));
  }
  template <typename Key>
  void set(typename Key::Value value) {
    store(std::type_index(typeid(Key)),
          std::make_shared<const typename Key::Value>(std::move(value)));
  }
  // Changes the stored value of `Key` in place of a copy (starting from its current value).
  template <typename Key>
  void update(const std::function<void(typename Key::Value&)>& change) {
    typename Key::Value value = get<Key>();
    change(value);
    set<Key>(std::move(value));
  }

  // Compares every fixed value above (a new one is added there too) and the declared keys.
  bool operator==(const EnvironmentValues& other) const;

 private:
  using Custom = std::map<std::type_index, std::shared_ptr<const void>>;
  std::shared_ptr<const void> storedValue(std::type_index key) const;
  void store(std::type_index key, std::shared_ptr<const void> value);
  // Shared between copies until one of them stores a value: every node of a tree holds an
  // environment, so copying one must not copy the declared keys.
  std::shared_ptr<const Custom> custom_;
};

// The values a hosting view starts with: the running system's look (the glass style from release
// 26 on, as the desktop reports it), the rest at their defaults.
EnvironmentValues systemEnvironment();

}  // namespace ondrel::ui
