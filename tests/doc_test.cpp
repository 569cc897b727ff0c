// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The man page against the tool: its options, version, messages and examples
// must say what the built tool does.
#include <gtest/gtest.h>

#include <dirent.h>
#include <regex>
#include <set>
#include <sstream>

#include "tool_run.h"

namespace {

using tool::lines;
using tool::readFile;
using tool::run;
using tool::TempDir;
using tool::writeFile;

// Roff source as the reader sees it: escapes for dashes, backslashes, fonts
// and spacing turned into plain text. Enough for this page.
std::string plain(const std::string &roff) {
  static const std::regex escape(R"(\\(-|e|&|\||~|f[BIRP]))");
  std::string out;
  auto it = std::sregex_iterator(roff.begin(), roff.end(), escape);
  size_t at = 0;
  for (; it != std::sregex_iterator(); ++it) {
    out += roff.substr(at, static_cast<size_t>(it->position()) - at);
    std::string e = (*it)[1];
    out += e == "-" ? "-" : e == "e" ? "\\" : e == "~" ? " " : "";
    at = static_cast<size_t>(it->position() + it->length());
  }
  return out + roff.substr(at);
}

// The source lines of section `name`: from its .SH line to the next one.
std::vector<std::string> section(const std::string &name) {
  std::vector<std::string> result;
  bool inside = false;
  for (auto &line : lines(readFile(MAN_PAGE))) {
    if (line.rfind(".SH", 0) == 0) {
      if (inside) break;
      std::string title = line.substr(3);
      inside = title == " " + name || title == " \"" + name + "\"";
      continue;
    }
    if (inside) result.push_back(line);
  }
  return result;
}

// The options that the man page's OPTIONS section lists as entries (the line
// after each .TP): "-v", "--help", "--".
std::set<std::string> manOptions() {
  std::set<std::string> found;
  static const std::regex option(R"((^|[\s",])(--?[A-Za-z-]*)(?=$|[\s",=]))");
  auto body = section("OPTIONS");
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i] != ".TP") continue;
    std::string entry = plain(body[i + 1]);
    for (auto it = std::sregex_iterator(entry.begin(), entry.end(), option);
         it != std::sregex_iterator(); ++it)
      found.insert((*it)[2]);
  }
  return found;
}

TEST(ManPage, OptionEntriesMatchTheHelpText) {
  auto help = run("/", {"-h"});
  std::set<std::string> helpLetters;
  static const std::regex entry(R"(^ (-[A-Za-z])\b)");
  std::smatch m;
  for (auto &line : lines(help.out))
    if (std::regex_search(line, m, entry)) helpLetters.insert(m[1]);
  ASSERT_FALSE(helpLetters.empty()) << help.out;

  std::set<std::string> manLetters;
  for (auto &o : manOptions())
    if (o.size() == 2 && o[1] != '-') manLetters.insert(o);
  EXPECT_EQ(manLetters, helpLetters);

  // --help has a line for each long option the man page lists, and no other.
  auto longHelp = run("/", {"--help"});
  EXPECT_EQ(longHelp.status, 0);
  std::set<std::string> helpLong;
  static const std::regex longEntry(R"(^ (--[a-z-]*)(?=[ =]))");
  for (auto &line : lines(longHelp.out))
    if (std::regex_search(line, m, longEntry)) helpLong.insert(m[1]);
  std::set<std::string> manLong;
  for (auto &o : manOptions())
    if (o.rfind("--", 0) == 0) manLong.insert(o);
  EXPECT_EQ(manLong, helpLong);

  // Each listed long option must be taken.
  for (auto &o : manOptions()) {
    if (o.rfind("--", 0) != 0) continue;
    auto r = run("/", {o, "--version"});
    EXPECT_EQ(r.out.find("unknown option"), std::string::npos) << o << ": " << r.out;
  }
}

