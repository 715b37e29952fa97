#include "ui/FontFileMetrics.h"

#include <hb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/FontFaces.h"

namespace ondrel::ui {

namespace {

struct HbFontDeleter {
  void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct HbBufferDeleter {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

using WidthCache = std::unordered_map<std::string, double, StringHash, std::equal_to<>>;
using CaretCache = std::unordered_map<std::u16string, std::vector<double>>;

struct LoadedFace {
  std::unique_ptr<hb_font_t, HbFontDeleter> font;  // at its units-per-em scale
  double unitsPerEm = 1000;
};

// Decodes one code point at `at`, moving past it (a malformed byte counts as one U+FFFD).
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  int length = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return cp;
}

// Decodes the code point at `at` of UTF-16 text, moving past it (a lone surrogate is itself).
char32_t nextCodePoint(std::u16string_view text, std::size_t& at) {
  const char16_t unit = text[at++];
  if (unit >= 0xD800 && unit < 0xDC00 && at < text.size() && text[at] >= 0xDC00 &&
      text[at] < 0xE000) {
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at++] - 0xDC00);
  }
  return unit;
}

// Marks and joiners stay in the face of the character before them.
bool staysWithPrevious(char32_t cp) {
  return cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x300 && cp < 0x370);
}

constexpr int faceIndex(FontFaceFamily family, bool bold, bool italic) {
  int fallback = -1;
  for (std::size_t i = 0; i < kFontFaces.size(); ++i) {
    const auto& f = kFontFaces[i];
    if (f.family != family) continue;
    if (fallback < 0) fallback = static_cast<int>(i);
    if (f.bold == bold && f.italic == italic) return static_cast<int>(i);
  }
  return fallback;
}

// A style's fallback chain of faces, and the cache its widths are kept in (one per first face
// and boldness: the faces alone decide the width).
struct Style {
  std::array<int, 3> chain;
  int cacheKey;
};
constexpr Style styleOf(bool mono, bool bold, bool italic) {
  std::array<int, 3> chain = {
      faceIndex(mono ? FontFaceFamily::mono : FontFaceFamily::text, bold, italic),
      faceIndex(FontFaceFamily::cjk, bold, false), faceIndex(FontFaceFamily::emoji, false, false)};
  return {chain, chain[0] * 2 + (bold ? 1 : 0)};
}
// By monospaced, bold and italic, in that order of bits.
constexpr std::array<Style, 8> kStyles = {styleOf(false, false, false), styleOf(false, false, true),
                                          styleOf(false, true, false),  styleOf(false, true, true),
                                          styleOf(true, false, false),  styleOf(true, false, true),
                                          styleOf(true, true, false),   styleOf(true, true, true)};

// One thread's faces, loaded on first use, and the widths it has measured.
class Measurer {
 public:
  double width(const Font& font, std::string_view text, double tracking) {
    if (text.empty()) return 0;
    const bool bold = font.weight >= FontWeight::semibold;
    const bool mono = font.design == FontDesign::monospaced;
    // Looked up by style, not searched for: layout asks for a width once per word.
    const Style& style = kStyles[(mono ? 4 : 0) + (bold ? 2 : 0) + (font.italic ? 1 : 0)];
    auto& cache = widths_[static_cast<std::size_t>(style.cacheKey)];
    if (cache.size() > kCacheLimit) cache.clear();
    auto it = cache.find(text);
    if (it == cache.end())
      it = cache.emplace(std::string(text), unitWidth(style.chain, text)).first;
    std::size_t count = tracking != 0 ? codePointCount(text) : 0;
    return it->second * font.size + (count > 1 ? (count - 1) * tracking : 0);
  }

