/*
 * Builds and edits trees of UI nodes, where a Node is a light handle on a shared NodeData holding
 * kind, children and properties. Factory functions make a node of a given kind and fill it in;
 * modifiers either change that node in place and return it, or put a new node around it. Placing
 * goes from parent to child: identityHashAt() continues the parent's hash, placeIdentity() stores
 * the result, and identity() spells out the path on demand. Walks and change stamps let other code
 * find nodes and notice edits. Node memory is recycled through a free list per thread.
 */
#include "ui/Node.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <new>
#include <string_view>
#include <typeinfo>

#include "ui/NodeData.h"
#include "ui/NodePrefetch.h"
#include "ui/View.h"
#include "ui/internal/LayoutInternal.h"

namespace ondrel::ui {
namespace {

// Nodes are made and dropped by the thousand (a long answer's page holds a few thousand), all of
// one size: their blocks go to a free list of the thread that drops them, from which the next
// nodes made on it are taken. A host with nothing more to update trims the list to a share of the
// thread's live nodes: what the next update of a page that size is likely to make anew.
class NodeBlocks {
 public:
  // Tests gone_ first, because list() must not be used once this thread's instance has been
  // destroyed. On a thread that has made no node yet, the call creates an empty list.
  static std::size_t kept() { return gone_ ? 0 : list().free_.size(); }
  // Keeps a quarter of the live nodes' blocks (`all`: none).
  static void trim(bool all) {
    if (gone_) return;
    auto& blocks = list();
    // With 4000 live nodes 1000 blocks stay, so a list of 1500 gives 500 back to the heap. The
    // count can be negative on a thread that drops nodes made elsewhere; cast to an unsigned type
    // it would ask for a huge share, hence the test for more than zero.
    const std::size_t keep =
        !all && blocks.live_ > 0 ? static_cast<std::size_t>(blocks.live_) / 4 : 0;
    while (blocks.free_.size() > keep) {
      ::operator delete(blocks.free_.back());
      blocks.free_.pop_back();
    }
    // The list of a burst past the usual (a long page dropped whole) goes too.
    if (blocks.free_.capacity() > kReserved && blocks.free_.size() <= kReserved) {
      // Removing entries does not lower a vector's capacity, so the remaining ones are copied to a
      // vector of kReserved slots and swapped in. The big buffer is freed with `smaller` at the
      // end of this block.
      std::vector<void*> smaller;
      smaller.reserve(kReserved);
      smaller.assign(blocks.free_.begin(), blocks.free_.end());
      blocks.free_.swap(smaller);
    }
  }
  // Hands out the block given back last on this thread, or a new one from the heap when none is
  // waiting. The list serves a single size, the first it meets; a request of another size goes
  // straight to operator new and is not counted in live_.
  static void* take(std::size_t size) {
    if (!gone_) {
      auto& blocks = list();
      if (blocks.size_ == 0) blocks.size_ = size;
      // Counted whether the block then comes from the list or from the heap, as trim() needs the
      // number of nodes in use and not the number of reused blocks.
      if (blocks.size_ == size) ++blocks.live_;
      if (blocks.size_ == size && !blocks.free_.empty()) {
        void* block = blocks.free_.back();
        blocks.free_.pop_back();
        // The next node made will take the block below: its lines are on their way meanwhile.
        if (!blocks.free_.empty()) detail::prefetchBlock(blocks.free_.back(), size, true);
        return block;
      }
    }
    // Reached when the list is gone, is empty or keeps another size. Listed blocks come from this
    // same operator new, so a block can be released with plain operator delete wherever it ends
    // up.
    return ::operator new(size);
  }
  // Takes back a block, perhaps one that another thread took: it then joins the list of the thread
  // dropping it. No lock is needed, since a thread touches only its own list.
  static void give(void* block, std::size_t size) {
    if (!gone_) {
      auto& blocks = list();
      if (blocks.size_ == 0) blocks.size_ = size;
      if (blocks.size_ == size) --blocks.live_;  // made on another thread: the share is a guess
      // Caps what a thread may hoard: if 10000 nodes are dropped while the list is empty, 4096
      // blocks stay and the other 5904 go back to the heap at once.
      if (blocks.size_ == size && blocks.free_.size() < kKept) {
        blocks.free_.push_back(block);
        return;
      }
    }
    ::operator delete(block);
  }

