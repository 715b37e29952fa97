/*
 * Applies formatting commands in Notes, by a keyboard shortcut or by clicking a menu item through
 * a generated AppleScript, and reads back which commands the menus mark as active. Both menu paths
 * share `kRoutes`: it picks the menu a click script searches and limits which commands a marked
 * title may stand for. Clicking finds items by title, while reading walks the Accessibility tree
 * and tries key equivalents before titles. Script failures are logged and come back as outcome
 * values; a menu that can't be found while reading comes back as `nullopt`.
 */
#include "notes/interaction/NotesFormattingService.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <map>

#include "notes/interaction/AppleScriptRunner.h"
#include "notes/interaction/NotesMenuTitles.h"
#include "notes/interaction/NotesPresenceState.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

namespace AXAttribute = platform::AXAttribute;
using platform::Accessibility;
using platform::AXUIElement;
using C = NotesFormatCommand;
using Kind = NotesFormattingService::MenuItemKind;

namespace {

// The route of every command, in the order the menu state is read in.
struct Route {
  NotesFormatCommand command;
  Kind kind;
  // False keeps the command out of the title lookup in `readMarkedItems`; table and link can still
  // be clicked, but are not reported as active.
  bool state;
};
constexpr std::array<Route, 17> kRoutes{{
    {C::title, Kind::format, true},
    {C::heading, Kind::format, true},
    {C::subheading, Kind::format, true},
    {C::body, Kind::format, true},
    {C::monostyled, Kind::format, true},
    {C::bulletedList, Kind::format, true},
    {C::dashedList, Kind::format, true},
    {C::numberedList, Kind::format, true},
    {C::checklist, Kind::format, true},
    {C::quote, Kind::format, true},
    {C::table, Kind::format, false},
    {C::bold, Kind::font, true},
    {C::italic, Kind::font, true},
    {C::underline, Kind::font, true},
    {C::strikethrough, Kind::font, true},
    {C::highlight, Kind::font, true},
    {C::addLink, Kind::link, false},
}};

// Builds an AppleScript list literal, for example {"Bold", "Fett"} from two titles. An empty span
// gives {}, over which a script's repeat loop runs zero times and ends in its "not found" error.
std::string titleList(std::span<const std::string_view> titles) {
  std::string out = "{";
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (i > 0) out += ", ";
    // The shipped titles hold no quote or backslash; quoting keeps added ones a single literal.
    out += platform::appleScriptQuoted(titles[i]);
  }
  return out + "}";
}

using Lines = std::vector<std::pair<int, std::string>>;

// Appends script lines that leave `variable` holding the first menu whose title is in the list.
// Each pair is an indent and a line of script. The variable starts as missing value so that the
// last line can tell a failed search from a successful one.
void findMenuBlock(Lines& lines, const std::string& variable, const std::string& titles,
                   const std::string& error) {
  lines.push_back({0, "set " + variable + " to missing value"});
  lines.push_back({0, "repeat with menuBarItem in menu bar items of menu bar 1"});
  lines.push_back({2, "if " + titles + " contains (name of menuBarItem as text) then"});
  lines.push_back({4, "set " + variable + " to menu 1 of menuBarItem"});
  lines.push_back({4, "exit repeat"});
  lines.push_back({2, "end if"});
  lines.push_back({0, "end repeat"});
  lines.push_back({0, "if " + variable + " is missing value then error \"" + error + "\""});
}

// Tries the titles in order and clicks the first that exists, then leaves the loop so that a
// second matching title can't click again and undo a toggle. The failure check must stay the last
// line, because `menuClickScript` replaces it for links.
Lines clickItemBlock(const std::string& menu, const std::string& titles, const std::string& error,
                     const std::string& flag = "clickedItem") {
  Lines lines;
  lines.push_back({0, "set " + flag + " to false"});
  lines.push_back({0, "repeat with itemName in " + titles});
  lines.push_back({2, "set itemTitle to itemName as text"});
  lines.push_back({2, "if exists menu item itemTitle of " + menu + " then"});
  lines.push_back({4, "click menu item itemTitle of " + menu});
  lines.push_back({4, "set " + flag + " to true"});
  lines.push_back({4, "exit repeat"});
  lines.push_back({2, "end if"});
  lines.push_back({0, "end repeat"});
  lines.push_back({0, "if " + flag + " is false then error \"" + error + "\""});
  return lines;
}

