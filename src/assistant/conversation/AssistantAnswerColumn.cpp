/*
 * Builds the column of one assistant message: reasoning, answer text, generated images, found
 * notes, and below them the action row or a streaming indicator. While a message streams, its
 * answer is rendered from streaming state kept in the conversation's view state; once finished, it
 * is rendered from a parse cached there by message id, which can take over the pieces built during
 * streaming. Hover and copy callbacks write back to the same view state. The image functions carry
 * out what a generated image offers: preview, copy, save and adding to Photos.
 */
#include "assistant/conversation/internal/AssistantAnswerColumn.h"

#include <fstream>
#include <iterator>
#include <random>

#include "aiviews/ActivityIndicators.h"
#include "aiviews/CopyMessageButton.h"
#include "aiviews/markdown/AssistantAnswerMarkdown.h"
#include "aiviews/markdown/OndrelMarkdownContent.h"
#include "aiviews/markdown/OrderedListNormalizer.h"
#include "assistant/chrome/ChatImageViews.h"
#include "assistant/conversation/internal/AssistantFoundNotes.h"
#include "assistant/conversation/internal/AssistantReasoningBlock.h"
#include "assistant/conversation/internal/AssistantToolActivity.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/MainTimers.h"
#include "platform/async/Task.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SavePanel.h"
#include "platform/desktop/SharingService.h"
#include "platform/desktop/SystemSound.h"
#include "ui/Animation.h"
#include "ui/View.h"

