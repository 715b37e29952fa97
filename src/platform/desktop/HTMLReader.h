#pragma once
// The desktop's one HTML reader: the text system's HTML import (`AttributedText::fromHTML`), the
// simulated Notes' HTML (notes/NoteHTML.h) and the rich-text editor's paste
// (apps/TextApplication.h) read through it. libxml2's HTML parser reads the markup, and the reader
// hands its elements and text, in document order, to a handler:
// - Malformed markup is repaired as libxml2 repairs it: an end tag closes the elements it implies,
//   a stray one is dropped, a new <p>, <li>, <tr> or <td> closes the one before, what is still open
//   at the end is closed. Every start is matched by its end, so a handler's stack never underflows.
// - A fragment reads as a document's body does: text at its top is in no element (libxml2 would
//   make up a <p> for it). The document's <html> and <body>, comments, processing instructions
//   and the doctype are not reported, nor is anything inside <script>, <style>, <title> or
//   <head>. Element and attribute names are lower case.
// - Character references are read as HTML reads them: every name of the standard's table
//   (&bigstar;, &NotEqualTilde; …; the 106 legacy names also without their semicolon, except
//   before a letter, digit or "=", where HTML leaves them in an attribute; the reader leaves them
//   there in text too), numeric
//   references with 0x80–0x9F read as windows-1252 and 0, surrogates and values past U+10FFFF
//   as U+FFFD, in text and in attribute values alike. (libxml2 2.9 knows HTML 4's 253 names, some
//   as other characters, and drops the numeric references it cannot encode: before libxml2 reads
//   the markup, the reader writes every named reference but the five libxml2 finds first
//   (&amp; &lt; &gt; &quot; &nbsp;), and each numeric one that libxml2 would read otherwise, in
//   the numeric form of the characters HTML reads.)
// - A long base64 payload (a picture's data URL) reads as written, as libxml2 reads it; the
//   reader holds it aside while libxml2 reads the rest, which reads a value a character at a time.
// - The input is UTF-8 text, as the pasteboard and a note's body hold it: a charset that the
//   markup declares is not acted upon (the text was decoded already), and a byte sequence that is
//   not UTF-8 reads as U+FFFD. A UTF-8 byte-order mark is skipped.
// - Text between two tags reaches the handler in one call, white space as written.
// - Plain markup (internal/HTMLReaderWays.h: the common text, list and table elements, each ended
//   where it was opened, attributes (unquoted values of common characters only), references
//   whose reading is known, comments, a document's doctype and its own <html>, <head> and <body>
//   tags) is walked by the reader itself and reported as libxml2 reports it, which for that form
//   is the markup as it stands; libxml2's own tables say which element closes which. From the
//   first text or tag that is not plain on, libxml2 reads the rest, in its state there.
// Pure; any thread (libxml2 is initialised once, on first use).
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ondrel::platform {

class HTMLReader {
 public:
  struct Attribute {
    std::string_view name;   // lower case
    std::string_view value;  // references decoded; empty for an attribute without a value
  };

  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void startElement(std::string_view name, std::span<const Attribute> attributes) = 0;
    // Also for an element without content (<br>, <img>), right after its start.
    virtual void endElement(std::string_view name) = 0;
    virtual void text(std::string_view text) = 0;
  };

  // Reads `html` to the end (input past 2 GiB is not read: nothing is reported).
  static void read(std::string_view html, Handler& handler);

  // The value of the first attribute named `name` (lower case).
  static std::optional<std::string_view> attribute(std::span<const Attribute> attributes,
                                                   std::string_view name);
};

}  // namespace ondrel::platform
