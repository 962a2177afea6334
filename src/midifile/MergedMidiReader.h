// Delivers the events of all tracks of a file as one stream in time order, on one clock, so
// that every event's time uses the tempo in force at its tick whichever track set it.
#pragma once

#include <cstdint>
#include <memory>

#include "MidiFileReader.h"

namespace midifile {

class MergedMidiReader : public MidiFileReader {
 public:
  static constexpr int kMaxTracks = 255;
  // Gaps longer than this end the song: what follows is not music that anyone waits for.
  static constexpr std::uint64_t kLongPauseMilliseconds = 10000;

  // Both read the header at once; header errors go to this class's own error().
  MergedMidiReader(const char* fileName, std::FILE* stream, std::uint8_t mode);
  MergedMidiReader(const void* block, std::int32_t length, bool owns);
  ~MergedMidiReader() override;

  int readFile() override;

  bool tracksPresent() const { return trackNext != nullptr; }

  // One entry per track, in file order.
  std::unique_ptr<std::int32_t[]> trackNext;
  std::unique_ptr<std::int32_t[]> trackEnd;
  std::unique_ptr<std::uint32_t[]> trackTick;
  std::unique_ptr<std::uint8_t[]> trackDone;
  std::unique_ptr<std::int32_t[]> trackStatus;

 protected:
  // For a subclass whose own error() must hear the header's reports: the header is read only
  // when the subclass calls prepareTracks from its constructor's body.
  struct DeferHeader {};
  MergedMidiReader(const char* fileName, std::FILE* stream, std::uint8_t mode, DeferHeader);
  MergedMidiReader(const void* block, std::int32_t length, bool owns, DeferHeader);
  void prepareTracks();

 private:
  // A tournament over the tracks' next events, keyed (tick << 8 | track index) so that one
  // comparison orders by tick and then by track; a finished track's key is kNoEvent. Node 0
  // holds the winner's key, node n > 0 the loser of the match at n. Each delivery costs one
  // replay from the winner's leaf to the root, whatever the number of tracks.
  static constexpr std::uint64_t kNoEvent = ~std::uint64_t{0};
  static constexpr int kLeaves = 256;
  struct Tournament {
    std::uint64_t node[kLeaves];
    int leaves = 0;
  };

  int indexTracks(std::uint32_t& longestLength, int& longestIndex);
  int deliverTick(int track, std::uint32_t tick, std::uint32_t longestLength, int longestIndex);
  std::uint64_t keyOf(int track) const;
  void buildTournament();
  void replay(int track, std::uint64_t key);
  int deliverAll(std::uint32_t tick, std::uint32_t longestLength, int longestIndex);
  void finish();

  Tournament tournament_;
};

}  // namespace midifile
