/*
 * Turns the request structs into a JSONValue tree, from the body down: its toJSON encodes the
 * input, the tools and the reasoning, and these encode their own parts. Optional text fields go
 * through one helper that leaves out the key when no value is set. The built-in tools are
 * constants created on first use, and the notes tool is translated from the app's own tool
 * definition.
 */
#include "ai/providers/openai/ChatGPTResponsesRequestBody.h"

#include "ai/core/tools/NotesQueryTool.h"

namespace ondrel {

namespace {
using Object = JSONValue::Object;

// Tests whether a value is present, not whether it is empty: a text of "" is still written, while
// nullopt adds no key.
void setIfPresent(Object& object, std::string key, const std::optional<std::string>& value) {
  if (value) object.set(std::move(key), *value);
}
}  // namespace

JSONValue toJSON(const std::vector<std::string>& strings) {
  JSONValue::Array array;
  for (const auto& text : strings) array.emplace_back(text);
  return JSONValue(std::move(array));
}

JSONValue toJSON(const std::vector<ChatGPTResponsesInputMessage>& input) {
  JSONValue::Array array;
  for (const auto& message : input) array.push_back(message.toJSON());
  return JSONValue(std::move(array));
}

JSONValue toJSON(const std::vector<ChatGPTResponsesTool>& tools) {
  JSONValue::Array array;
  for (const auto& tool : tools) array.push_back(tool.toJSON());
  return JSONValue(std::move(array));
}

JSONValue ChatGPTResponsesContent::toJSON() const {
  Object object{{"type", type}};
  setIfPresent(object, "text", text);
  setIfPresent(object, "image_url", imageURL);
  setIfPresent(object, "file_data", fileData);
  setIfPresent(object, "file_id", fileID);
  setIfPresent(object, "filename", filename);
  setIfPresent(object, "detail", detail);
  return JSONValue(std::move(object));
}

JSONValue ChatGPTResponsesInputMessage::toJSON() const {
  // A raw item wins over role and content, which are ignored even when filled, so it is sent in
  // the shape in which it was stored.
  if (responseItem) return *responseItem;
  JSONValue::Array parts;
  for (const auto& part : content) parts.push_back(part.toJSON());
  return JSONValue(Object{{"role", role}, {"content", JSONValue(std::move(parts))}});
}

JSONValue ChatGPTResponsesTool::toJSON() const {
  Object object{{"type", type}};
  setIfPresent(object, "name", name);
  setIfPresent(object, "description", description);
  if (parameters) {
    Object properties;
    // A std::map iterates in key order, so equal parameters add their properties in the same order
    // whatever order they were inserted in.
    for (const auto& [key, property] : parameters->properties) {
      Object entry{{"type", property.type}, {"description", property.description}};
      // The ondrel:: prefix is required: inside a member named toJSON the unqualified name finds
      // the member and hides the free overloads.
      if (property.enumValues) entry.set("enum", ondrel::toJSON(*property.enumValues));
      if (property.minimum) entry.set("minimum", *property.minimum);
      if (property.maximum) entry.set("maximum", *property.maximum);
      properties.set(key, JSONValue(std::move(entry)));
    }
    object.set("parameters",
               JSONValue(Object{{"type", parameters->type},
                                {"properties", JSONValue(std::move(properties))},
                                {"required", ondrel::toJSON(parameters->required)},
                                {"additionalProperties", parameters->additionalProperties}}));
  }
  if (strict) object.set("strict", *strict);
  return JSONValue(std::move(object));
}

const ChatGPTResponsesTool& ChatGPTResponsesTool::webSearch() {
  static const ChatGPTResponsesTool tool{"web_search"};
  return tool;
}

const ChatGPTResponsesTool& ChatGPTResponsesTool::imageGeneration() {
  static const ChatGPTResponsesTool tool{"image_generation"};
  return tool;
}

const ChatGPTResponsesTool& ChatGPTResponsesTool::notesQuery() {
  // The lambda runs once, on the first call; later calls return the same object, so the reference
  // stays valid until static objects are destroyed at exit.
  static const ChatGPTResponsesTool tool = [] {
    const auto& definition = NotesQueryTool::toolDefinition();
    FunctionParameters parameters;
    for (const auto& [key, property] : definition.properties) {
      // Filled by position: minimum and maximum have the same type, so swapping them would compile
      // and send a wrong range.
      parameters.properties.emplace(
          key,
          FunctionParameters::Property{property.type, property.description, property.enumValues,
                                       property.minimum, property.maximum});
    }
    parameters.required = definition.required;
    // strict is left unset, so the encoded tool has no "strict" key; type and additionalProperties
    // of the parameters keep their defaults, "object" and false.
    return ChatGPTResponsesTool{.type = "function",
                                .name = definition.name,
                                .description = definition.description,
                                .parameters = std::move(parameters)};
  }();
  return tool;
}

JSONValue ChatGPTResponsesReasoning::toJSON() const {
  Object object{{"effort", effort}};
  setIfPresent(object, "summary", summary);
  return JSONValue(std::move(object));
}

JSONValue ChatGPTResponsesRequestBody::toJSON() const {
  Object object{{"model", model},
                {"store", store},
                {"stream", stream},
                {"instructions", instructions},
                {"input", ondrel::toJSON(input)},
                {"text", JSONValue(Object{{"verbosity", text.verbosity}})},
                {"include", ondrel::toJSON(include)}};
  // An empty list of tools is sent as [], and only an absent one drops the key; tool_choice is
  // written either way.
  if (tools) object.set("tools", ondrel::toJSON(*tools));
  object.set("tool_choice", toolChoice);
  object.set("parallel_tool_calls", parallelToolCalls);
  if (reasoning) object.set("reasoning", reasoning->toJSON());
  setIfPresent(object, "prompt_cache_key", promptCacheKey);
  return JSONValue(std::move(object));
}

}  // namespace ondrel
