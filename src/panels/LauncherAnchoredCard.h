#pragma once
// The card of the launcher-anchored panels: a glass surface that grows out of the launcher
// capsule into the full panel (spring 0.28 s; the content fades in 0.28 s later) and, once the
// panel is dismissing, shrinks back into the capsule with the launcher's look. It sits in the
// bottom-trailing corner of a window 40 points larger than the panel on every side. Call it from
// the body of a view identified by the panel's session, so each presentation opens afresh.
// Main executor only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "ui/Node.h"
#include "ui/View.h"

namespace ondrel {

// The collapsed card: the capsule's size bounded by 32 and by the panel.
platform::Size launcherAnchoredCollapsedCardSize(platform::Size collapsedSize,
                                                 platform::Size panelSize);

// The scrolling list of a launcher-anchored panel: `rows` (identified as `rowIDPrefix` + id) in a
// lazy stack padded 8 at the sides and `verticalPadding` above and below; a change of `selected`
// to an id scrolls its row to the centre (0.12 s ease-out), and with `scrollsOnAppear` the first
// showing scrolls to it at once.
ui::Node launcherAnchoredList(std::vector<ui::Node> rows, double verticalPadding,
                              std::optional<std::int64_t> selected, std::string rowIDPrefix,
                              bool reduceMotion, bool scrollsOnAppear);

ui::Node launcherAnchoredCard(ui::ViewContext& context, platform::Size panelSize,
                              platform::Size collapsedSize, bool isDismissing, ui::Node content);

}  // namespace ondrel
