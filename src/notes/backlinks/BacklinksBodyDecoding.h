#pragma once
// The digest and decoding of a backlinks build's bodies, on the background pool while the build
// reads on: the reader hands over bounded batches of bodies, and takes the results back in the
// order it handed them over. Each body is digested; one whose digest the previous generation
// holds for the same note takes that generation's facts, the others are decoded.
//
// One thread owns an instance (the build's); its jobs run on the background pool, and the owner
// does a batch itself rather than wait for a job that has not started. At most a few batches wait
// at a time, and a batch drops its bytes once it is done, so memory follows a few batches, not the
// library. Destroying it waits for the batches being done and drops the others.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "notes/backlinks/BacklinksQuery.h"

namespace ondrel {

class BacklinksBodyDecoding {
 public:
  struct Body {
    std::int64_t rowID = 0;
    // Where its stored bytes are in its batch's.
    std::size_t offset = 0;
    std::size_t size = 0;
    std::optional<double> noteModifiedAt;
    std::optional<std::int64_t> bodyRowID;
    // Once done:
    std::int64_t byteCount = 0;
    BacklinksSourceBodySnapshot snapshot;
    bool reused = false;
  };

  BacklinksBodyDecoding(const std::map<std::int64_t, BacklinksSourceBodySnapshot>& previousBodies,
                        const BacklinksQuery::BodyDecoder& bodyMetadata);
  ~BacklinksBodyDecoding();
  BacklinksBodyDecoding(const BacklinksBodyDecoding&) = delete;
  BacklinksBodyDecoding& operator=(const BacklinksBodyDecoding&) = delete;

  // Bodies and their stored bytes, one after another in one buffer: a body costs its batch no
  // allocation of its own, on the reader's thread or on the one that frees it.
  struct Batch {
    NotesBytes bytes;  // emptied once done
    std::vector<Body> bodies;
    bool empty() const { return bodies.empty(); }
    void add(Body body, NotesByteView stored) {
      body.offset = bytes.size();
      body.size = stored.size();
      bytes.insert(bytes.end(), stored.begin(), stored.end());
      bodies.push_back(std::move(body));
    }
  };

  // Queues the batch; with too many batches not done yet, does the oldest waiting one first.
  void add(Batch batch);
  // Every batch added since the last call, done (here when no job has started it), in the order
  // added. Throws what a body's work threw (CryptoError).
  std::vector<std::vector<Body>> takeDone();

 private:
  struct Shared;
  struct Job;
  std::shared_ptr<Shared> shared_;
  std::vector<std::shared_ptr<Job>> jobs_;
};

}  // namespace ondrel
