// What follows an evaluation: the records of nodes with a lifecycle brought in line with the new
// tree (bridged platform views made, updated and dismantled, tasks started, restarted and
// cancelled, change handlers, animations and notification receivers), the tree laid out, then what
// the layout reports (visibility in scroll views, geometry, tracking areas).
#include <algorithm>
#include <cmath>
#include <set>

#include "platform/async/Runtime.h"
#include "ui/HostingView.h"
#include "ui/Layout.h"
#include "ui/internal/HostingViewInternal.h"

namespace ondrel::ui {
namespace {

// Children of a container with groups (a `ForEach`) spliced in.
void targetsOf(NodeData& node, std::vector<NodeData*>& out) {
  for (auto& child : node.children) {
    if (child.data().kind == NodeKind::group) {
      targetsOf(child.data(), out);
    } else if (!child.isEmpty()) {
      out.push_back(&child.data());
    }
  }
}

}  // namespace

HostingView::RecordMap::iterator HostingView::findRecord(const NodeData& d) {
  if (auto hit = recordIndex_.find(d.identityHash);
      hit != recordIndex_.end() && hit->second->first == d.identity())
    return hit->second;
  auto it = records_.find(d.identity());
  if (it != records_.end()) {
    it->second->indexedHash = d.identityHash;
    recordIndex_[d.identityHash] = it;
  }
  return it;
}

HostingView::RecordMap::iterator HostingView::eraseRecord(RecordMap::iterator it) {
  if (auto hit = recordIndex_.find(it->second->indexedHash);
      hit != recordIndex_.end() && hit->second == it)
    recordIndex_.erase(hit);
  return records_.erase(it);
}

void HostingView::runLifecycle(std::vector<NodeData*>& live) {
  std::vector<std::function<void()>> actions;
  // An evaluation that resolved some components again has seen only what lies in them: the
  // records elsewhere stay as they are.
  const auto forEachRecordInScope = [this](auto&& visit) {
    if (evaluatedScopes_.empty()) {
      for (auto it = records_.begin(); it != records_.end();) it = visit(it);
      return;
    }
    for (const std::string& scope : evaluatedScopes_) {
      for (auto it = records_.lower_bound(scope);
           it != records_.end() && it->first.starts_with(scope);) {
        it = isWithin(it->first, scope) ? visit(it) : std::next(it);
      }
    }
  };
  forEachRecordInScope([](RecordMap::iterator it) {
    it->second->seen = false;
    return std::next(it);
  });

  struct Fresh {
    NodeData* node;
    NodeRecord* record;
  };
  std::vector<Fresh> fresh;
  std::vector<std::function<void()>> changes;
  for (NodeData* d : live) {
    auto it = findRecord(*d);
    bool isNew = it == records_.end();
    if (isNew) {
      it = records_.emplace(d->identity(), std::make_unique<NodeRecord>()).first;
      it->second->indexedHash = d->identityHash;
      recordIndex_[d->identityHash] = it;
    }
    NodeRecord& r = *it->second;
    r.seen = true;
    r.disappear = d->lifecycleExtras().disappearActions;

    if (const auto& bridge = d->lifecycleExtras().bridge) {
      bool made = false;
      if (!r.platformView) {
        r.bridgeContext.coordinator = bridge->makeCoordinator();
        r.bridgeContext.environment = d->environmentValues();
        r.platformView = bridge->makeView(r.bridgeContext);
        if (r.platformView) {
          r.platformView->host_ = this;
          r.platformView->window_ = window_;
        }
        made = true;
      }
      // The same bridge again (the body that made it was kept), or one of equal inputs, in the
      // same environment has nothing new for its view.
      const bool unchanged = !made && r.bridge &&
                             (r.bridge == bridge || bridge->hasSameInputs(*r.bridge)) &&
                             r.bridgeContext.environment == d->environmentValues();
      r.bridge = bridge;
      d->mutableLifecycleExtras().platformView = r.platformView;
      if (!unchanged) {
        r.bridgeContext.environment = d->environmentValues();
        if (r.platformView) r.bridge->updateView(*r.platformView, r.bridgeContext);
      }
    }

    if (!isNew) {
      for (std::size_t i = 0; i < d->lifecycleExtras().changeHandlers.size(); ++i) {
        auto& handler = d->lifecycleExtras().changeHandlers[i];
        if (i < r.changeValues.size() && r.changeValues[i] &&
            !handler.value->equals(*r.changeValues[i])) {
          changes.push_back([action = handler.action, value = handler.value] { action(*value); });
        }
      }
      for (std::size_t i = 0; i < d->drawingExtras().animations.size(); ++i) {
        auto& record = d->drawingExtras().animations[i];
        if (i < r.animationValues.size() && r.animationValues[i] &&
            !record.value->equals(*r.animationValues[i])) {
          logAnimation({d->identity(), record.animation});
        }
      }
      if (d->lifecycleExtras().taskSpec && r.hasTask) {
        bool restart = d->lifecycleExtras().taskSpec->id &&
                       (!r.taskID || !d->lifecycleExtras().taskSpec->id->equals(*r.taskID));
        if (restart) {
          r.task.cancel();
          r.task =
              platform::spawnOn(platform::Runtime::main(), d->lifecycleExtras().taskSpec->factory);
        }
      } else if (d->lifecycleExtras().taskSpec) {
        r.task =
            platform::spawnOn(platform::Runtime::main(), d->lifecycleExtras().taskSpec->factory);
        r.hasTask = true;
      } else if (r.hasTask) {
        r.task.cancel();
        r.hasTask = false;
      }
    } else {
      fresh.push_back({d, &r});
    }
    r.changeValues.clear();
    for (auto& handler : d->lifecycleExtras().changeHandlers)
      r.changeValues.push_back(handler.value);
    r.animationValues.clear();
    for (auto& record : d->drawingExtras().animations) r.animationValues.push_back(record.value);
    r.taskID = d->lifecycleExtras().taskSpec ? d->lifecycleExtras().taskSpec->id : nullptr;

    if (!d->lifecycleExtras().receivers.empty()) {
      if (!r.receivers)
        r.receivers =
            std::make_shared<std::vector<std::function<void(const platform::Notification&)>>>();
      r.receivers->clear();
      std::vector<std::string> names;
      for (const auto& receiver : d->lifecycleExtras().receivers) names.push_back(receiver.name);
      bool subscribe = names != r.receiverNames;
      if (subscribe) {
        r.tokens.clear();
        r.receiverNames = std::move(names);
      }
      for (std::size_t i = 0; i < d->lifecycleExtras().receivers.size(); ++i) {
        r.receivers->push_back(d->lifecycleExtras().receivers[i].action);
        if (!subscribe) continue;
        std::weak_ptr<std::vector<std::function<void(const platform::Notification&)>>> weak =
            r.receivers;
        r.tokens.push_back(platform::NotificationCenter::defaultCenter()->addObserver(
            d->lifecycleExtras().receivers[i].name, [weak, i](const platform::Notification& n) {
              if (auto list = weak.lock(); list && i < list->size()) {
                auto action = (*list)[i];  // the action may re-evaluate and refill the list
                action(n);
              }
            }));
      }
    } else if (!r.tokens.empty()) {
      r.tokens.clear();
      r.receiverNames.clear();
    }
  }

  // Nodes that left the tree.
  std::vector<std::function<void()>> disappearing;
  forEachRecordInScope([&](RecordMap::iterator it) {
    NodeRecord& r = *it->second;
    if (r.seen) return std::next(it);
    for (auto& action : r.disappear) disappearing.push_back(action);
    if (r.hasTask) r.task.cancel();
    if (r.platformView && r.bridge) r.bridge->dismantleView(*r.platformView, r.bridgeContext);
    return eraseRecord(it);
  });

  layoutTree();

  for (auto& action : disappearing) action();
  for (auto& change : changes) change();
  for (auto& f : fresh) {
    for (auto& action : f.node->lifecycleExtras().appearActions) actions.push_back(action);
    if (f.node->lifecycleExtras().taskSpec) {
      f.record->hasTask = true;
      actions.push_back([record = f.record, factory = f.node->lifecycleExtras().taskSpec->factory,
                         alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        record->task = platform::spawnOn(platform::Runtime::main(), factory);
      });
    }
  }
  // Appear actions run before tasks start, as the platform does; a record may be dropped by an
  // appear action that re-evaluates synchronously, so tasks look their record up again.
  for (auto& action : actions) action();
}

void HostingView::placeTree() {
  ++layouts_;
  NodeData& root = tree_.data();
  if (fitHeightMaximum_ && window_ && hasSize_ && !fittingWindow_) {
    const double height = std::min(*fitHeightMaximum_,
                                   layout::sizeThatFits(root, {size_.width, std::nullopt}).height);
    if (height > 0 && std::abs(height - size_.height) > 0.5) {
      // The window sets this host's size; the layout below is at that size.
      fittingWindow_ = true;
      window_->setContentSize({size_.width, height});
      fittingWindow_ = false;
    }
  }
  using Contains = NodeData::Contains;
  auto takeOffset = [&](NodeData& d) {
    if (d.kind != NodeKind::scrollView) return;
    // Scroll views at their start have no entry (a missing one reads as 0): a page of them that
    // was never scrolled needs none of their paths.
    double offset = 0;
    if (!scrollOffsets_.empty()) {
      auto it = scrollOffsets_.find(d.identity());
      if (it != scrollOffsets_.end()) offset = it->second;
    }
    if (offset != d.scrollExtras().scrollOffset) {
      d.mutableScrollExtras().scrollOffset = offset;
      // Scrolled content moves: the subtrees around it are placed again.
      for (NodeData* a = &d; a; a = a->parent) a->placed.reset();
    }
  };
  // A kept scroll view has the offset it was placed with; only those resolved anew, or all of
  // them once one was scrolled, take theirs from what the host knows.
  if (scrollOffsetsMoved_) {
    forEachNodeContaining(root, Contains::kScrollView, takeOffset);
  } else {
    for (const auto& d : resolvedScrollViews_) takeOffset(*d);
    if (scrolledAlone_) takeOffset(*scrolledAlone_);
  }
  scrollOffsetsMoved_ = false;
  scrolledAlone_ = nullptr;
  resolvedScrollViews_.clear();
  layout::Proposal proposal;
  if (hasSize_) proposal = {size_.width, size_.height};
  Size size = layout::sizeThatFits(root, proposal);
  Point origin{};
  if (hasSize_) origin = {(size_.width - size.width) / 2, (size_.height - size.height) / 2};
  // What the pass placed (subtrees found in place are left as they were) is all that can have
  // moved, been resized or clamped its offset.
  std::vector<NodeData*> placed;
  // After an evaluation that resolved some components alone, what it did not reach is where the
  // last pass placed it.
  const std::uint32_t resolvedIn =
      evaluatedScopes_.empty() ? 0 : static_cast<std::uint32_t>(evaluations_);
  layout::place(root, origin, proposal, &placed, placesOnlyWhatMoved_, resolvedIn);
  bool geometryChanged = false, lazyRowsMoved = false;
  for (std::size_t i = 0; i < placed.size(); ++i) {  // placing a popover may add to the list
    NodeData& d = *placed[i];
    if (d.kind == NodeKind::scrollView) {
      if (d.scrollExtras().scrollOffset != 0) {
        scrollOffsets_[d.identity()] = d.scrollExtras().scrollOffset;
      } else if (!scrollOffsets_.empty()) {
        scrollOffsets_.erase(d.identity());
      }
    }
    if (d.contentExtras().lazyState) {
      // The range is found once placed again, if moved.
      if (keepLazyRowsInPlace(d)) {
        lazyRowsMoved = true;
      } else if (updateLazyRange(d)) {
        if (updating_) {
          lazyRowsMoved_ = true;
        } else {
          geometryChanged = true;
        }
      }
    }
    if (d.kind == NodeKind::geometryReader) {
      auto& known = geometrySizes_[d.identity()];
      if (known != d.frame.size) {
        known = d.frame.size;
        geometryChanged = true;
      }
    }
    if (!(d.subtreeContains & NodeData::Contains::kPopover)) continue;
    for (auto& popover : d.menuExtras().resolvedPopover) {
      layout::place(popover.data(), {d.frame.minX(), d.frame.maxY()}, {}, &placed,
                    placesOnlyWhatMoved_, resolvedIn);
    }
  }
  // A pass that left unsettled subtrees in place reports what it placed (both passes of a
  // layout that scrolls to its anchors).
  if (placesOnlyWhatMoved_ || resolvedIn != 0)
    placedWithReports_.insert(placedWithReports_.end(), placed.begin(), placed.end());
  // Rows laid out above what a scroll view shows moved it by as much: placed again where it was.
  if (lazyRowsMoved) placeTree();
  if (geometryChanged) setNeedsUpdate();
}

void HostingView::reportLayout() {
  NodeData& root = tree_.data();
  std::vector<std::function<void()>> reports;
  std::set<std::string> seenGeometry;
  const auto report = [&](NodeData& d) {
    if (d.lifecycleExtras().platformView &&
        d.lifecycleExtras().platformView->trackedSize_ != d.frame.size) {
      d.lifecycleExtras().platformView->trackedSize_ = d.frame.size;
      reports.push_back([view = std::weak_ptr<PlatformView>(d.lifecycleExtras().platformView)] {
        if (auto v = view.lock()) v->updateTrackingAreas();
      });
    }
    if (d.kind == NodeKind::scrollView && d.geometryExtras().visibilityHandler &&
        !d.children.empty()) {
      NodeData* layoutNode = nullptr;
      // Only the subtrees that hold it are looked through: the content may be thousands of nodes.
      forEachNodeContaining(d.children.front().data(), NodeData::Contains::kScrollTargetLayout,
                            [&](NodeData& n) {
                              if (!layoutNode && n.scrollExtras().isScrollTargetLayout)
                                layoutNode = &n;
                            });
      std::vector<std::string> visible;
      if (layoutNode) {
        std::vector<NodeData*> targets;
        targetsOf(*layoutNode, targets);
        bool vertical = d.axis == Axis::vertical;
        for (NodeData* t : targets) {
          if (!t->explicitID) continue;
          Rect seen = t->frame.intersection(d.frame);
          double length = vertical ? t->frame.height() : t->frame.width();
          double shown = seen.isNull() ? 0 : (vertical ? seen.height() : seen.width());
          double fraction = length > 0 ? shown / length : (seen.isNull() ? 0 : 1);
          if (!seen.isNull() && fraction >= d.geometryExtras().visibilityThreshold && fraction > 0)
            visible.push_back(*t->explicitID);
        }
      }
      auto it = reportedVisibility_.find(d.identity());
      if (it == reportedVisibility_.end() || it->second != visible) {
        reportedVisibility_[d.identity()] = visible;
        reports.push_back([h = d.geometryExtras().visibilityHandler, visible] { h(visible); });
      }
    }
    for (std::size_t i = 0; i < d.geometryExtras().geometryHandlers.size(); ++i) {
      const auto& handler = d.geometryExtras().geometryHandlers[i];
      Rect rect = d.frame;
      if (!handler.space.empty()) {
        for (NodeData* a = d.parent; a; a = a->parent) {
          if (a->geometryExtras().coordinateSpaceName == handler.space) {
            rect = rect.offsetBy(-a->frame.minX(), -a->frame.minY());
            break;
          }
        }
      }
      std::string key = d.identity() + "#" + std::to_string(i);
      seenGeometry.insert(key);
      auto it = reportedGeometry_.find(key);
      if (it == reportedGeometry_.end() || it->second != rect) {
        reportedGeometry_[key] = rect;
        reports.push_back([h = handler.action, rect] { h(rect); });
      }
    }
  };
  if (placesOnlyWhatMoved_ || !evaluatedScopes_.empty()) {
    // Only what this pass placed can have moved; nothing left the tree but what the components
    // resolved again held.
    for (NodeData* d : placedWithReports_) report(*d);
    placedWithReports_.clear();
    if (geometryInScopes_) {
      for (const std::string& scope : evaluatedScopes_) {
        for (auto it = reportedGeometry_.lower_bound(scope);
             it != reportedGeometry_.end() && it->first.starts_with(scope);) {
          const bool gone = it->first.size() > scope.size() &&
                            (it->first[scope.size()] == '/' || it->first[scope.size()] == '#') &&
                            !geometryInScopes_->contains(it->first) &&
                            !seenGeometry.contains(it->first);
          it = gone ? reportedGeometry_.erase(it) : std::next(it);
        }
      }
      geometryInScopes_.reset();
    }
  } else {
    forEachNodeContaining(root, NodeData::Contains::kReports, report);
    std::erase_if(reportedGeometry_,
                  [&](const auto& entry) { return !seenGeometry.contains(entry.first); });
  }
  if (reports.empty()) return;
  // Reports run after the pass, on the main executor, like every handler.
  std::weak_ptr<bool> alive = alive_;
  platform::Runtime::main()->post([alive, reports = std::move(reports)] {
    if (!alive.lock()) return;
    for (auto& report : reports) report();
  });
}

}  // namespace ondrel::ui
