// Whole-file reading and exclusive writing through base::os, on real files in a fresh folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os.hpp"
#include "temp_home.hpp"

namespace {

struct Folder : testing_support::TempDir {
  Folder() : testing_support::TempDir("tandry-base") {}
  std::string file(const char* name) const { return *this / name; }
};

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  return bytes;
}

TEST(Files, ReadUpToTheLimitWhateverTheExpectedSize) {
  Folder folder;
  const auto bytes = counting(5000);
  ASSERT_TRUE(base::os::write_new_file(folder.file("data"), bytes));
  struct Case {
    std::size_t limit, expected, got;
    const char* why;
  };
  const Case cases[] = {
      {10000, 5001, 5000, "a size hint one past the file reads it whole"},
      {10000, 0, 5000, "no hint: the buffer grows"},
      {10000, 100, 5000, "a file longer than expected is still read whole"},
      {4096, 5001, 4096, "the limit cuts a longer file"},
      {5000, 5000, 5000, "a file exactly at the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto fd = base::os::open_read(folder.file("data"));
    ASSERT_TRUE(fd) << fd.error();
    const auto info = base::os::status(*fd);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->regular);
    EXPECT_EQ(info->size, 5000u);
    const auto read = base::os::read_up_to(*fd, c.limit, c.expected);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(c.got)));
  }
}

TEST(Files, NewFileNeverReplacesOneAndFailuresSayWhy) {
  Folder folder;
  const auto first = counting(3);
  ASSERT_TRUE(base::os::write_new_file(folder.file("once"), first));
  const auto again = base::os::write_new_file(folder.file("once"), counting(9));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists");
  auto fd = base::os::open_read(folder.file("once"));
  ASSERT_TRUE(fd);
  EXPECT_EQ(*base::os::read_up_to(*fd, 100), first);

  const auto missing = base::os::open_read(folder.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  const auto folder_status = base::os::status(*base::os::open_read(folder.path().string()));
  ASSERT_TRUE(folder_status);
  EXPECT_FALSE(folder_status->regular);
  EXPECT_TRUE(folder_status->directory);
}

}  // namespace
