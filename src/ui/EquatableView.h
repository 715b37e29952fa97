#pragma once
// A view whose inputs compare by value, so that the hosting view can keep its body.
//
// The host keeps a component's body while its view is the same object and nothing it read
// changed; a parent evaluated again makes new views for its children, whose bodies are then made
// again, because a view may read anything. A `ValueView` says what its body depends on: its
// `Inputs` (compared with `==`), the environment, and the observable properties its body reads
// (its local state included). While all of those are unchanged the host keeps the subtree the
// body made last time, even under a parent evaluated again; a change to any property the body
// read makes the host evaluate it again. The body is a plain function of the inputs, so nothing
// else can hide in a capture.
#include <memory>
#include <utility>

#include "ui/View.h"

namespace ondrel::ui {

// What the host asks of a view whose body it may keep.
class EquatableView : public View {
 public:
  // Whether `other` (the view evaluated last time at this identity) would make the same body.
  virtual bool hasSameInputs(const View& other) const = 0;
};

template <typename Inputs>
class ValueView final : public EquatableView {
 public:
  using Body = Node (*)(const Inputs&, ViewContext&);
  ValueView(Inputs inputs, Body body) : inputs_(std::move(inputs)), body_(body) {}

  Node body(ViewContext& context) const override { return body_(inputs_, context); }
  bool hasSameInputs(const View& other) const override {
    const auto* o = dynamic_cast<const ValueView*>(&other);
    return o && o->body_ == body_ && o->inputs_ == inputs_;
  }
  const Inputs& inputs() const { return inputs_; }

 private:
  Inputs inputs_;
  Body body_;
};

// A component of a `ValueView`.
template <typename Inputs>
Node valueComponent(Inputs inputs, typename ValueView<Inputs>::Body body) {
  return embed(std::make_shared<ValueView<Inputs>>(std::move(inputs), body));
}

}  // namespace ondrel::ui
