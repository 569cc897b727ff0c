// End-to-end tests: the built tool run in a fresh directory.
#include <gtest/gtest.h>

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

// The output is rewritten in place rather than truncated on open, so an
// earlier, longer file of the same name must leave nothing behind: neither
// past the new end nor inside the padding.
TEST(Output, ReplacesLongerExistingFileWhole) {
  TempDir dir;
  writeFile(dir / "a.ihx", ":03001000010203E7\n:00000001FF\n");
  writeFile(dir / "t.bin", "xy");
  for (const char *padding : {"0", "8"}) {
    SCOPED_TRACE(padding);
    writeFile(dir / "out.bin", std::string(64, '\xff'));
    auto r = run(dir.path(), {"-o", "out.bin", "-b", padding, "a.ihx", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::string expected("\x01\x02\x03xy", 5);
    if (padding[0] == '8') expected.append(3, '\0');
    EXPECT_EQ(readFile(dir / "out.bin"), expected);
  }
}

// One image serves every .ihx input and is cleared only where the previous
// input stored bytes; a word field of a count-0 record lies past its stretch.
TEST(Output, NextIhxSeesNoBytesOfThePrevious) {
  TempDir dir;
  writeFile(dir / "a.ihx", ":01000000AA55\n:00001004W\n");
  writeFile(dir / "b.ihx", ":0100000055AA\n:00004000C0\n");
  auto r = run(dir.path(), {"-d", "W=1234", "-o", "out.bin", "a.ihx", "b.ihx"});
  EXPECT_EQ(r.status, 0);
  std::string expected = "\xaa" + std::string(0xf, '\0') + "\x55" + std::string(0x3f, '\0');
  EXPECT_EQ(readFile(dir / "out.bin"), expected);
}

} // namespace
