/*
 * Checks how JSON text becomes a JSONValue and returns to text, and how two record types are read
 * from and stored through such values. The number and object tests pin down kinds, equality and
 * member order. Two larger tests use the JSON library as the reference, one for the common-case
 * reader over many altered texts and one for the string writer. The last tests cover the stored
 * form of provider response items and the token usage taken from Responses and chat completion
 * payloads.
 */
#include "ai/core/wire/JSONValue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "ai/core/AIProviderResponseItem.h"
#include "ai/core/AIReportedUsage.h"
#include "ai/core/wire/internal/JSONParsing.h"

namespace ondrel {
namespace {

// The kind follows from how the literal is written and whether it fits: -42 is held as a signed
// integer, 18446744073709551615 (2^64 - 1) as an unsigned one, and an integer beyond that range
// falls back to the decimal number kind.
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
  // The same quantity written as an integer and as a decimal is unequal, so changing how a number
  // is written can change the result of a comparison.
  EXPECT_FALSE(*parseJSON("1") == *parseJSON("1.0"));
}

TEST(JSONValueTest, ObjectsCompareWithoutOrderButKeepItWhenWritten) {
  auto a = *parseJSON(R"({"b":1,"a":[true,null,"x"]})");
  auto b = *parseJSON(R"({"a":[true,null,"x"],"b":1})");
  EXPECT_EQ(a, b);
  // Equality ignores member order, so only the written text can show that "b" still comes before
  // "a".
  EXPECT_EQ(a.serialized(), R"({"b":1,"a":[true,null,"x"]})");
  // A complete value followed by more text is an error for the whole parse; the leading object is
  // not returned.
  EXPECT_FALSE(parseJSON("{\"a\":1} trailing").has_value());
}

// The common-case reader gives the library's value, member order and number kinds included, or
// leaves the text to it: never a value where the library finds an error, never another value.
// Hand-picked texts, then each of them cut short and with bytes changed.
TEST(JSONValueTest, TheCommonCaseReaderAgreesWithTheLibraryOrLeavesTheTextToIt) {
  // The assertions at the end of this test pick entries by position, so a new text belongs after
  // the first five. The adjacent raw strings at the top join into one entry, which makes the
  // whitespace array entry 1 and the repeated key "a" entry 2.
  const std::vector<std::string> texts = {
      R"({"id":"A1","role":"user","text":"plain","n":[0,-0,7,-42,9223372036854775807,)"
      R"(-9223372036854775808,9223372036854775808,18446744073709551615],"ok":true,"no":false,)"
      R"("none":null,"nested":{"a":[[],{}],"b":{"c":[1,{"d":"e"}]}}})",
      " \t\r\n[ 1 , \"two\" , { \"three\" : 3 } ] \n",
      R"({"a":1,"b":2,"a":3})",
      R"("escapes \" \\ \/ \b \f \n \r \t \u0000 \u00e9 \u6F22 \ud83d\ude00 end")",
      "\"\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF\"",
      "\"bad \xFF\"",
      "\"cut \xC3\"",
      "\"surrogate \xED\xA0\x80\"",
      "\"overlong \xC0\xAF\"",
      "\"above \xF4\x90\x80\x80\"",
      "\"overlong \xE0\x9F\xBF\"",
      "\"control \x01\"",
      R"("lone \udc00")",
      R"("lone \ud800 x")",
      R"("bad \u12G4")",
      R"("bad \q")",
      "1.5",
      "-0.0e10",
      "1e3",
      "01",
      "-",
      "--1",
      "+1",
      "18446744073709551616",
      "-9223372036854775809",
      "99999999999999999999999",
      "[1,]",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\" 1}",
      "{a:1}",
      "tru",
      "nulll",
      "[true,false,null]",
      "\xEF\xBB\xBF{}",
      "",
      "   ",
      "[]",
      "{}",
      "\"\"",
      std::string(300, '[') + std::string(300, ']'),
      "{\"a\":1} trailing",
      "[\"unterminated"};
  // A fixed seed gives the same altered texts on each run, so a failure can be reproduced.
  std::mt19937 random(63);
  // An empty result from the common reader passes, since it means the text is left to the library.
  // The ASSERT leaves only this lambda, and does so before the empty general result would be
  // dereferenced.
  const auto check = [](const std::string& text) {
    const auto general = detail::parseGeneralJSON(text);
    const auto common = detail::parseCommonJSON(text);
    if (!common) return;
    ASSERT_TRUE(general.has_value()) << "read where the library finds an error: " << text;
    EXPECT_EQ(common->kind(), general->kind()) << text;
    // Equality alone would miss reordered members and 1.0 read as 1.00, so the written forms are
    // compared as well.
    EXPECT_EQ(common->serialized(), general->serialized()) << text;
    EXPECT_EQ(*common, *general) << text;
  };
  for (const auto& text : texts) {
    check(text);
    // Cuts start at the empty prefix and advance three bytes at a time, so they can land inside an
    // escape, a number or a multi-byte character. The uncut text is covered by the call above.
    for (std::size_t cut = 0; cut < text.size(); cut += 3) check(text.substr(0, cut));
    // The emptiness test keeps the remainder below from dividing by zero for the "" entry.
    for (int n = 0; n < 200 && !text.empty(); ++n) {
      std::string changed = text;
      // Structural characters, parts of numbers and escapes, a control character and bytes that
      // break UTF-8. The brace list adds no terminator, so sizeof equals the number of choices.
      const char bytes[] = {'"', '\\', ',', ':', '{',    '}',    '[',    ']',    '0', '-',
                            'e', '.',  ' ', 'u', '\x80', '\xC3', '\xFF', '\x1F', 'a'};
      changed[random() % changed.size()] = bytes[random() % sizeof bytes];
      check(changed);
    }
  }
  // The common case is the one read without the library (and the tests above read it so).
  EXPECT_TRUE(detail::parseCommonJSON(texts[0]).has_value());
  // A common reader that declined everything would pass check, so these lines require it to take
  // the escaped string (entry 3) and the multi-byte string (entry 4) itself.
  EXPECT_TRUE(detail::parseCommonJSON(texts[3]).has_value());
  EXPECT_TRUE(detail::parseCommonJSON(texts[4]).has_value());
}

