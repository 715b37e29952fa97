#pragma once
// What the system knows about the text in front of the user when an AI request starts, the test
// that decides whether two contexts show the same note, and the prompt's environment sections.
// Plain values and pure functions; texts are trimmed before they are looked at.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/wire/JSONValue.h"
#include "notes/NoteImage.h"
#include "platform/async/Clock.h"

namespace ondrel {

struct AINoteContext {
  std::string appName;
  bool isAppleNotesActive = false;
  std::string selectedText;
  std::string currentLine;
  std::string noteText;
  std::optional<std::string> noteID;
  std::optional<std::string> noteTitle;
  std::optional<std::string> sourceBundleID;
  platform::WallTime capturedAt{};

  bool operator==(const AINoteContext&) const = default;

  bool hasContent() const;
  bool hasNoteTitle() const;
  bool isFromAppleNotes() const;
  // Whether `candidate` shows the same note: equal note texts, or, without a note text here, every
  // non-blank fragment (selection, current line) found in the candidate's note text, one of them
  // at least 24 characters and 4 words long.
  bool isSameContext(const AINoteContext& candidate) const;
  // This context, its missing title taken from the first candidate that shows the same note.
  AINoteContext fillingMissingTitle(const AINoteContext& lastAvailable,
                                    const AINoteContext& shown) const;
  std::string focusLabel() const;
  std::string renderedPromptContext() const;

  // The stored form, keys in order; the date in the enclosing file's own form.
  using DateEncoder = std::function<JSONValue(platform::WallTime)>;
  using DateDecoder = std::function<std::optional<platform::WallTime>(const JSONValue&)>;
  JSONValue encoded(const DateEncoder& encodeDate) const;
  // Absent when a required key is missing or of the wrong type; unknown keys are ignored.
  static std::optional<AINoteContext> decode(const JSONValue& value, const DateDecoder& decodeDate);
};

// A context with the images taken from the same note, in note order.
struct AINoteContextSnapshot {
  AINoteContext context;
  std::vector<NoteImage> images;
  bool operator==(const AINoteContextSnapshot&) const = default;
};

}  // namespace ondrel
