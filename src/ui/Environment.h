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
    auto it = custom_.find(std::type_index(typeid(Key)));
    if (it == custom_.end()) return Key::defaultValue();
    return *static_cast<const typename Key::Value*>(it->second.get());
  }
  template <typename Key>
  void set(typename Key::Value value) {
    custom_[std::type_index(typeid(Key))] =
        std::make_shared<const typename Key::Value>(std::move(value));
  }
  // Changes the stored value of `Key` in place of a copy (starting from its current value).
  template <typename Key>
  void update(const std::function<void(typename Key::Value&)>& change) {
    typename Key::Value value = get<Key>();
    change(value);
    set<Key>(std::move(value));
  }

  bool operator==(const EnvironmentValues&) const = default;

 private:
  std::map<std::type_index, std::shared_ptr<const void>> custom_;
};

}  // namespace ondrel::ui
