#pragma once
// The images of the chat panel: an image a model generated (rounded, opens the preview on a click,
// copy / save / add-to-photos in its context menu), the thumbnail of an attached image fitted or
// filled into its owner's box, and the shared Quick Look previewer. Both views decode their file
// off the main executor and show a placeholder with a small spinner until it is there; a load that
// finishes after the file changed is dropped. Main executor only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ImageCodec.h"
#include "platform/desktop/QuickLook.h"
#include "ui/View.h"

namespace ondrel {

// The decoded file, or none when it cannot be read or decoded. Blocks; runs off the main executor.
std::optional<platform::Image> decodeChatImageFile(const std::filesystem::path& file);

class GeneratedChatImageView final : public ui::View {
 public:
  GeneratedChatImageView(std::filesystem::path url, std::function<void()> onPreview,
                         std::function<void()> onCopy, std::function<void()> onSave,
                         std::function<void()> onAddToPhotos)
      : url_(std::move(url)),
        onPreview_(std::move(onPreview)),
        onCopy_(std::move(onCopy)),
        onSave_(std::move(onSave)),
        onAddToPhotos_(std::move(onAddToPhotos)) {}
  ui::Node body(ui::ViewContext& context) const override;

  static constexpr double kMaxWidth = 336;

 private:
  std::filesystem::path url_;
  std::function<void()> onPreview_, onCopy_, onSave_, onAddToPhotos_;
};

class UploadedChatImageView final : public ui::View {
 public:
  UploadedChatImageView(std::filesystem::path url, std::optional<std::string> contentType,
                        double maxWidth, double maxHeight, bool fillsFrame)
      : url_(std::move(url)),
        contentType_(std::move(contentType)),
        maxWidth_(maxWidth),
        maxHeight_(maxHeight),
        fillsFrame_(fillsFrame) {}
  ui::Node body(ui::ViewContext& context) const override;

  // The size an image of `natural` size is shown at when fitted into the box (never enlarged).
  static platform::Size fittedSize(platform::Size natural, double maxWidth, double maxHeight);

 private:
  std::filesystem::path url_;
  std::optional<std::string> contentType_;
  double maxWidth_, maxHeight_;
  bool fillsFrame_;
};

class ImageQuickLookPreviewer final : public platform::QuickLookDataSource,
                                      public platform::QuickLookDelegate,
                                      public std::enable_shared_from_this<ImageQuickLookPreviewer> {
 public:
  static std::shared_ptr<ImageQuickLookPreviewer> shared();

  void preview(const std::filesystem::path& url);
  const std::optional<std::string>& previewURL() const { return previewURL_; }

  std::size_t numberOfPreviewItems() override { return previewURL_ ? 1 : 0; }
  platform::PreviewItem previewItem(std::size_t) override;

 private:
  std::optional<std::string> previewURL_;
};

}  // namespace ondrel
