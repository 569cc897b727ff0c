// End-to-end tests: the built tool run in a fresh directory.
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#include "tool_run.h"

namespace {

using tool::readFile;
using tool::run;
using tool::snapshot;
using tool::TempDir;
using tool::writeFile;

TEST(Example, OverviewRunGivesImageTailAndFill) {
  TempDir dir;
  writeFile(dir / "app.ihx", readFile(std::string(EXAMPLES) + "/app.ihx"));
  writeFile(dir / "tail.bin", readFile(std::string(EXAMPLES) + "/tail.bin"));
  auto r = run(dir.path(),
               {"-v", "-d", "SERIAL=01A2", "-dVERSION=V1.2", "-b", "400", "app.ihx", "tail.bin"});
  EXPECT_EQ(r.out, "Generating file: app.bin\n"
                   "importing ihx: app.ihx, [SERIAL]->[01a2], [VERSION]->[V1.2], (0100:013a)\n"
                   "imported file: tail.bin, size=16\n"
                   "Writing trailing bytes\n"
                   "Done.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string bin = readFile(dir / "app.bin");
  ASSERT_EQ(bin.size(), 0x400u);
  EXPECT_EQ(bin.substr(0x30, 10), std::string("\xa2\x01V1.2\0\0\0\0", 10));
  EXPECT_EQ(bin.substr(0x3a, 16), readFile(dir / "tail.bin"));
  EXPECT_EQ(bin.substr(0x4a), std::string(0x400 - 0x4a, '\0'));
}

// Sets both times of `path` to `seconds` after the epoch.
void setFileTime(const std::string &path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The same command line on the same inputs gives the same bytes and the same
// report, whatever the clock, time zone, locale, file times or working
// directory. The upper-case name and the text field are where a locale could
// show: case folding of .IHX, and character handling of the value.
TEST(Reproducible, SameInputsGiveSameBytesInAnyDateLocaleAndDirectory) {
  const std::string app = readFile(std::string(EXAMPLES) + "/app.ihx");
  const std::string tail = readFile(std::string(EXAMPLES) + "/tail.bin");
  const std::string more = ":01000003REV\n:0400100001020304E2\n:00000001FF\n";
  const std::vector<std::string> args = {"-v",       "-d",       "SERIAL=01A2", "-dVERSION=V1.2",
                                         "-dREV=5a", "-b",       "0x800",       "app.ihx",
                                         "tail.bin", "MORE.IHX", "-o",          "image.bin"};
  struct Context {
    std::string subdir;
    time_t mtime;
    std::vector<std::string> env;
  };
  const Context contexts[] = {
      {"", 0, {"TZ=UTC", "LC_ALL=C", "LANG=C", "SOURCE_DATE_EPOCH=0"}},
      {"deeper/and/deeper",
       2000000000,
       {"TZ=Pacific/Kiritimati", "LC_ALL=tr_TR.UTF-8", "LANG=de_DE.UTF-8",
        "SOURCE_DATE_EPOCH=1700000000"}},
      {"third", 86400 * 365, {"TZ=America/St_Johns", "LC_ALL=C.UTF-8", "LANG=C.UTF-8"}},
  };
  std::vector<tool::Result> results;
  std::vector<std::string> images;
  for (const auto &c : contexts) {
    TempDir dir;
    std::string work = dir.path();
    if (!c.subdir.empty()) {
      for (size_t slash = 0; slash != std::string::npos; slash = c.subdir.find('/', slash + 1))
        mkdir((dir / c.subdir.substr(0, slash)).c_str(), 0700);
      work = dir / c.subdir;
      mkdir(work.c_str(), 0700);
    }
    writeFile(work + "/app.ihx", app);
    writeFile(work + "/tail.bin", tail);
    writeFile(work + "/MORE.IHX", more);
    for (const char *name : {"app.ihx", "tail.bin", "MORE.IHX"})
      setFileTime(work + "/" + name, c.mtime);
    results.push_back(run(work, args, c.env));
    images.push_back(readFile(work + "/image.bin"));
  }
  ASSERT_EQ(results[0].status, 0) << results[0].out;
  EXPECT_EQ(images[0].size(), 0x800u);
  EXPECT_NE(results[0].out.find("importing ihx: MORE.IHX, [REV]->[5a], (0000:0014)\n"),
            std::string::npos)
      << results[0].out;
  for (size_t i = 1; i < results.size(); ++i) {
    SCOPED_TRACE(contexts[i].subdir);
    EXPECT_EQ(results[i].status, results[0].status);
    EXPECT_EQ(results[i].out, results[0].out);
    EXPECT_EQ(results[i].err, results[0].err);
    EXPECT_EQ(images[i], images[0]);
  }
}

} // namespace
