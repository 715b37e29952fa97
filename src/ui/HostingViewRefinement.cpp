// Layouts while long texts are measured over several turns (see `layout::TextMeasureBudget`).
// A layout that goes on measuring them outside an evaluation (a later turn's, a scroll's, a
// resize's) keeps what the scroll views show where it was as an estimate gives way to a measured
// size: one at its end stays at its end, another keeps the node at its top edge where it was.
#include <algorithm>

#include "platform/async/Runtime.h"
#include "ui/HostingView.h"
#include "ui/Layout.h"

namespace ondrel::ui {
namespace {

struct ScrollAnchor {
  NodeData* scroll = nullptr;
  double offset = 0;  // the one it is to be placed at
  bool atEnd = false;
  NodeData* node = nullptr;  // the innermost node across the top edge, or below it
  double top = 0;            // where it was, in the content's coordinates
};

double largestOffset(const NodeData& scroll) {
  return std::max(0.0, scroll.scrollExtras().contentSize.height - scroll.frame.height());
}

// Where the scroll view's content starts as last placed.
double contentOrigin(const NodeData& scroll) {
  return scroll.frame.minY() + scroll.scrollExtras().contentMarginsContent.top -
         scroll.scrollExtras().scrollOffset;
}

NodeData* nodeAtTop(NodeData& content, double edge) {
  NodeData* at = &content;
  for (;;) {
    NodeData* next = nullptr;
    for (Node& child : at->children) {
      if (child.isEmpty()) continue;
      NodeData& d = child.data();
      if (d.frame.height() > 0 && d.frame.maxY() > edge) {
        next = &d;
        break;
      }
    }
    if (!next) return at;
    at = next;
  }
}

}  // namespace

void HostingView::layoutTree() {
  if (!evaluated_ && tree_.isEmpty()) return;
  layout::TextMeasureBudget budget;  // the update's, when it lays out
  // After an evaluation the frames are those of the nodes it replaced: no anchor is taken then.
  std::vector<ScrollAnchor> anchors;
  if (estimatesLeft_ && !updating_) {
    forEachNodeContaining(tree_.data(), NodeData::Contains::kScrollView, [&](NodeData& d) {
      if (d.kind != NodeKind::scrollView || d.axis != Axis::vertical || d.children.empty()) return;
      auto known = scrollOffsets_.find(d.identity());
      ScrollAnchor anchor{&d, known == scrollOffsets_.end() ? 0 : known->second};
      if (anchor.offset <= 0) return;
      anchor.atEnd = anchor.offset >= largestOffset(d) - 0.5;
      if (!anchor.atEnd) {
        // The viewport's top edge as the content was last placed.
        const double edge = d.frame.minY() + anchor.offset - d.scrollExtras().scrollOffset;
        anchor.node = nodeAtTop(d.children.front().data(), edge);
        anchor.top = anchor.node->frame.minY() - contentOrigin(d);
      }
      anchors.push_back(anchor);
    });
  }
  placeTree();
  bool moved = false;
  for (const ScrollAnchor& anchor : anchors) {
    NodeData& scroll = *anchor.scroll;
    const double offset = anchor.atEnd ? largestOffset(scroll)
                                       : std::clamp(anchor.offset + anchor.node->frame.minY() -
                                                        contentOrigin(scroll) - anchor.top,
                                                    0.0, largestOffset(scroll));
    if (offset == scroll.scrollExtras().scrollOffset) continue;
    scrollOffsets_[scroll.identity()] = offset;
    scrollOffsetsMoved_ = true;
    moved = true;
  }
  if (moved) placeTree();
  estimatesLeft_ = budget.leftEstimates();
  if (estimatesLeft_) scheduleRefinement();
  reportLayout();
}

void HostingView::scheduleRefinement() {
  if (refinementScheduled_) return;
  refinementScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  platform::Runtime::main()->post([this, alive] {
    if (!alive.lock()) return;
    refinementScheduled_ = false;
    // An update on its way lays the tree out anyway.
    if (needsUpdate_ || updating_ || dismantled_ || !evaluated_) return;
    layoutTree();
  });
}

}  // namespace ondrel::ui