 private:
  static constexpr std::size_t kKept = 4096, kReserved = 256;
  NodeBlocks() { free_.reserve(kReserved); }
  ~NodeBlocks() {
    gone_ = true;  // nodes dropped later on this thread (at its exit) go back to the heap
    for (void* block : free_) ::operator delete(block);
  }
  static NodeBlocks& list() {
    thread_local NodeBlocks blocks;
    return blocks;
  }
  // Kept outside the NodeBlocks object: a bool has no destructor to run, so take() and give() can
  // still read it after the list itself was destroyed at thread exit.
  static thread_local bool gone_;
  std::size_t size_ = 0;
  // Blocks taken less blocks given on this thread, once the size is known.
  std::ptrdiff_t live_ = 0;
  std::vector<void*> free_;
};
thread_local bool NodeBlocks::gone_ = false;

// Adapts NodeBlocks to the standard allocator interface. It holds no state and any two compare
// equal, so a block may be returned through another copy, even one rebound to a different type,
// which std::allocate_shared relies on.
template <typename T>
struct NodeAllocator {
  using value_type = T;
  NodeAllocator() = default;
  template <typename U>
  NodeAllocator(const NodeAllocator<U>&) {}
  T* allocate(std::size_t n) {
    // Blocks come from the plain operator new, which promises no more than this alignment. A type
    // that needs more would be placed wrongly, so it is refused at compile time.
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return static_cast<T*>(NodeBlocks::take(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) { NodeBlocks::give(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const NodeAllocator<U>&) const {
    return true;
  }
};

}  // namespace

// This function and the two below act on the list of the calling thread alone, so a thread that
// drops many nodes has to do its own trimming.
std::size_t keptNodeBlocks() { return NodeBlocks::kept(); }
void trimKeptNodeBlocks() { NodeBlocks::trim(false); }
void releaseKeptNodeBlocks() { NodeBlocks::trim(true); }

namespace {

// allocate_shared puts the reference counts and the NodeData into one block. Its size is that of a
// type inside the standard library, not sizeof(NodeData), so NodeBlocks can only learn it from the
// requests.
std::shared_ptr<NodeData> newNodeData() {
  return std::allocate_shared<NodeData>(NodeAllocator<NodeData>());
}

Node make(NodeKind kind) {
  auto data = newNodeData();
  data->kind = kind;
  return Node(std::move(data));
}

// Copies the child's handle, not its data. The wrapper's child and the caller's node are one
// NodeData, so a later in-place modifier on the old handle also shows inside the wrapper.
Node wrap(NodeKind kind, const Node& child) {
  Node node = make(kind);
  node.data().children.push_back(child);
  return node;
}

// Removes empty nodes and keeps the order of the rest, so positions are counted without them: of a
// text, an empty node and a divider, the divider ends up at index 1.
std::vector<Node> nonEmpty(std::vector<Node> children) {
  std::erase_if(children, [](const Node& n) { return n.isEmpty(); });
  return children;
}

Node stack(NodeKind kind, std::vector<Node> children) {
  Node node = make(kind);
  node.data().children = nonEmpty(std::move(children));
  return node;
}

}  // namespace

// The table is indexed by the enum's value without a range check, so its order must follow
// NodeKind and a new kind needs its name at the same place. The names also go into identity paths
// and hashes: renaming one changes the identity of nodes of that kind that have no explicit ID.
const char* nodeKindName(NodeKind kind) {
  static const char* const names[] = {
      "empty",      "group",      "vstack",       "hstack",    "zstack",         "lazyVStack",
      "lazyHStack", "form",       "section",      "spacer",    "divider",        "text",
      "image",      "button",     "menu",         "textField", "secureField",    "toggle",
      "picker",     "scrollView", "progress",     "timeline",  "geometryReader", "color",
      "shape",      "component",  "platformView", "padding",   "frame",          "fixedSize",
      "grid",       "gridRow",    "viewThatFits"};
  return names[static_cast<int>(kind)];
}

// Indexed by the enum's value like the table above, so the order must follow ScrollPhase.
const char* scrollPhaseName(ScrollPhase phase) {
  static const char* const names[] = {"idle", "tracking", "interacting", "decelerating",
                                      "animating"};
  return names[static_cast<int>(phase)];
}

TextRun TextRun::view(const Node& node) {
  TextRun run;
  run.inlineView = node.shared();
  return run;
}

const EnvironmentValues NodeData::kDefaultEnvironment;

// Copy on first write: the node's own values start as a copy of what environmentValues() returns
// at that moment, and later calls give the same object. Writing through the result therefore
// leaves values shared with other nodes as they were.
EnvironmentValues& NodeData::ownEnvironment() {
  if (!ownEnvironment_) ownEnvironment_ = std::make_unique<EnvironmentValues>(environmentValues());
  return *ownEnvironment_;
}

NodeAccessibilityExtras::NodeAccessibilityExtras() = default;
NodeDrawingExtras::NodeDrawingExtras() = default;
NodePointerExtras::NodePointerExtras() = default;
NodeDropExtras::NodeDropExtras() = default;
NodeKeyExtras::NodeKeyExtras() = default;
NodeMenuExtras::NodeMenuExtras() = default;
NodeScrollExtras::NodeScrollExtras() = default;
NodeGeometryExtras::NodeGeometryExtras() = default;
NodeControlExtras::NodeControlExtras() = default;
NodeImageExtras::NodeImageExtras() = default;
NodeContentExtras::NodeContentExtras() = default;
NodeLifecycleExtras::NodeLifecycleExtras() = default;
NodeExtras::NodeExtras() = default;
NodeExtras::~NodeExtras() = default;
NodeData::NodeData() = default;
NodeData::~NodeData() {
  // Done first, while the members are still whole, as the call is given this node by reference.
  if (measuredOnEstimate) layout::internal::forgetMeasuredOnEstimate(*this);
  // Children go one by one, each asking for the next one's memory before it is torn down.
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i + 1 < children.size()) detail::prefetchNode(children[i + 1]);
    // Moving the child into a local releases it at the end of this round, after the next one's
    // memory was asked for. If another handle still shares the child, only its reference count
    // drops. Teardown recurses, so stack use grows with the depth of the tree.
    Node released = std::move(children[i]);
  }
}

namespace {

// FNV-1a, continued from `hash` over `bytes`: the hash of a path is that of its parent's path
// continued over what the node adds, so it is made without making the path.
constexpr std::uint64_t kPathHashStart = 0xcbf29ce484222325ULL;
std::uint64_t continueHash(std::uint64_t hash, std::string_view bytes) {
  for (char c : bytes) {
    // Without the cast a byte above 0x7f would be negative where char is signed, and widening it
    // would flip the upper bits of the hash too, giving different hashes on different platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// What a node adds to its parent's path, handed to `out` in pieces.
template <typename Out>
void identitySegment(const NodeData& d, const char* slot, std::size_t index, Out out) {
  // For slot "c" and index 2 a text node adds "c/2text", and a node with the explicit ID "row"
  // adds "c/#row". Both the hash and the path are made from these pieces, which keeps the two in
  // step; a piece added for one must reach the other.
  out(std::string_view(slot));
  out(std::string_view("/"));
  // An explicit ID takes the place of both index and kind, so the node keeps its identity when it
  // moves among its siblings in the same slot. The "#" keeps an ID "2text" apart from a text node
  // at index 2.
  if (d.explicitID) {
    out(std::string_view("#"));
    out(std::string_view(*d.explicitID));
  } else {
    // The largest 64-bit index has 20 digits, so 24 characters are enough and the conversion
    // cannot fail; `error` is left unread for that reason.
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, index);
    out(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    out(std::string_view(nodeKindName(d.kind)));
  }
  // Adds the dynamic type of the view, as typeid looks through the reference to the real object.
  // Two different view types in the same place thus get different identities, although both are of
  // kind component.
  if (d.kind == NodeKind::component && d.view) {
    const View& view = *d.view;
    out(std::string_view(":"));
    out(std::string_view(typeid(view).name()));
  }
}

}  // namespace

// Hashing a whole path at once gives the same number as hashing it piece by piece: "ab" continued
// over "cd" equals "abcd" in one go. A path held as a string can therefore be compared with the
// identityHash of nodes placed from a root.
std::uint64_t identityHashOf(std::string_view path) { return continueHash(kPathHashStart, path); }

// Works out the hash this node would have at the given place, without placing it. It continues
// from the parent's identityHash, so the parent has to be placed first; a null parent starts a new
// path.
std::uint64_t NodeData::identityHashAt(const NodeData* parentNode, const char* slot,
                                       std::size_t index) const {
  std::uint64_t hash = parentNode ? parentNode->identityHash : kPathHashStart;
  // Reuses the stored hash if the parent's hash, the slot and the index are those of last time.
  // Slots are compared by address, not by text: the same words at another address only cost a new
  // computation. Zero means not placed, for parent and node alike, and never counts as a match.
  if (hash != 0 && hashedParent_ == hash && identitySlot_ == slot && identityIndex_ == index &&
      identityHash != 0)
    return identityHash;
  // Only the parent's hash is noted here. The slot, the index and the new hash are stored by
  // placeIdentity(), so the shortcut works next time only if the caller places the node with the
  // value returned.
  hashedParent_ = hash;
  identitySegment(*this, slot, index,
                  [&hash](std::string_view piece) { hash = continueHash(hash, piece); });
  return hash;
}

// Stores where the node sits. The slot is kept as a bare pointer and read again when a path is
// made, so its text must outlive the node; string literals do. A path already made is dropped only
// if the hash differs, since an equal hash stands for the same path.
void NodeData::placeIdentity(const char* slot, std::size_t index, std::uint64_t hash) {
  if (hash != identityHash) identityPath_.reset();
  identityHash = hash;
  identitySlot_ = slot;
  identityIndex_ = static_cast<std::uint32_t>(index);
}

// Gives the full path, made on the first call and kept until the node is placed under another
// hash; the reference is valid no longer than that. Though const, the first call writes to the
// node, so two threads must not make it at the same time.
const std::string& NodeData::identity() const {
  static const std::string kUnresolved;
  // A node that was not placed has no slot to build from: it answers with a path it may already
  // hold, or else with a shared empty string.
  if (identityHash == 0) return identityPath_ ? *identityPath_ : kUnresolved;
  if (!identityPath_) {
    // Made from the nearest ancestor that keeps its path; the ones between keep none. A node deep
    // in a page asked for its path (a component, a node with lifecycle work) would otherwise leave
    // one with each of its ancestors, hundreds of bytes apiece, for as long as they live.
    struct Path {
      static void append(const NodeData& d, std::string& path) {
        // The climb ends at an ancestor that has its path, whose text covers everything above it,
        // or at one that was not placed, which adds nothing more.
        if (d.identityPath_ || d.identityHash == 0) {
          if (d.identityPath_) path += *d.identityPath_;
          return;
        }
        // Goes up before adding its own segment, so the text comes out from the top down, in the
        // order in which the hash was continued.
        if (d.parent) append(*d.parent, path);
        identitySegment(d, d.identitySlot_, d.identityIndex_,
                        [&path](std::string_view piece) { path += piece; });
      }
    };
    std::string path;
    if (parent) Path::append(*parent, path);
    identitySegment(*this, identitySlot_, identityIndex_,
                    [&path](std::string_view piece) { path += piece; });
    identityPath_ = std::make_unique<std::string>(std::move(path));
  }
  return *identityPath_;
}

std::string NodeData::text() const {
  std::string result;
  for (const auto& run : runs) result += run.text;
  return result;
}

// Visits a node before what hangs below it, then its children, backgrounds, overlays, mask,
// resolved menu items and popovers. `visit` may change the lists of the node it is given, as they
// are read afterwards, but not those of an ancestor, which are being iterated.
void forEachNode(NodeData& root, const std::function<void(NodeData&)>& visit) {
  visit(root);
  // Of a viewThatFits node only the chosen child is walked, the other candidates being skipped.
  // Before a choice is made, or if the index lies outside the list, all the children are walked.
  if (root.kind == NodeKind::viewThatFits && root.chosenChild >= 0 &&
      root.chosenChild < static_cast<int>(root.children.size())) {
    forEachNode(root.children[static_cast<std::size_t>(root.chosenChild)].data(), visit);
  } else {
    for (auto& child : root.children) forEachNode(child.data(), visit);
  }
  for (auto& d : root.backgrounds) forEachNode(d.content.data(), visit);
  for (auto& d : root.overlays) forEachNode(d.content.data(), visit);
  if (root.drawingExtras().maskContent)
    forEachNode(root.drawingExtras().maskContent->data(), visit);
  for (auto& item : root.menuExtras().resolvedMenu) forEachNode(item.data(), visit);
  for (auto& p : root.menuExtras().resolvedPopover) forEachNode(p.data(), visit);
}

// The same walk as forEachNode(), cut short at subtrees without any of the wanted bits. With
// `contains` 0b0110 a node whose subtreeContains is 0b0100 is visited, one with 0b0001 is skipped
// with all below it. The bits speak for the subtree, so `visit` also gets ancestors that merely
// lead to a match, and a node's bits must include those of its descendants.
void forEachNodeContaining(NodeData& root, std::uint8_t contains,
                           const std::function<void(NodeData&)>& visit) {
  if (!(root.subtreeContains & contains)) return;
  visit(root);
  auto into = [&](NodeData& d) { forEachNodeContaining(d, contains, visit); };
  if (root.kind == NodeKind::viewThatFits && root.chosenChild >= 0 &&
      root.chosenChild < static_cast<int>(root.children.size())) {
    into(root.children[static_cast<std::size_t>(root.chosenChild)].data());
  } else {
    for (auto& child : root.children) into(child.data());
  }
  for (auto& d : root.backgrounds) into(d.content.data());
  for (auto& d : root.overlays) into(d.content.data());
  if (root.drawingExtras().maskContent) into(root.drawingExtras().maskContent->data());
  for (auto& item : root.menuExtras().resolvedMenu) into(item.data());
  for (auto& p : root.menuExtras().resolvedPopover) into(p.data());
}

bool KeyboardShortcut::matches(const platform::Event& event) const {
  if (event.type != platform::EventType::keyDown) return false;
  // Both sides are masked, so modifier bits outside kShortcutMask make no difference, while those
  // inside must agree exactly: an extra one held down prevents the match.
  if ((event.modifierFlags & platform::Modifier::kShortcutMask) !=
      (modifiers & platform::Modifier::kShortcutMask)) {
    return false;
  }
  if (key.keyCode) {
    // A shortcut on Return also answers to the keypad's Enter, which has a key code of its own.
    // Other keys given by code match that code alone.
    if (*key.keyCode == platform::KeyCode::kReturn)
      return event.keyCode == platform::KeyCode::kReturn ||
             event.keyCode == platform::KeyCode::kKeypadEnter;
    return event.keyCode == *key.keyCode;
  }
  std::string typed = event.charactersIgnoringModifiers.value_or("");
  // Only the typed text is lowered, so key.character has to be in lower case to match. The cast is
  // needed because std::tolower is undefined for negative values, which char may hold.
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return typed == key.character;
}

Node::Node() : data_(newNodeData()) {}
// The pointer must not be null: isEmpty(), mutate() and with them the modifiers follow it without
// a test.
Node::Node(std::shared_ptr<NodeData> data) : data_(std::move(data)) {}

bool Node::isEmpty() const { return data_->kind == NodeKind::empty; }

// Marks the node changed, then hands out its data for writing. It can be const because only the
// data pointed to changes, not the handle; all handles on the same data see the edit.
NodeData& Node::mutate() const {
  data_->markChanged();
  return *data_;
}

// Gives a number no other call in the process gets, on whatever thread. Threads draw from blocks
// of their own, so a later stamp may be the smaller one: compare stamps for equality, not for age.
std::uint64_t nextNodeChangeStamp() {
  static constexpr std::uint64_t kBlock = 1 << 16;
  static std::atomic<std::uint64_t> blocks{0};
  thread_local std::uint64_t next = 0, end = 0;
  // Both start at 0, so a thread's first call takes a block as well.
  if (next == end) {
    // Block 0 yields 1 to 65535 and block 1 yields 65537 to 131071. The +1 keeps 0 from being
    // handed out. Relaxed order is enough, as the atomic add alone makes the block numbers
    // distinct and no other data depends on them.
    next = blocks.fetch_add(1, std::memory_order_relaxed) * kBlock + 1;
    end = next + kBlock - 1;
  }
  return next++;
}

namespace {
// The stamp subtrees changed since the last read get: one no node had when that read ended.
std::atomic<std::uint64_t> subtreeChangeMark{0};
}  // namespace

// Starts a new round: changes from here on carry a fresh mark, so nodes stamped in earlier rounds
// no longer look stamped and markSubtreeChanged() climbs through them again. The mark is one for
// the whole process, not one for each tree.
void subtreesRead() { subtreeChangeMark.store(nextNodeChangeStamp(), std::memory_order_relaxed); }

// Stamps this node and its ancestors up to the first that already has the mark. With mark 7 and
// stamps 3, 3, 7 going up, two nodes are written and the climb stops, so many edits in one place
// stay cheap. This needs the rule that no node gets the current mark without its ancestors getting
// it too.
void NodeData::markSubtreeChanged() {
  const std::uint64_t mark = subtreeChangeMark.load(std::memory_order_relaxed);
  // An ancestor stamped since the read has every ancestor of its own stamped too.
  for (NodeData* node = this; node && node->subtreeStamp != mark; node = node->parent)
    node->subtreeStamp = mark;
}

// Applies a property modifier to this node (nodes are built once and placed once, so in place).
#define ONDREL_SET(...)          \
  do {                           \
    Node copy = *this;           \
    NodeData& d = copy.mutate(); \
    __VA_ARGS__;                 \
    return copy;                 \
  } while (false)

// The three overloads pass down to the one taking insets, which alone builds the padding node.
Node Node::padding(double length) const { return padding(Edge::kAll, length); }
Node Node::padding(EdgeSet edges, double length) const {
  EdgeInsets insets;
  // Edges that are not in the set keep the default of EdgeInsets.
  if (edges & Edge::kTop) insets.top = length;
  if (edges & Edge::kLeading) insets.leading = length;
  if (edges & Edge::kBottom) insets.bottom = length;
  if (edges & Edge::kTrailing) insets.trailing = length;
  return padding(insets);
}
Node Node::padding(EdgeInsets insets) const {
  // Wrapping nothing must give nothing: a padding node is not of kind empty, so nonEmpty() would
  // keep it and it would count as a child of its stack. The frame and fixedSize modifiers test for
  // the same reason.
  if (isEmpty()) return *this;
  // A new node goes around this one, so modifiers written after padding apply to the wrapper and
  // those written before it to the content. A background added afterwards thus belongs to the
  // padded node.
  Node node = wrap(NodeKind::padding, *this);
  node.data().insets = insets;
  return node;
}
Node Node::frame(std::optional<double> width, std::optional<double> height,
                 Alignment alignment) const {
  if (isEmpty()) return *this;
  Node node = wrap(NodeKind::frame, *this);
  node.data().width = width;
  node.data().height = height;
  node.data().alignment = alignment;
  return node;
}
Node Node::frame(const FrameSpec& spec) const {
  if (isEmpty()) return *this;
  Node node = wrap(NodeKind::frame, *this);
  // Having `flexible` set tells this kind of frame from the fixed one, which uses width and
  // height. The alignment is copied out to the field both share.
  node.data().flexible = std::make_unique<const FrameSpec>(spec);
  node.data().alignment = spec.alignment;
  return node;
}
Node Node::frame(const FrameSpec& spec, EdgeInsets inner) const {
  Node node = frame(spec);
  // For an empty node frame() returns the node itself, not a wrapper; the test keeps the insets
  // from being written into it.
  if (!node.isEmpty()) node.data().insets = inner;
  return node;
}
Node Node::fixedSize(bool horizontal, bool vertical) const {
  if (isEmpty()) return *this;
  Node node = wrap(NodeKind::fixedSize, *this);
  node.data().fixedHorizontal = horizontal;
  node.data().fixedVertical = vertical;
  return node;
}
// Here and in the modifiers below, the `copy` made by the macro shares this node's data. The
// change is thus seen through the original handle too, and the returned node serves for chaining.
Node Node::layoutPriority(double priority) const {
  ONDREL_SET(d.mutableContentExtras().layoutPriority = priority);
}

// The explicit ID is part of the identity segment, so a hash worked out before is void.
// identityHashAt() compares only parent, slot and index and would not notice the new ID by itself.
Node Node::id(std::string identity) const {
  ONDREL_SET(d.explicitID = std::move(identity); d.forgetIdentityHash());
}
Node Node::accessibilityIdentifier(std::string identifier) const {
  ONDREL_SET(d.accessibilityIdentifier = std::move(identifier));
}
Node Node::font(Font font) const { ONDREL_SET(d.font = font); }
Node Node::fontWeight(FontWeight weight) const { ONDREL_SET(d.fontWeight = weight); }
Node Node::foregroundStyle(ShapeStyle style) const { ONDREL_SET(d.foreground = std::move(style)); }
Node Node::tint(ShapeStyle style) const { ONDREL_SET(d.tint = std::move(style)); }
Node Node::textSelection(bool enabled) const { ONDREL_SET(d.textSelectable = enabled); }
Node Node::lineLimit(std::optional<int> lines) const { ONDREL_SET(d.lineLimit = lines); }
Node Node::truncationMode(TruncationMode mode) const { ONDREL_SET(d.truncation = mode); }
Node Node::multilineTextAlignment(TextAlignment alignment) const {
  ONDREL_SET(d.textAlignment = alignment);
}
Node Node::monospacedDigit() const { ONDREL_SET(d.monospacedDigits = true); }
Node Node::tracking(double amount) const { ONDREL_SET(d.trackingAmount = amount); }
Node Node::lineSpacing(double points) const { ONDREL_SET(d.lineSpacing = points); }
Node Node::textCaseUppercase() const { ONDREL_SET(d.uppercase = true); }
Node Node::disabled(bool isDisabled) const { ONDREL_SET(d.isDisabled = isDisabled); }
Node Node::environment(std::function<void(EnvironmentValues&)> override) const {
  // Several environment modifiers on one node all apply; the innermost (the one written first)
  // is applied last, so it wins where two set the same value.
  ONDREL_SET(
      if (d.mutableContentExtras().environmentOverride) {
        // The old override is moved into the lambda before the assignment overwrites its place.
        // With three modifiers A, B and C in that order, the result runs C, then B, then A.
        d.mutableContentExtras().environmentOverride =
            [inner = std::move(d.mutableContentExtras().environmentOverride),
             outer = std::move(override)](EnvironmentValues& e) {
              outer(e);
              inner(e);
            };
      } else { d.mutableContentExtras().environmentOverride = std::move(override); });
}
Node Node::buttonStyle(ButtonStyleKind style) const { ONDREL_SET(d.buttonStyle = style); }
Node Node::buttonStyle(CustomButtonStyle style) const {
  // An empty style clears the stored one instead of keeping an empty callable; the kind becomes
  // custom either way.
  ONDREL_SET(d.buttonStyle = ButtonStyleKind::custom;
             if (style) d.customButtonStyle = std::move(style); else d.customButtonStyle.reset());
}
Node Node::textFieldStyle(TextFieldStyleKind style) const { ONDREL_SET(d.textFieldStyle = style); }
Node Node::toggleStyle(ToggleStyleKind style) const { ONDREL_SET(d.toggleStyle = style); }
Node Node::pickerStyle(PickerStyleKind style) const { ONDREL_SET(d.pickerStyle = style); }
Node Node::progressViewStyle(ProgressStyleKind style) const { ONDREL_SET(d.progressStyle = style); }
Node Node::controlSize(ControlSize size) const { ONDREL_SET(d.controlSize = size); }
Node Node::scrollIndicators(ScrollIndicatorVisibility visibility) const {
  ONDREL_SET(d.scrollIndicators = visibility);
}

// Multiplies instead of replacing, so 0.5 followed by 0.4 scales the opacity by 0.2. In the same
// way scaleEffect multiplies, offset and rotationEffect add up, while zIndex, blur and shadow keep
// just the last value.
Node Node::opacity(double value) const { ONDREL_SET(d.opacity *= value); }
Node Node::zIndex(double value) const { ONDREL_SET(d.mutableDrawingExtras().zIndex = value); }
Node Node::offset(double x, double y) const {
  ONDREL_SET(d.mutableDrawingExtras().offset = Point{d.mutableDrawingExtras().offset.x + x,
                                                     d.mutableDrawingExtras().offset.y + y});
}
Node Node::background(Node content, Alignment alignment) const {
  // Empty content adds no layer, which also leaves the node unmarked as changed. Several
  // backgrounds pile up in the order written, as overlays do.
  if (content.isEmpty()) return *this;
  ONDREL_SET(d.backgrounds.push_back({std::move(content), alignment}));
}
Node Node::background(ShapeStyle style, Shape shape) const {
  return background(ShapeNode(shape).fill(std::move(style)));
}
Node Node::overlay(Node content, Alignment alignment) const {
  if (content.isEmpty()) return *this;
  ONDREL_SET(d.overlays.push_back({std::move(content), alignment}));
}
Node Node::clipShape(Shape shape) const { ONDREL_SET(d.mutableDrawingExtras().clipShape = shape); }
Node Node::cornerRadius(double radius) const { return clipShape(Shape::roundedRectangle(radius)); }
Node Node::mask(Node content) const {
  // One mask is held, the last one set. Unlike a background, empty content is stored too and not
  // skipped.
  ONDREL_SET(d.mutableDrawingExtras().maskContent = std::move(content));
}
Node Node::contentShape(Shape shape) const {
  ONDREL_SET(d.mutablePointerExtras().contentShape = shape);
}
Node Node::shadow(Shadow shadow) const {
  ONDREL_SET(d.mutableDrawingExtras().shadow = std::move(shadow));
}
Node Node::scaleEffect(double scale) const { ONDREL_SET(d.mutableDrawingExtras().scale *= scale); }
Node Node::rotationEffect(double degrees) const {
  ONDREL_SET(d.mutableDrawingExtras().rotationDegrees += degrees);
}
Node Node::blur(double radius) const { ONDREL_SET(d.mutableDrawingExtras().blurRadius = radius); }
Node Node::hidden() const { ONDREL_SET(d.isHidden = true); }
Node Node::fill(ShapeStyle style) const { ONDREL_SET(d.fill = std::move(style)); }
Node Node::fill(OptionalShapeStyle style) const { ONDREL_SET(d.fill = std::move(style)); }
Node Node::stroke(ShapeStyle style, double lineWidth) const {
  ONDREL_SET(d.stroke = std::move(style); d.lineWidth = lineWidth);
}
Node Node::resizable() const { ONDREL_SET(d.mutableImageExtras().isResizable = true); }
Node Node::renderingModeTemplate() const { ONDREL_SET(d.mutableImageExtras().isTemplate = true); }
Node Node::aspectRatio(ImageScaling scaling) const {
  ONDREL_SET(d.mutableImageExtras().aspect = scaling);
}

Node Node::allowsHitTesting(bool enabled) const { ONDREL_SET(d.hitTesting = enabled); }
Node Node::help(std::string text) const {
  ONDREL_SET(d.mutableAccessibilityExtras().helpText = std::move(text));
}
Node Node::focusable(bool isFocusable) const {
  ONDREL_SET(d.mutableKeyExtras().isFocusable = isFocusable);
}
Node Node::focused(Binding<bool> isFocused) const {
  ONDREL_SET(d.mutableKeyExtras().focusBinding = std::move(isFocused));
}
Node Node::keyboardShortcut(KeyboardShortcut shortcut) const {
  ONDREL_SET(d.mutableKeyExtras().shortcut = std::move(shortcut));
}
Node Node::keyboardShortcut(std::string character, platform::ModifierFlags modifiers) const {
  return keyboardShortcut(KeyboardShortcut{KeyEquivalent::of(std::move(character)), modifiers});
}
Node Node::onExitCommand(std::function<void()> action) const {
  ONDREL_SET(d.mutableKeyExtras().exitCommand = std::move(action));
}
Node Node::onKeyPress(std::function<KeyPressResult(const KeyPress&)> handler) const {
  ONDREL_SET(d.mutableKeyExtras().keyPressHandler = std::move(handler));
}
Node Node::onSubmit(std::function<void()> action) const {
  ONDREL_SET(d.mutableKeyExtras().submitAction = std::move(action));
}
Node Node::onHover(std::function<void(bool)> handler) const {
  ONDREL_SET(d.mutablePointerExtras().hoverHandler = std::move(handler));
}
Node Node::onContinuousHover(std::function<void(HoverPhase)> handler) const {
  ONDREL_SET(d.mutablePointerExtras().continuousHoverHandler = std::move(handler));
}
Node Node::onTapGesture(std::function<void()> action, int count) const {
  // There is room for one tap handler: a second call replaces both the action and its count, so
  // single and double taps cannot be set side by side on one node.
  ONDREL_SET(d.mutablePointerExtras().tapAction = std::move(action);
             d.mutablePointerExtras().tapCount = count);
}
Node Node::onPressGesture(std::function<void()> onChanged, std::function<void()> onEnded) const {
  ONDREL_SET(d.mutablePointerExtras().pressChanged = std::move(onChanged);
             d.mutablePointerExtras().pressEnded = std::move(onEnded));
}
Node Node::windowDragGesture() const {
  ONDREL_SET(d.mutablePointerExtras().isWindowDragArea = true);
}
Node Node::onDrop(std::vector<std::string> types,
                  std::function<bool(const std::vector<DropItem>&, Point)> handler,
                  Binding<bool> isTargeted) const {
  // The kinds are cleared because they belong to the overload below: left over from an earlier
  // call, they would no longer fit the new types.
  ONDREL_SET(d.mutableDropExtras().dropTypes = std::move(types);
             d.mutableDropExtras().dropKinds.clear();
             d.mutableDropExtras().dropHandler = std::move(handler);
             d.mutableDropExtras().dropTargeted = std::move(isTargeted));
}
Node Node::onDrop(std::vector<DropItem::Kind> kinds,
                  std::function<bool(const std::vector<DropItem>&, Point)> handler,
                  Binding<bool> isTargeted) const {
  std::vector<std::string> types;
  // The type names are derived before `kinds` is moved into the node, and stay parallel to it:
  // types[i] is the name of kinds[i].
  for (auto kind : kinds) types.emplace_back(DropItem::typeIdentifier(kind));
  ONDREL_SET(d.mutableDropExtras().dropTypes = std::move(types);
             d.mutableDropExtras().dropKinds = std::move(kinds);
             d.mutableDropExtras().dropHandler = std::move(handler);
             d.mutableDropExtras().dropTargeted = std::move(isTargeted));
}
Node Node::contextMenu(std::vector<Node> items) const {
  ONDREL_SET(d.mutableMenuExtras().contextMenuItems = nonEmpty(std::move(items)));
}
Node Node::popover(Binding<bool> isPresented, std::function<Node()> content) const {
  // The content function is stored without being called, so a popover that is never shown costs no
  // nodes here.
  ONDREL_SET(d.mutableMenuExtras().popoverPresented = std::move(isPresented);
             d.mutableMenuExtras().popoverContent = std::move(content));
}

Node Node::onScrollPhaseChange(std::function<void(ScrollPhase, ScrollPhase)> action) const {
  ONDREL_SET(d.mutableScrollExtras().scrollPhaseHandler = std::move(action));
}
Node Node::onScrollTargetVisibilityChange(
    double threshold, std::function<void(const std::vector<std::string>&)> action) const {
  ONDREL_SET(d.mutableGeometryExtras().visibilityThreshold = threshold;
             d.mutableGeometryExtras().visibilityHandler = std::move(action));
}
Node Node::scrollTargetLayout() const {
  ONDREL_SET(d.mutableScrollExtras().isScrollTargetLayout = true);
}
Node Node::contentMargins(EdgeSet edges, double length, ContentMarginPlacement placement) const {
  // Edges not named become 0 and the whole set is replaced, so margins from separate calls do not
  // merge: 10 at the top followed by 5 at the bottom leaves the top at 0.
  EdgeInsets insets{(edges & Edge::kTop) ? length : 0, (edges & Edge::kLeading) ? length : 0,
                    (edges & Edge::kBottom) ? length : 0, (edges & Edge::kTrailing) ? length : 0};
  ONDREL_SET(d.mutableScrollExtras().contentMarginsIndicators = insets;
             if (placement != ContentMarginPlacement::scrollIndicators) d.mutableScrollExtras()
                 .contentMarginsContent = insets);
}
Node Node::scrollContentFillsViewport() const {
  ONDREL_SET(d.mutableScrollExtras().contentFillsViewport = true);
}
Node Node::coordinateSpace(std::string name) const {
  ONDREL_SET(d.mutableGeometryExtras().coordinateSpaceName = std::move(name));
}
Node Node::onGeometryChange(std::string space, std::function<void(Rect)> action) const {
  // Handlers are added, not replaced, so one node can report its geometry in several coordinate
  // spaces.
  ONDREL_SET(
      d.mutableGeometryExtras().geometryHandlers.push_back({std::move(space), std::move(action)}));
}
Node Node::gridCellColumns(int count) const {
  // Limits the span to 1 to 32767, so the cast to 16 bits loses nothing: 0 becomes 1 and 40000
  // becomes 32767.
  ONDREL_SET(d.gridColumnSpan = static_cast<std::int16_t>(std::clamp(count, 1, 0x7fff)));
}

Node Node::accessibilityLabel(std::string label) const { ONDREL_SET(d.axLabel = std::move(label)); }
Node Node::accessibilityValue(std::string value) const {
  ONDREL_SET(d.mutableAccessibilityExtras().axValue = std::move(value));
}
Node Node::accessibilityHint(std::string hint) const {
  ONDREL_SET(d.mutableAccessibilityExtras().axHint = std::move(hint));
}
Node Node::accessibilityAddTraits(AccessibilityTraits traits) const {
  ONDREL_SET(d.axTraits |= traits);
}
Node Node::accessibilityHidden(bool hidden) const { ONDREL_SET(d.axHidden = hidden); }
Node Node::accessibilityElement(AccessibilityChildBehavior children) const {
  ONDREL_SET(d.mutableAccessibilityExtras().axChildren = children);
}

Node Node::transition(Transition transition) const {
  ONDREL_SET(d.mutableDrawingExtras().transitionValue = std::move(transition));
}
Node Node::animationErased(std::optional<Animation> animation,
                           std::shared_ptr<detail::ValueProbe> value) const {
  // Each call adds a pair of animation and watched value, so different values can be animated
  // differently on the same node. An absent animation is stored as well.
  ONDREL_SET(d.mutableDrawingExtras().animations.push_back({animation, std::move(value)}));
}

Node Node::onAppear(std::function<void()> action) const {
  // Appear, disappear, change and receive handlers collect in lists and keep the order in which
  // they were written. A task is different: taskErased() holds one, and a second replaces the
  // first.
  ONDREL_SET(d.mutableLifecycleExtras().appearActions.push_back(std::move(action)));
}
Node Node::onDisappear(std::function<void()> action) const {
  ONDREL_SET(d.mutableLifecycleExtras().disappearActions.push_back(std::move(action)));
}
Node Node::onChangeErased(std::shared_ptr<detail::ValueProbe> probe,
                          std::function<void(const detail::ValueProbe&)> action) const {
  ONDREL_SET(
      d.mutableLifecycleExtras().changeHandlers.push_back({std::move(probe), std::move(action)}));
}
Node Node::onReceive(std::string notificationName,
                     std::function<void(const platform::Notification&)> action) const {
  ONDREL_SET(d.mutableLifecycleExtras().receivers.push_back(
      {std::move(notificationName), std::move(action)}));
}
// Passes no probe, so the stored task has no value tied to it.
Node Node::task(TaskFactory factory) const { return taskErased(nullptr, std::move(factory)); }
Node Node::taskErased(std::shared_ptr<detail::ValueProbe> id, TaskFactory factory) const {
  ONDREL_SET(d.mutableLifecycleExtras().taskSpec = TaskSpec{std::move(id), std::move(factory)});
}

#undef ONDREL_SET

Node VStack(std::vector<Node> children) {
  return VStack(HorizontalAlignment::center, std::nullopt, std::move(children));
}
Node VStack(HorizontalAlignment alignment, std::optional<double> spacing,
            std::vector<Node> children) {
  // The children go through nonEmpty() inside stack(), so absent parts written as empty nodes take
  // no place between their neighbours. No spacing given is stored as such, apart from a spacing of
  // 0.
  Node node = stack(NodeKind::vstack, std::move(children));
  node.data().horizontalAlignment = alignment;
  node.data().spacing = spacing;
  return node;
}
Node HStack(std::vector<Node> children) {
  return HStack(VerticalAlignment::center, std::nullopt, std::move(children));
}
Node HStack(VerticalAlignment alignment, std::optional<double> spacing,
            std::vector<Node> children) {
  Node node = stack(NodeKind::hstack, std::move(children));
  node.data().verticalAlignment = alignment;
  node.data().spacing = spacing;
  return node;
}
Node ZStack(std::vector<Node> children) { return ZStack(Alignment::center(), std::move(children)); }
Node ZStack(Alignment alignment, std::vector<Node> children) {
  Node node = stack(NodeKind::zstack, std::move(children));
  node.data().alignment = alignment;
  return node;
}
Node LazyVStack(HorizontalAlignment alignment, std::optional<double> spacing,
                std::vector<Node> children) {
  Node node = VStack(alignment, spacing, std::move(children));
  // Built as an ordinary stack and then relabelled. The kind is part of the identity segment, so
  // it has to be settled here, before the node is placed.
  node.data().kind = NodeKind::lazyVStack;
  return node;
}
Node LazyVStack(HorizontalAlignment alignment, std::optional<double> spacing, LazyRows rows) {
  Node node = LazyVStack(alignment, spacing, std::vector<Node>{});
  // The children list stays empty and the rows are held beside it. They are shared and const, so
  // whoever takes the pointer keeps them alive and cannot change them.
  node.data().mutableContentExtras().lazyRows = std::make_shared<const LazyRows>(std::move(rows));
  return node;
}
Node LazyHStack(VerticalAlignment alignment, std::optional<double> spacing,
                std::vector<Node> children) {
  Node node = HStack(alignment, spacing, std::move(children));
  node.data().kind = NodeKind::lazyHStack;
  return node;
}
Node Group(std::vector<Node> children) { return stack(NodeKind::group, std::move(children)); }
Node Form(std::vector<Node> children) {
  Node node = stack(NodeKind::form, std::move(children));
  node.data().horizontalAlignment = HorizontalAlignment::leading;
  node.data().spacing = 12;
  return node;
}
Node Section(std::string header, std::vector<Node> children, std::string footer) {
  Node node = stack(NodeKind::section, std::move(children));
  // A section has no field of its own for the header: it uses `title`, as buttons and input
  // controls do, with the footer in the content extras.
  node.data().title = std::move(header);
  node.data().mutableContentExtras().footer = std::move(footer);
  node.data().horizontalAlignment = HorizontalAlignment::leading;
  node.data().spacing = 8;
  return node;
}
Node ScrollView(Axis axis, Node content, bool showsIndicators) {
  Node node = make(NodeKind::scrollView);
  node.data().axis = axis;
  node.data().mutableScrollExtras().showsIndicators = showsIndicators;
  // A scroll view has one child or none, so readers must test the list before taking the first.
  if (!content.isEmpty()) node.data().children.push_back(std::move(content));
  return node;
}
Node GeometryReader(std::function<Node(Size)> content) {
  Node node = make(NodeKind::geometryReader);
  node.data().mutableGeometryExtras().geometryContent = std::move(content);
  return node;
}
Node Grid(std::vector<Node> rows, std::optional<double> horizontalSpacing,
          std::optional<double> verticalSpacing, Alignment alignment) {
  Node node = stack(NodeKind::grid, std::move(rows));
  node.data().spacing = horizontalSpacing;
  // Written only if given, so a grid without it does not ask for writable content extras. The
  // horizontal spacing uses the plain `spacing` field.
  if (verticalSpacing) node.data().mutableContentExtras().verticalSpacing = verticalSpacing;
  node.data().alignment = alignment;
  return node;
}
Node GridRow(std::vector<Node> cells, VerticalAlignment alignment) {
  Node node = stack(NodeKind::gridRow, std::move(cells));
  node.data().verticalAlignment = alignment;
  return node;
}
Node ViewThatFits(std::vector<Node> children, FitAxes axes) {
  // Empty candidates are removed here, so chosenChild counts within the filtered list and not in
  // the one the caller passed.
  Node node = stack(NodeKind::viewThatFits, std::move(children));
  node.data().fitAxes = axes;
  return node;
}

Node TimelineView(std::chrono::nanoseconds interval,
                  std::function<Node(std::chrono::system_clock::time_point)> content) {
  Node node = make(NodeKind::timeline);
  // Only the interval and the function are stored; the content is not built here, just as with
  // GeometryReader.
  node.data().mutableContentExtras().timelineInterval = interval;
  node.data().mutableContentExtras().timelineContent = std::move(content);
  return node;
}

Node Spacer(std::optional<double> minLength) {
  Node node = make(NodeKind::spacer);
  node.data().mutableContentExtras().spacerMinLength = minLength;
  return node;
}
Node Divider() { return make(NodeKind::divider); }
Node Text(std::string text) {
  std::vector<TextRun> runs(1);  // (a list made from braces would copy the run and its text)
  runs.front().text = std::move(text);
  return Text(std::move(runs));
}
Node Text(std::vector<TextRun> runs) {
  Node node = make(NodeKind::text);
  node.data().runs = std::move(runs);
  return node;
}
Node Image(std::string resourceName) {
  Node node = make(NodeKind::image);
  node.data().mutableImageExtras().imageName = std::move(resourceName);
  return node;
}
Node Image(std::vector<std::uint8_t> decoded, Size pixelSize) {
  Node node = make(NodeKind::image);
  node.data().mutableImageExtras().imageData = std::move(decoded);
  node.data().mutableImageExtras().imagePixelSize = pixelSize;
  return node;
}
Node SystemImage(std::string symbolName) {
  Node node = Image(std::move(symbolName));
  // The symbol's name sits in the same field as a resource name; this flag alone tells the two
  // apart.
  node.data().mutableImageExtras().isSystemSymbol = true;
  return node;
}
Node ColorFill(ShapeStyle style) {
  Node node = make(NodeKind::color);
  node.data().fill = std::move(style);
  return node;
}
Node ShapeNode(Shape shape) {
  Node node = make(NodeKind::shape);
  node.data().shape = shape;
  return node;
}
Node Rectangle() { return ShapeNode(Shape::rectangle()); }
Node RoundedRectangle(double radius, bool continuous) {
  return ShapeNode(Shape::roundedRectangle(radius, continuous));
}
Node Capsule() { return ShapeNode(Shape::capsule()); }
Node Circle() { return ShapeNode(Shape::circle()); }
Node ProgressView() { return make(NodeKind::progress); }
Node ProgressView(double value, double total) {
  Node node = make(NodeKind::progress);
  node.data().mutableControlExtras().progressValue = value;
  node.data().mutableControlExtras().progressTotal = total;
  return node;
}

Node Button(Node label, std::function<void()> action) {
  Node node = make(NodeKind::button);
  // An empty action is not stored, so the field keeps its unset state and can be tested for one.
  // The label is always the first child, even when it is an empty node.
  if (action) node.data().action = std::move(action);
  node.data().children.push_back(std::move(label));
  return node;
}
// Puts the frame's values on the button itself in place of a frame node around the label, which
// saves one node for each such button.
Node Button(Node label, std::function<void()> action, const LabelFrame& frame) {
  Node node = Button(std::move(label), std::move(action));
  NodeData& d = node.data();
  d.width = frame.width;
  d.height = frame.height;
  d.alignment = frame.alignment;
  d.insets = frame.inner;
  return node;
}
Node Button(std::string title, std::function<void()> action) {
  // The text is copied for the label first, since the next line moves it into `title`. The button
  // then has its words at hand without searching the label's runs.
  Node node = Button(Text(title), std::move(action));
  node.data().title = std::move(title);
  return node;
}
Node Menu(Node label, std::vector<Node> items) {
  Node node = make(NodeKind::menu);
  node.data().children.push_back(std::move(label));
  // The items share the field used by contextMenu(), so calling that modifier on a menu node
  // replaces them. The label is a child and is not filtered.
  node.data().mutableMenuExtras().contextMenuItems = nonEmpty(std::move(items));
  return node;
}
Node TextField(std::string placeholder, Binding<std::string> text) {
  Node node = make(NodeKind::textField);
  node.data().title = std::move(placeholder);
  node.data().mutableControlExtras().textBinding = std::move(text);
  return node;
}
Node SecureField(std::string placeholder, Binding<std::string> text) {
  Node node = TextField(std::move(placeholder), std::move(text));
  // Differs from a text field in its kind alone; placeholder and binding are stored in the same
  // places.
  node.data().kind = NodeKind::secureField;
  return node;
}
Node Toggle(std::string label, Binding<bool> isOn) {
  Node node = make(NodeKind::toggle);
  node.data().title = std::move(label);
  node.data().mutableControlExtras().boolBinding = std::move(isOn);
  return node;
}
Node Picker(std::string label, Binding<std::string> selection, std::vector<PickerOption> options) {
  Node node = make(NodeKind::picker);
  node.data().title = std::move(label);
  node.data().mutableControlExtras().selection = std::move(selection);
  node.data().mutableControlExtras().options = std::move(options);
  return node;
}

Node embed(std::shared_ptr<const View> view) {
  Node node = make(NodeKind::component);
  // Only the view is kept here, its body is not built. Its dynamic type becomes part of the node's
  // identity once it is placed, which calls for a complete object rather than one to be filled in
  // later.
  node.data().view = std::move(view);
  return node;
}
Node PlatformViewNode(std::shared_ptr<PlatformViewBridge> bridge) {
  Node node = make(NodeKind::platformView);
  node.data().mutableLifecycleExtras().bridge = std::move(bridge);
  return node;
}

}  // namespace ondrel::ui
