// Text fields: each focused or edited field's `TextEditingModel`, kept in step with its binding;
// the keys, clicks and drags that edit it, the Edit menu's commands and typed-in text; and the
// geometry the page draws it with (the visible part of a long text, the caret, the selection).
#include <algorithm>

#include "platform/Utf8.h"
#include "platform/desktop/SystemSound.h"
#include "ui/HostingView.h"
#include "ui/internal/HostingViewInternal.h"

namespace ondrel::ui {
namespace {

using internal::findIdentity;

bool isField(const NodeData& d) {
  return d.kind == NodeKind::textField || d.kind == NodeKind::secureField;
}

double insetOf(const NodeData& field) {
  return field.textFieldStyle == TextFieldStyleKind::plain ? 0 : kFieldTextInset;
}

double widthOf(const Font& font, std::u16string_view units) {
  return units.empty() ? 0 : font.width(platform::utf8FromUTF16(units));
}

// Whether `units[from, to)` fits in `room`, measured a character at a time and only as far as
// the room reaches: a field holding megabytes is never measured (or shaped) whole.
bool fitsWithin(const Font& font, std::u16string_view units, std::size_t from, std::size_t to,
                double room) {
  double used = 0;
  for (std::size_t i = from; i < to;) {
    const std::size_t next = nextCharacter(units, i);
    used += widthOf(font, units.substr(i, next - i));
    if (used > room) return false;
    i = next;
  }
  return true;
}

// Commands that only move or select; the rest edit the text.
bool editsFieldText(std::string_view selector) {
  return !selector.starts_with("move") && selector != "selectAll:" && selector != "copy:" &&
         selector != "cancelOperation:";
}

}  // namespace

TextEditingModel* HostingView::fieldEditor(NodeData& field) {
  if (!isField(field) || !field.controlExtras().textBinding) return nullptr;
  FieldState& state = fields_[field.identity()];
  if (!state.model) state.model = std::make_unique<TextEditingModel>();
  TextEditingOptions options;
  options.singleLine = true;
  options.secure = field.kind == NodeKind::secureField;
  state.model->setOptions(options);
  // The binding is the truth: a value set from outside (a cleared query, a recalled prompt)
  // replaces the text, the caret after it.
  const std::string value = field.controlExtras().textBinding.get();
  if (!state.model->hasString(value)) {
    state.model->setString(value);
    state.model->setSelectedRange({state.model->length(), 0});
  }
  return state.model.get();
}

void HostingView::writeField(NodeData& field, TextEditingModel& model) {
  auto& binding = field.controlExtras().textBinding;
  binding.set(model.string());
  // A binding that keeps less than was typed (a length limit) shows what it kept.
  if (auto kept = binding.get(); kept != model.string()) model.setString(kept);
  // The field is drawn from its model: only the views that read the binding are made again.
  scheduleUpdate();
}

bool HostingView::performFieldCommand(NodeData& field, const std::string& selector) {
  TextEditingModel* model = fieldEditor(field);
  if (!model || field.resolvedDisabled) return false;
  const std::uint64_t before = model->version();
  const TextRange selection = model->selectedRange();
  if (!model->perform(selector)) return false;
  if (editsFieldText(selector) && model->version() != before) writeField(field, *model);
  if (model->selectedRange() != selection) scheduleUpdate();
  return true;
}

bool HostingView::performFieldCommand(const std::string& selector) {
  NodeData* focused = focusedNode();
  return focused && isField(*focused) && performFieldCommand(*focused, selector);
}

bool HostingView::insertFieldText(const std::string& text) {
  NodeData* focused = focusedNode();
  if (!focused || !isField(*focused) || focused->resolvedDisabled) return false;
  TextEditingModel* model = fieldEditor(*focused);
  if (!model) return false;
  if (model->insertText(text)) writeField(*focused, *model);
  return true;
}

bool HostingView::performEditingCommand(const std::string& selector) {
  return performFieldCommand(selector);
}

bool HostingView::canPerformEditingCommand(const std::string& selector) const {
  auto* self = const_cast<HostingView*>(this);
  NodeData* focused = self->focusedNode();
  if (!focused || !isField(*focused) || focused->resolvedDisabled) return false;
  TextEditingModel* model = self->fieldEditor(*focused);
  return model && model->canPerform(selector);
}

bool HostingView::insertTypedText(const std::string& text) { return insertFieldText(text); }

bool HostingView::editField(NodeData& field, const platform::Event& event) {
  using namespace platform;
  if (auto selector = editingSelector(event)) {
    // Return and Escape belong to the field's owner (submit, exit) and were offered already.
    if (*selector == "insertNewline:" || *selector == "insertNewlineIgnoringFieldEditor:" ||
        *selector == "cancelOperation:")
      return false;
    const bool command = (event.modifierFlags & Modifier::kCommand) != 0 &&
                         !selector->starts_with("move") && !selector->starts_with("delete");
    // A secure field never gives its text away: a copy or cut of it is refused with the
    // system's alert sound, as the platform's disabled Copy item answers its key.
    if (field.kind == NodeKind::secureField && (*selector == "copy:" || *selector == "cut:")) {
      platform::beep();
      return true;
    }
    const bool done = performFieldCommand(field, *selector);
    // Select all, copy, cut, paste and undo pass on a key they could not act on; moves and
    // deletes at an end of the text still belong to the field.
    return command ? done : true;
  }
  if (event.modifierFlags & (Modifier::kCommand | Modifier::kControl)) return false;
  std::string typed = event.characters.value_or("");
  const bool printable = !typed.empty() && std::all_of(typed.begin(), typed.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  });
  if (!printable) return false;
  TextEditingModel* model = fieldEditor(field);
  if (!model) return false;
  if (model->insertText(typed)) writeField(field, *model);
  return true;
}

