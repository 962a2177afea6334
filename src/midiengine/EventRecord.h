// One record of the event list: its time in ms, then a packed short message, or a long
// message's header (top bit set, 24-bit length) followed by its bytes. A view reads a record
// in place; writeRecord lays one down. Records lie back to back, found by adding lengths.
#pragma once

#include <cstdint>
#include <cstring>

namespace qmid {

// Words taken by a record of `byteCount` message bytes.
constexpr std::int32_t recordWords(std::int32_t byteCount) {
  return byteCount == 0 ? 4 : 3 + (byteCount + 3) / 4;
}

class EventRecord {
 public:
  static constexpr std::int32_t kShortWords = 4;
  // The header's 24-bit length cannot hold more.
  static constexpr std::int32_t kMaxLongBytes = (1 << 24) - 1;

  explicit EventRecord(const std::uint32_t* words) : words_(words) {}

  std::uint32_t time() const { return words_[0]; }
  bool isLong() const { return (words_[kHeader] & kLongFlag) != 0; }
  // A short record's message as the output takes it: status, then the data bytes, from the
  // lowest byte up.
  std::uint32_t message() const { return words_[kHeader] & kLengthMask; }
  std::int32_t longLength() const { return static_cast<std::int32_t>(words_[kHeader] & kLengthMask); }
  const std::uint8_t* longBytes() const {
    return reinterpret_cast<const std::uint8_t*>(words_ + kHeader + 1);
  }
  std::int32_t words() const { return isLong() ? recordWords(longLength()) : kShortWords; }
  EventRecord next() const { return EventRecord(words_ + words()); }
  const std::uint32_t* address() const { return words_; }

 private:
  friend std::int32_t writeRecord(std::uint32_t*, std::uint32_t, int, std::int32_t,
                                  const std::uint8_t*);
  static constexpr int kHeader = 2;
  static constexpr std::uint32_t kLongFlag = 0x80000000u;
  static constexpr std::uint32_t kLengthMask = 0xFFFFFF;

  const std::uint32_t* words_;
};

// Writes the record of a message with `count` data bytes (at most kMaxLongBytes) at `at`,
// which has room for recordWords(count) words; returns that length. Fewer than three bytes
// pack into a short record after the status; more keep only the bytes.
inline std::int32_t writeRecord(std::uint32_t* at, std::uint32_t time, int status,
                                std::int32_t count, const std::uint8_t* data) {
  at[0] = time;
  at[1] = 0;
  if (count < 3) {
    std::uint32_t message = static_cast<std::uint32_t>(status) & 0xFF;
    if (count >= 1) message |= std::uint32_t{data[0]} << 8;
    if (count == 2) message |= std::uint32_t{data[1]} << 16;
    at[EventRecord::kHeader] = message;
    return EventRecord::kShortWords;
  }
  at[EventRecord::kHeader] = EventRecord::kLongFlag | static_cast<std::uint32_t>(count);
  std::memcpy(at + EventRecord::kHeader + 1, data, static_cast<std::size_t>(count));
  return recordWords(count);
}

}  // namespace qmid
