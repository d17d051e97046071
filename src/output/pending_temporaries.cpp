/*
 * Names temporary files and keeps a fixed table of those that may need removing. createTemporary
 * arms a place in the table before opening each candidate and disarms it if the open fails; after
 * success the place stays armed until disarmTemporary is called. forEachPendingTemporary walks the
 * table without locks or allocation, using each place's counter to skip names that changed while
 * being copied.
 */
#include "output/pending_temporaries.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace arvelin::detail {

namespace {

constexpr std::size_t kPendingPlaces = 256;
constexpr std::size_t kNameBytes = kTemporaryNameBytes;

struct PendingPlace {
  std::atomic<bool> taken{false};  // owned by one writer
  // Odd while `name` holds a temporary to remove. A reader that sees the same
  // odd value before and after copying the name has copied a whole name.
  std::atomic<std::uint32_t> armed{0};
  std::array<std::atomic<char>, kNameBytes> name{};
};

PendingPlace g_pending[kPendingPlaces];

}  // namespace

int armTemporary(const std::string& temporary) {
  // The name needs one more byte for its terminating zero; a longer one goes unlisted.
  if (temporary.size() >= kNameBytes) return -1;
  for (std::size_t i = 0; i < kPendingPlaces; ++i) {
    PendingPlace& p = g_pending[i];
    bool expected = false;
    if (!p.taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
    for (std::size_t k = 0; k < temporary.size(); ++k) {
      p.name[k].store(temporary[k], std::memory_order_relaxed);
    }
    p.name[temporary.size()].store('\0', std::memory_order_relaxed);
    // Goes from even to odd only after the whole name is stored; the release order publishes those
    // bytes to a reader that acquires the counter.
    p.armed.store(p.armed.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void disarmTemporary(int place) {
  // Accepts the -1 that armTemporary gives when nothing was listed.
  if (place < 0) return;
  PendingPlace& p = g_pending[place];
  // The counter must turn even before `taken` is cleared, since the next owner adds one and relies
  // on getting an odd value.
  p.armed.store(p.armed.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  p.taken.store(false, std::memory_order_release);
}

void forEachPendingTemporary(void (*remove)(const char* name)) noexcept {
  for (PendingPlace& p : g_pending) {
    const std::uint32_t before = p.armed.load(std::memory_order_acquire);
    if (before % 2 == 0) continue;
    char name[kNameBytes];
    for (std::size_t k = 0; k < kNameBytes; ++k) {
      name[k] = p.name[k].load(std::memory_order_relaxed);
      if (name[k] == '\0') break;
    }
    name[kNameBytes - 1] = '\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    // A different count means the place was disarmed during the copy, so the name may be stale or
    // mixed.
    if (p.armed.load(std::memory_order_relaxed) != before) continue;
    remove(name);
  }
}

bool isTemporaryOf(std::string_view name, std::string_view base) {
  // The 8 is two dots plus six suffix characters: for base "a.txt", ".a.txt.Ab3xY9" has 5 + 8 =
  // 13. Testing the size first keeps the indexing below in range.
  if (name.size() != base.size() + 8 || name[0] != '.' || name.substr(1, base.size()) != base ||
      name[base.size() + 1] != '.') {
    return false;
  }
  for (const char c : name.substr(base.size() + 2)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string temporarySuffix(std::uint64_t clock, std::uint64_t process) {
  static std::atomic<std::uint64_t> counter{0};
  // The counter makes calls within one process differ even when the clock has not moved.
  std::uint64_t x = counter.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15u;
  x ^= clock;
  x ^= process << 40;
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 29;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  for (int i = 0; i < 6; ++i) {
    out += kChars[x % 62];
    x /= 62;
  }
  return out;
}

int createTemporary(const std::string& folder, const std::string& base,
                    const std::function<std::string()>& suffix,
                    const std::function<int(const std::string&)>& openNew, std::string& name,
                    int& place) {
  std::string stem(".");
  stem += base;
  stem += '.';
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + stem + suffix();
    // Armed before the open, so a listed file is never on disk without its entry.
    place = armTemporary(name);
    const int fd = openNew(name);
    if (fd >= 0) return fd;
    // Saved because the cleanup must not disturb the error that the tests below and the caller
    // read.
    const int err = errno;
    disarmTemporary(place);
    place = -1;
    errno = err;
    if (errno == ENAMETOOLONG && stem != ".arvelin.") {
      stem = ".arvelin.";  // the target's own name left no room
      continue;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace arvelin::detail
