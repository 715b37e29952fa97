#pragma once
// The pasteboards of the simulated desktop: the general pasteboard that "Copy" and "Paste" use in
// every application, and private named ones (a drag's pasteboard, a test's own).
//
// A pasteboard holds typed items (several per write, each with bytes under type identifiers),
// property lists under older pasteboard types ("NSFilenamesPboardType") and a change count. As on
// the platform, the count goes up by one with each clear, so a reader that remembers it can tell
// whether anyone has written since; writes after a clear belong to that change. The pasteboard's
// own data for a type is that of its first item.
//
// Every operation takes the pasteboard's lock once, so applications may read and write it from any
// thread, and every read answers from one consistent state. `contents()` hands out that state as a
// value; a reader that takes time to read (an application's read latency) is layered on top by
// reading through it later, never by holding the lock.
//
// The pasteboard notes whether the contents of its current change count have been read (any
// read of the contents or of a type's data counts), as the platform's promised data tells its
// writer when a reader first asks for it: whoever wrote can tell that a paste has taken place.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/PasteboardItem.h"

namespace ondrel::platform {

// What a pasteboard holds at one moment. A plain value.
class PasteboardContents final : public PasteboardDataSource {
 public:
  std::vector<PasteboardItem> items;
  int changeCount = 0;

  void setPropertyList(std::string type, PropertyList value);
  std::optional<PropertyList> propertyList(std::string_view type) const;
  // The first item's data for `type`.
  std::optional<PasteboardBytes> data(std::string_view type) const override;
  // The first item's types, then the property-list types.
  std::vector<std::string> types() const;
  // The objects of the URL class: one per item holding a file URL or a web URL, in item order.
  std::vector<std::string> readURLs() const;
  // The first item's first image representation (a type conforming to "public.image").
  std::optional<std::pair<std::string, PasteboardBytes>> image() const;

 private:
  std::map<std::string, PropertyList, std::less<>> propertyLists_;
};

class Pasteboard {
 public:
  static constexpr std::string_view kString = "public.utf8-plain-text";
  static constexpr std::string_view kRTF = "public.rtf";
  static constexpr std::string_view kHTML = "public.html";
  static constexpr std::string_view kFileURL = "public.file-url";
  static constexpr std::string_view kURL = "public.url";
  static constexpr std::string_view kPNG = "public.png";
  static constexpr std::string_view kTIFF = "public.tiff";

  // The one general pasteboard of the desktop.
  static Pasteboard& general();

  explicit Pasteboard(std::string name = {});
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;

  const std::string& name() const { return name_; }

  // Removes every item and property list; returns the new change count (the unchanged one while
  // writes are refused).
  int clearContents();
  // Back to how a new desktop starts: empty and taking writes. The change count keeps counting,
  // so whoever remembered an earlier one sees a change.
  void reset();
  // Appends the items, in order. False (nothing written) for an empty list, or while writes are
  // refused.
  bool writeObjects(std::vector<PasteboardItem> items);
  // While set, `writeObjects`, `setData` and `setString` write nothing and answer false, and
  // `clearContents` clears nothing (the change count stays), as when the pasteboard server cannot
  // take the change; lets tests reach the failure paths of copying.
  void setRefusesWrites(bool refuses);
  // Write into the first item (made when there is none). `setString` stores UTF-8 bytes. False,
  // with nothing written, while writes are refused.
  bool setData(PasteboardBytes bytes, std::string_view type);
  bool setString(std::string_view text, std::string_view type);
  void setPropertyList(PropertyList value, std::string_view type);

  int changeCount() const;
  // True once anyone has read the contents (or a type's data) while `changeCount` was current;
  // false for any other change count.
  bool hasBeenRead(int changeCount) const;
  PasteboardContents contents() const;
  std::vector<PasteboardItem> pasteboardItems() const;
  std::vector<std::string> types() const;
  std::optional<PasteboardBytes> data(std::string_view type) const;
  std::optional<std::string> string(std::string_view type) const;
  std::optional<PropertyList> propertyList(std::string_view type) const;
  // The first of `types` that the first item (or a property list) holds; none otherwise.
  std::optional<std::string> availableType(const std::vector<std::string>& types) const;

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  PasteboardContents contents_;
  bool refusesWrites_ = false;
  mutable int readChangeCount_ = -1;  // the change count whose contents were read last
};

}  // namespace ondrel::platform