// Key characters compare ignoring case and diacritics.
std::u32string foldedKey(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // Decomposition splits an accented letter into its base and a combining mark, which the loop
  // then drops: "É" becomes E plus an accent and ends as "e". If ICU has no normalizer to give,
  // the text is folded without being decomposed.
  icu::UnicodeString decomposed = U_SUCCESS(status)
                                      ? nfd->normalize(icu::UnicodeString::fromUTF8(text), status)
                                      : icu::UnicodeString::fromUTF8(text);
  std::u32string out;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // Advances by two units for a character outside the basic plane, so a surrogate pair is not
    // read twice.
    i += U16_LENGTH(c);
    if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
    out += static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  return out;
}

struct Signature {
  NotesFormatCommand command;
  std::string_view key;
  bool shift;
};
// Title, heading, body and the others carry Shift, which keeps body's B apart from bold's B in the
// font table. Quote has two entries because either quote character may be reported as its key.
constexpr Signature kFormatSignatures[] = {
    {C::title, "T", true},      {C::heading, "H", true},      {C::subheading, "J", true},
    {C::body, "B", true},       {C::monostyled, "M", true},   {C::bulletedList, "7", true},
    {C::dashedList, "8", true}, {C::numberedList, "9", true}, {C::checklist, "L", true},
    {C::quote, "'", false},     {C::quote, "\"", false}};
// Strikethrough has no entry here, so a marked strikethrough item is recognised by its title.
constexpr Signature kFontSignatures[] = {{C::bold, "B", false},
                                         {C::italic, "I", false},
                                         {C::underline, "U", false},
                                         {C::highlight, "E", true}};

// A failed read and a value that is not an element array both become an empty list, so callers can
// loop without a separate error path.
std::vector<AXUIElement> children(const AXUIElement& element) {
  auto value = Accessibility::copyAttributeValue(element, AXAttribute::kChildren);
  if (!value) return {};
  return value->asElementArray().value_or(std::vector<AXUIElement>{});
}
// A missing attribute and one that is not a string both read as empty, which `readMarkedItems`
// takes as "no mark".
std::string textOf(const AXUIElement& element, std::string_view attribute) {
  auto value = Accessibility::copyAttributeValue(element, attribute);
  if (!value || !value->asString()) return {};
  return *value->asString();
}
// Zero, also used when the attribute can't be read, stands for Command alone in the Accessibility
// encoding.
long modifiersOf(const AXUIElement& element) {
  auto value = Accessibility::copyAttributeValue(element, AXAttribute::kMenuItemCmdModifiers);
  if (!value || !value->asNumber()) return 0;
  return static_cast<long>(*value->asNumber());
}
// Whether the item's key equivalent is `key` with Command, and Shift exactly when asked.
bool hasKeyEquivalent(const AXUIElement& item, std::string_view key, bool shift) {
  auto value = Accessibility::copyAttributeValue(item, AXAttribute::kMenuItemCmdChar);
  if (!value || !value->asString() || foldedKey(*value->asString()) != foldedKey(key)) return false;
  const long modifiers = modifiersOf(item);
  // In this encoding Command is implied and bit 8 says it is absent. Bit 1 is Shift, so a value of
  // 1 matches title's T and a value of 0 matches bold's B.
  if (modifiers & 8) return false;
  return ((modifiers & 1) != 0) == shift;
}

void readMarkedItems(const std::vector<AXUIElement>& items, std::span<const Signature> signatures,
                     Kind kind, NotesFormatCommandSet& result, bool lookForFont);

// The title is tried first; failing that, a submenu holding Command-B without Shift identifies the
// font menu, so an unlisted translation of its title still works.
bool isFontItem(const AXUIElement& item) {
  if (NotesMenuTitles::contains(NotesMenuTitles::fontMenu(), textOf(item, AXAttribute::kTitle)))
    return true;
  const auto submenus = children(item);
  if (submenus.empty()) return false;
  for (const auto& entry : children(submenus.front())) {
    if (hasKeyEquivalent(entry, "B", false)) return true;
  }
  return false;
}

