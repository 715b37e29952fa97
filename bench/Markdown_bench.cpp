// Rendering an answer of 20,000 characters (headings, lists, a table, code, math), whole and as it
// streams in 1,000 deltas rendered after every one. "Rendered" is the hosted view brought up to
// date: parse, view tree and layout at a 600-point width, text measured with the font files. The
// whole answer is also rendered at 1 MB and 4 MB: "bytes_per_second" should not fall with the size,
// and "peakHeapPerInputByte" (the rendering thread's largest live heap over the input) should stay
// under 20; "nodeBytesPerInputByte" is the share of it the view nodes themselves take. The
// reference is cmark-gfm parsing the same answer and writing it as HTML (BM_CmarkGfmParseAndHtml):
// rendering should take at most twice as long at every size.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "aiviews/markdown/AssistantAnswerMarkdown.h"
#include "aiviews/markdown/OndrelMarkdownContent.h"
#include "platform/async/Runtime.h"
#include "platform/async/TestEnvironment.h"
#include "ui/FontFileMetrics.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"
#include "ui/Observable.h"
#include "ui/View.h"
#include "ui/markdown/MarkdownStream.h"
#include "ui/markdown/MarkdownView.h"

// Heap allocations are counted: unlike the time they do not depend on the machine's load. Those
// of the thread that renders, without an atomic operation each, which would be a few per cent of
// the time measured.
// The live heap is the thread's own too, in the sizes asked for (blocks freed on another thread
// count there).
namespace {
thread_local std::size_t allocations = 0;
thread_local std::ptrdiff_t liveBytes = 0;
thread_local std::ptrdiff_t peakBytes = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (auto* p = static_cast<char*>(std::malloc(size + sizeof(std::max_align_t)))) {
    *reinterpret_cast<std::size_t*>(p) = size;
    liveBytes += static_cast<std::ptrdiff_t>(size);
    peakBytes = std::max(peakBytes, liveBytes);
    return p + sizeof(std::max_align_t);
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - sizeof(std::max_align_t);
  liveBytes -= static_cast<std::ptrdiff_t>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace ondrel;
using namespace ondrel::ui;

// Text is measured with the screen's font files, as the program measures it.
const bool kMeasuresWithFontFiles = useFontFileMetrics();

std::string answer(std::size_t length) {
  std::string text;
  int section = 0;
  while (text.size() < length) {
    ++section;
    text += "## Section " + std::to_string(section) + "\n\n";
    text +=
        "This part explains *why* the **result** holds, with `inline code`, a "
        "[link](https://example.com/" +
        std::to_string(section) + ") and $x^2 + y^2$.\n\n";
    text +=
        "- first point of the section\n- second point, a little longer than the first\n"
        "- third point\n\n";
    if (section % 3 == 0) {
      text +=
          "| Name | Value | Note |\n|:-----|------:|------|\n| alpha | 1 | first |\n"
          "| beta | 22 | second |\n| gamma | 333 | third |\n\n";
    }
    if (section % 4 == 0) text += "```cpp\nint main() {\n  return 0;\n}\n```\n\n";
  }
  text.resize(length);
  return text;
}

// Argument: the answer's length in bytes.
void BM_RenderWholeAnswer(benchmark::State& state) {
  platform::TestEnvironment env;
  const std::string text = answer(static_cast<std::size_t>(state.range(0)));
  const std::size_t allocationsBefore = allocations;
  std::ptrdiff_t peak = 0;
  for (auto _ : state) {
    peakBytes = liveBytes;
    const std::ptrdiff_t before = liveBytes;
    {
      auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>(
          [&text](ViewContext&) { return markdown::MarkdownText(text); }));
      host->setFrameSize({600, 800});
      benchmark::DoNotOptimize(host->tree());
      env.runUntilIdle();  // the evaluations the first layout asks for (rows it brought into view)
      benchmark::DoNotOptimize(host->tree());
    }
    peak = std::max(peak, peakBytes - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["peakHeapPerInputByte"] =
      static_cast<double>(peak) / static_cast<double>(text.size());
  state.counters["allocations"] = static_cast<double>(allocations - allocationsBefore) /
                                  static_cast<double>(state.iterations());
  HostingView host(std::make_shared<FunctionView>(
      [&text](ViewContext&) { return markdown::MarkdownText(text); }));
  host.setFrameSize({600, 800});
  host.tree();
  env.runUntilIdle();
  std::size_t nodes = 0;
  forEachNode(*host.tree(), [&nodes](NodeData&) { ++nodes; });
  state.counters["nodes"] = static_cast<double>(nodes);
  // The part of the peak that is the nodes' own blocks: what a smaller node, or fewer, would save.
  state.counters["nodeBytesPerInputByte"] =
      static_cast<double>(nodes * sizeof(NodeData)) / static_cast<double>(text.size());
}
BENCHMARK(BM_RenderWholeAnswer)
    ->Arg(20'000)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

// The reference: cmark-gfm parsing the same answer with the same extensions and writing it as
// HTML, as its command does (the peak heap is counted the same way, through its allocator).
void BM_CmarkGfmParseAndHtml(benchmark::State& state) {
  const std::string text = answer(static_cast<std::size_t>(state.range(0)));
  cmark_gfm_core_extensions_ensure_registered();
  std::ptrdiff_t peak = 0;
  static cmark_mem counted{[](std::size_t count, std::size_t size) {
                             void* p = ::operator new(count* size);
                             std::memset(p, 0, count * size);
                             return p;
                           },
                           [](void* old, std::size_t size) -> void* {
                             void* p = ::operator new(size);
                             if (old) {
                               std::size_t oldSize = *reinterpret_cast<std::size_t*>(
                                   static_cast<char*>(old) - sizeof(std::max_align_t));
                               std::memcpy(p, old, std::min(oldSize, size));
                               ::operator delete(old);
                             }
                             return p;
                           },
                           [](void* p) { ::operator delete(p); }};
  for (auto _ : state) {
    peakBytes = liveBytes;
    const std::ptrdiff_t before = liveBytes;
    cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, &counted);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist", "tagfilter"})
      cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* root = cmark_parser_finish(parser);
    char* html = cmark_render_html_with_mem(root, CMARK_OPT_DEFAULT,
                                            cmark_parser_get_syntax_extensions(parser), &counted);
    benchmark::DoNotOptimize(html);
    counted.free(html);
    cmark_node_free(root);
    cmark_parser_free(parser);
    peak = std::max(peak, peakBytes - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["peakHeapPerInputByte"] =
      static_cast<double>(peak) / static_cast<double>(text.size());
}
BENCHMARK(BM_CmarkGfmParseAndHtml)
    ->Arg(20'000)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

// Streams `text` in 1,000 deltas into a reader hosted at a 600-point width, `wrap` applying
// settings around the reader, and brings the view up to date after every delta.
void streamAnswer(benchmark::State& state, const std::function<Node(Node)>& wrap) {
  platform::TestEnvironment env;
  const std::string text = answer(20000);
  for (auto _ : state) {
    auto source = std::make_shared<markdown::StreamSource>("");
    auto host =
        std::make_shared<HostingView>(std::make_shared<FunctionView>([source, &wrap](ViewContext&) {
          return wrap(markdown::StreamReader(
              source, [](std::shared_ptr<const markdown::Document> snapshot) {
                return markdown::MarkdownText(std::move(snapshot));
              }));
        }));
    host->setFrameSize({600, 800});
    host->tree();
    for (std::size_t delta = 1; delta <= 1000; ++delta) {
      source->setText(text.substr(0, delta * 20));
      env.runUntilIdle();  // the coalesced re-evaluation and layout
    }
    benchmark::DoNotOptimize(host->tree());
  }
}

void BM_RenderStreamedAnswer(benchmark::State& state) {
  streamAnswer(state, [](Node reader) { return reader; });
}
BENCHMARK(BM_RenderStreamedAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same under settings modifiers, as an answer view applies them: they make a new
// configuration at every evaluation, so blocks that called a factory (here the code blocks) are
// built again each time.
void BM_RenderStreamedAnswerUnderSettings(benchmark::State& state) {
  streamAnswer(state, [](Node reader) {
    reader = markdown::font(std::move(reader), markdown::TextRole::body, Font::system(12));
    reader = markdown::linksUnderlined(std::move(reader), true);
    return markdown::codeBlockStyle(std::move(reader),
                                    [](const markdown::CodeBlockConfiguration& c) {
                                      return Text(c.code).font(Font::system(11));
                                    });
  });
}
BENCHMARK(BM_RenderStreamedAnswerUnderSettings)->Unit(benchmark::kMillisecond)->Iterations(3);

// The hosting of a parsed answer on its own, split into its phases (counters, in ms): building,
// resolving and laying out the tree; laying it out again at another width; tearing it down.
// Argument: the answer's length in bytes.
void BM_HostParsedAnswer(benchmark::State& state) {
  platform::TestEnvironment env;
  auto document = std::make_shared<const markdown::Document>(
      markdown::parse(answer(static_cast<std::size_t>(state.range(0)))));
  using Clock = std::chrono::steady_clock;
  Clock::duration evaluate{}, relayout{}, teardown{};
  for (auto _ : state) {
    auto start = Clock::now();
    auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>(
        [document](ViewContext&) { return markdown::MarkdownText(document); }));
    host->setFrameSize({600, 800});
    benchmark::DoNotOptimize(host->tree());
    auto evaluated = Clock::now();
    host->setFrameSize({601, 800});
    auto laidOut = Clock::now();
    host.reset();
    auto end = Clock::now();
    evaluate += evaluated - start;
    relayout += laidOut - evaluated;
    teardown += end - laidOut;
  }
  auto perIteration = [&state](Clock::duration total) {
    return std::chrono::duration<double, std::milli>(total).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["evaluate"] = perIteration(evaluate);
  state.counters["relayout"] = perIteration(relayout);
  state.counters["teardown"] = perIteration(teardown);
}
BENCHMARK(BM_HostParsedAnswer)->Arg(20'000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The parts on their own: parsing, and building the view tree, without hosting and layout.
// Argument: the answer's length in bytes; the phases on their own, to find the one that grows
// faster than the input.
void BM_ParseWholeAnswer(benchmark::State& state) {
  const std::string text = answer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(markdown::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseWholeAnswer)->Arg(20'000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ParseAndBuildWholeAnswer(benchmark::State& state) {
  const std::string text = answer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto document = markdown::parse(text);
    benchmark::DoNotOptimize(markdown::render(document, markdown::Configuration{}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndBuildWholeAnswer)->Arg(20'000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A hostile answer: long paragraphs that mix emphasis and links, which cmark-gfm's inline parser
// takes far more than linear time over (a 256 KiB paragraph of it: over a minute). Argument: the
// answer's length; half of it in paragraphs of 32 KiB, half in one paragraph. Parsed and built
// into views: "bytes_per_second" should not fall with the size.
std::string hostileAnswer(std::size_t length) {
  const std::string unit = "*a [b](c) _d_ ";
  std::string text;
  text.reserve(length + 64);
  while (text.size() < length / 2) {
    for (std::size_t n = 0; n < 32 * 1024; n += unit.size()) text += unit;
    text += "\n\n";
  }
  while (text.size() < length) text += unit;
  return text;
}

void BM_ParseAndBuildHostileAnswer(benchmark::State& state) {
  const std::string text = hostileAnswer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto document = markdown::parse(text);
    benchmark::DoNotOptimize(markdown::render(document, markdown::Configuration{}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndBuildHostileAnswer)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

// The same answer shown: parsed, built, hosted and laid out at a panel's width, all of which the
// main thread does when a finished answer is shown whole. The first pass measures every line's
// text (shaping it), later ones find the widths cached; with one iteration
// (--benchmark_min_time=0.01) it tells what a person waits for the first time.
void BM_HostHostileAnswer(benchmark::State& state) {
  platform::TestEnvironment env;
  const std::string text = hostileAnswer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto document = std::make_shared<const markdown::Document>(markdown::parse(text));
    auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>(
        [document](ViewContext&) { return markdown::MarkdownText(document); }));
    host->setFrameSize({600, 800});
    benchmark::DoNotOptimize(host->tree());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HostHostileAnswer)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

// The main thread's turns from `start` on, on the thread of `env`: the longest it spent in one go
// (a job, or what the caller did since the last turn ended, told by `turnEnded`), and when the last
// one ended.
class TurnClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TurnClock(platform::TestEnvironment& env)
      : env_(env), observer_(env.mainExecutor().addJobObserver([this] {
          if (watching_) turnEnded();
        })) {}
  ~TurnClock() { env_.mainExecutor().removeJobObserver(observer_); }
  void start() {
    start_ = mark_ = Clock::now();
    watching_ = true;
  }
  void turnEnded() {
    const auto now = Clock::now();
    longest_ = std::max(longest_, now - mark_);
    mark_ = now;
  }
  void stop() { watching_ = false; }
  Clock::duration longest() const { return longest_; }
  Clock::duration toLastTurn() const { return mark_ - start_; }
  Clock::duration sinceStart() const { return Clock::now() - start_; }

 private:
  platform::TestEnvironment& env_;
  std::uint64_t observer_;
  bool watching_ = false;
  Clock::time_point start_, mark_;
  Clock::duration longest_{};
};

double milliseconds(TurnClock::Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The same answer shown as the program shows it: hosted at a panel's width and the main executor
// run until nothing is left to do (later turns go on measuring the long texts). Counters, in ms:
// "firstDisplay", from hosting it to the last layout; "longestTurn", the longest the main thread
// spent in one go (the first update, or one job), which must stay under 50; both are means over
// the iterations. Each iteration runs on a thread of its own, whose text measurer has measured
// nothing yet (its faces read first), as when an answer is shown for the first time. `content`
// makes the view shown from the text.
void showAnswer(benchmark::State& state, const std::string& text,
                const std::function<Node(const std::string&)>& content) {
  double longestTotal = 0, total = 0;
  for (auto _ : state) {
    std::thread([&] {
      platform::TestEnvironment env;
      benchmark::DoNotOptimize(Font::system(13).width("a"));  // reads the text face
      TurnClock turns(env);
      turns.start();
      auto made = std::make_shared<std::optional<Node>>();
      auto host = std::make_shared<HostingView>(
          std::make_shared<FunctionView>([&text, &content, made](ViewContext&) {
            if (!*made) *made = content(text);
            return **made;
          }));
      host->setFrameSize({360, 800});
      benchmark::DoNotOptimize(host->tree());
      turns.turnEnded();
      env.runUntilIdle();
      turns.stop();
      total += milliseconds(turns.toLastTurn());
      longestTotal += milliseconds(turns.longest());
      host.reset();
    }).join();
  }
  state.counters["firstDisplay"] = total / static_cast<double>(state.iterations());
  state.counters["longestTurn"] = longestTotal / static_cast<double>(state.iterations());
}

// As the transcript shows a finished answer: parsed once and rendered whole, every block built,
// in a scroll view.
void BM_ShowHostileAnswer(benchmark::State& state) {
  showAnswer(
      state, hostileAnswer(static_cast<std::size_t>(state.range(0))), [](const std::string& text) {
        return ScrollView(Axis::vertical,
                          markdown::render(markdown::parse(text), markdown::Configuration{}));
      });
}
BENCHMARK(BM_ShowHostileAnswer)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

// An ordinary long answer (headings, lists, tables, code, links: thousands of short texts) shown
// as the transcript shows a finished one: in pieces, those in view parsed, built and laid out
// first, the others laid out a few a turn after.
void BM_ShowLongAnswer(benchmark::State& state) {
  showAnswer(state, answer(static_cast<std::size_t>(state.range(0))), [](const std::string& text) {
    return ScrollView(Axis::vertical,
                      renderAssistantAnswerPieces(pieceAssistantAnswer(text, {}), false, {}));
  });
}
BENCHMARK(BM_ShowLongAnswer)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The same answer parsed and rendered whole in the assistant look, all of it in one turn.
void BM_ShowLongAnswerWhole(benchmark::State& state) {
  showAnswer(state, answer(static_cast<std::size_t>(state.range(0))), [](const std::string& text) {
    return ScrollView(Axis::vertical,
                      renderAssistantAnswer(*parseAssistantAnswer(text, {}), {}, false, {}));
  });
}
BENCHMARK(BM_ShowLongAnswerWhole)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The same answer as it streams in, in deltas of a given length (one delta: all of it at once),
// each delta a job of the main executor that brings the host up to date, the next one posted at
// its end, so that the turns the host posts for itself run between the deltas; then the executor
// is run until nothing is left. Counters, in ms, means over the iterations: "longestTurn", the
// longest the main thread spent in one go (target: 16); "lastDeltaShown", from the first delta to
// the last one's update; "firstDisplay", to the last layout. Each iteration runs on a thread of
// its own, as `showAnswer`'s. `makeContent` makes, for an iteration, what shows the text so far.
void showStreamedAnswer(
    benchmark::State& state, const std::string& text, std::size_t delta,
    const std::function<std::function<Node(const std::string&)>()>& makeContent) {
  double longestTotal = 0, shownTotal = 0, total = 0;
  for (auto _ : state) {
    std::thread([&] {
      platform::TestEnvironment env;
      benchmark::DoNotOptimize(Font::system(13).width("a"));  // reads the text face
      TurnClock turns(env);
      auto shown = std::make_shared<Observable<std::string>>();
      auto content = makeContent();
      auto host = std::make_shared<HostingView>(
          std::make_shared<FunctionView>([shown, content](ViewContext&) {
            return ScrollView(Axis::vertical, content(shown->get()));
          }));
      host->setFrameSize({360, 800});
      host->tree();
      env.runUntilIdle();
      std::function<void(std::size_t)> next = [&](std::size_t end) {
        shown->set(text.substr(0, end));
        host->tree();
        if (end == text.size()) {
          shownTotal += milliseconds(turns.sinceStart());
          return;
        }
        platform::Runtime::main()->post(
            [&next, end, delta, &text] { next(std::min(end + delta, text.size())); });
      };
      turns.start();
      platform::Runtime::main()->post([&] { next(std::min(delta, text.size())); });
      env.runUntilIdle();
      turns.stop();
      total += milliseconds(turns.toLastTurn());
      longestTotal += milliseconds(turns.longest());
      host.reset();
    }).join();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["longestTurn"] = longestTotal / n;
  state.counters["lastDeltaShown"] = shownTotal / n;
  state.counters["firstDisplay"] = total / n;
}

// Arguments: the answer's length, and a delta's (0: all of it in one delta).
void streamedLengths(benchmark::internal::Benchmark* b) {
  for (const std::int64_t length : {256 << 10, 1 << 20})
    for (const std::int64_t delta : {0, 4 << 10}) b->Args({length, delta});
}
std::size_t deltaOf(const benchmark::State& state) {
  return state.range(1) == 0 ? static_cast<std::size_t>(state.range(0))
                             : static_cast<std::size_t>(state.range(1));
}

// An ordinary long answer as the transcript streams it: its settled blocks in pieces, those near
// the view built and laid out, the open rest in the streaming form.
void BM_StreamLongAnswer(benchmark::State& state) {
  showStreamedAnswer(state, answer(static_cast<std::size_t>(state.range(0))), deltaOf(state), [] {
    auto stream = makeAssistantAnswerStream();
    auto whole = makeAnswerStreamState();
    return [stream, whole](const std::string& text) {
      if (auto pieced = renderLongStreamingAnswer(*stream, text, {}, false, {})) return *pieced;
      return AssistantStreamingAnswer(*whole, text, {}, false);
    };
  });
}
BENCHMARK(BM_StreamLongAnswer)->Apply(streamedLengths)->Unit(benchmark::kMillisecond);

// The same answer in the streaming form alone, built and laid out whole on every delta.
void BM_StreamLongAnswerWhole(benchmark::State& state) {
  showStreamedAnswer(state, answer(static_cast<std::size_t>(state.range(0))), deltaOf(state), [] {
    auto whole = makeAnswerStreamState();
    return [whole](const std::string& text) {
      return AssistantStreamingAnswer(*whole, text, {}, false);
    };
  });
}
BENCHMARK(BM_StreamLongAnswerWhole)->Apply(streamedLengths)->Unit(benchmark::kMillisecond);

// As a note's preview shows it: the full Markdown view of the text.
void BM_PreviewHostileAnswer(benchmark::State& state) {
  showAnswer(state, hostileAnswer(static_cast<std::size_t>(state.range(0))),
             [](const std::string& text) { return markdown::MarkdownView(text); });
}
BENCHMARK(BM_PreviewHostileAnswer)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_ParseStreamedAnswer(benchmark::State& state) {
  const std::string text = answer(20000);
  for (auto _ : state) {
    markdown::IncrementalParser parser;
    for (std::size_t delta = 1; delta <= 1000; ++delta)
      benchmark::DoNotOptimize(parser.parse(text.substr(0, delta * 20)));
  }
}
BENCHMARK(BM_ParseStreamedAnswer)->Unit(benchmark::kMillisecond);

// One delta at the end of a streamed answer of the argument's length that holds a link reference
// definition near its start (and links to it throughout): the delta's cost should not grow with
// what came before it.
void BM_ParseDeltaAfterDefinition(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::string text = "See [the guide][guide] first.\n\n[guide]: https://example.com/guide\n\n";
  while (text.size() < length)
    text += "A paragraph that cites [the guide][guide] and goes on a little while.\n\n";
  text += "The last paragraph, still being written";
  markdown::IncrementalParser parser;
  parser.parse(text);
  // Two deltas of the same length in turn, so that the open paragraph does not grow.
  const std::string deltas[] = {text + " more", text + " mere"};
  std::size_t turn = 0;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(deltas[turn++ % 2]));
  state.counters["parsed"] = static_cast<double>(parser.lastParsedLength());
}
BENCHMARK(BM_ParseDeltaAfterDefinition)->Arg(2'000)->Arg(20'000)->Arg(200'000);

}  // namespace