// Strings are written as the JSON library writes them (so files written before read and compare
// the same), the library's replacement of invalid bytes included.
TEST(JSONValueTest, WritesStringsAsTheJSONLibraryDoes) {
  // The loop starts at 1 because NUL has its own case below.
  std::string everyASCII;
  for (int c = 1; c < 0x80; ++c) everyASCII += static_cast<char>(c);
  // In the NUL case the length of 11 covers the ten written bytes plus the literal's own
  // terminator, so a NUL stands both in the middle and at the end.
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
    // The library is asked for compact output, with non-ASCII characters left unescaped and
    // invalid UTF-8 replaced instead of throwing.
    EXPECT_EQ(JSONValue(text).serialized(),
              nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << text;
  }
  // Plain runs are passed over several bytes at a time: an escape at every place of a few of them.
  for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1F", "\x7F", "\xC3\xA9"}) {
    // Both ends are included: 0 puts the special text before the twenty plain bytes and 20 puts it
    // after them.
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string text(20, 'a');
      text.insert(at, special);
      // The plain dump() throws on invalid UTF-8, which is fine here because each special text is
      // valid; an invalid one would need the replace handler used above.
      EXPECT_EQ(JSONValue(text).serialized(), nlohmann::json(text).dump()) << at;
      // The common reader has to accept what the writer produced and give back the same string.
      EXPECT_EQ(*detail::parseCommonJSON(JSONValue(text).serialized()), JSONValue(text)) << at;
    }
  }
}

TEST(AIProviderResponseItemTest, StoredFormNeedsBothKeys) {
  auto item = *AIProviderResponseItem::make(AIProvider::xaiAccount, R"({"type":"function_call"})");
  EXPECT_EQ(AIProviderResponseItem::decode(item.encoded()), item);
  // Each of these two objects lacks one key: first the payload, then the provider.
  EXPECT_FALSE(AIProviderResponseItem::decode(*parseJSON(R"({"provider":"codex"})")));
  EXPECT_FALSE(AIProviderResponseItem::decode(*parseJSON(R"({"payload":{}})")));
}

// The expected values list the id, then input, cached, output, reasoning and total tokens.
TEST(AIReportedUsageTest, ParsesResponsesAndChatCompletionUsage) {
  struct Case {
    const char* json;
    std::optional<AIReportedUsage> expected;
  };
  // Usage may sit under "response", under "result" or at the top level, and the id is taken from
  // beside it, so "inner" wins over "top". Without a readable total there is no record: a null
  // total or " 42" with its leading space gives nothing, while "42" is read as 42. A total of 12.9
  // becomes 12, a count of -3 becomes 0 and an empty id counts as absent.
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

  // Both cache counts are present here, and cached_tokens (2) takes precedence over
  // prompt_cache_hit_tokens (6).
  auto chunk = *parseJSONObject(
      R"({"id":"c","usage":{"prompt_tokens":3,"total_tokens":9,"prompt_cache_hit_tokens":6,
          "prompt_tokens_details":{"cached_tokens":2}}})");
  EXPECT_EQ(AIReportedUsage::fromChatCompletionChunk(chunk),
            (AIReportedUsage{"c", 3, 2, std::nullopt, std::nullopt, 9}));
  AIReportedUsage record{"x", 1, std::nullopt, 2, std::nullopt, 3};
  // Counts that were never reported must come back as absent, not as zero.
  EXPECT_EQ(AIReportedUsage::decode(record.encoded()), record);
  EXPECT_FALSE(AIReportedUsage::decode(*parseJSON(R"({"inputTokens":1})")));
}

}  // namespace
}  // namespace ondrel
