/*
 * Settles a skill's presentation in stages: resolve returns a declared value, then a cached one,
 * and otherwise awaits classify, which races the injected classifier against a timer over one
 * stream. defaultClassifier is a function of the classifier's shape that streams the model's reply
 * and passes it to parsePolicyAnswer. Calls share the policy cache, whose lock is released before
 * any co_await.
 */
#include "inline/InlineAIPresentationResolver.h"

#include "platform/TextTrimming.h"
#include "platform/async/AsyncStream.h"

namespace ondrel {

InlineAIPresentationResolver::InlineAIPresentationResolver(platform::Duration timeout,
                                                           Classifier classifier)
    : timeout_(timeout), classifier_(std::move(classifier)) {}

platform::Task<InlineAIPresentationPolicy> InlineAIPresentationResolver::resolve(
    Skill skill, SkillDocument document, std::string model, std::string classificationEffort,
    std::shared_ptr<AIStreamProvider> provider) {
  const auto declared = document.metadata.presentation;
  if (declared != InlineAIPresentationPolicy::automatic) co_return declared;
  // Editing the instructions changes the key and so leads to a new classification. Model and
  // effort are not in it, so an answer from one model serves the others too.
  const CacheKey key{skill.id, skill.title, document.instructions};
  {
    std::lock_guard lock(cacheMutex_);
    if (auto it = cachedPolicies_.find(key); it != cachedPolicies_.end()) co_return it->second;
  }
  std::optional<InlineAIPresentationPolicy> answer;
  try {
    answer = co_await classify({skill.displayTitle(), document.instructions, std::move(model),
                                std::move(classificationEffort)},
                               std::move(provider));
  } catch (...) {
    // A classifier error and the timeout both end here, before the cache is written, so the next
    // run asks again.
    co_return InlineAIPresentationPolicy::automatic;
  }
  if (!answer || *answer == InlineAIPresentationPolicy::automatic) {
    co_return InlineAIPresentationPolicy::automatic;
  }
  std::lock_guard lock(cacheMutex_);
  cachedPolicies_[key] = *answer;
  co_return *answer;
}

platform::Task<std::optional<InlineAIPresentationPolicy>> InlineAIPresentationResolver::classify(
    ClassificationRequest request, std::shared_ptr<AIStreamProvider> provider) {
  using Outcome = std::optional<InlineAIPresentationPolicy>;
  auto [stream, continuation] = platform::makeThrowingStream<Outcome>();
  // The task captures this copy instead of the resolver itself.
  auto classifier = classifier_;
  auto classification =
      platform::spawn([classifier, request, provider, continuation]() -> platform::Task<void> {
        try {
          Outcome outcome = co_await classifier(request, provider);
          continuation.yield(outcome);
          continuation.finish();
        } catch (...) {
          continuation.finishWithException(std::current_exception());
        }
      });
  auto timer = platform::spawn([timeout = timeout_, continuation]() -> platform::Task<void> {
    try {
      co_await platform::sleepFor(timeout);
    } catch (const platform::CancellationError&) {
      // A cancelled timer must leave the stream alone, or it could report a timeout after an
      // answer.
      co_return;
    }
    continuation.finish(ClassificationTimeoutError());
  });
  continuation.onTermination([classification, timer](platform::StreamTermination) {
    classification.cancel();
    timer.cancel();
  });
  // A throw from here skips the two cancels below, which leaves stopping the tasks to the
  // termination handler.
  auto first = co_await stream.next();
  classification.cancel();
  timer.cancel();
  // Two optionals are nested: the outer one is empty when the stream ended without a value, the
  // inner one when the classifier had no clear answer.
  if (!first) co_return std::nullopt;
  co_return *first;
}

std::optional<InlineAIPresentationPolicy> InlineAIPresentationResolver::parsePolicyAnswer(
    std::string_view answer) {
  static constexpr std::string_view kMarkers[] = {"#",  "*", "`", " ",      "\n",    "\t",
                                                  "\r", ".", "!", "\u3002", "\uff01"};
  // Removes one marker from one end and reports whether it did. The full-width marks take several
  // bytes and are removed whole.
  auto trimOne = [&](std::string_view& text) {
    for (auto m : kMarkers) {
      if (text.starts_with(m)) {
        text.remove_prefix(m.size());
        return true;
      }
      if (text.ends_with(m)) {
        text.remove_suffix(m.size());
        return true;
      }
    }
    return false;
  };
  // Repeats until neither end has a marker: "**Edit**." becomes "Edit". The comparison below is
  // exact, so "edit mode" gives no answer.
  while (!answer.empty() && trimOne(answer)) {
  }
  const auto lowered = platform::lowercasedASCII(answer);
  if (lowered == "edit") return InlineAIPresentationPolicy::edit;
  if (lowered == "standalone") return InlineAIPresentationPolicy::standalone;
  return std::nullopt;
}

AIStreamRequest InlineAIPresentationResolver::classificationRequest(
    const ClassificationRequest& request) {
  AIStreamRequest stream;
  stream.input.appInstructions = std::string(kClassificationInstructions);
  ChatTurnInput::ReferenceBlock block;
  block.kind = ChatTurnInput::ReferenceBlock::Kind::skillDefinition;
  block.title = request.skillTitle;
  block.content = request.skillInstructions;
  stream.input.referenceContext.push_back(std::move(block));
  stream.input.request = "Classify the referenced skill's presentation mode.";
  stream.model = request.model;
  stream.reasoningEffort = request.reasoningEffort;
  stream.transportRetryPolicy = AITransportRetryPolicy{{}, 0};
  return stream;
}

platform::Task<std::optional<InlineAIPresentationPolicy>>
InlineAIPresentationResolver::defaultClassifier(ClassificationRequest request,
                                                std::shared_ptr<AIStreamProvider> provider) {
  auto events = provider->stream(classificationRequest(request));
  std::string answer;
  while (true) {
    auto event = co_await events.next();
    if (!event) break;
    co_await platform::checkCancellation();
    if (auto* message = event->as<AIStreamEvent::AssistantMessage>()) {
      // A full message replaces the text gathered so far, while deltas extend it: "ed", "it" and
      // then the message "edit" give "edit", not "editedit".
      answer = message->text;
    } else if (auto* delta = event->as<AIStreamEvent::AssistantMessageDelta>()) {
      answer += delta->text;
    }
  }
  co_return parsePolicyAnswer(answer);
}

}  // namespace ondrel