std::size_t HostingView::fieldIndexAt(NodeData& field, double x) {
  TextEditingModel* model = fieldEditor(field);
  if (!model) return 0;
  const FieldGeometry geometry = fieldGeometry(field);
  const std::size_t first = fields_[field.identity()].firstVisible;
  // The visible characters and a line's worth past them (a press lands among those), the
  // display counted from the first visible one.
  const std::size_t size = model->displayIndex(model->length());
  const std::size_t shown = std::min(size - std::min(first, size), std::size_t{4096});
  const std::u16string bullets =
      model->options().secure ? std::u16string(shown, u'\u2022') : std::u16string();
  const std::u16string_view display =
      model->options().secure ? std::u16string_view(bullets)
                              : std::u16string_view(model->units()).substr(first, shown);
  const Font& font = field.resolvedFont;
  const double local = x - field.frame.minX() - geometry.textX;
  // The character boundary nearest the point, among the visible characters.
  std::size_t index = 0;
  double left = 0;
  while (index < display.size()) {
    const std::size_t next = nextCharacter(display, index);
    const double right = widthOf(font, display.substr(0, next));
    if (local < (left + right) / 2) break;
    left = right;
    index = next;
    if (left > field.frame.width()) break;
  }
  return model->textIndex(first + index);
}

void HostingView::pressField(NodeData& field, Point point, int clickCount, bool extend) {
  focus(&field);
  TextEditingModel* model = fieldEditor(field);
  if (!model || field.resolvedDisabled) return;
  model->click(fieldIndexAt(field, point.x), clickCount, extend);
  fieldPress_ = field.identity();
  scheduleUpdate();
}

void HostingView::dragField(Point point) {
  NodeData* root = tree();
  NodeData* field = root ? findIdentity(*root, fieldPress_) : nullptr;
  TextEditingModel* model = field ? fieldEditor(*field) : nullptr;
  if (!model) return;
  // Past an end of the field the text scrolls under the pointer, a character at a time.
  auto& state = fields_[field->identity()];
  if (point.x < field->frame.minX() && state.firstVisible > 0) {
    state.firstVisible = previousCharacter(model->displayUnits(), state.firstVisible);
  }
  model->dragTo(fieldIndexAt(*field, point.x));
  scheduleUpdate();
}

