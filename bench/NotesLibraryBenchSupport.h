#pragma once
// The generated Notes libraries the notes benchmarks share: a store of `notes` notes in 40 folders,
// each a title of three words and a body of 60-120 words drawn from 24 ("roadmap" among them, and
// "café", which search folds), its rows with versions as Notes writes them, made on first use and
// removed when the run ends.
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "notes/NotesDatabaseAccess.h"
#include "platform/Files.h"
#include "platform/FolderGrant.h"
#include "testing/NoteStoreBuilder.h"

namespace ondrel::bench {

using testing::NoteStoreBuilder;

inline const std::vector<std::string>& words() {
  static const std::vector<std::string> list = {
      "meeting", "budget",  "project",  "alpha",   "review",    "caf\xc3\xa9", "travel", "recipe",
      "garden",  "invoice", "draft",    "summary", "quarterly", "roadmap",     "ideas",  "reading",
      "family",  "doctor",  "schedule", "launch",  "design",    "notes",       "weekly", "plan"};
  return list;
}

inline std::string sentence(std::mt19937& rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += (i % 12 == 0) ? "\n" : " ";
    text += words()[rng() % words().size()];
  }
  return text;
}

struct Store {
  std::filesystem::path folder;
  NotesBookmarkData grant;
};

// The generated stores, removed when the run ends.
struct Stores {
  std::map<int, Store> byNotes;
  ~Stores() {
    for (const auto& [notes, s] : byNotes) {
      std::error_code ignored;
      std::filesystem::remove_all(s.folder, ignored);
    }
  }
};

inline const Store& store(int notes) {
  static Stores stores;
  if (auto found = stores.byNotes.find(notes); found != stores.byNotes.end()) return found->second;
  return stores.byNotes[notes] = [notes] {
    Store s;
    s.folder = *platform::Files::makePrivateTemporaryDirectory("notes-bench");
    std::mt19937 rng(42);
    NoteStoreBuilder b({.rowVersions = true});
    const auto account = b.addAccount({"iCloud"});
    std::vector<std::int64_t> folders;
    for (int f = 0; f < 40; ++f) {
      const std::optional<std::int64_t> parent =
          f >= 10 ? std::optional<std::int64_t>(folders[f % 10]) : std::nullopt;
      folders.push_back(b.addFolder({.title = "Folder " + std::to_string(f),
                                     .account = parent ? std::nullopt : std::optional(account),
                                     .parent = parent}));
    }
    for (int n = 0; n < notes; ++n) {
      const auto title = sentence(rng, 3);
      const auto body = title + "\n" + sentence(rng, 60 + static_cast<int>(rng() % 60));
      testing::NoteBody encoded{body, {}};
      encoded.runs.push_back({static_cast<std::int64_t>(title.size() + 1), 0});
      encoded.runs.push_back({static_cast<std::int64_t>(body.size() - title.size() - 1)});
      b.addNote({.title = title,
                 .folder = folders[n % folders.size()],
                 .account = account,
                 .snippet = body.substr(title.size() + 1, 80),
                 .body = NoteStoreBuilder::encodeNoteBody(encoded),
                 .modifiedAt = 700000000.0 + n});
    }
    b.write(s.folder / "NoteStore.sqlite");
    s.grant = *platform::FolderGrant::createBookmarkData(s.folder);
    return s;
  }();
}

}  // namespace ondrel::bench