namespace ondrel {

using namespace ui;

namespace {

constexpr double kColumnWidth = 360;
// Between the column's parts, and between the answer and what stands under it.
constexpr double kPartSpacing = 10;
// Smaller than the part spacing, so a footer below other parts gets a top padding of 6 - 10 = -4,
// which leaves 6 of the stack's 10. In an empty column it gets the full 6.
constexpr double kFooterSpacing = 6;

std::string fileURL(const std::filesystem::path& path) { return "file://" + path.string(); }

// Each callback holds its own copy of the path, since the reference passed in may be gone by the
// time the user acts.
Node generatedImageView(const std::filesystem::path& file) {
  return embed(std::make_shared<GeneratedChatImageView>(
                   file, [file] { previewGeneratedImage(file); },
                   [file] { copyGeneratedImage(file); }, [file] { saveGeneratedImage(file); },
                   [file] { addGeneratedImageToPhotos(file); }))
      .id("generatedImage." + file.filename().string());
}

// The hover and copied looks of an answer's code blocks and chips, read from the view state, and
// what hovering and copying set there.
AssistantAnswerInteraction answerInteraction(
    const ChatMessage& message, const std::shared_ptr<AssistantConversationViewState>& view) {
  // Weak, because the callbacks live on in the built nodes and should not keep the view state
  // alive.
  std::weak_ptr<AssistantConversationViewState> weak = view;
  AssistantAnswerInteraction interaction;
  interaction.prefix = message.id;
  interaction.hoveredCodeBlock = view->hoveredCodeBlockID.get();
  interaction.copiedCodeBlock = view->copiedCodeBlockID.get();
  interaction.hoveredChip = view->hoveredCitationChipID.get();
  // Entering sets the field; leaving clears it only if nothing else was entered meanwhile.
  auto hoverInto = [weak](auto field) {
    return [weak, field](const std::string& id, bool hovering) {
      auto v = weak.lock();
      if (!v) return;
      auto& observed = (*v).*field;
      if (hovering) {
        observed.set(id);
      } else if (observed.peek() == id) {
        observed.set(std::nullopt);
      }
    };
  };
  interaction.onHoverCodeBlock = hoverInto(&AssistantConversationViewState::hoveredCodeBlockID);
  interaction.onHoverChip = hoverInto(&AssistantConversationViewState::hoveredCitationChipID);
  // The copied look is set only after the pasteboard took the code; a failed copy beeps and leaves
  // the look as it was.
  interaction.onCopyCode = [weak](const std::string& id, const std::string& code) {
    auto v = weak.lock();
    if (!v) return;
    if (!copyPlainTextToGeneralPasteboard(code)) {
      platform::beep();
      return;
    }
    withAnimation(Animation::easeOut(0.12), [&] { v->copiedCodeBlockID.set(id); });
    platform::afterDelayOnMain(weak, std::chrono::milliseconds(1200),
                               [id](AssistantConversationViewState& state) {
                                 // Another block may have been copied within the 1200
                                 // milliseconds. Its id is in the field then, and this older timer
                                 // must not clear it.
                                 if (state.copiedCodeBlockID.peek() != id) return;
                                 withAnimation(Animation::easeOut(0.16),
                                               [&] { state.copiedCodeBlockID.set(std::nullopt); });
                               })
        .detach();
  };
  return interaction;
}

// A finished answer as plain nodes, parsed once per text (kept in the view state), its code
// blocks' and chips' hover and copied looks read from the view state.
Node finishedAnswer(const ChatMessage& message, const std::vector<NoteSource>& notes, bool dark,
                    const std::shared_ptr<AssistantConversationViewState>& view) {
  // The first build after streaming ends the streaming state of this message and takes the long
  // stream's pieces out of it. Later builds find the id cleared and get nothing here, so they
  // depend on the cache below. Another message's stream is left alone.
  std::shared_ptr<AssistantAnswerStream> streamed;
  if (view->streamingAnswerID == message.id) {
    view->streamingAnswerID.clear();
    view->streamingAnswer.reset();
    streamed = std::move(view->longStreamingAnswer);
  }
  auto& parsed = view->parsedAnswers[message.id.str()];
  // A new entry has neither document nor pieces. Changed notes also force a new parse, even under
  // the same text, because the parse takes them in.
  if ((!parsed.document && !parsed.pieces) || parsed.text != message.text ||
      parsed.notes != notes) {
    parsed.text = message.text;
    parsed.notes = notes;
    // Nesting can change the text, while the streamed pieces were made from the message's own
    // text. They are kept only when both are equal; otherwise the nested text is cut into pieces
    // or, if that gives none, parsed whole.
    const std::string nested = nestBulletsUnderOrderedItems(message.text);
    // A long answer is shown a piece at a time, never parsed, built or laid out whole in a turn;
    // one that streamed in pieces keeps them, with what they built and the heights laid out.
    parsed.pieces = streamed && nested == message.text
                        ? finishAssistantAnswerStream(*streamed, message.text, notes)
                        : nullptr;
    // Remembered with the pieces, because the stream they came from is at hand only in this one
    // build, while the rendering below depends on it each time.
    parsed.streamed = parsed.pieces != nullptr;
    if (!parsed.pieces) parsed.pieces = pieceAssistantAnswer(nested, notes);
    parsed.document = parsed.pieces ? nullptr : parseAssistantAnswer(nested, notes);
  }
  const AssistantAnswerInteraction interaction = answerInteraction(message, view);
  if (parsed.pieces && parsed.streamed)
    return VStack(HorizontalAlignment::leading, 10,
                  {renderAssistantAnswerPieces(parsed.pieces, dark, interaction)});
  if (parsed.pieces) return renderAssistantAnswerPieces(parsed.pieces, dark, interaction);
  return renderAssistantAnswer(*parsed.document, notes, dark, interaction);
}

// A streaming answer: a long one in pieces near the view and its open end, any other whole in the
// streaming form, which keeps its state from one delta to the next.
Node streamingAnswer(const ChatMessage& message, const std::vector<NoteSource>& notes, bool dark,
                     const std::shared_ptr<AssistantConversationViewState>& view) {
  // The view state holds one streaming answer at a time, so a different message id drops both
  // forms before anything is rendered from them.
  if (view->streamingAnswerID != message.id) {
    view->streamingAnswerID = message.id;
    view->streamingAnswer.reset();
    view->longStreamingAnswer.reset();
  }
  // The limit is in bytes. Once the long form exists it is tried again on later deltas, even if
  // the text falls below the limit.
  if (message.text.size() >= kPiecedAnswerLength || view->longStreamingAnswer) {
    if (!view->longStreamingAnswer) view->longStreamingAnswer = makeAssistantAnswerStream();
    // The long form may return nothing; the answer is then rendered whole below, and the long
    // state is kept for the next delta.
    if (auto pieced = renderLongStreamingAnswer(*view->longStreamingAnswer, message.text, notes,
                                                dark, answerInteraction(message, view)))
      return *pieced;
  }
  if (!view->streamingAnswer) view->streamingAnswer = makeAnswerStreamState();
  return AssistantStreamingAnswer(*view->streamingAnswer, message.text, notes, dark);
}

}  // namespace

void previewGeneratedImage(const std::filesystem::path& file) {
  ImageQuickLookPreviewer::shared()->preview(file);
}

void copyGeneratedImage(const std::filesystem::path& file) {
  auto& pasteboard = platform::Pasteboard::general();
  pasteboard.clearContents();
  std::vector<platform::PasteboardItem> items;
  std::ifstream in(file, std::ios::binary);
  platform::PasteboardBytes bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // Reading through stream buffer iterators does not set the stream's end flag, so in is false
  // here when the file could not be opened. An unreadable or empty file adds no image item.
  if (in && !bytes.empty()) {
    platform::PasteboardItem image;
    std::string extension = platform::lowercasedASCII(file.extension().string());
    image.setData(
        std::string(extension == ".tiff" || extension == ".tif" ? platform::Pasteboard::kTIFF
                                                                : platform::Pasteboard::kPNG),
        std::move(bytes));
    items.push_back(std::move(image));
  }
  // Added whether or not the image could be read, so a receiver that takes files still gets the
  // reference.
  platform::PasteboardItem url;
  url.setString(std::string(platform::Pasteboard::kFileURL), fileURL(file));
  items.push_back(std::move(url));
  pasteboard.writeObjects(std::move(items));
}

// Copies into the destination's own folder first and then renames, so a failed copy leaves an
// existing destination as it was. Being in the same folder keeps the rename from having to cross
// file systems. For "a.png" the temporary name is ".a.png.", a random number and ".tmp". Both
// failure paths remove the temporary file and return false; no exception is used for file errors.
bool replaceFileWithCopy(const std::filesystem::path& file,
                         const std::filesystem::path& destination) {
  std::error_code error;
  std::filesystem::path folder = destination.parent_path();
  std::random_device random;
  std::filesystem::path temporary =
      folder / ("." + destination.filename().string() + "." + std::to_string(random()) + ".tmp");
  if (!std::filesystem::copy_file(file, temporary,
                                  std::filesystem::copy_options::overwrite_existing, error)) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  std::filesystem::rename(temporary, destination, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}

void saveGeneratedImage(const std::filesystem::path& file) {
  auto panel = std::make_shared<platform::SavePanel>();
  panel->nameFieldStringValue = file.filename().string();
  panel->canCreateDirectories = true;
  // The handler holds the panel, so the panel and its url are still there when the answer comes.
  // Cancelling does nothing; a failed copy beeps.
  panel->begin([panel, file](platform::ModalResponse response) {
    if (response != platform::kModalResponseOK || panel->url.empty()) return;
    if (!replaceFileWithCopy(file, panel->url)) platform::beep();
  });
}

void addGeneratedImageToPhotos(const std::filesystem::path& file) {
  auto service =
      platform::SharingService::named(std::string(platform::kSharingServiceNameAddToIPhoto));
  if (!service) {
    platform::beep();
    return;
  }
  service->perform({fileURL(file)});
}

Node assistantMessageColumn(const AssistantAnswerColumnInputs& inputs,
                            const AssistantActionContext& context) {
  const ChatMessage& message = inputs.message;
  bool hasText = !platform::isBlank(message.text);
  std::vector<Node> body;
  Node reasoning =
      reasoningBlock(message, inputs.isStreaming, inputs.isAwaitingContent, context.view);
  if (!reasoning.isEmpty()) body.push_back(reasoning);
  auto notes = foundNoteSources(message);
  if (hasText) {
    if (inputs.isStreaming) {
      // The streaming and the finished answer carry the same id, so the row keeps its identity
      // when the message finishes.
      body.push_back(
          streamingAnswer(message, notes, inputs.dark, context.view).id("answer." + message.id));
    } else {
      body.push_back(
          finishedAnswer(message, notes, inputs.dark, context.view).id("answer." + message.id));
    }
  }
  for (const auto& image : message.imageAttachments)
    body.push_back(generatedImageView(inputs.imageRoot / image.relativePath));
  if (hasText && !notes.empty())
    body.push_back(
        foundNotesSection(message, notes, inputs.noteExcerpts, context.view, inputs.reduceMotion));

  // What stands under the answer shares the column's stack (a stack of the parts inside another
  // would be one more node a row): its padding takes back what the stack's spacing gives beyond
  // its own, or gives it all when it stands under nothing.
  const EdgeInsets under{.top = body.empty() ? kFooterSpacing : kFooterSpacing - kPartSpacing};
  if (!inputs.isStreaming) {
    body.push_back(HStack(VerticalAlignment::center, 2,
                          messageActions(message, hasText, inputs.retryUserMessageID, context))
                       .padding(EdgeInsets{.top = under.top, .leading = -5})
                       .transition(Transition::opacity())
                       .id("actions." + message.id));
  } else if (!inputs.isAwaitingContent) {
    // Nothing stands here while the first content is still awaited. The last argument adds the
    // text's bytes and the number of images, so it grows with new text as well as with a new
    // image.
    body.push_back(
        embed(std::make_shared<AssistantStreamingTailActivity>(
                  activityStatusMessages(message), message.latestRunningToolCall().has_value(),
                  static_cast<long long>(message.text.size() + message.imageAttachments.size())))
            .id("assistant.tail")
            .accessibilityIdentifier("assistant.tail")
            .padding(under));
  }
  // The column's frame keeps its width and the clearance after it in one node.
  const double clearance = inputs.clearanceAfter;
  // The clearance is added to the width and taken off again as trailing padding: with a clearance
  // of 20 the frame is 380 wide and the content keeps its 360.
  return VStack(HorizontalAlignment::leading, kPartSpacing, std::move(body))
      .frame(FrameSpec{std::nullopt, std::nullopt, kColumnWidth + clearance, std::nullopt,
                       std::nullopt, std::nullopt, Alignment::leading()},
             EdgeInsets{.trailing = clearance});
}

}  // namespace ondrel
