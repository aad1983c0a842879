// Whole-file reading and exclusive writing through base::os, on real files in a fresh folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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

TEST(Files, NewFileNeverReplacesTheSameBytesAndFailuresSayWhy) {
  Folder folder;
  const auto first = counting(3);
  ASSERT_TRUE(base::os::write_new_file(folder.file("once"), first));
  const auto again = base::os::write_new_file(folder.file("once"), first);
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

// What a write cut short leaves behind never blocks a good copy: an empty or partial file
// under the final name, or the temporary file of an earlier run with this process's id.
// Only the final name is left afterwards.
TEST(Files, ALeftoverNeverBlocksAGoodCopy) {
  const auto bytes = counting(40000);
  struct Case {
    std::size_t final_bytes;  // of a leftover at the final name; npos: none
    bool temporary;           // a leftover temporary file
    const char* why;
  };
  const Case cases[] = {
      {0, false, "an empty file under the final name (killed before writing)"},
      {1000, false, "a partial copy under the final name"},
      {std::string::npos, true, "a temporary file of an earlier run"},
      {0, true, "both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Folder folder;
    const std::string path = folder.file("game.nes");
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    if (c.final_bytes != std::string::npos) {
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(c.final_bytes));
    }
    if (c.temporary) std::ofstream(temporary) << "junk";
    ASSERT_TRUE(base::os::write_new_file(path, bytes));
    auto fd = base::os::open_read(path);
    ASSERT_TRUE(fd);
    EXPECT_EQ(*base::os::read_up_to(*fd, 100000), bytes);
    EXPECT_EQ(*base::os::list(folder.path().string()), std::vector<std::string>{"game.nes"});
  }
}

// The temporary file a player's standard error goes to: nameless, read from its start.
TEST(Files, AnonymousFileIsReadFromItsStart) {
  auto file = base::os::anonymous_file();
  ASSERT_TRUE(file) << file.error();
  ASSERT_EQ(::write(file->fd(), "first line\nsecond", 17), 17);
  EXPECT_EQ(*base::os::read_start(*file, 100), "first line\nsecond");
  EXPECT_EQ(*base::os::read_start(*file, 5), "first");
}

}  // namespace