  std::vector<double> caretPositions(const Font& font, std::u16string_view text) {
    const auto [chain, key] = chainOf(font);
    auto& cache = carets_[key];
    std::u16string owned(text);
    auto it = cache.find(owned);
    if (it == cache.end()) {
      if (caretUnits_ + text.size() > kCaretCacheUnits) {
        carets_.clear();
        caretUnits_ = 0;
      }
      caretUnits_ += text.size();
      it = carets_[key].emplace(std::move(owned), unitCarets(chain, text)).first;
    }
    std::vector<double> positions = it->second;
    for (double& x : positions) x *= font.size;
    return positions;
  }

  bool hasTextFace() { return face(faceIndex(FontFaceFamily::text, false, false)) != nullptr; }

 private:
  static constexpr std::size_t kCacheLimit = 1 << 16;
  // The units of text whose caret positions are kept (about ten bytes each).
  static constexpr std::size_t kCaretCacheUnits = 1 << 20;

  // The faces a font falls back through, and the key of its caches.
  static std::pair<std::array<int, 3>, int> chainOf(const Font& font) {
    const bool bold = font.weight >= FontWeight::semibold;
    const bool mono = font.design == FontDesign::monospaced;
    const Style& style = kStyles[(mono ? 4 : 0) + (bold ? 2 : 0) + (font.italic ? 1 : 0)];
    return {style.chain, style.cacheKey};
  }

  LoadedFace* face(int index) {
    if (index < 0) return nullptr;
    auto& slot = faces_[static_cast<std::size_t>(index)];
    if (!slot) {
      slot.emplace();
      std::string path(kFontFaces[static_cast<std::size_t>(index)].file);
      hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
      if (blob) {
        hb_face_t* hbFace = hb_face_create(blob, 0);
        hb_blob_destroy(blob);
        slot->unitsPerEm = hb_face_get_upem(hbFace);
        slot->font.reset(hb_font_create(hbFace));
        hb_face_destroy(hbFace);
      }
    }
    return slot->font ? &*slot : nullptr;
  }

  // The first face of the chain with a glyph for `cp`; the chain's first face when none has one.
  int faceFor(const std::array<int, 3>& chain, char32_t cp) {
    const bool pictograph = cp >= kFirstPictograph && cp <= kLastPictograph;
    for (int index : chain) {
      if (pictograph && index == chain[0]) continue;
      LoadedFace* loaded = face(index);
      hb_codepoint_t glyph = 0;
      if (loaded && hb_font_get_nominal_glyph(loaded->font.get(), cp, &glyph)) return index;
    }
    return chain[0];
  }

