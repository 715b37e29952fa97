#pragma once
// A view: a function of state that returns a node tree.
//
// A view object holds its inputs (state objects by reference, callbacks, plain values); the hosting
// view calls `body` on the main executor whenever something it read changed, and may create the
// view object anew on every evaluation of its parent, so views keep nothing mutable in themselves.
// View-local state lives in a struct the view names: `context.local<LocalState>()` returns the same
// instance on every evaluation of the view at this identity, and a fresh one (default-constructed)
// for a new identity or a new hosting. Fields are `Observable<T>`, so writing them re-evaluates.
#include <memory>
#include <typeindex>

#include "ui/Environment.h"
#include "ui/Node.h"

namespace ondrel::ui {

class HostingView;

class ViewContext {
 public:
  virtual ~ViewContext() = default;
  const EnvironmentValues& environment() const { return environment_; }

  template <typename S>
  std::shared_ptr<S> local() {
    auto& slot = localSlot(std::type_index(typeid(S)));
    if (!slot) slot = std::make_shared<S>();
    return std::static_pointer_cast<S>(slot);
  }

  // The hosting view evaluating this view (to convert coordinates or read the pointer).
  virtual HostingView& host() = 0;

 protected:
  explicit ViewContext(EnvironmentValues environment) : environment_(std::move(environment)) {}
  virtual std::shared_ptr<void>& localSlot(std::type_index type) = 0;

 private:
  EnvironmentValues environment_;
};

class View {
 public:
  virtual ~View() = default;
  virtual Node body(ViewContext& context) const = 0;
};

// A view made from a function (for small views and tests).
class FunctionView final : public View {
 public:
  explicit FunctionView(std::function<Node(ViewContext&)> body) : body_(std::move(body)) {}
  Node body(ViewContext& context) const override { return body_(context); }

 private:
  std::function<Node(ViewContext&)> body_;
};

}  // namespace ondrel::ui
