/*
 * Runs a small set of AppleScript statements against another application's accessibility tree.
 * parseBlock first turns the script's lines into nested statements, and Interpreter then executes
 * them, so a line of unknown form rejects the script before anything is clicked. The pattern texts
 * in the two tables double as the keys by which Interpreter::step picks its action, and must be
 * spelled the same in both places. Variables and the current menu bar live in the Interpreter,
 * which lasts for one script. Errors end the run at once, while `exit repeat` travels up to the
 * nearest loop.
 */
#include "platform/desktop/apps/SystemEvents.h"

#include <map>
#include <variant>

#include "platform/desktop/Workspace.h"

namespace ondrel::platform::apps {

namespace {

// One parsed line, with the lines nested in it when it opens a block. The values follow the
// placeholders from left to right: `click menu item itemTitle of formatMenu` has itemTitle in
// values[0] and formatMenu in values[1].
struct Statement {
  std::string pattern;  // the form it matched
  std::vector<AppleScriptValue> values;
  std::vector<Statement> body;
};

// Block forms end with the given closing line; the rest are single lines.
const std::vector<std::pair<std::string, std::string>> kBlocks = {
    {"tell process «s»", "end tell"},
    {"repeat with «w» in menu bar items of menu bar 1", "end repeat"},
    {"repeat with «w» in menu items of «w»", "end repeat"},
    {"repeat with «w» in «l»", "end repeat"},
    {"if «l» contains (name of «w» as text) then", "end if"},
    {"if exists menu item «w» of «w» then", "end if"},
    {"if «w» is false then", "end if"},
};
// A form added here also needs a branch in Interpreter::step, or running it ends in "not
// understood".
const std::vector<std::string> kLines = {
    "set «w» to missing value",
    "set «w» to false",
    "set «w» to true",
    "set «w» to menu 1 of «w»",
    "set «w» to «w» as text",
    "if «w» is missing value then error «s»",
    "if «w» is false then error «s»",
    "click menu item «w» of «w»",
    "exit repeat",
    "error «s»",
};

// Parses lines[at…] up to `closing` (empty: to the end).
std::optional<std::vector<Statement>> parseBlock(const std::vector<std::string>& lines,
                                                 std::size_t& at, const std::string& closing) {
  std::vector<Statement> statements;
  while (at < lines.size()) {
    const std::string& line = lines[at];
    // The closing line is tested first and stepped over, so the caller continues with the line
    // after the block.
    if (!closing.empty() && AppleScriptLines::match(line, closing)) {
      ++at;
      return statements;
    }
    bool matched = false;
    for (const auto& pattern : kLines) {
      if (auto values = AppleScriptLines::match(line, pattern)) {
        statements.push_back({pattern, std::move(*values), {}});
        ++at;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    for (const auto& [pattern, end] : kBlocks) {
      if (auto values = AppleScriptLines::match(line, pattern)) {
        ++at;
        auto body = parseBlock(lines, at, end);
        if (!body) return std::nullopt;
        statements.push_back({pattern, std::move(*values), std::move(*body)});
        matched = true;
        break;
      }
    }
    // One line that fits no form fails the whole parse, through all levels of nesting.
    if (!matched) return std::nullopt;
  }
  // Running out of lines is right at the top level, where `closing` is empty; inside a block it
  // means the end line never came.
  if (!closing.empty()) return std::nullopt;
  return statements;
}

using Value = std::variant<std::monostate, bool, std::string, std::shared_ptr<AXNode>>;

// A title that is absent or not a string reads as the empty string.
std::string titleOf(const std::shared_ptr<AXNode>& node) {
  auto title = node->value(AXAttribute::kTitle);
  return title && title->asString() ? *title->asString() : std::string();
}

// Accepts a null node and then returns nothing, so callers can pass a failed lookup straight in.
// Destroyed children are left out and the order of the rest is kept, which is what makes the first
// result "menu 1".
std::vector<std::shared_ptr<AXNode>> childrenWithRole(const std::shared_ptr<AXNode>& node,
                                                      std::string_view role) {
  std::vector<std::shared_ptr<AXNode>> result;
  if (!node) return result;
  for (auto& child : node->children()) {
    auto r = child->value(AXAttribute::kRole);
    if (!child->isDestroyed() && r && r->asString() && *r->asString() == role)
      result.push_back(child);
  }
  return result;
}

class Interpreter {
 public:
  // exitRepeat passes unchanged through the bodies of `if` blocks until loop() consumes it.
  enum class Flow { next, exitRepeat };

  std::expected<Flow, AppleScriptError> run(const std::vector<Statement>& statements) {
    for (const auto& s : statements) {
      auto flow = step(s);
      if (!flow) return flow;
      if (*flow == Flow::exitRepeat) return flow;
    }
    return Flow::next;
  }

 private:
  std::expected<Flow, AppleScriptError> fail(std::string message,
                                             int number = AppleScriptErrorNumber::kUserError) {
    return std::unexpected(AppleScriptError{number, std::move(message)});
  }
  // Null when the variable is unset or holds something other than a node. Looking up an unset name
  // with [] creates it as std::monostate, which stands for missing value.
  std::shared_ptr<AXNode> node(const std::string& name) {
    auto* n = std::get_if<std::shared_ptr<AXNode>>(&variables_[name]);
    return n ? *n : nullptr;
  }
  // The title variable must hold a string. A loop variable bound to a menu item holds a node, so
  // it has to go through `as text` first. With duplicate titles the first item wins.
  std::shared_ptr<AXNode> menuItem(const std::string& itemVariable,
                                   const std::string& menuVariable) {
    auto* title = std::get_if<std::string>(&variables_[itemVariable]);
    auto menu = node(menuVariable);
    if (!title || !menu) return nullptr;
    for (auto& item : childrenWithRole(menu, AXRole::kMenuItem)) {
      if (titleOf(item) == *title) return item;
    }
    return nullptr;
  }
  std::expected<Flow, AppleScriptError> loop(const Statement& s, const std::string& variable,
                                             std::vector<Value> items) {
    for (auto& item : items) {
      variables_[variable] = std::move(item);
      auto flow = run(s.body);
      if (!flow) return flow;
      // The exit ends this loop only; the statement after it runs as usual, and the loop variable
      // keeps its last item.
      if (*flow == Flow::exitRepeat) break;
    }
    return Flow::next;
  }

  std::expected<Flow, AppleScriptError> step(const Statement& s) {
    const auto& v = s.values;
    const std::string& p = s.pattern;
    if (p == "tell process «s»") {
      auto app = Workspace::shared().scriptableApplication(v[0].text);
      auto root = app ? app->accessibilityApplication() : nullptr;
      if (!root)
        return fail("Can’t get process \"" + v[0].text + "\".",
                    AppleScriptErrorNumber::kNoSuchObject);
      auto bar = root->value(AXAttribute::kMenuBar);
      // Despite its name, process_ holds the menu bar's node. It is null when the application has
      // none, and the loop over menu bar items then runs zero times instead of failing.
      process_ = bar && bar->asElement() ? bar->asElement()->node() : nullptr;
      return run(s.body);
    }
    if (p == "set «w» to missing value")
      return variables_[v[0].text] = std::monostate{}, Flow::next;
    if (p == "set «w» to false") return variables_[v[0].text] = false, Flow::next;
    if (p == "set «w» to true") return variables_[v[0].text] = true, Flow::next;
    if (p == "set «w» to menu 1 of «w»") {
      auto menus = childrenWithRole(node(v[1].text), AXRole::kMenu);
      if (menus.empty()) return fail("Can’t get menu 1.", AppleScriptErrorNumber::kNoSuchObject);
      variables_[v[0].text] = menus.front();
      return Flow::next;
    }
    if (p == "set «w» to «w» as text") {
      Value value = variables_[v[1].text];
      // Nodes become their titles; other values are copied as they are. `n` points into `value`,
      // which is safe to overwrite because titleOf has returned its string by then.
      if (auto n = std::get_if<std::shared_ptr<AXNode>>(&value)) value = titleOf(*n);
      variables_[v[0].text] = value;
      return Flow::next;
    }
    if (p == "repeat with «w» in menu bar items of menu bar 1") {
      std::vector<Value> items;
      for (auto& item : childrenWithRole(process_, AXRole::kMenuBarItem)) items.emplace_back(item);
      return loop(s, v[0].text, std::move(items));
    }
    if (p == "repeat with «w» in menu items of «w»") {
      std::vector<Value> items;
      for (auto& item : childrenWithRole(node(v[1].text), AXRole::kMenuItem))
        items.emplace_back(item);
      return loop(s, v[0].text, std::move(items));
    }
    if (p == "repeat with «w» in «l»") {
      std::vector<Value> items(v[1].items.begin(), v[1].items.end());
      return loop(s, v[0].text, std::move(items));
    }
    if (p == "if «l» contains (name of «w» as text) then") {
      auto n = node(v[1].text);
      // A variable that holds no node is compared as an empty name.
      std::string name = n ? titleOf(n) : std::string();
      if (std::find(v[0].items.begin(), v[0].items.end(), name) != v[0].items.end())
        return run(s.body);
      return Flow::next;
    }
    if (p == "if exists menu item «w» of «w» then") {
      if (menuItem(v[0].text, v[1].text)) return run(s.body);
      return Flow::next;
    }
    if (p == "if «w» is false then") {
      // Only a stored false counts: missing value or a string does not enter the block.
      if (auto* b = std::get_if<bool>(&variables_[v[0].text]); b && !*b) return run(s.body);
      return Flow::next;
    }
    if (p == "if «w» is missing value then error «s»") {
      // A name that was never set counts as missing value too.
      if (std::holds_alternative<std::monostate>(variables_[v[0].text])) return fail(v[1].text);
      return Flow::next;
    }
    if (p == "if «w» is false then error «s»") {
      if (auto* b = std::get_if<bool>(&variables_[v[0].text]); b && !*b) return fail(v[1].text);
      return Flow::next;
    }
    if (p == "click menu item «w» of «w»") {
      // The item is looked up afresh, whatever an earlier `exists` test found, so one that has
      // gone by now gives an error.
      auto item = menuItem(v[0].text, v[1].text);
      if (!item) return fail("Can’t get menu item.", AppleScriptErrorNumber::kNoSuchObject);
      // A failed press hands its accessibility error code on as the script's error number.
      if (AXError e = item->perform(AXAction::kPress); e != AXError::success)
        return fail("Can’t click menu item.", code(e));
      return Flow::next;
    }
    if (p == "exit repeat") return Flow::exitRepeat;
    if (p == "error «s»") return fail(v[0].text);
    return fail("not understood", AppleScriptErrorNumber::kNotUnderstood);
  }

  std::map<std::string, Value> variables_;
  std::shared_ptr<AXNode> process_;
};

}  // namespace

SystemEvents::SystemEvents()
    : SimulatedApplication("com.apple.systemevents", std::string("System Events"),
                           ApplicationKind::background) {}

// An empty optional means the script is not one this application understands, whereas an error
// inside the optional means it was understood and failed.
std::optional<AppleScriptAnswer> SystemEvents::answerScript(const ParsedAppleScript& script) {
  std::size_t at = 0;
  auto statements = parseBlock(script.lines, at, {});
  // Only user-interface scripting of a process is understood.
  if (!statements || statements->empty() || statements->front().pattern != "tell process «s»")
    return std::nullopt;
  Interpreter interpreter;
  auto result = interpreter.run(*statements);
  if (!result) return std::unexpected(result.error());
  // Wrapped explicitly: a bare std::nullopt here would say "not understood" instead of "succeeded
  // without a value".
  return AppleScriptAnswer(std::nullopt);
}

}  // namespace ondrel::platform::apps
