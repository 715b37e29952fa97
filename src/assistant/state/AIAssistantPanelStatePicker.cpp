// The composer's side of the panel state: the question's follow-up, the mention and skill picker,
// its sections and highlight, and the token edits of the question. Offsets into the question are
// UTF-16 units, the composer's units.
#include <algorithm>

#include "assistant/mentions/AssistantStateError.h"
#include "assistant/mentions/MentionTrigger.h"
#include "assistant/state/AIAssistantPanelState.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "platform/Utf8.h"

namespace ondrel {
namespace {

using ContextScope = AIAssistantMentionPickerItem::ContextScope;

// A surrogate is half a character and has no white space property of its own, so it is ruled out
// before the lookup.
bool isWhitespaceUnit(char16_t c) {
  return !(c >= 0xD800 && c <= 0xDFFF) && unicode::isWhitespaceOrNewline(c);
}

// A blank title counts as no title, here and in the functions built on this one.
bool hasTitle(const AINoteContext& context) {
  return context.noteTitle && !platform::isBlank(*context.noteTitle);
}

bool hasContentOrTitle(const AINoteContext& context) {
  return context.hasContent() || hasTitle(context);
}

std::optional<std::string> trimmedTitle(const AINoteContext& context) {
  if (!hasTitle(context)) return std::nullopt;
  return platform::trimmed(*context.noteTitle);
}

// An empty query matches every title, so a bare trigger character lists everything on offer.
bool matchesQuery(std::string_view title, std::string_view query) {
  return query.empty() || unicode::containsIgnoringCaseAndDiacritics(title, query);
}

// At most `limit` characters; a longer text keeps its first `limit`, trimmed, and "...".
std::string truncatedWithEllipsis(std::string_view text, std::size_t limit) {
  // The boundaries include both ends, so a text of n characters has n + 1 of them. With a limit of
  // 12, 12 characters give 13 boundaries and stay whole, while 13 give 14 and are cut at
  // boundaries[12]. The dots come on top of the limit.
  const auto boundaries = unicode::graphemeBoundaries(text);
  if (boundaries.size() <= limit + 1) return std::string(text);
  return platform::trimmed(text.substr(0, boundaries[limit])) + "...";
}

bool isLineBreak(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// The one spelling of a skill in the question. Inserting, finding and removing a skill all compare
// against it, so a change here leaves tokens already written unrecognised.
std::string skillToken(const Skill& skill) { return "/" + skill.displayTitle(); }

// The caret's word of the question as UTF-16 units: from after the last ASCII white space before
// the caret to one character past it, with the question's index of its first unit and the
// caret's within it. A trigger that counts lies in it, so a question of megabytes is never
// converted whole at a key.
struct CaretWord {
  std::u16string units;
  std::size_t offset = 0;
  std::size_t caret = 0;
};

// Finds the caret's byte, then widens it to a word. For "é @jo" with the caret at 5, the walk ends
// at byte 6, the word starts at byte 3, and the result is "@jo" with caret 3 and offset 2, the
// place of "@" in UTF-16 units.
CaretWord caretWord(const std::string& question, std::optional<std::int64_t> location) {
  // The caret's byte, counting the UTF-16 units of the text before it.
  const std::size_t wanted =
      location && *location >= 0 ? static_cast<std::size_t>(*location) : question.size() * 2;
  std::size_t units = 0, byte = 0;
  while (byte < question.size() && units < wanted) {
    // A run of ASCII has one unit per byte and is skipped in one step, cut off at the caret.
    const std::size_t run = std::min(
        platform::asciiPrefixLength(std::string_view(question).substr(byte)), wanted - units);
    if (run > 0) {
      byte += run;
      units += run;
      continue;
    }
    const std::size_t length =
        platform::utf8SequenceLength(static_cast<unsigned char>(question[byte]));
    // A four-byte sequence is a surrogate pair, so it counts two units. A location between the
    // halves ends up after the whole character.
    units += length == 4 ? 2 : 1;
    // The bound keeps a sequence cut short at the end of the text from carrying the index past it.
    byte = std::min(question.size(), byte + length);
  }
  auto isASCIISpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  // Walking back by bytes cannot stop inside a character, because every byte of a multibyte
  // sequence is 0x80 or above and matches no ASCII space.
  std::size_t start = byte;
  while (start > 0 && !isASCIISpace(question[start - 1])) --start;
  // The extra character is taken as a whole sequence, so the conversion does not get a piece of
  // one.
  std::size_t end = byte;
  if (end < question.size())
    end = std::min(question.size(),
                   end + platform::utf8SequenceLength(static_cast<unsigned char>(question[end])));
  CaretWord word;
  word.units = unicode::toUtf16(question.substr(start, end - start));
  word.caret = unicode::toUtf16(question.substr(start, byte - start)).size();
  // units counts up to the caret, so taking off the caret's place in the word gives the question's
  // index of the word's first unit.
  word.offset = units - word.caret;
  return word;
}

}  // namespace

// --- The question's follow-up -----------------------------------------------------------------

void AIAssistantPanelState::questionDidChange(const std::string& previous) {
  const auto& text = question.peek();
  // The revision moves only when the text differs; the steps below run either way.
  if (previous != text) questionRevision.set(platform::uuidV4String());
  auto present = skillIDsPresent(text);
  auto ids = selectedSkillIDs.peek();
  std::erase_if(
      ids, [&](const std::string& id) { return std::ranges::find(present, id) == present.end(); });
  selectedSkillIDs.set(std::move(ids));
  noteMentions->syncAttachments(text);
  updateMentionTrigger();
}

// Gives the start and length of the trigger text in UTF-16 units of the whole question, from the
// trigger character up to the caret. In "é @jo" with the caret at the end this is {2, 3}. Empty
// when the caret is in no trigger.
std::optional<std::pair<std::size_t, std::size_t>> AIAssistantPanelState::triggerRange() const {
  // A trigger that counts lies in the caret's word; the composer's own rule finds it there.
  const CaretWord word = caretWord(question.peek(), composerSelectionLocation.peek());
  const auto trigger = mentionTriggerLocation(word.units, word.caret);
  if (!trigger) return std::nullopt;
  return std::pair{word.offset + *trigger, word.caret - *trigger};
}

// Derives the picker's state from the caret's word. No trigger clears everything; a finished token
// clears query and highlight but keeps the trigger character; otherwise the query is set and the
// highlight follows.
void AIAssistantPanelState::updateMentionTrigger() {
  auto range = triggerRange();
  if (!range) {
    mentionSearchQuery.set(std::nullopt);
    mentionTrigger.set(std::nullopt);
    highlightedPickerItemID.set(std::nullopt);
    noteMentions->updateSearch(std::nullopt, false);
    return;
  }
  const CaretWord word = caretWord(question.peek(), composerSelectionLocation.peek());
  const std::u16string& text = word.units;
  // The range counts from the start of the question and the word has its own index, so the offset
  // is taken off.
  const std::size_t first = range->first - word.offset;
  const char trigger = text[first] == u'@' ? '@' : '/';
  mentionTrigger.set(trigger);
  if (isCompletedToken(unicode::toUtf8(text.substr(first, range->second)))) {
    mentionSearchQuery.set(std::nullopt);
    highlightedPickerItemID.set(std::nullopt);
    return;
  }
  // The query leaves out the trigger character: "@jo" gives "jo". A lone "@" gives an empty
  // string, which still counts as a query, unlike nullopt.
  auto query = unicode::toUtf8(text.substr(first + 1, range->second - 1));
  mentionSearchQuery.set(query);
  // A skill trigger passes no query, as the note search serves "@" only.
  noteMentions->updateSearch(trigger == '@' ? std::optional(query) : std::nullopt, false);
  // This comes last because the rows it chooses from depend on the trigger and query set above.
  updateHighlightedPickerItem();
}

// --- Picker rows ------------------------------------------------------------------------------

std::vector<AIAssistantPanelState::PickerItem> AIAssistantPanelState::mentionPickerItems() const {
  std::vector<PickerItem> items;
  const auto trigger = mentionTrigger.peek();
  if (!trigger) return items;
  const std::string query = platform::trimmed(mentionSearchQuery.peek().value_or(""));
  if (*trigger == '/') {
    for (auto& skill : skillPickerSection()) items.push_back(PickerItem::skill(std::move(skill)));
    return items;
  }
  // The current note can turn up both as a scope row and as a search result. The result is dropped
  // only if the scope row passed the filter; otherwise the note would vanish from the list.
  bool currentNoteKept = false;
  for (const auto& scope : offeredContextScopes()) {
    if (!matchesQuery(pickerItemTitle(scope), query)) continue;
    currentNoteKept |= *scope.contextScope() == ContextScope::currentNote;
    items.push_back(scope);
  }
  std::optional<std::string> listedNoteID;
  if (currentNoteKept) listedNoteID = offeredSourceContext().noteID;
  for (const auto& result : noteMentions->results.peek()) {
    if (listedNoteID && result.id == *listedNoteID) continue;
    items.push_back(PickerItem::note(result));
  }
  return items;
}

// The title serves both as the row's label and as the text the query is matched against, so a
// current note without a title is found by its shortened first line.
std::string AIAssistantPanelState::pickerItemTitle(const PickerItem& item) const {
  if (auto* scope = item.contextScope()) {
    if (*scope == ContextScope::selection) return platform::localized("Selection");
    if (auto title = offeredContextTitle()) return *title;
    return firstLinePreview(offeredContextPreview(), platform::localized("Current note"));
  }
  if (auto* skill = item.skillValue()) return skill->displayTitle();
  return item.noteValue()->title;
}

// Counts the notes a message would refer to if addedNoteID joined those already mentioned or
// attached. The ids form a set, so adding a note that is already there leaves the count unchanged.
// The context's own share comes from appleNotesNoteID.
std::size_t AIAssistantPanelState::referenceCount(
    const AINoteContext& context, const std::optional<std::string>& addedNoteID) const {
  auto ids = mentionedNoteIDs();
  if (addedNoteID) ids.insert(*addedNoteID);
  auto [counted, extra] = appleNotesNoteID(std::move(ids), context);
  return counted.size() + extra;
}

// Cuts a copy of the context down to what the scope would bring before counting: the current note
// goes without selection and line, the selection without the note's text. Reaching the maximum
// exactly is still allowed.
bool AIAssistantPanelState::canAddContextScope(ContextScope scope) const {
  auto context = offeredSourceContext();
  if (scope == ContextScope::currentNote) {
    context.selectedText.clear();
    context.currentLine.clear();
  } else {
    context.noteText.clear();
  }
  return referenceCount(context, std::nullopt) <= kMaximumNotesPerMessage;
}

// Skills do not count towards the note limit. A current note with an id is counted as a mention,
// the way insertNoteMention will count it; without an id it can only be counted as context.
bool AIAssistantPanelState::canSelectPickerItem(const PickerItem& item) const {
  if (item.skillValue()) return true;
  if (auto* note = item.noteValue()) {
    return referenceCount(noteContext.peek(), note->id) <= kMaximumNotesPerMessage;
  }
  if (*item.contextScope() == ContextScope::currentNote) {
    if (auto id = offeredSourceContext().noteID) {
      return referenceCount(noteContext.peek(), *id) <= kMaximumNotesPerMessage;
    }
    return canAddContextScope(ContextScope::currentNote);
  }
  return canAddContextScope(ContextScope::selection);
}

namespace {

// The list is cut to the keyboard rows before unselectable rows are dropped. The other way round,
// rows below the keyboard's reach would move up into it.
template <typename State>
std::vector<AIAssistantMentionPickerItem> keyboardCandidates(const State& state) {
  auto items = state.mentionPickerItems();
  if (items.size() > State::kPickerKeyboardRows) items.resize(State::kPickerKeyboardRows);
  std::erase_if(items, [&](const auto& item) { return !state.canSelectPickerItem(item); });
  return items;
}

}  // namespace

void AIAssistantPanelState::moveMentionPickerHighlight(int offset) {
  auto candidates = keyboardCandidates(*this);
  if (candidates.empty()) {
    highlightedPickerItemID.set(std::nullopt);
    return;
  }
  const auto n = static_cast<long>(candidates.size());
  auto it = std::ranges::find(candidates, highlightedPickerItemID.peek(),
                              [](const PickerItem& item) { return std::optional(item.id()); });
  long chosen;
  if (it != candidates.end()) {
    // The second modulo handles negative steps, as % keeps the sign in C++. With three rows, going
    // up from row 0 gives (-1 % 3 + 3) % 3 = 2, the last row.
    chosen = (((it - candidates.begin()) + offset) % n + n) % n;
  } else {
    // Without a highlight in the list, moving up starts at the last row and any other move at the
    // first.
    chosen = offset < 0 ? n - 1 : 0;
  }
  highlightedPickerItemID.set(candidates[static_cast<std::size_t>(chosen)].id());
}

// Skills, notes and a current note with an id are written into the question here, and the result
// is nullopt, as it is when nothing can be chosen. A returned item is a context scope whose
// trigger text is already gone and which the caller still has to handle.
std::optional<AIAssistantPanelState::PickerItem>
AIAssistantPanelState::confirmHighlightedPickerItem() {
  auto entries = mentionPickerItems();
  if (entries.size() > kPickerKeyboardRows) entries.resize(kPickerKeyboardRows);
  if (entries.empty()) return std::nullopt;
  auto it = std::ranges::find(entries, highlightedPickerItemID.peek(),
                              [](const PickerItem& item) { return std::optional(item.id()); });
  // Unselectable rows are still in this list, unlike in keyboardCandidates. A missing highlight
  // falls back to the first row, and if that one is over the limit nothing happens.
  PickerItem candidate = it != entries.end() ? *it : entries.front();
  if (!canSelectPickerItem(candidate)) return std::nullopt;
  if (auto* skill = candidate.skillValue()) {
    selectSkill(*skill);
    return std::nullopt;
  }
  if (auto* note = candidate.noteValue()) {
    insertNoteMention(*note);
    return std::nullopt;
  }
  // When mentionCurrentNote returns false, as for a note without an id, the scope goes on to the
  // caller.
  if (*candidate.contextScope() == ContextScope::currentNote && mentionCurrentNote()) {
    return std::nullopt;
  }
  removeMentionTriggerText();
  return candidate;
}

bool AIAssistantPanelState::insertNoteMention(const NoteSearchResult& note) {
  if (referenceCount(noteContext.peek(), note.id) > kMaximumNotesPerMessage) return false;
  // Checked before attaching, so that no note is attached without a token in the question.
  if (!triggerRange()) return false;
  auto token = noteMentions->mentionToken(note);
  // Attached before the text changes, so that isCompletedToken already knows the new token once it
  // is in the question.
  noteMentions->attach(note);
  replaceMentionTrigger(token);
  return true;
}

// Prefers the search result for the note and builds one from the context if the search does not
// list it. Without a stored title, the mention takes the title shown in the picker row.
bool AIAssistantPanelState::mentionCurrentNote() {
  auto context = offeredSourceContext();
  if (!context.noteID) return false;
  const auto& results = noteMentions->results.peek();
  auto it = std::ranges::find(results, *context.noteID, &NoteSearchResult::id);
  NoteSearchResult note;
  if (it != results.end()) {
    note = *it;
  } else {
    note.id = *context.noteID;
    note.title =
        context.noteTitle.value_or(pickerItemTitle(PickerItem::context(ContextScope::currentNote)));
  }
  return insertNoteMention(note);
}

void AIAssistantPanelState::removeMentionTriggerText() {
  if (auto range = triggerRange()) {
    // The range is in UTF-16 units of the whole question, so the whole text is converted for the
    // edit.
    std::u16string text = unicode::toUtf16(question.peek());
    text.erase(range->first, range->second);
    question.set(unicode::toUtf8(text));
    // The caret goes to where the trigger stood, and only after the shorter text is in place.
    composerSelectionLocation.set(static_cast<std::int64_t>(range->first));
  }
  mentionSearchQuery.set(std::nullopt);
  highlightedPickerItemID.set(std::nullopt);
}

std::vector<std::string> AIAssistantPanelState::selectedSkillNames() const {
  std::vector<std::string> names;
  for (const auto& skill : selectedSkills()) names.push_back(skillToken(skill));
  return names;
}

// A skill that is no longer available is ignored. One that is already chosen gets no second id,
// but its token is still written over the trigger.
void AIAssistantPanelState::selectSkill(const Skill& skill) {
  const auto& skills = availableSkills.peek();
  if (std::ranges::find(skills, skill.id, &Skill::id) == skills.end()) return;
  auto chosen = selectedSkills();
  if (std::ranges::find(chosen, skill.id, &Skill::id) == chosen.end()) {
    auto ids = selectedSkillIDs.peek();
    ids.push_back(skill.id);
    selectedSkillIDs.set(std::move(ids));
  }
  replaceMentionTrigger(skillToken(skill));
}

// Takes out the id as well as the first token in the question.
void AIAssistantPanelState::removeSkill(const Skill& skill) {
  auto ids = selectedSkillIDs.peek();
  std::erase(ids, skill.id);
  selectedSkillIDs.set(std::move(ids));
  removeSkillToken(skill);
}

// --- Sections and highlight -------------------------------------------------------------------

AINoteContext AIAssistantPanelState::offeredSourceContext() const {
  const auto& available = availableNoteContext.peek();
  return hasContentOrTitle(available) ? available : noteContext.peek();
}

std::vector<AIAssistantPanelState::PickerItem> AIAssistantPanelState::offeredContextScopes() const {
  const auto& available = availableNoteContext.peek();
  const auto& attached = noteContext.peek();
  std::vector<PickerItem> scopes;
  if (hasContentOrTitle(available) || hasContentOrTitle(attached)) {
    scopes.push_back(PickerItem::context(ContextScope::currentNote));
  }
  if (!platform::isBlank(available.selectedText) || !platform::isBlank(attached.selectedText)) {
    scopes.push_back(PickerItem::context(ContextScope::selection));
  }
  return scopes;
}

std::optional<std::string> AIAssistantPanelState::offeredContextTitle() const {
  const auto& available = availableNoteContext.peek();
  // Available content without a title gives no title at all. Falling through to the attached
  // context could put another note's title on this text.
  if (available.hasContent()) return trimmedTitle(available);
  if (auto title = trimmedTitle(available)) return title;
  return trimmedTitle(noteContext.peek());
}

std::string AIAssistantPanelState::offeredContextPreview() const {
  auto context = offeredSourceContext();
  // The first text that is not blank wins, from the widest to the narrowest.
  for (const auto* text : {&context.noteText, &context.selectedText, &context.currentLine}) {
    auto trimmed = platform::trimmed(*text);
    if (!trimmed.empty()) return trimmed;
  }
  return {};
}

std::string AIAssistantPanelState::firstLinePreview(std::string_view text,
                                                    std::string_view fallback) {
  std::size_t start = 0;
  // nextScalar moves i forward. The loop also runs once at the end of the text, so a last line
  // without a break is looked at too. For a break, two spaces, "Milk", a break and "Eggs", the
  // empty first line is skipped and "Milk" returned.
  for (std::size_t i = 0; i <= text.size();) {
    std::size_t at = i;
    bool atEnd = i == text.size();
    char32_t c = atEnd ? 0 : unicode::nextScalar(text, i);
    if (atEnd || isLineBreak(c)) {
      auto line = platform::trimmed(text.substr(start, at - start));
      if (!line.empty()) return truncatedWithEllipsis(line, 12);
      if (atEnd) break;
      start = i;
    }
  }
  return truncatedWithEllipsis(fallback, 12);
}

// Skills already chosen are left out; the rest keep the order of availableSkills.
std::vector<Skill> AIAssistantPanelState::skillPickerSection() const {
  const std::string query = platform::trimmed(mentionSearchQuery.peek().value_or(""));
  auto chosen = selectedSkills();
  std::vector<Skill> section;
  for (const auto& skill : availableSkills.peek()) {
    if (std::ranges::find(chosen, skill.id, &Skill::id) != chosen.end()) continue;
    if (matchesQuery(skill.displayTitle(), query)) section.push_back(skill);
  }
  return section;
}

// Joins attached notes with those mentioned in the text; a note found in both counts once.
std::set<std::string> AIAssistantPanelState::mentionedNoteIDs() const {
  std::set<std::string> ids;
  for (const auto& attachment : noteMentions->attachments.peek()) ids.insert(attachment.note.id);
  for (const auto& mention : noteMentions->mentions(question.peek())) ids.insert(mention.noteID);
  return ids;
}

void AIAssistantPanelState::updateHighlightedPickerItem() {
  auto candidates = keyboardCandidates(*this);
  if (candidates.empty()) {
    highlightedPickerItemID.set(std::nullopt);
    return;
  }
  const auto& highlighted = highlightedPickerItemID.peek();
  // A highlight whose row is still a candidate stays, so typing on does not throw the user back to
  // the first row.
  if (highlighted && std::ranges::any_of(candidates, [&](const PickerItem& item) {
        return item.id() == *highlighted;
      })) {
    return;
  }
  highlightedPickerItemID.set(candidates.front().id());
}

// While skills load, a "/" picker has no highlight. Afterwards one is set only if there is a
// query, which means the picker is open.
void AIAssistantPanelState::skillsLoadingChanged() {
  if (isLoadingSkills.peek() && mentionTrigger.peek() == '/') {
    highlightedPickerItemID.set(std::nullopt);
    return;
  }
  if (mentionSearchQuery.peek()) updateHighlightedPickerItem();
}

// Once the context carries the note's text, a separate attachment of that note is dropped, unless
// the question still mentions it and its token needs the attachment. The revision changes before
// the early returns, so it moves in every case.
void AIAssistantPanelState::noteContextDidChange() {
  noteContextRevision = platform::uuidV4String();
  const auto& context = noteContext.peek();
  if (context.noteText.empty() || !context.noteID) return;
  auto mentioned = noteMentions->mentions(question.peek());
  if (std::ranges::any_of(mentioned,
                          [&](const ChatNoteMention& m) { return m.noteID == *context.noteID; })) {
    return;
  }
  noteMentions->detach(*context.noteID);
}

// --- Token edits ------------------------------------------------------------------------------

void AIAssistantPanelState::replaceMentionTrigger(const std::string& token) {
  auto range = triggerRange();
  if (!range) {
    mentionSearchQuery.set(std::nullopt);
    return;
  }
  std::u16string text = unicode::toUtf16(question.peek());
  const std::size_t end = range->first + range->second;
  std::u16string inserted = unicode::toUtf16(token);
  // The end test must come first, as text[end] may only be read inside the text. White space
  // already there is kept, and the caret then stops just before it.
  if (end >= text.size() || !isWhitespaceUnit(text[end])) inserted += u' ';
  text.replace(range->first, range->second, inserted);
  const auto caret = static_cast<std::int64_t>(range->first + inserted.size());
  question.set(unicode::toUtf8(text));
  composerSelectionLocation.set(caret);
  mentionSearchQuery.set(std::nullopt);
  highlightedPickerItemID.set(std::nullopt);
}

// Works in bytes, unlike the trigger edits, since it finds the token by its text and leaves the
// caret alone.
void AIAssistantPanelState::removeSkillToken(const Skill& skill) {
  const std::string token = skillToken(skill);
  std::string text = question.peek();
  const auto start = text.find(token);
  if (start == std::string::npos) return;
  std::size_t end = start + token.size();
  if (end < text.size()) {
    const auto boundaries = unicode::graphemeBoundaries(text);
    // One blank character after the token goes with it: in "/Plan go" the token ends at 5, the
    // next boundary is 6, and "go" remains. Going by graphemes takes a CR LF pair as one.
    auto next = std::ranges::upper_bound(boundaries, end);
    if (next != boundaries.end()) {
      std::string_view after = std::string_view(text).substr(end, *next - end);
      if (platform::isBlank(after)) end = *next;
    }
  }
  text.erase(start, end - start);
  question.set(text);
  // What is left may be white space only; the question then becomes empty.
  if (platform::isBlank(question.peek())) question.set(std::string());
}

// Tells a token the picker has already written from a query still being typed, by exact comparison
// with the attached notes and chosen skills.
bool AIAssistantPanelState::isCompletedToken(std::string_view text) const {
  auto attached = noteMentions->attachedMentionTokens();
  if (std::ranges::find(attached, text) != attached.end()) return true;
  auto chosen = selectedSkills();
  return std::ranges::any_of(chosen, [&](const Skill& skill) { return skillToken(skill) == text; });
}

// Finds the skills whose tokens stand in the text, giving longer tokens first claim. With skills
// "Plan" and "Plan trip", the text "/Plan trip" matches both at 0, but the longer takes 0 to 10
// and the shorter is dropped. A token that occurs twice yields its id twice.
std::vector<std::string> AIAssistantPanelState::skillIDsPresent(std::string_view text) const {
  struct Candidate {
    std::string skillID;
    std::size_t start;
    std::size_t end;
    std::size_t length;  // UTF-16 units of the token
  };
  std::vector<Candidate> candidates;
  if (text.empty()) return {};
  for (const auto& skill : availableSkills.peek()) {
    const std::string token = skillToken(skill);
    const std::size_t length = unicode::toUtf16(token).size();
    // Each search resumes behind the last match. A token holds at least the slash, so the loop
    // moves on each time.
    for (auto at = text.find(token); at != std::string_view::npos;
         at = text.find(token, at + token.size())) {
      candidates.push_back({skill.id, at, at + token.size(), length});
    }
  }
  // The stable sort lets the skill listed first in availableSkills win when two share the same
  // title.
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (a.length != b.length) return a.length > b.length;
    return a.start < b.start;
  });
  std::vector<std::pair<std::size_t, std::size_t>> accepted;
  std::vector<std::string> ids;
  for (const auto& c : candidates) {
    // The ranges are half open, so tokens that merely touch are both accepted.
    bool overlaps = std::ranges::any_of(
        accepted, [&](const auto& range) { return c.start < range.second && range.first < c.end; });
    if (overlaps) continue;
    accepted.emplace_back(c.start, c.end);
    ids.push_back(c.skillID);
  }
  return ids;
}

// Keeps the first of any repeated ids and the given order. The question is not touched, so the
// next questionDidChange drops every skill whose token is not in it.
void AIAssistantPanelState::replaceSelectedSkills(const std::vector<Skill>& skills) {
  std::vector<std::string> ids;
  for (const auto& skill : skills) {
    if (std::ranges::find(ids, skill.id) == ids.end()) ids.push_back(skill.id);
  }
  selectedSkillIDs.set(std::move(ids));
}

}  // namespace ondrel
