#include "platform/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Reports of failed file operations read the same whichever system the
// program runs on.
TEST(ErrnoText, WordedAsTheGnuCLibraryWordsIt) {
  struct Case {
    int err;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EEXIST, "File exists"},
      {EISDIR, "Is a directory"},
      {ENOTDIR, "Not a directory"},
      {ENOSPC, "No space left on device"},
      {ENAMETOOLONG, "File name too long"},
      {ENOMEM, "Cannot allocate memory"},
      {EPIPE, "Broken pipe"},
      {EINVAL, "Invalid argument"},
      {EROFS, "Read-only file system"},
  };
  for (const Case& c : cases) EXPECT_EQ(arvelin::detail::errno_text(c.err), c.text) << c.err;
}

}  // namespace