// Adds the command of each marked item to `result`, which the caller owns and which is not cleared
// here. The Format menu is read with `lookForFont` set, and the font submenu is then read with it
// off, so the recursion goes one level deep.
void readMarkedItems(const std::vector<AXUIElement>& items, std::span<const Signature> signatures,
                     Kind kind, NotesFormatCommandSet& result, bool lookForFont) {
  for (const auto& item : items) {
    if (!textOf(item, AXAttribute::kMenuItemMarkChar).empty()) {
      bool matched = false;
      for (const auto& signature : signatures) {
        if (hasKeyEquivalent(item, signature.key, signature.shift)) {
          result.insert(signature.command);
          matched = true;
          break;
        }
      }
      // Titles are the fallback for marked items whose key equivalent matched nothing. Just routes
      // of the same kind are considered, so a title in the font submenu can't yield a paragraph
      // style.
      if (!matched) {
        const std::string title = textOf(item, AXAttribute::kTitle);
        for (const auto& route : kRoutes) {
          if (route.kind != kind || !route.state) continue;
          if (NotesMenuTitles::contains(NotesMenuTitles::itemTitles(route.command), title)) {
            result.insert(route.command);
            break;
          }
        }
      }
    }
    // Done whether or not the item itself is marked, since the marks for bold, italic and the like
    // sit on the entries inside its submenu.
    if (lookForFont && isFontItem(item)) {
      const auto submenus = children(item);
      if (!submenus.empty())
        readMarkedItems(children(submenus.front()), kFontSignatures, Kind::font, result, false);
    }
  }
}

// Each bar item is tried by title and then by looking for Command-Shift-T, the title style's
// shortcut, among its entries. Bar items without a menu are skipped.
std::optional<AXUIElement> formatMenu(const AXUIElement& menuBar) {
  for (const auto& barItem : children(menuBar)) {
    const auto menus = children(barItem);
    if (menus.empty()) continue;
    if (NotesMenuTitles::contains(NotesMenuTitles::formatMenu(),
                                  textOf(barItem, AXAttribute::kTitle)))
      return menus.front();
    for (const auto& entry : children(menus.front())) {
      if (hasKeyEquivalent(entry, "T", true)) return menus.front();
    }
  }
  return std::nullopt;
}

}  // namespace

NotesFormattingService::NotesFormattingService()
    : logger_("NotesFormattingService"), readerLock_(std::make_shared<std::mutex>()) {}

std::optional<Kind> NotesFormattingService::menuItemKind(NotesFormatCommand command) {
  for (const auto& route : kRoutes) {
    if (route.command == command) return route.kind;
  }
  return std::nullopt;
}

// Builds the whole script as indented lines and wraps them in the System Events block at the end.
// Font items need two searches, first the Format menu and then the font submenu inside it, while
// links are looked for in the Edit menu.
std::string NotesFormattingService::menuClickScript(NotesFormatCommand command, MenuItemKind kind) {
  Lines body;
  const std::string items = titleList(NotesMenuTitles::itemTitles(command));
  auto append = [&](const Lines& block, int extraIndentFirst = 0) {
    for (std::size_t i = 0; i < block.size(); ++i)
      body.push_back({block[i].first + (i == 0 ? extraIndentFirst : 0), block[i].second});
  };
  if (kind == Kind::link) {
    findMenuBlock(body, "editMenu", titleList(NotesMenuTitles::editMenu()),
                  "Notes edit menu is unavailable");
    Lines addLink = clickItemBlock("editMenu", items, "", "clickedLink");
    // Replaces the block's failure check, so a missing "add" item opens a branch instead of
    // raising an error. The branch tries the "edit link" titles, and an error follows just when
    // those are missing too. The matching "end if" is pushed below.
    addLink.back() = {0, "if clickedLink is false then"};
    append(addLink);
    append(clickItemBlock("editMenu", titleList(NotesMenuTitles::editLinkItem()),
                          "Notes link menu item is unavailable"),
           2);
    body.push_back({0, "end if"});
  } else {
    findMenuBlock(body, "formatMenu", titleList(NotesMenuTitles::formatMenu()),
                  "Notes format menu is unavailable");
    if (kind == Kind::font) {
      body.push_back({0, "set fontMenu to missing value"});
      body.push_back({0, "repeat with menuEntry in menu items of formatMenu"});
      body.push_back({2, "if " + titleList(NotesMenuTitles::fontMenu()) +
                             " contains (name of menuEntry as text) then"});
      body.push_back({4, "set fontMenu to menu 1 of menuEntry"});
      body.push_back({4, "exit repeat"});
      body.push_back({2, "end if"});
      body.push_back({0, "end repeat"});
      body.push_back(
          {0, "if fontMenu is missing value then error \"Notes font menu is unavailable\""});
      append(clickItemBlock("fontMenu", items, "Notes font menu item is unavailable"));
    } else {
      append(clickItemBlock("formatMenu", items, "Notes format menu item is unavailable"));
    }
  }
  std::string script = "tell application \"System Events\"\n  tell process \"Notes\"";
  // The indents are for readability; AppleScript ignores leading spaces.
  for (std::size_t i = 0; i < body.size(); ++i) {
    script += "\n" + std::string(static_cast<std::size_t>(body[i].first + (i == 0 ? 4 : 0)), ' ') +
              body[i].second;
  }
  script += "\n  end tell\nend tell";
  return script;
}

