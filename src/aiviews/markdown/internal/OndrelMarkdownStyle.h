#pragma once
// The looks of rendered Markdown (`OndrelMarkdownContent::Style`), shared with the block views.
namespace ondrel {

enum class OndrelMarkdownContentStyle { assistant, inlineAIPreview, quickOpenPreview };

}  // namespace ondrel
