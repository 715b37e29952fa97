#pragma once
// Shared by the files of the hosting view, and included by them only: what a node with a lifecycle
// keeps across evaluations, and the look-up by identity that focus and pointer input both make.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/async/Task.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"

namespace ondrel::ui {

// Kept per identity for a node with appear or disappear actions, change handlers, a task,
// notification receivers, value animations or a bridged platform view.
struct HostingView::NodeRecord {
  std::uint64_t indexedHash = 0;  // its entry in `recordIndex_`
  std::vector<std::shared_ptr<detail::ValueProbe>> changeValues;
  std::vector<std::shared_ptr<detail::ValueProbe>> animationValues;
  std::shared_ptr<detail::ValueProbe> taskID;
  bool hasTask = false;
  platform::Task<void> task;
  std::vector<platform::NotificationCenter::Token> tokens;
  std::vector<std::string> receiverNames;
  std::shared_ptr<std::vector<std::function<void(const platform::Notification&)>>> receivers;
  std::vector<std::function<void()>> disappear;
  std::shared_ptr<PlatformViewBridge> bridge;
  std::shared_ptr<PlatformView> platformView;
  BridgeContext bridgeContext;
  bool seen = false;
};

namespace internal {

// The first node in tree order whose identity is `identity`; none for "".
inline NodeData* findIdentity(NodeData& root, const std::string& identity) {
  NodeData* found = nullptr;
  if (identity.empty()) return nullptr;
  const std::uint64_t hash = identityHashOf(identity);
  forEachNode(root, [&](NodeData& d) {
    if (!found && d.hasIdentity(identity, hash)) found = &d;
  });
  return found;
}

}  // namespace internal
}  // namespace ondrel::ui