NotesFormattingOutcome NotesFormattingService::postFormattingShortcut(
    std::uint16_t keyCode, platform::ModifierFlags flags) {
  // Checked right before posting: a shortcut posted while another application is in front would
  // format (or edit) text there.
  const auto frontmost = platform::Workspace::shared().frontmostApplication();
  // An unknown frontmost application is treated like a wrong one. This and a failed post return
  // the same outcome, so the log entry is what tells them apart.
  if (!frontmost || frontmost->bundleIdentifier != kNotesBundleIdentifier) {
    logger_.error("Notes is not frontmost; the formatting keyboard shortcut was not posted");
    return NotesFormattingOutcome::shortcutFailed;
  }
  if (postKeyStroke(keyCode, flags)) return NotesFormattingOutcome::postedShortcut;
  logger_.error("Could not post Notes formatting keyboard shortcut");
  return NotesFormattingOutcome::shortcutFailed;
}

platform::Task<NotesFormattingOutcome> NotesFormattingService::applyThroughMenu(
    NotesFormatCommand command) {
  const auto kind = menuItemKind(command);
  // Copied into the coroutine frame, so the code that runs after the await does not reach through
  // `this` to log.
  const platform::Logger logger = logger_;
  if (!kind) co_return NotesFormattingOutcome::unavailable;
  try {
    co_await runAppleScript(menuClickScript(command, *kind), "click Notes formatting menu", logger);
    co_return NotesFormattingOutcome::clickedMenu;
  } catch (const AppleScriptExecutionError& error) {
    // A script that could not be created is reported as `unavailable`, the same outcome as a
    // command without a route; other script errors count as a failed click.
    if (error.kind() == AppleScriptExecutionError::Case::unavailable) {
      logger.error("Could not create Notes formatting menu click script");
      co_return NotesFormattingOutcome::unavailable;
    }
    logger.error("Notes formatting menu click failed:", {platform::Logger::priv(error.message())});
    co_return NotesFormattingOutcome::menuClickFailed;
  } catch (const std::exception& error) {
    logger.error("Notes formatting menu click failed:", {platform::Logger::priv(error.what())});
    co_return NotesFormattingOutcome::menuClickFailed;
  }
}

// `nullopt` means the menu bar or the Format menu could not be found, whereas an empty set means
// the menu was read and no known item was marked. Callers need to keep the two apart.
std::optional<NotesFormatCommandSet> NotesFormattingService::readActiveCommands(
    std::int32_t processIdentifier) {
  const auto application = AXUIElement::application(processIdentifier);
  auto bar = Accessibility::copyAttributeValue(application, AXAttribute::kMenuBar);
  if (!bar || !bar->asElement()) return std::nullopt;
  const auto menu = formatMenu(*bar->asElement());
  if (!menu) return std::nullopt;
  NotesFormatCommandSet result;
  readMarkedItems(children(*menu), kFormatSignatures, Kind::format, result, true);
  return result;
}

platform::Task<std::optional<NotesFormatCommandSet>> NotesFormattingService::activeCommands(
    std::int32_t processIdentifier) {
  // The lambda holds its own reference to the mutex and does not capture `this`, so a read still
  // running when the service is destroyed keeps a valid lock. The lock lets one menu read run at a
  // time for this service.
  auto lock = readerLock_;
  co_return co_await platform::onBackground([lock, processIdentifier] {
    std::lock_guard guard(*lock);
    return readActiveCommands(processIdentifier);
  });
}

}  // namespace ondrel
