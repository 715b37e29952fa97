/*
 * Folds the events of a provider stream into the chat message being built. The caller passes the
 * same message, progress, trace and excerpt map for each event, in stream order, because deltas
 * build on what earlier events left there. Web sources go through a merge that joins entries for
 * the same page, and a separate step settles tool calls still marked running.
 */
#include "assistant/turn/TurnStreamEvents.h"

#include <algorithm>

#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "web/WebURLKey.h"

namespace ondrel {

namespace {

// Counts what a reader sees as characters, not bytes: an "e" with a combining accent is one.
std::int64_t characters(const std::string& text) {
  return static_cast<std::int64_t>(unicode::graphemeCount(text));
}

}  // namespace

// Handles at most one event kind per call; kinds without a branch leave the message as it was.
void applyStreamEvent(ChatMessage& message, const AIStreamEvent& event,
                      TurnStreamProgress& progress, AIPerformanceTrace& trace,
                      std::map<std::string, std::string>& noteExcerpts,
                      const GeneratedImageSaver& saveImage) {
  using E = AIStreamEvent;
  if (const auto* full = event.as<E::AssistantMessage>()) {
    // A full message replaces the text and sets the count anew instead of adding to it: deltas
    // "Hel" and "lo" count 3, then 5, and a full "Hello" after them stays at 5.
    progress.outputCharacterCount = characters(full->text);
    trace.logFirstOutput(progress.outputCharacterCount);
    message.text = full->text;
    progress.didReceiveText = true;
  } else if (const auto* delta = event.as<E::AssistantMessageDelta>()) {
    // An empty delta returns before didReceiveText is set, so it does not pass for the start of an
    // answer.
    if (delta->text.empty()) return;
    progress.outputCharacterCount += characters(delta->text);
    trace.logFirstOutput(progress.outputCharacterCount);
    message.text += delta->text;
    progress.didReceiveText = true;
  } else if (const auto* summary = event.as<E::ReasoningSummary>()) {
    // A blank full summary clears the stored one, so the optional is unset rather than holding
    // whitespace.
    if (platform::isBlank(summary->text)) {
      message.reasoningSummary.reset();
    } else {
      message.reasoningSummary = summary->text;
    }
  } else if (const auto* summaryDelta = event.as<E::ReasoningSummaryDelta>()) {
    if (summaryDelta->text.empty()) return;
    // value_or lets the first delta start a summary that does not exist yet.
    message.reasoningSummary = message.reasoningSummary.value_or("") + summaryDelta->text;
  } else if (const auto* call = event.as<E::ToolCallUpdated>()) {
    message.applyToolCallUpdate(call->update);
    // A later excerpt for the same note overwrites the earlier one.
    for (const auto& [note, excerpt] : call->update.noteExcerpts()) noteExcerpts[note] = excerpt;
  } else if (const auto* discarded = event.as<E::ToolCallDiscarded>()) {
    message.discardToolCall(discarded->id);
  } else if (const auto* sources = event.as<E::WebSourcesDiscovered>()) {
    mergeWebSources(message, sources->sources);
  } else if (const auto* items = event.as<E::ProviderResponseItems>()) {
    // New items replace those held for the same provider; items of other providers stay.
    platform::erase_if(message.providerResponseItems, [&](const AIProviderResponseItem& item) {
      return item.provider == items->provider;
    });
    message.providerResponseItems.insert(message.providerResponseItems.end(), items->items.begin(),
                                         items->items.end());
  } else if (const auto* image = event.as<E::GeneratedImage>()) {
    // Logged before the saver is checked, so an image counts as output even when it cannot be
    // stored.
    trace.logFirstOutput(progress.outputCharacterCount);
    if (!saveImage) return;
    // Numbers start at 1 and follow the attachments already held: with two present the next is 3.
    // A failed save adds nothing, so the next image gets that number again.
    auto index = static_cast<std::int64_t>(message.imageAttachments.size()) + 1;
    if (auto saved = saveImage(image->data, image->mimeSubtype, index))
      message.imageAttachments.push_back(std::move(*saved));
  }
  // Thread starts, usage reports and completion change nothing in the message.
}

// Searches the message's growing list, so duplicates within one batch are joined as well.
void mergeWebSources(ChatMessage& message,
                     const std::vector<ChatMessage::WebSearchSource>& sources) {
  for (const ChatMessage::WebSearchSource& source : sources) {
    if (!ChatMessage::WebSearchSource::isHTTPURL(source.url)) continue;
    std::string key = normalizedWebURLKey(source.url);
    auto stored = std::find_if(message.webSearchSources.begin(), message.webSearchSources.end(),
                               [&](const ChatMessage::WebSearchSource& held) {
                                 return normalizedWebURLKey(held.url) == key;
                               });
    // Merging in place keeps the source at its first position in the list.
    if (stored != message.webSearchSources.end()) {
      *stored = stored->merged(source);
    } else {
      message.webSearchSources.push_back(source);
    }
  }
}

// Touches running calls alone; a call that already has another status keeps it.
void finishRunningToolCalls(ChatMessage& message, ChatMessage::ToolCall::Status status) {
  for (ChatMessage::ToolCall& call : message.toolCalls)
    if (call.status == ChatMessage::ToolCall::Status::running) call.status = status;
}

}  // namespace ondrel
