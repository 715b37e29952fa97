#pragma once
// A note as a file the user can save: a Markdown document (title heading plus body, without a
// repeated title) or a one-page PDF as tall as the note, and the small text rules the copy
// commands share. Stateless; every operation is a function of its arguments, safe from any
// thread.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "notes/NoteContent.h"
#include "platform/UserMessage.h"

namespace ondrel {

enum class NoteExportFormat { markdown, pdf };

class NoteExportError : public platform::UserFacingError {
 public:
  enum class Case { noSelectedNote, couldNotCreatePDF };
  static NoteExportError noSelectedNote() { return NoteExportError(Case::noSelectedNote); }
  static NoteExportError couldNotCreatePDF() { return NoteExportError(Case::couldNotCreatePDF); }

  Case kind() const { return kind_; }
  std::string errorDescription() const;
  bool operator==(const NoteExportError& other) const { return kind_ == other.kind_; }

 private:
  explicit NoteExportError(Case kind);
  Case kind_;
};

struct NoteExportFile {
  std::string suggestedFileName;
  std::vector<std::uint8_t> bytes;
};

struct NoteExportService {
  // Page geometry of the PDF, in points: US Letter width, a 36-point margin on every side.
  static constexpr double kPageWidth = 612;
  static constexpr double kMinimumPageHeight = 792;
  static constexpr double kMargin = 36;

  // Throws `NoteExportError` (the PDF format only).
  static NoteExportFile exportNote(std::string_view title, std::string_view html,
                                   NoteExportFormat format);
  static std::string markdownDocument(std::string_view title, std::string_view body);
  // The note as the copy and export commands write it. Markdown: the title as a heading once (its
  // characters escaped as the body's are), then the content's Markdown. Plain text: the note's
  // characters, headed by the title and a blank line unless they begin with it.
  static std::string markdownDocument(std::string_view title, const NoteContent& content);
  static std::string plainTextDocument(std::string_view title, std::string_view plainText);
  // The body without leading level-one headings that together spell the title.
  static std::string removingLeadingTitleHeading(std::string_view body, std::string_view title);
  // Markdown lines as plain text: heading markers, links, emphasis and code markers removed.
  static std::string plainText(std::string_view markdown);
  // A file name without extension: unsafe characters cut, white space collapsed, dots and spaces
  // trimmed, at most 120 characters; "Untitled Note" when nothing is left.
  static std::string fileBaseName(std::string_view title);
  // The note's HTML laid out on one page 612 points wide and at least 792 tall. Nothing outside
  // the note is loaded: images the note embeds as data URLs are drawn (within the note's image
  // budget, scaled down to the text width), remote and file images are never fetched. Throws
  // `NoteExportError`.
  static std::vector<std::uint8_t> makePDF(std::string_view html);
  static std::vector<std::uint8_t> makePDF(const NoteContent& content);
};

}  // namespace ondrel
