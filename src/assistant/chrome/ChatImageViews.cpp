/*
 * Draws chat pictures from files and hands a file to Quick Look. Both views take the same path:
 * the body reads the view-local image, builds either the picture or a placeholder, and wraps it in
 * a loader whose task decodes the file in the background and stores the result in the same local
 * state. The path kept beside the image ties a result to its request, so a view that moved to
 * another file neither shows nor keeps the old one. The previewer works apart from this: it stores
 * one file URL, then has the panel reload, with itself as data source.
 */
#include "assistant/chrome/ChatImageViews.h"

#include <algorithm>

#include "aiviews/SVGFileCheck.h"
#include "assistant/chrome/AttachmentLabels.h"
#include "platform/Localization.h"
#include "platform/PercentEncoding.h"
#include "platform/async/Task.h"
#include "platform/desktop/Cursor.h"

namespace ondrel {

using namespace ui;

std::optional<platform::Image> decodeChatImageFile(const std::filesystem::path& file) {
  auto bytes = platform::ImageCodec::readFile(file);
  if (!bytes) return std::nullopt;
  auto image = platform::ImageCodec::decode(*bytes);
  if (!image) return std::nullopt;
  return std::move(*image);
}

namespace {

// A null image means both "still loading" and "could not be decoded", so a file that fails to
// decode leaves the placeholder standing.
struct ImageLocal {
  Observable<std::shared_ptr<const platform::Image>> image;
  // The file the current load is for; a load for another one keeps its result to itself.
  std::filesystem::path loadingURL;
};

// Loads `url` into the view-local image: the placeholder first, the decoded file once it is read,
// unless the view has moved on to another file meanwhile.
Node withImageLoading(Node node, const std::shared_ptr<ImageLocal>& local,
                      const std::filesystem::path& url) {
  // On a wrapper that stays the same whether the placeholder or the image shows, so that showing
  // the image does not start the load again.
  return ZStack({std::move(node)})
      .id("imageLoader")
      .task(url.string(), [weak = std::weak_ptr<ImageLocal>(local), url]() -> platform::Task<void> {
        // The strong reference ends with this block, so the load does not keep the view's state
        // alive while the file is being decoded.
        if (auto l = weak.lock()) {
          l->loadingURL = url;
          l->image.set(nullptr);
        }
        auto decoded = co_await platform::onBackground([url] { return decodeChatImageFile(url); });
        auto l = weak.lock();
        // Three reasons to drop the result: the view's state is gone, another file has been
        // requested, or the task was cancelled. If the view goes from a.png to b.png while a.png
        // decodes, the first load finds b.png in `loadingURL` and stops here.
        if (!l || l->loadingURL != url || co_await platform::isCancelled()) co_return;
        if (decoded) l->image.set(std::make_shared<const platform::Image>(std::move(*decoded)));
      });
}

Node placeholder(double width, double height, double radius) {
  return ZStack({ShapeNode(Shape::roundedRectangle(radius, true))
                     .fill(Color::primary().withOpacity(0.06)),
                 ProgressView().controlSize(ControlSize::small)})
      .frame(width, height)
      .id("imagePlaceholder");
}

// The pixel size serves as the natural size; the callers then scale the image through `resizable`
// and a frame.
Node imageNode(const platform::Image& image) {
  return Image(image.rgba, {static_cast<double>(image.width), static_cast<double>(image.height)});
}

}  // namespace

Node GeneratedChatImageView::body(ViewContext& context) const {
  auto local = context.local<ImageLocal>();
  auto image = local->image.get();
  // A view made for another file shows no image of the previous one.
  if (local->loadingURL != url_) image = nullptr;
  Node content;
  if (image) {
    Shape rounded = Shape::roundedRectangle(12, true);
    // Wide images shrink to `kMaxWidth` and narrower ones keep their width; the height follows the
    // aspect ratio. 1344 × 1008 pixels show at 336 × 252, while 200 × 100 stays as it is. A width
    // of 0 gives height 0 instead of a division by zero.
    double width = std::min<double>(kMaxWidth, image->width);
    double height = image->width > 0 ? width * image->height / image->width : 0;
    content = imageNode(*image)
                  .resizable()
                  .aspectRatio(ImageScaling::fit)
                  .frame(FrameSpec{.maxWidth = kMaxWidth})
                  .frame(width, height)
                  .clipShape(rounded)
                  .contentShape(rounded)
                  .onTapGesture(onPreview_)
                  .contextMenu({Button(platform::localized("Copy image"), onCopy_),
                                Button(platform::localized("Save image as..."), onSave_),
                                Button(platform::localized("Add image to photos"), onAddToPhotos_)})
                  .onHover([](bool inside) {
                    // The push on entry is paired with the pop on exit, which brings back the
                    // cursor that was set before.
                    if (inside) {
                      platform::Cursor::pointingHand().push();
                    } else {
                      platform::Cursor::pop();
                    }
                  })
                  .help(platform::localized("Open preview"))
                  .id("generatedImage");
  } else {
    content = placeholder(160, 120, 12);
  }
  return withImageLoading(content, local, url_);
}

// Scales by the smaller of the two box ratios, capped at 1. For a 200 × 200 box, 800 × 400 gives
// min(0.25, 0.5, 1) = 0.25 and so 200 × 100, while 100 × 50 stays unchanged. A natural size with a
// zero or negative side yields the whole box.
platform::Size UploadedChatImageView::fittedSize(platform::Size natural, double maxWidth,
                                                 double maxHeight) {
  if (natural.width > 0 && natural.height > 0) {
    double scale = std::min({maxWidth / natural.width, maxHeight / natural.height, 1.0});
    return {natural.width * scale, natural.height * scale};
  }
  return {maxWidth, maxHeight};
}

Node UploadedChatImageView::body(ViewContext& context) const {
  auto local = context.local<ImageLocal>();
  auto image = local->image.get();
  // The body can run for a new path before the load task has cleared the image, so the previous
  // picture may still be in the local state here.
  if (local->loadingURL != url_) image = nullptr;
  bool dark = context.environment().colorScheme == ColorScheme::dark;
  Node content;
  if (!image) {
    // At most 160 × 120, and no larger than the owner's box: a box of 80 × 80 gets a placeholder
    // of 80 × 80.
    content = placeholder(std::min(maxWidth_, 160.0), std::min(maxHeight_, 120.0), 16);
  } else if (fillsFrame_) {
    // Filling scales the image until it covers the box; the rectangular clip cuts off what sticks
    // out.
    content = imageNode(*image)
                  .resizable()
                  .aspectRatio(ImageScaling::fill)
                  .frame(maxWidth_, maxHeight_)
                  .clipShape(Shape::rectangle())
                  .id("uploadedImage");
  } else if (!isSVGFile(url_.filename().string(), contentType_)) {
    // Equal minimum and maximum pin the frame to the fitted size, so the backdrop and the rounded
    // clip follow the picture's own edges and not the box. The backdrop shows through transparent
    // pixels.
    platform::Size shown =
        fittedSize({static_cast<double>(image->width), static_cast<double>(image->height)},
                   maxWidth_, maxHeight_);
    content = imageNode(*image)
                  .resizable()
                  .aspectRatio(ImageScaling::fit)
                  .frame(FrameSpec{.minWidth = shown.width,
                                   .maxWidth = shown.width,
                                   .minHeight = shown.height,
                                   .maxHeight = shown.height,
                                   .alignment = Alignment::trailing()})
                  .background(ColorFill(dark ? Color::black().withOpacity(0.42)
                                             : Color::white().withOpacity(0.96))
                                  .id("imageBackdrop"))
                  .clipShape(Shape::roundedRectangle(8, true))
                  .id("uploadedImage");
  } else {
    // An SVG is fitted to the full box without the cap of `fittedSize`, so a small drawing may be
    // enlarged. It gets no backdrop.
    content = imageNode(*image)
                  .resizable()
                  .aspectRatio(ImageScaling::fit)
                  .frame(maxWidth_, maxHeight_)
                  .clipShape(Shape::roundedRectangle(8, true))
                  .id("uploadedImage");
  }
  return withImageLoading(content, local, url_);
}

// The object has to be owned by a `shared_ptr`, because `preview` hands out `weak_from_this()`.
std::shared_ptr<ImageQuickLookPreviewer> ImageQuickLookPreviewer::shared() {
  static auto previewer = std::make_shared<ImageQuickLookPreviewer>();
  return previewer;
}

// The URL is set before `reloadData`, since the panel's answers come from `previewURL_`. Encoding
// keeps the path valid as a URL: a space becomes %20. Without a panel the URL is still stored.
void ImageQuickLookPreviewer::preview(const std::filesystem::path& url) {
  previewURL_ = "file://" + platform::percentEncoded(url.string(), platform::kURLPathAllowed);
  auto panel = platform::QuickLookPreviewPanel::shared();
  if (!panel) return;
  panel->setDataSource(weak_from_this());
  panel->setDelegate(weak_from_this());
  panel->reloadData();
  panel->makeKeyAndOrderFront();
}

// The index is ignored because `numberOfPreviewItems` reports at most one item.
platform::PreviewItem ImageQuickLookPreviewer::previewItem(std::size_t) {
  return {previewURL_.value_or(""), ""};
}

}  // namespace ondrel
