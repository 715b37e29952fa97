#pragma once
// The shared Quick Look preview panel: a panel that shows the items its data source offers, one at
// a time. Nothing is rendered; the panel keeps the items it loaded and the current one. Keys: the
// delegate sees them first; Right/Down move to the next item, Left/Up to the previous one, Space
// and Escape close the panel. Main executor only.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Window.h"

namespace ondrel::platform {

struct PreviewItem {
  std::string url;    // a file URL
  std::string title;  // "" shows the file name
  bool operator==(const PreviewItem&) const = default;
};

class QuickLookDataSource {
 public:
  virtual ~QuickLookDataSource() = default;
  virtual std::size_t numberOfPreviewItems() = 0;
  virtual PreviewItem previewItem(std::size_t index) = 0;
};

class QuickLookDelegate {
 public:
  virtual ~QuickLookDelegate() = default;
  // True when the delegate handled the key.
  virtual bool handleKey(const Event& event) { return false; }
};

class QuickLookPreviewPanel final : public Panel {
 public:
  QuickLookPreviewPanel();
  // The one panel of the current desktop, created on first use.
  static std::shared_ptr<QuickLookPreviewPanel> shared();
  static bool sharedExists();

  void setDataSource(std::weak_ptr<QuickLookDataSource> source) { dataSource_ = std::move(source); }
  void setDelegate(std::weak_ptr<QuickLookDelegate> delegate) { delegate_ = std::move(delegate); }
  // Asks the data source for its items again; the current index stays when it is still valid.
  void reloadData();
  const std::vector<PreviewItem>& items() const { return items_; }
  std::size_t currentPreviewItemIndex() const { return current_; }
  void setCurrentPreviewItemIndex(std::size_t index);
  std::optional<PreviewItem> currentPreviewItem() const;
  std::size_t reloadCount() const { return reloads_; }

  bool canBecomeKeyWindow() const override { return true; }
  void sendEvent(const Event& event) override;

 private:
  std::weak_ptr<QuickLookDataSource> dataSource_;
  std::weak_ptr<QuickLookDelegate> delegate_;
  std::vector<PreviewItem> items_;
  std::size_t current_ = 0;
  std::size_t reloads_ = 0;
};

}  // namespace ondrel::platform
