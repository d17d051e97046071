#include "output/temporary_listings.h"

#include <algorithm>
#include <utility>

#include "output/pending_temporaries.h"

namespace arvelin::detail {

namespace {

// ".<base>.XXXXXX": the base is what lies between the first dot and the last seven
// characters; empty when the name cannot be a temporary at all.
std::string_view baseOfTemporary(std::string_view name) {
  constexpr std::size_t kSuffix = 7;  // ".XXXXXX"
  if (name.size() < kSuffix + 2) return {};
  const std::string_view base = name.substr(1, name.size() - kSuffix - 1);
  return isTemporaryOf(name, base) ? base : std::string_view{};
}

}  // namespace

std::vector<std::string> TemporaryListings::take(const std::string& folder, std::string_view base,
                                                 Clock::time_point now, const ListFolder& list) {
  std::unique_lock lock(mutex_);
  auto at = folders_.find(folder);
  if (at == folders_.end() || now - at->second.madeAt >= kLifetime) {
    // Listed without the lock: writers of other folders need not wait for this one.
    lock.unlock();
    Listing fresh{now, {}};
    for (std::string& name : list(folder)) {
      const std::string_view of = baseOfTemporary(name);
      if (!of.empty()) fresh.byBase.emplace(std::string(of), std::move(name));
    }
    lock.lock();
    dropOutlived(now);
    at = folders_.insert_or_assign(folder, std::move(fresh)).first;
  }
  std::vector<std::string> names;
  auto [first, last] = at->second.byBase.equal_range(base);
  for (auto it = first; it != last; ++it) names.push_back(std::move(it->second));
  at->second.byBase.erase(first, last);
  return names;
}

void TemporaryListings::forgetAll() {
  const std::lock_guard lock(mutex_);
  folders_.clear();
}

// Keeps the table in proportion to the folders written lately: outlived listings
// go whenever the table has doubled since they last went.
void TemporaryListings::dropOutlived(Clock::time_point now) {
  if (folders_.size() < dropAt_) return;
  std::erase_if(folders_,
                [&](const auto& entry) { return now - entry.second.madeAt >= kLifetime; });
  dropAt_ = std::max<std::size_t>(64, 2 * folders_.size());
}

TemporaryListings& processTemporaryListings() {
  static TemporaryListings listings;
  return listings;
}

}  // namespace arvelin::detail