  // The width in ems: the text cut into runs of one face each, every run shaped.
  double unitWidth(const std::array<int, 3>& chain, std::string_view text) {
    double total = 0;
    std::size_t runStart = 0;
    int runFace = -1;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t start = at;
      char32_t cp = nextCodePoint(text, at);
      int index = staysWithPrevious(cp) && runFace >= 0 ? runFace : faceFor(chain, cp);
      if (index != runFace) {
        if (runFace >= 0) total += shapedWidth(runFace, text.substr(runStart, start - runStart));
        runFace = index;
        runStart = start;
      }
    }
    if (runFace >= 0) total += shapedWidth(runFace, text.substr(runStart));
    return total;
  }

  double shapedWidth(int index, std::string_view run) {
    LoadedFace* loaded = face(index);
    if (!loaded) return static_cast<double>(codePointCount(run)) * 0.5;
    if (!buffer_) buffer_.reset(hb_buffer_create());
    hb_buffer_t* buffer = buffer_.get();
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, run.data(), static_cast<int>(run.size()), 0,
                       static_cast<int>(run.size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(loaded->font.get(), buffer, nullptr, 0);
    unsigned int count = 0;
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    double units = 0;
    for (unsigned int i = 0; i < count; ++i) units += positions[i].x_advance;
    return units / loaded->unitsPerEm;
  }

  // The caret positions in ems: each run of one face shaped in the context of the whole text,
  // every cluster's advance shared among the code points it covers.
  std::vector<double> unitCarets(const std::array<int, 3>& chain, std::u16string_view text) {
    std::vector<double> advance(text.size(), 0);
    std::size_t runStart = 0;
    int runFace = -1;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t start = at;
      const char32_t cp = nextCodePoint(text, at);
      const int index = staysWithPrevious(cp) && runFace >= 0 ? runFace : faceFor(chain, cp);
      if (index != runFace) {
        if (runFace >= 0) shapeAdvances(runFace, text, runStart, start, advance);
        runFace = index;
        runStart = start;
      }
    }
    if (runFace >= 0) shapeAdvances(runFace, text, runStart, text.size(), advance);
    std::vector<double> positions(text.size() + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i) positions[i + 1] = positions[i] + advance[i];
    return positions;
  }

  // Adds the advances of the units [from, to) of `text` in face `index` to `advance`, each at
  // the first unit of its code point.
  void shapeAdvances(int index, std::u16string_view text, std::size_t from, std::size_t to,
                     std::vector<double>& advance) {
    std::vector<double> clusters(to - from, 0);
    std::vector<bool> starts(to - from, false);
    LoadedFace* loaded = face(index);
    if (loaded) {
      if (!buffer_) buffer_.reset(hb_buffer_create());
      hb_buffer_t* buffer = buffer_.get();
      hb_buffer_clear_contents(buffer);
      hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
      hb_buffer_add_utf16(buffer, reinterpret_cast<const std::uint16_t*>(text.data()),
                          static_cast<int>(text.size()), static_cast<unsigned int>(from),
                          static_cast<int>(to - from));
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(loaded->font.get(), buffer, nullptr, 0);
      unsigned int count = 0;
      const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
      for (unsigned int i = 0; i < count; ++i) {
        const std::size_t cluster = std::clamp<std::size_t>(infos[i].cluster, from, to - 1) - from;
        clusters[cluster] += positions[i].x_advance / loaded->unitsPerEm;
        starts[cluster] = true;
      }
    }
    // A cluster of several code points (a ligature) shares its advance among them.
    std::size_t at = from;
    while (at < to) {
      const std::size_t clusterStart = at;
      std::vector<std::size_t> codePoints;
      do {
        codePoints.push_back(at);
        nextCodePoint(text.substr(0, to), at);
      } while (at < to && !starts[at - from]);
      const double total =
          loaded ? clusters[clusterStart - from] : 0.5 * static_cast<double>(codePoints.size());
      for (std::size_t cp : codePoints)
        advance[cp] += total / static_cast<double>(codePoints.size());
    }
  }

  std::array<std::optional<LoadedFace>, kFontFaces.size()> faces_;
  std::array<WidthCache, kFontFaces.size() * 2> widths_;
  std::unordered_map<int, CaretCache> carets_;
  std::size_t caretUnits_ = 0;
  std::unique_ptr<hb_buffer_t, HbBufferDeleter> buffer_;
};

Measurer& measurer() {
  thread_local Measurer instance;
  return instance;
}

}  // namespace

double fontFileWidth(const Font& font, std::string_view text, double tracking) {
  return measurer().width(font, text, tracking);
}

namespace {

class FontFileTextMeasurer final : public platform::TextMeasurer {
 public:
  std::vector<double> caretPositions(std::u16string_view text,
                                     const platform::TextFont& font) const override {
    Font measured = Font::system(font.size, font.bold ? FontWeight::bold : FontWeight::regular,
                                 font.monospaced ? FontDesign::monospaced : FontDesign::standard);
    measured.italic = font.italic;
    return measurer().caretPositions(measured, text);
  }
};

}  // namespace

std::shared_ptr<const platform::TextMeasurer> fontFileTextMeasurer() {
  if (!measurer().hasTextFace()) return nullptr;
  return std::make_shared<FontFileTextMeasurer>();
}

bool useFontFileMetrics() {
  if (!measurer().hasTextFace()) return false;
  setTextWidthFunction(&fontFileWidth);
  platform::setTextMeasurer(fontFileTextMeasurer());
  return true;
}

}  // namespace ondrel::ui
