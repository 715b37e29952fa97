/*
 * Rewrites the tool list of a JSON request body so that the notes tool appears at most once, after
 * the caller's other tools. Both entry points first drop an earlier copy of the tool and then
 * append a fresh one where needed, which is what makes repeated calls on the same body harmless.
 * The general function hands the Anthropic form to its own function and builds the two others
 * itself, then adjusts the settings that just the Responses form has. No state is kept between
 * calls; the body carries everything.
 */
#include "ai/core/tools/internal/NotesToolWireFormat.h"

#include <algorithm>

#include "ai/core/tools/NotesQueryTool.h"

namespace ondrel {

namespace {

std::vector<JSONValue::Object> objectsOf(const JSONValue* value) {
  std::vector<JSONValue::Object> out;
  if (!value || !value->isArray()) return out;
  for (const auto& element : *value->asArray()) {
    if (!element.isObject()) return {};  // another shape counts as no tools at all
    out.push_back(*element.asObject());
  }
  return out;
}

JSONValue::Array toArray(std::vector<JSONValue::Object> objects) {
  JSONValue::Array array;
  for (auto& object : objects) array.emplace_back(std::move(object));
  return array;
}

JSONValue::Object encodedDefinition() {
  return *NotesQueryTool::toolDefinition().toJSON().asObject();
}

}  // namespace

// An entry without a readable name counts as another tool and is therefore kept. A string in the
// top-level "name" decides alone; "function" is looked at when that is missing or not a string.
bool isNotNotesQueryTool(const JSONValue::Object& entry) {
  const std::string* name = nullptr;
  if (const auto* value = entry.find("name"); value && value->isString()) {
    name = value->asString();
  } else if (const auto* function = entry.find("function"); function && function->isObject()) {
    if (const auto* inner = function->member("name"); inner && inner->isString())
      name = inner->asString();
  }
  return !name || *name != kNotesQueryToolName;
}

void notesToolDefinitionJSON(JSONValue::Object& body, bool offersTool) {
  std::vector<JSONValue::Object> tools;
  for (auto& entry : objectsOf(body.find("tools"))) {
    const auto* name = entry.find("name");
    if (name && name->isString() && *name->asString() == kNotesQueryToolName) continue;
    tools.push_back(std::move(entry));
  }
  const auto definition = encodedDefinition();
  const auto* parameters = definition.find("parameters");
  tools.push_back(JSONValue::Object{
      {"name", std::string(kNotesQueryToolName)},
      {"description", *definition.find("description")},
      {"input_schema", parameters ? *parameters : JSONValue(JSONValue::Object{})}});
  // The notes tool is already in the list here, so a size above 1 means that another tool exists.
  // With `offersTool` false, one other tool gives size 2 and "auto", none gives size 1 and "none".
  // This must be computed before the list is moved into the body.
  const bool callable = offersTool || tools.size() > 1;
  body.set("tools", JSONValue(toArray(std::move(tools))));
  body.set("tool_choice", JSONValue(JSONValue::Object{{"type", callable ? "auto" : "none"}}));
}

void notesToolRequestBody(JSONValue::Object& body, AIProvider provider, NotesToolWireFormat format,
                          bool offersTool) {
  if (format == NotesToolWireFormat::anthropicMessages) {
    notesToolDefinitionJSON(body, offersTool);
    return;
  }
  std::vector<JSONValue::Object> tools;
  for (auto& entry : objectsOf(body.find("tools"))) {
    if (isNotNotesQueryTool(entry)) tools.push_back(std::move(entry));
  }
  // Counted before the notes tool is appended, because the OpenRouter case below asks whether
  // anything else could be called.
  const std::size_t otherTools = tools.size();
  if (offersTool || provider == AIProvider::openRouter) {
    auto definition = encodedDefinition();
    definition.set("strict", false);
    if (format == NotesToolWireFormat::chatCompletions) {
      // In this form the type sits on the wrapper around "function", so it is removed from the
      // inner object; the Responses form keeps the definition flat with its own type.
      definition.erase("type");
      tools.push_back(
          JSONValue::Object{{"type", "function"}, {"function", JSONValue(std::move(definition))}});
    } else {
      tools.push_back(std::move(definition));
    }
  }
  // An empty list takes "tool_choice" out as well, so that no choice remains without tools to
  // choose from.
  if (tools.empty()) {
    body.erase("tools");
    body.erase("tool_choice");
  } else {
    body.set("tools", JSONValue(toArray(std::move(tools))));
    body.set("tool_choice", "auto");
  }
  if (provider == AIProvider::openRouter && !offersTool && otherTools == 0)
    body.set("tool_choice", "none");
  if (format != NotesToolWireFormat::responses) return;
  if (body.contains("parallel_tool_calls")) body.set("parallel_tool_calls", false);
  const auto* store = body.find("store");
  // With storage off the server keeps no reasoning between requests, so it has to come back
  // encrypted for the next request to carry it. A body without "store" keeps its "include" as it
  // is.
  if (store && store->asBool() == false) {
    JSONValue::Array include;
    if (const auto* current = body.find("include"); current && current->isArray()) {
      for (const auto& v : *current->asArray()) {
        if (!v.isString()) {
          // One entry that is not a string discards the whole list, which then holds just the
          // value added below.
          include.clear();
          break;
        }
        include.push_back(v);
      }
    }
    const JSONValue encrypted("reasoning.encrypted_content");
    if (std::find(include.begin(), include.end(), encrypted) == include.end())
      include.push_back(encrypted);
    body.set("include", JSONValue(std::move(include)));
  }
}

}  // namespace ondrel