// One version everywhere: the tool's --version, the man page's title and the
// project's (which the package takes).
TEST(ManPage, TitleNamesTheToolsAndThePackagesVersion) {
  auto version = run("/", {"--version"});
  static const std::regex number(R"(ver\. ([0-9.]+)\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(version.out, m, number)) << version.out;
  std::string th;
  for (const std::string &line : lines(readFile(MAN_PAGE)))
    if (th.empty() && line.rfind(".TH ", 0) == 0) th = line;
  ASSERT_EQ(th.rfind(".TH CORVALITH 1 ", 0), 0u) << th;
  EXPECT_NE(th.find("\"corvalith " + m[1].str() + "\""), std::string::npos) << th;
  EXPECT_EQ(m[1].str(), PROJECT_VERSION);
}

// Every fixed text that the tool prints (the literal pieces of its printf and
// fputs formats, and of the strict checks' problems) has its entry under DIAGNOSTICS.
TEST(ManPage, DiagnosticsNameEveryMessage) {
  std::string diagnostics;
  for (auto &line : section("DIAGNOSTICS"))
    diagnostics += plain(line) + "\n";
  static const std::regex call(
      R"re((?:printf|fputs|problem|strictInputProblem)\(\s*(?:[\w>&.-]+,\s*)*"((?:[^"\\]|\\.)*)")re");
  static const std::regex conversion(R"(%[-+ #0-9.*]*(hh|h|ll|l|j|z|t|L)?[a-zA-Z]?|\\n)");
  int pieces = 0;
  // The core, and each format's readers and the writers beside it.
  for (const char *folder : {"", "/readers", "/writers"}) {
    std::string dir = std::string(SRC_DIR) + folder;
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      bool source = (name.size() > 4 && name.substr(name.size() - 4) == ".cpp") ||
                    (name.size() > 2 && name.substr(name.size() - 2) == ".h");
      if (!source) continue;
      std::string code = readFile(dir + "/" + name);
      for (auto it = std::sregex_iterator(code.begin(), code.end(), call);
           it != std::sregex_iterator(); ++it) {
        std::string format = (*it)[1];
        std::string split = std::regex_replace(format, conversion, "\x01");
        std::istringstream parts(split);
        for (std::string piece; std::getline(parts, piece, '\x01');) {
          size_t first = piece.find_first_not_of(' ');
          size_t last = piece.find_last_not_of(' ');
          if (first == std::string::npos) continue;
          piece = piece.substr(first, last - first + 1);
          if (std::none_of(piece.begin(), piece.end(), ::isalpha)) continue;
          ++pieces;
          EXPECT_NE(diagnostics.find(piece), std::string::npos)
              << folder << "/" << name << ": \"" << format << "\" is not under DIAGNOSTICS (\""
              << piece << "\")";
        }
      }
    }
    closedir(d);
  }
  EXPECT_GT(pieces, 10) << "no messages found in " SRC_DIR;
}

// The examples that show their output are run as they stand, in a directory
// that holds the bundled examples/, and must print exactly that output; and
// again with --strict, which must change nothing.
TEST(ManPage, ExamplesWithOutputPrintIt) {
  auto body = section("EXAMPLES");
  int checked = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != ".EX") continue;
    std::vector<std::string> block;
    while (++i < body.size() && body[i] != ".EE")
      block.push_back(plain(body[i]));
    if (block.empty() || block[0].rfind("$ corvalith ", 0) != 0) continue;
    std::string command = block[0].substr(2);
    size_t next = 1;
    while (!command.empty() && command.back() == '\\' && next < block.size())
      command = command.substr(0, command.size() - 1) + block[next++];
    std::string expected;
    for (; next < block.size(); ++next)
      expected += block[next] + "\n";
    if (expected.empty()) continue;

    std::istringstream words(command);
    std::vector<std::string> args;
    for (std::string w; words >> w;)
      args.push_back(w);
    args.erase(args.begin()); // the tool's name
    TempDir dir;
    mkdir((dir / "examples").c_str(), 0700);
    for (const char *name : {"app.ihx", "tail.bin", "objcopy-s2.s28"})
      writeFile(dir / ("examples/" + std::string(name)),
                readFile(std::string(EXAMPLES) + "/" + name));
    auto r = run(dir.path(), args);
    EXPECT_EQ(r.out, expected) << command;
    EXPECT_EQ(r.status, 0) << command;
    // Each example reads clean: with --strict it prints and does the same.
    args.insert(args.begin(), "--strict");
    r = run(dir.path(), args);
    EXPECT_EQ(r.out, expected) << "--strict " << command;
    EXPECT_EQ(r.status, 0) << "--strict " << command;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

} // namespace