FieldGeometry HostingView::fieldGeometry(NodeData& field) {
  FieldGeometry geometry;
  TextEditingModel* model = fieldEditor(field);
  const Font& font = field.resolvedFont;
  geometry.lineHeight = font.lineHeight();
  geometry.lineTop = std::max(0.0, (field.frame.height() - geometry.lineHeight) / 2);
  geometry.textX = insetOf(field);
  if (!model) return geometry;
  FieldState& state = fields_[field.identity()];
  const bool secure = model->options().secure;
  const std::size_t size = model->displayIndex(model->length());
  const double room = std::max(1.0, field.frame.width() - 2 * insetOf(field));
  const TextRange selection = model->selectedRange();
  const bool focused = focusedIdentity_ == field.identity();
  std::size_t& shownFrom = state.firstVisible;
  shownFrom = std::min(shownFrom, size);
  const std::size_t caretIndex = model->displayIndex(model->activeIndex());
  // A field shows a line's worth of characters where it starts and near its caret: the display
  // (the text itself, or a secure field's bullets) is made and measured only in a window around
  // them, whatever the field holds. Indices below count from the window's start.
  constexpr std::size_t kWindow = 4096;
  const std::size_t low = std::min(shownFrom, caretIndex);
  const std::size_t base = low > kWindow ? low - kWindow : 0;
  const std::size_t top = std::min(size, std::max(shownFrom, caretIndex) + kWindow);
  const std::u16string bullets = secure ? std::u16string(top - base, u'\u2022') : std::u16string();
  const std::u16string_view all =
      secure ? std::u16string_view(bullets)
             : std::u16string_view(model->units()).substr(base, top - base);
  const std::u16string_view display = all;
  const std::size_t caret = caretIndex - base;
  std::size_t first = shownFrom - base;
  if (focused) {
    // The caret stays in view: the text scrolls the least that shows it.
    if (caret < first) first = caret;
    if (!fitsWithin(font, all, first, caret, room)) {
      std::size_t start = caret;
      double used = 0;
      while (start > 0) {
        const std::size_t previous = previousCharacter(all, start);
        used += widthOf(font, all.substr(previous, start - previous));
        if (used > room) break;
        start = previous;
      }
      first = start;
      while (first < caret && !fitsWithin(font, all, first, caret, room))
        first = nextCharacter(all, first);
    }
  }
  // Scrolled further than the text needs (it was shortened): show as much as fits.
  if (first > 0 && size - (base + first) < 4096 && widthOf(font, all.substr(first)) < room) {
    while (first > 0) {
      const std::size_t previous = previousCharacter(all, first);
      if (widthOf(font, all.substr(previous)) > room || (focused && previous > caret)) break;
      first = previous;
    }
  }
  shownFrom = base + first;
  std::size_t end = first;
  double used = 0;
  while (end < display.size() && used <= room) {
    const std::size_t next = nextCharacter(all, end);
    used += widthOf(font, all.substr(end, next - end));
    end = next;
  }
  geometry.visibleText = platform::utf8FromUTF16(all.substr(first, end - first));
  if (!focused) return geometry;
  auto xOf = [&](std::size_t index) {
    index = std::clamp(index, base + first, base + end) - base;
    return geometry.textX + widthOf(font, all.substr(first, index - first));
  };
  if (selection.length == 0) {
    geometry.caretX = xOf(caretIndex);
  } else {
    const std::size_t from = model->displayIndex(selection.location);
    const std::size_t to = model->displayIndex(selection.end());
    if (to > base + first && from < base + end) geometry.selectionX = std::pair{xOf(from), xOf(to)};
  }
  return geometry;
}

}  // namespace ondrel::ui
