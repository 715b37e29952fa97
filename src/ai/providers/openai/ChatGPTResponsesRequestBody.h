/*
 * Models one request as nested values: the body holds input messages, tools, reasoning and text
 * settings, and a message holds content parts. Callers fill the public fields and call encoded(),
 * which builds the whole JSON tree and serializes it. Member order matters, because several of
 * these aggregates are initialized by position.
 */
#pragma once
// The JSON body of Responses-style endpoints and its parts. Plain values, encoded only (never
// decoded): absent optionals are left out, arrays are always written.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIProviderResponseItem.h"
#include "ai/core/wire/JSONValue.h"

namespace ondrel {

// One part of a message. The encoder writes whichever optional fields are set, whatever the type
// says, so the caller has to pair them correctly.
struct ChatGPTResponsesContent {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> imageURL;
  std::optional<std::string> fileData;
  std::optional<std::string> fileID;
  std::optional<std::string> filename;
  std::optional<std::string> detail;
  bool operator==(const ChatGPTResponsesContent&) const = default;

  // Fills type and text by position, so these two must remain the first members.
  static ChatGPTResponsesContent inputText(std::string text) { return {"input_text", text}; }
  static ChatGPTResponsesContent outputText(std::string text) { return {"output_text", text}; }
  JSONValue toJSON() const;
};

// A role message, or (with `responseItem`) a raw Responses item sent as it is.
struct ChatGPTResponsesInputMessage {
  std::string role;
  std::vector<ChatGPTResponsesContent> content;
  std::optional<JSONValue> responseItem;
  bool operator==(const ChatGPTResponsesInputMessage&) const = default;
  JSONValue toJSON() const;
};

// A tool with only a type is a built-in one such as web_search; the function tool also carries a
// name, a description and parameters.
struct ChatGPTResponsesTool {
  struct FunctionParameters {
    struct Property {
      std::string type;
      std::string description;
      std::optional<std::vector<std::string>> enumValues;
      std::optional<std::int64_t> minimum;
      std::optional<std::int64_t> maximum;
      bool operator==(const Property&) const = default;
    };
    std::string type = "object";
    std::map<std::string, Property> properties;
    std::vector<std::string> required;
    // Written even when false, which in JSON Schema rejects arguments that properties does not
    // name.
    bool additionalProperties = false;
    bool operator==(const FunctionParameters&) const = default;
  };

  std::string type;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<FunctionParameters> parameters;
  // Has three states: absent sends no key, while false is sent as an explicit value.
  std::optional<bool> strict;
  bool operator==(const ChatGPTResponsesTool&) const = default;
  JSONValue toJSON() const;

  static const ChatGPTResponsesTool& webSearch();
  static const ChatGPTResponsesTool& imageGeneration();
  // The `query_notes` function tool in this wire form.
  static const ChatGPTResponsesTool& notesQuery();
};

struct ChatGPTResponsesReasoning {
  std::string effort;
  std::optional<std::string> summary;
  bool operator==(const ChatGPTResponsesReasoning&) const = default;
  JSONValue toJSON() const;
};

struct ChatGPTResponsesText {
  std::string verbosity = "low";
  bool operator==(const ChatGPTResponsesText&) const = default;
};

struct ChatGPTResponsesRequestBody {
  std::string model;
  bool store = false;
  bool stream = true;
  std::string instructions;
  std::vector<ChatGPTResponsesInputMessage> input;
  ChatGPTResponsesText text;
  std::vector<std::string> include;
  std::optional<std::vector<ChatGPTResponsesTool>> tools;
  std::string toolChoice = "auto";
  bool parallelToolCalls = false;
  std::optional<ChatGPTResponsesReasoning> reasoning;
  std::optional<std::string> promptCacheKey;
  bool operator==(const ChatGPTResponsesRequestBody&) const = default;

  JSONValue toJSON() const;
  // Builds the tree anew on each call, so changes made to the fields since the last call are
  // included.
  std::string encoded() const { return toJSON().serialized(); }
};

JSONValue toJSON(const std::vector<ChatGPTResponsesInputMessage>& input);
JSONValue toJSON(const std::vector<ChatGPTResponsesTool>& tools);
JSONValue toJSON(const std::vector<std::string>& strings);

}  // namespace ondrel
