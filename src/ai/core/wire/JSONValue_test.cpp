#include "ai/core/wire/JSONValue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/core/AIProviderResponseItem.h"
#include "ai/core/AIReportedUsage.h"

namespace ondrel {
namespace {

TEST(JSONValueTest, DecodesEachNumberKindAndBooleansAsBooleans) {
  EXPECT_EQ(parseJSON("true")->kind(), JSONValue::Kind::boolean);
  EXPECT_EQ(parseJSON("null")->kind(), JSONValue::Kind::null);
  EXPECT_EQ(*parseJSON("-42"), JSONValue(std::int64_t{-42}));
  EXPECT_EQ(*parseJSON("18446744073709551615"), JSONValue(std::uint64_t{18446744073709551615ULL}));
  EXPECT_EQ(parseJSON("1.5")->kind(), JSONValue::Kind::number);
  EXPECT_EQ(parseJSON("99999999999999999999999")->kind(), JSONValue::Kind::number);
  // Exact decimals: digits survive a round trip, 1.0 equals 1.00, and kinds never mix.
  EXPECT_EQ(parseJSON("0.1000000000000000055511")->serialized(), "0.1000000000000000055511");
  EXPECT_EQ(*parseJSON("1.0"), *parseJSON("1.00"));
  EXPECT_FALSE(*parseJSON("1") == *parseJSON("1.0"));
}

TEST(JSONValueTest, ObjectsCompareWithoutOrderButKeepItWhenWritten) {
  auto a = *parseJSON(R"({"b":1,"a":[true,null,"x"]})");
  auto b = *parseJSON(R"({"a":[true,null,"x"],"b":1})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.serialized(), R"({"b":1,"a":[true,null,"x"]})");
  EXPECT_FALSE(parseJSON("{\"a\":1} trailing").has_value());
}

// Strings are written as the JSON library writes them (so files written before read and compare
// the same), the library's replacement of invalid bytes included.
TEST(JSONValueTest, WritesStringsAsTheJSONLibraryDoes) {
  std::string everyASCII;
  for (int c = 1; c < 0x80; ++c) everyASCII += static_cast<char>(c);
  const std::string cases[] = {"",
                               "plain text, the harbour walk",
                               everyASCII,
                               std::string("nul\0inside", 11),
                               "quote \" back \\ slash / end\\",
                               "\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80",
                               "bad \xFF byte",
                               "cut \xC3",
                               "surrogate \xED\xA0\x80",
                               "overlong \xC0\xAF",
                               "\"\xF4\x90\x80\x80\" above the last scalar"};
  for (const auto& text : cases) {
    EXPECT_EQ(JSONValue(text).serialized(),
              nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << text;
  }
}

TEST(AIProviderResponseItemTest, StoredFormNeedsBothKeys) {
  auto item = *AIProviderResponseItem::make(AIProvider::xaiAccount, R"({"type":"function_call"})");
  EXPECT_EQ(AIProviderResponseItem::decode(item.encoded()), item);
  EXPECT_FALSE(AIProviderResponseItem::decode(*parseJSON(R"({"provider":"codex"})")));
  EXPECT_FALSE(AIProviderResponseItem::decode(*parseJSON(R"({"payload":{}})")));
}

TEST(AIReportedUsageTest, ParsesResponsesAndChatCompletionUsage) {
  struct Case {
    const char* json;
    std::optional<AIReportedUsage> expected;
  };
  const Case cases[] = {
      {R"({"response":{"id":"r","usage":{"input_tokens":10,"input_tokens_details":{"cached_tokens":4},
          "output_tokens":7,"output_tokens_details":{"reasoning_tokens":2},"total_tokens":17}}})",
       AIReportedUsage{"r", 10, 4, 7, 2, 17}},
      {R"({"id":"top","result":{"id":"inner","usage":{"total_tokens":"42"}}})",
       AIReportedUsage{"inner", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 42}},
      {R"({"usage":{"prompt_tokens":1,"completion_tokens":2}})", std::nullopt},
      {R"({"usage":{"total_tokens":null,"totalTokenCount":9}})", std::nullopt},
      {R"({"usage":{"total_tokens":" 42"}})", std::nullopt},
      {R"({"id":"","usage":{"total_tokens":12.9,"prompt_tokens":-3}})",
       AIReportedUsage{std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, 12}},
      {R"({"usage":{"total_tokens":5,"input_tokens_details":null,"prompt_cache_hit_tokens":6}})",
       AIReportedUsage{std::nullopt, std::nullopt, 6, std::nullopt, std::nullopt, 5}},
      {"[1]", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AIReportedUsage::fromResponsesEvent(c.json), c.expected) << c.json;

  auto chunk = *parseJSONObject(
      R"({"id":"c","usage":{"prompt_tokens":3,"total_tokens":9,"prompt_cache_hit_tokens":6,
          "prompt_tokens_details":{"cached_tokens":2}}})");
  EXPECT_EQ(AIReportedUsage::fromChatCompletionChunk(chunk),
            (AIReportedUsage{"c", 3, 2, std::nullopt, std::nullopt, 9}));
  AIReportedUsage record{"x", 1, std::nullopt, 2, std::nullopt, 3};
  EXPECT_EQ(AIReportedUsage::decode(record.encoded()), record);
  EXPECT_FALSE(AIReportedUsage::decode(*parseJSON(R"({"inputTokens":1})")));
}

}  // namespace
}  // namespace ondrel
