#pragma once

// The temporaries found in the folders documents are written to. Before a
// document is written, the temporaries an ended run left of it are removed;
// finding them means reading its folder. A run that writes many documents into
// one folder reads it once and takes each document's temporaries from that
// listing, instead of reading the whole folder again for every document.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::detail {

class TemporaryListings {
 public:
  using Clock = std::chrono::steady_clock;
  // The names in a folder (empty or ending in a separator), without the folder.
  using ListFolder = std::function<std::vector<std::string>(const std::string& folder)>;

  // How long a listing stands for its folder. Whatever a run leaves behind after
  // a listing was made is younger than the listing, and is not removed before it
  // has settled anyway; a listing as old as that is made afresh, so that a long
  // running program still finds what other runs leave meanwhile.
  static constexpr Clock::duration kLifetime = std::chrono::seconds(5);

  // The names in `folder` of temporaries of `base` (those isTemporaryOf accepts),
  // each handed out once per listing. The folder is listed with `list` when it
  // has no listing, or only an outlived one.
  std::vector<std::string> take(const std::string& folder, std::string_view base,
                                Clock::time_point now, const ListFolder& list);

  // Drops every listing: the next writer of any folder reads it as it is now.
  void forgetAll();

 private:
  struct Listing {
    Clock::time_point madeAt;
    std::multimap<std::string, std::string, std::less<>> byBase;
  };

  void dropOutlived(Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Listing, std::less<>> folders_;
  std::size_t dropAt_ = 64;
};

// The listings of this process, shared by its document writers.
TemporaryListings& processTemporaryListings();

}  // namespace arvelin::detail
