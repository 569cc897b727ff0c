// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// End-to-end tests of --map: the document of each kind of piece, parsed here
// by a small reader and compared with what the run must say; its layout as
// jq prints it; the pieces covering the output exactly on every run; a
// failed run leaving the old map; the map refused where it is the output or
// an input, or would create the output's file; a map on standard output;
// and a failed commit putting the old map back, or keeping it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tool_run.h"

namespace {

using tool::Launch;
using tool::readFile;
using tool::run;
using tool::snapshot;
using tool::TempDir;
using tool::writeFile;

// --- A small JSON reader ----------------------------------------------------

struct Json {
  enum Kind { NUMBER, STRING, ARRAY, OBJECT } kind = NUMBER;
  int64_t number = 0;
  std::string text;                               // a string's bytes
  std::vector<Json> items;                        // an array's
  std::vector<std::pair<std::string, Json>> keys; // an object's, in order

  const Json &operator[](const std::string &name) const {
    for (const auto &k : keys)
      if (k.first == name) return k.second;
    throw std::runtime_error("no key " + name);
  }
  bool has(const std::string &name) const {
    for (const auto &k : keys)
      if (k.first == name) return true;
    return false;
  }
  bool operator==(const Json &o) const {
    return kind == o.kind && number == o.number && text == o.text && items == o.items &&
           keys == o.keys;
  }
};

struct Reader {
  const std::string &s;
  size_t at = 0;

  void space() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r'))
      ++at;
  }
  void expect(char c) {
    space();
    if (at >= s.size() || s[at] != c)
      throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(at));
    ++at;
  }
  bool next(char c) {
    space();
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // \u escapes are kept to U+00FF, each as the one byte it names: how the
  // tool writes a byte that is not UTF-8.
  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (at >= s.size()) throw std::runtime_error("unended string");
      char c = s[at++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      char e = s[at++];
      switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        unsigned long v = std::stoul(s.substr(at, 4), nullptr, 16);
        if (v > 0xFF) throw std::runtime_error("escape beyond U+00FF");
        out += static_cast<char>(v);
        at += 4;
        break;
      }
      default:
        out += e;
      }
    }
  }
  Json value() {
    Json v;
    space();
    if (next('{')) {
      v.kind = Json::OBJECT;
      if (next('}')) return v;
      do {
        std::string name = string();
        expect(':');
        v.keys.emplace_back(name, value());
      } while (next(','));
      expect('}');
    } else if (next('[')) {
      v.kind = Json::ARRAY;
      if (next(']')) return v;
      do
        v.items.push_back(value());
      while (next(','));
      expect(']');
    } else if (at < s.size() && s[at] == '"') {
      v.kind = Json::STRING;
      v.text = string();
    } else {
      size_t used = 0;
      v.number = std::stoll(s.substr(at), &used);
      at += used;
    }
    return v;
  }
};

Json parse(const std::string &text) {
  Reader r{text};
  Json v = r.value();
  r.space();
  if (r.at != text.size()) throw std::runtime_error("text after the document");
  return v;
}

// The value printed as `jq .` prints it, strings escaped as the tool does.
std::string jq(const Json &v, int level = 0) {
  std::string pad(2 * static_cast<size_t>(level + 1), ' '),
      end(2 * static_cast<size_t>(level), ' ');
  switch (v.kind) {
  case Json::NUMBER:
    return std::to_string(v.number);
  case Json::STRING: {
    std::string out = "\"";
    for (size_t i = 0; i < v.text.size(); ++i) {
      auto c = static_cast<unsigned char>(v.text[i]);
      char buf[8];
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20 || c == 0x7F || c >= 0x80) {
        // The cases here hold no multi-byte UTF-8 but "é", kept as it is.
        if (c == 0xC3 && i + 1 < v.text.size() &&
            static_cast<unsigned char>(v.text[i + 1]) == 0xA9) {
          out += v.text.substr(i++, 2);
          continue;
        }
        snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }
  case Json::ARRAY: {
    if (v.items.empty()) return "[]";
    std::string out = "[\n";
    for (size_t i = 0; i < v.items.size(); ++i)
      out += pad + jq(v.items[i], level + 1) + (i + 1 < v.items.size() ? ",\n" : "\n");
    return out + end + "]";
  }
  case Json::OBJECT:
    break;
  }
  if (v.keys.empty()) return "{}";
  std::string out = "{\n";
  for (size_t i = 0; i < v.keys.size(); ++i)
    out += pad + "\"" + v.keys[i].first + "\": " + jq(v.keys[i].second, level + 1) +
           (i + 1 < v.keys.size() ? ",\n" : "\n");
  return out + end + "}";
}

// How many of the offsets LOW <= a < HIGH no free run of the map holds.
int64_t usedIn(const Json &map, int64_t low, int64_t high) {
  int64_t used = high - low;
  for (const Json &f : map["free"].items) {
    int64_t from = std::max(low, f["offset"].number);
    int64_t to = std::min(high, f["offset"].number + f["length"].number);
    if (from < to) used -= to - from;
  }
  return used;
}

// Every map of a run that succeeded: laid out as jq lays it out; its pieces,
// none empty, follow each other from 0 to the end of the output, which is
// `size` bytes, with no more stored than their length; a banked piece's
// banks lie in it, in order, and their stored bytes sum to its own; the free
// runs are in order, none empty or touching the next. Without fields the
// bytes stored, counted by the pieces, and the free runs cover the output
// exactly, a piece's and a bank's stored bytes being the bytes no free run
// holds there; with fields, what the free runs leave is at least what the
// pieces stored and at most that and the fields' bytes.
void checkMap(const std::string &text, const std::string &output) {
  Json map = parse(text);
  EXPECT_EQ(jq(map) + "\n", text) << "not laid out as jq lays it out";
  bool fields = !map["crc"].items.empty() || !map["fields"].items.empty();
  int64_t at = 0, stored = 0;
  for (const Json &p : map["pieces"].items) {
    int64_t offset = p["offset"].number, length = p["length"].number;
    EXPECT_EQ(offset, at);
    EXPECT_GT(length, 0);
    EXPECT_GE(p["stored"].number, 0);
    EXPECT_LE(p["stored"].number, length);
    EXPECT_EQ(p.has("dropped"), p.has("input"));
    if (p.has("dropped")) {
      EXPECT_GE(p["dropped"].number, 0);
    }
    if (!fields) {
      EXPECT_EQ(p["stored"].number, usedIn(map, offset, offset + length));
    }
    if (p.has("banks")) {
      int64_t bankStored = 0, last = -1, end = offset;
      for (const Json &b : p["banks"].items) {
        EXPECT_GT(b["bank"].number, last);
        EXPECT_GE(b["offset"].number, end);
        end = b["offset"].number + b["length"].number;
        EXPECT_LE(end, offset + length);
        EXPECT_GT(b["stored"].number, 0);
        EXPECT_LE(b["stored"].number, b["length"].number);
        if (!fields) {
          EXPECT_EQ(b["stored"].number, usedIn(map, b["offset"].number, end));
        }
        last = b["bank"].number;
        bankStored += b["stored"].number;
      }
      EXPECT_EQ(bankStored, p["stored"].number) << "the banks' stored bytes";
    }
    stored += p["stored"].number;
    at += length;
  }
  EXPECT_EQ(at, map["size"].number) << "the pieces do not cover the output";
  EXPECT_EQ(static_cast<int64_t>(output.size()), map["size"].number);
  int64_t free = 0, end = -1;
  for (const Json &f : map["free"].items) {
    EXPECT_GT(f["offset"].number, end) << "free runs out of order, or touching";
    EXPECT_GT(f["length"].number, 0);
    end = f["offset"].number + f["length"].number;
    EXPECT_LE(end, map["size"].number);
    free += f["length"].number;
  }
  int64_t fieldBytes = 0;
  for (const Json &f : map["fields"].items)
    fieldBytes += f["length"].number;
  for (const Json &f : map["crc"].items)
    fieldBytes += f["algo"].text == "sum8" || f["algo"].text == "xor8" ? 1 : 4;
  EXPECT_GE(map["size"].number - free, stored);
  EXPECT_LE(map["size"].number - free, stored + fieldBytes);
  if (!fields) {
    EXPECT_EQ(stored + free, map["size"].number) << "stored and free bytes";
  }
}

// --- The fixtures -----------------------------------------------------------

// Classic: data at 0x10-0x13, a record over 0x12-0x13 again (counted once),
// a text field NAME of 4 at 0x20 (its value "AB" and two 0x00 of padding
// stored), a word SERIAL at 0x18, NAME again at 0x28, and a field no
// definition fills at 0x30: the stretch 0x10-0x31 of which 12 are stored.
const std::string SUBST_IHX = ":0400100001020304FF\n"
                              ":02001200AABBFF\n"
                              ":04002002NAME\n"
                              ":02001804SERIAL\n"
                              ":02002802NAME\n"
                              ":01003003MISSING\n"
                              ":00000001FF\n";
// Intel HEX: four bytes at 0x10010.
const std::string HIGH_HEX = ":020000040001F9\n:0400100001020304E2\n:00000001FF\n";
// Intel HEX: two bytes in bank 2 at 0x4000, which 4000@4000 puts at 0x8000.
const std::string BANKED_HEX = ":020000040002F8\n:02400000AABB00\n:00000001FF\n";
// To be placed by address: p1 stores 0x10-0x13, p2 0x12-0x15 (the first two
// as p1 does), p3 0x1C; q1 stores 0x10 and 0x17, q2 0x11 and 0x16, so that
// 0x12-0x15 lie in both stretches and are stored by neither.
const std::string P1_HEX = ":0400100001020304E2\n:00000001FF\n";
const std::string P2_HEX = ":0400120003040506D8\n:00000001FF\n";
const std::string P3_HEX = ":01001C0007DC\n:00000001FF\n";
const std::string Q1_HEX = ":01001000A14E\n:01001700A246\n:00000001FF\n";
const std::string Q2_HEX = ":01001100B13D\n:01001600B237\n:00000001FF\n";
// The classic dialect: 0x10-0x13, 0x12-0x15 over two of them, 0x16-0x19
// right after, and 0x30 apart: 11 addresses stored.
const std::string OVERLAP_IHX =
    ":0400100001020304E2\n:0400120003040506D8\n:04001600AABBCCDD00\n:01003000EEE1\n:00000001FF\n";
// S-records: four bytes at 0x10010, in an S2 record.
const std::string HIGH_S28 = "S20801001001020304DC\nS804000000FB\n";

struct MapCase {
  const char *what;
  std::vector<std::string> args; // the output is out.bin, the map out.json
  std::string pieces;            // the expected "pieces", as JSON text
  int64_t fill = 0;
};

const std::vector<MapCase> &mapCases() {
  static const std::vector<MapCase> cases = {
      {"ihx: stores counted once, a text field's padding included, names in order",
       {"-d", "SERIAL=01A2", "-d", "NAME=AB", "-d", "UNUSED=1", "s.ihx"},
       R"([{"offset":0,"length":33,"kind":"ihx","input":"s.ihx","low":16,"high":49,"stored":12,"dropped":0,
            "substitutions":["NAME","SERIAL"]}])"},
      {"ihx: stores over others and stores apart, each address counted once",
       {"o.ihx"},
       R"([{"offset":0,"length":33,"kind":"ihx","input":"o.ihx","low":16,"high":49,"stored":11,"dropped":0}])"},
      {"ihx under --crop: only what was stored in the window counts, the rest dropped",
       {"--crop=12-17", "o.ihx", "--crop=11-13", "p1.ihx"},
       R"([{"offset":0,"length":5,"kind":"ihx","input":"o.ihx","low":18,"high":23,"stored":5,"dropped":6},
           {"offset":5,"length":2,"kind":"ihx","input":"p1.ihx","low":17,"high":19,"stored":2,"dropped":2}])"},
      {"ihx without definitions used: no substitutions key, the fields are fill",
       {"s.ihx"},
       R"([{"offset":0,"length":33,"kind":"ihx","input":"s.ihx","low":16,"high":49,"stored":4,"dropped":0}])"},
      {"intel under --crop: the window, and only what lies in it stored",
       {"--format=intel", "--crop=10000-10020", "h.hex"},
       R"([{"offset":0,"length":32,"kind":"intel","input":"h.hex","low":65536,"high":65568,
            "stored":4,"dropped":0}])"},
      {"intel under --crop, the window cutting the record: the two bytes below it dropped",
       {"--format=intel", "--crop=10012-10100", "h.hex"},
       R"([{"offset":0,"length":238,"kind":"intel","input":"h.hex","low":65554,"high":65792,
            "stored":2,"dropped":2}])"},
      {"intel with --banks: the addresses after the mapping, the bank that holds them",
       {"--banks=4000@4000", "--format=intel", "g.hex"},
       R"([{"offset":0,"length":2,"kind":"intel","input":"g.hex","low":32768,"high":32770,
            "stored":2,"banks":[{"bank":2,"offset":0,"length":2,"stored":2}],"dropped":0}])"},
      {"srec: a piece of its own kind, with its addresses",
       {"--format=srec", "h.s28"},
       R"([{"offset":0,"length":4,"kind":"srec","input":"h.s28","low":65552,"high":65556,
            "stored":4,"dropped":0}])"},
      {"raw, a gap opened by --at, padding from -b, with --fill",
       {"--fill=FF", "r.bin", "--at=10", "r.bin", "-b", "20"},
       R"([{"offset":0,"length":5,"kind":"raw","input":"r.bin","stored":5,"dropped":0},
           {"offset":5,"length":11,"kind":"gap","stored":0},
           {"offset":16,"length":5,"kind":"raw","input":"r.bin","stored":5,"dropped":0},
           {"offset":21,"length":11,"kind":"padding","stored":0}])",
       255},
      {"raw under --crop past its end: the window is the piece, the two bytes before it dropped",
       {"--crop=2-8", "r.bin"},
       R"([{"offset":0,"length":6,"kind":"raw","input":"r.bin","stored":6,"dropped":2}])"},
      {"no piece of length 0: an empty HEX input, an empty raw one, --at where the output stands",
       {"e.ihx", "empty.bin", "r.bin", "--at=5", "r.bin", "-b", "a"},
       R"([{"offset":0,"length":5,"kind":"raw","input":"r.bin","stored":5,"dropped":0},
           {"offset":5,"length":5,"kind":"raw","input":"r.bin","stored":5,"dropped":0}])"},
      {"names: bytes that are not UTF-8 escaped one by one, UTF-8 kept",
       {"\xff\xfe.bin", "\xc3\xa9.bin", "q\"\\.bin"},
       R"([{"offset":0,"length":1,"kind":"raw","input":"\u00ff\u00fe.bin","stored":1,"dropped":0},
           {"offset":1,"length":1,"kind":"raw","input":"é.bin","stored":1,"dropped":0},
           {"offset":2,"length":1,"kind":"raw","input":"q\"\\.bin","stored":1,"dropped":0}])"},
      {"no output bytes at all: empty pieces", {"e.ihx"}, "[]"},
      {"placed by address: a byte is the first storer's, fill between stretches is a gap",
       {"--format=intel", "--place=address", "p2.hex", "p1.hex", "--crop=18-20", "p3.hex"},
       R"([{"offset":0,"length":16,"kind":"gap","stored":0},
           {"offset":16,"length":2,"kind":"intel","input":"p1.hex","address":16,"low":16,
            "high":18,"stored":2,"dropped":0},
           {"offset":18,"length":4,"kind":"intel","input":"p2.hex","address":18,"low":18,
            "high":22,"stored":4,"dropped":0},
           {"offset":22,"length":2,"kind":"gap","stored":0},
           {"offset":24,"length":8,"kind":"intel","input":"p3.hex","address":24,"low":24,
            "high":32,"stored":1,"dropped":0}])"},
      {"placed by address: a byte none stored is the first stretch's that holds it",
       {"--origin=10", "--format=intel", "--place=address", "q2.hex", "q1.hex"},
       R"([{"offset":0,"length":1,"kind":"intel","input":"q1.hex","address":16,"low":16,
            "high":17,"stored":1,"dropped":0},
           {"offset":1,"length":6,"kind":"intel","input":"q2.hex","address":17,"low":17,
            "high":23,"stored":2,"dropped":0},
           {"offset":7,"length":1,"kind":"intel","input":"q1.hex","address":23,"low":23,
            "high":24,"stored":1,"dropped":0}])"},
      {"placed by address: an ihx piece keeps its substitutions",
       {"-d", "SERIAL=01A2", "-d", "NAME=AB", "--origin=10", "--place=address", "s.ihx"},
       R"([{"offset":0,"length":33,"kind":"ihx","input":"s.ihx","address":16,"low":16,"high":49,
            "stored":12,"dropped":0,"substitutions":["NAME","SERIAL"]}])"},
  };
  return cases;
}

void layInputs(const TempDir &dir) {
  writeFile(dir / "s.ihx", SUBST_IHX);
  writeFile(dir / "h.hex", HIGH_HEX);
  writeFile(dir / "g.hex", BANKED_HEX);
  for (const auto &[name, text] :
       {std::pair{"p1.hex", P1_HEX}, std::pair{"p2.hex", P2_HEX}, std::pair{"p3.hex", P3_HEX},
        std::pair{"q1.hex", Q1_HEX}, std::pair{"q2.hex", Q2_HEX}})
    writeFile(dir / name, text);
  writeFile(dir / "h.s28", HIGH_S28);
  writeFile(dir / "o.ihx", OVERLAP_IHX);
  writeFile(dir / "p1.ihx", P1_HEX);
  writeFile(dir / "e.ihx", ":00000001FF\n");
  writeFile(dir / "r.bin", "RRRRR");
  writeFile(dir / "empty.bin", "");
  writeFile(dir / "\xff\xfe.bin", "x");
  writeFile(dir / "\xc3\xa9.bin", "y");
  writeFile(dir / "q\"\\.bin", "z");
}

// The lines of a --summary run, checked against its map (below).
void checkAgainstMap(const std::string &out, const Json &map);

// Each case's map, and the same run with --summary: the same map, and lines
// that agree with it.
TEST(Map, EachKindOfPieceAndItsSummary) {
  for (const MapCase &c : mapCases()) {
    SCOPED_TRACE(c.what);
    // A Windows name holds neither bytes that are not UTF-8, nor '"' or '\\'.
    if (tool::windowsTool() && std::string(c.what).rfind("names:", 0) == 0) continue;
    TempDir dir;
    layInputs(dir);
    std::vector<std::string> args = {"-o", "out.bin", "--map", "out.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    std::string text = readFile(dir / "out.json");
    checkMap(text, readFile(dir / "out.bin"));
    Json map = parse(text);
    std::vector<std::string> keys;
    for (const auto &k : map.keys)
      keys.push_back(k.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"output", "size", "fill", "format", "origin",
                                              "pieces", "crc", "fields", "free"}));
    EXPECT_EQ(map["output"].text, "out.bin");
    EXPECT_EQ(map["fill"].number, c.fill);
    EXPECT_EQ(jq(map["pieces"]), jq(parse(c.pieces)));
    EXPECT_EQ(jq(map["crc"]), "[]");
    EXPECT_EQ(jq(map["fields"]), "[]");
    args.push_back("--summary");
    r = run(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir / "out.json"), text);
    checkAgainstMap(r.out, map);
  }
}

// The derived output name, --crc entries with the values stored, and --strict
// beside the map's counting, which sees the same records.
TEST(Map, CrcEntriesAndTheDerivedName) {
  TempDir dir;
  layInputs(dir);
  auto r = run(dir.path(), {"--strict", "-d", "SERIAL=01A2", "-d", "NAME=AB", "--map=m.json",
                            "--crc=crc32@40:0-20", "--crc=crc16-xmodem@44", "-b", "48", "s.ihx"});
  ASSERT_EQ(r.status, 1) << "s.ihx has a field no definition fills: strict fails";
  EXPECT_FALSE(tool::exists(dir / "m.json"));
  r = run(dir.path(), {"-d", "SERIAL=01A2", "-d", "NAME=AB", "--map=m.json", "--crc=crc32@40:0-20",
                       "--crc=crc16-xmodem@44", "-b", "48", "s.ihx"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string image = readFile(dir / "s.bin");
  std::string text = readFile(dir / "m.json");
  checkMap(text, image);
  Json map = parse(text);
  EXPECT_EQ(map["output"].text, "s.bin");
  auto byte = [&](size_t i) { return static_cast<int64_t>(static_cast<unsigned char>(image[i])); };
  int64_t crc32 = byte(0x40) | byte(0x41) << 8 | byte(0x42) << 16 | byte(0x43) << 24;
  int64_t crc16 = byte(0x44) << 8 | byte(0x45);
  EXPECT_EQ(
      jq(map["crc"]),
      jq(parse(R"([{"algo":"crc32","at":64,"low":0,"high":32,"value":)" + std::to_string(crc32) +
               R"(},{"algo":"crc16-xmodem","at":68,"low":0,"high":68,"value":)" +
               std::to_string(crc16) + "}]")));
  // The fields do not split the padding they lie in.
  EXPECT_EQ(map["pieces"].items.size(), 2u);
}

// A failed run, wherever it fails, leaves the old map and the old output.
TEST(Map, AFailedRunLeavesTheOldMap) {
  const std::vector<std::vector<std::string>> failing = {
      {"s.ihx", "missing.bin"},          {"--crc=crc32@1000", "s.ihx"},
      {"r.bin", "--at=2", "r.bin"},      {"--map", "no/such/dir/m.json", "s.ihx"},
      {"-b", "zz", "--strict", "s.ihx"},
  };
  for (const auto &tail : failing) {
    SCOPED_TRACE(tail.back());
    TempDir dir;
    layInputs(dir);
    writeFile(dir / "out.json", "old map\n");
    writeFile(dir / "out.bin", "old image");
    auto before = snapshot(dir.path());
    std::vector<std::string> args = {"-o", "out.bin", "--map", "out.json"};
    args.insert(args.end(), tail.begin(), tail.end());
    auto r = run(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(dir.path()), before) << r.out;
  }
  TempDir dir;
  layInputs(dir);
  auto r = run(dir.path(), {"-o", "out.bin", "--map", "no/such/dir/m.json", "s.ihx"});
  EXPECT_EQ(r.out, "cannot write map file:no/such/dir/m.json\n");
}

// The map may not be the output or an input, by any name for the file; nor,
// when neither exists yet, a name that the kernel resolves to the output's,
// which would lose the map, committed first, to the output.
TEST(Map, RefusedWhenItIsTheOutputOrAnInput) {
  struct Row {
    const char *what;
    std::vector<std::string> args;
    const char *named;
    bool dangling = false; // through the dangling link lnk -> new.bin
  };
  const std::vector<Row> rows = {
      {"the output's own name", {"-o", "out.bin", "--map", "out.bin", "r.bin"}, "out.bin"},
      {"the output's name, the output not there yet",
       {"-o", "new.bin", "--map", "new.bin", "r.bin"},
       "new.bin"},
      {"a hard link to the output", {"-o", "out.bin", "--map", "hard.bin", "r.bin"}, "hard.bin"},
      {"the derived output", {"--map", "s.bin", "s.ihx"}, "s.bin"},
      {"an input", {"-o", "out.bin", "--map", "s.ihx", "s.ihx"}, "s.ihx"},
      {"a symbolic link to a later input",
       {"-o", "out.bin", "--map", "link.json", "r.bin", "s.ihx"},
       "link.json"},
      {"another path to the output, neither there yet",
       {"-o", "new.bin", "--map", "./new.bin", "s.bin"},
       "./new.bin"},
      {"a dangling link to the output, neither there yet",
       {"-o", "new.bin", "--map", "lnk", "s.bin"},
       "lnk",
       true},
      {"the output a dangling link to the map, neither there yet",
       {"-o", "lnk", "--map", "new.bin", "s.bin"},
       "new.bin",
       true},
      {"a path through the output's directory and back, neither there yet",
       {"-o", "sub/new.bin", "--map", "sub/../sub/new.bin", "s.bin"},
       "sub/../sub/new.bin"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    if (row.dangling && tool::windowsTool()) {
      tool::skipCase(row.what, "not on Windows, which does not follow a link to no file: the "
                               "map or the output replaces the link itself");
      continue;
    }
    TempDir dir;
    layInputs(dir);
    writeFile(dir / "out.bin", "old image");
    ASSERT_EQ(link((dir / "out.bin").c_str(), (dir / "hard.bin").c_str()), 0);
    ASSERT_EQ(symlink("s.ihx", (dir / "link.json").c_str()), 0);
    ASSERT_EQ(symlink("new.bin", (dir / "lnk").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    writeFile(dir / "s.bin", "old");
    auto before = snapshot(dir.path());
    auto r = run(dir.path(), row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "map file is also an input or the output: " + std::string(row.named) + "\n");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A run whose standard output and standard error are each kept.
tool::Result runApart(const std::string &dir, const std::vector<std::string> &args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  Launch how;
  how.out = out[1];
  how.err = err[1];
  pid_t pid = tool::launch(dir, args, {}, how);
  close(out[1]);
  close(err[1]);
  tool::Result r;
  r.out = tool::drain(out[0]); // the messages are few: their pipe holds them meanwhile
  r.err = tool::drain(err[0]);
  close(out[0]);
  close(err[0]);
  int wstatus = tool::reap(pid);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

// A map on standard output: written after the output, every message on
// standard error, the summary's lines among them; and so with the output
// there.
TEST(Map, OnStandardOutput) {
  SKIP_ON_WINDOWS("no /dev/stdout on Windows");
  TempDir dir;
  layInputs(dir);
  auto r = runApart(dir.path(), {"-v", "-o", "out.bin", "--map", "/dev/stdout", "r.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  checkMap(r.out, readFile(dir / "out.bin"));
  EXPECT_EQ(parse(r.out)["pieces"],
            parse(R"([{"offset":0,"length":5,"kind":"raw","input":"r.bin","stored":5,
                       "dropped":0}])"));
  EXPECT_EQ(r.err, "Generating file: out.bin\nimported file: r.bin, size=5\nDone.\n");
  // The summary's lines go where the messages go, before "Done.".
  const std::string summary =
      "r.bin        0x00000000-0x00000005 0x5 of 0x5 used 100% [####################]\n"
      "total        0x5 of 0x5 used 100% [####################], largest free run 0x0 at 0x0\n";
  r = runApart(dir.path(), {"-v", "--summary", "-o", "out.bin", "--map", "/dev/stdout", "r.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  checkMap(r.out, readFile(dir / "out.bin"));
  EXPECT_EQ(r.err,
            "Generating file: out.bin\nimported file: r.bin, size=5\n" + summary + "Done.\n");
  r = runApart(dir.path(), {"--summary", "-o", "/dev/stdout", "r.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "RRRRR");
  EXPECT_EQ(r.err, summary);
  // Both on standard output: the map would be the output.
  r = runApart(dir.path(), {"-o", "/dev/stdout", "--map", "/dev/stdout", "r.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "map file is also an input or the output: /dev/stdout\n");
}

// The output's step fails after the map's exchange: where the names were
// exchanged the old map is back, elsewhere the new one stays (as the manual
// says); no temporary is left either way. Should putting the old map back
// fail too, no copy is lost: the old map stays under the hidden name that
// the run prints, the new one under the map's name.
TEST(Map, AFailedCommitPutsTheOldMapBack) {
  if (tool::strace().empty() || !tool::wrapper().empty())
    GTEST_SKIP() << "needs strace, and no wrapper around the tool";
  struct Row {
    const char *what;
    bool oldMap;
    bool backFails; // the exchange that puts the old map back fails too
  };
  const Row rows[] = {
      {"an old map", true, false},
      {"no map before", false, false},
      {"an old map that cannot be put back", true, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    if (row.backFails && !CORVALITH_HAVE_RENAMEAT2) {
      tool::skipCase(row.what, "where names cannot be exchanged, no old map is kept to put back");
      continue;
    }
    TempDir dir;
    layInputs(dir);
    writeFile(dir / "out.bin", "old image");
    if (row.oldMap) writeFile(dir / "out.json", "old map\n");
    auto before = snapshot(dir.path());
    Launch how;
    // With exchanges, the output's is the second renameat2 (the third where
    // an exchange found no map and a rename gave it its name), the plain
    // rename it falls back to fails too, and the next renameat2 puts the old
    // map back; without, the second rename.
    std::string inject =
        CORVALITH_HAVE_RENAMEAT2 ? "renameat2:error=EIO:when=" : "rename,renameat:error=EIO:when=";
    inject += CORVALITH_HAVE_RENAMEAT2 && !row.oldMap ? "3" : "2";
    if (row.backFails) inject += "+";
    how.inject = inject.c_str();
    if (CORVALITH_HAVE_RENAMEAT2) how.injectAlso = "rename,renameat:error=EIO";
    auto r = run(dir.path(), {"-o", "out.bin", "--map", "out.json", "r.bin"}, {}, how);
    EXPECT_EQ(r.status, 1);
    const std::string failed = "cannot write output file:out.bin\n";
    auto after = snapshot(dir.path());
    if (row.backFails) {
      const std::string kept = failed + "cannot put the previous map back: it is kept as ";
      ASSERT_EQ(r.out.substr(0, kept.size()), kept) << r.out;
      std::string hidden = r.out.substr(kept.size());
      ASSERT_EQ(hidden.size(), std::string(".out.json.XXXXXXXX\n").size()) << r.out;
      hidden.pop_back();
      EXPECT_EQ(hidden.rfind(".out.json.", 0), 0u) << hidden;
      EXPECT_EQ(after[hidden], "old map\n");
      checkMap(after["out.json"], "RRRRR");
      after.erase(hidden);
      after["out.json"] = "old map\n";
    } else {
      EXPECT_EQ(r.out, failed);
    }
    if (!CORVALITH_HAVE_RENAMEAT2 && row.oldMap) {
      EXPECT_NE(after["out.json"], "old map\n");
      after["out.json"] = "old map\n";
    } else if (!CORVALITH_HAVE_RENAMEAT2) {
      after.erase("out.json");
    }
    EXPECT_EQ(after, before);
  }
}

// --- --summary ----------------------------------------------------------------

// One line of the summary, read back: a piece's, a bank's or the total.
struct SummaryLine {
  std::string name;
  int64_t first = 0, end = 0, used = 0, length = 0, free = 0, freeAt = 0;
  unsigned share = 0;
  std::string bar;
};

SummaryLine readSummaryLine(const std::string &line) {
  SummaryLine s;
  char name[64] = {}, bar[64] = {};
  unsigned long long first = 0, end = 0, used = 0, length = 0, run = 0, at = 0;
  if (line.rfind("total", 0) == 0) {
    EXPECT_EQ(
        sscanf(line.c_str(),
               "total 0x%llx of 0x%llx used %u%% [%63[^]]], largest free run 0x%llx at 0x%llx",
               &used, &length, &s.share, bar, &run, &at),
        6)
        << line;
    s.name = "total";
  } else {
    const char *format = line.rfind("  bank ", 0) == 0
                             ? "  bank %63s 0x%llx-0x%llx 0x%llx of 0x%llx used %u%% [%63[^]]]"
                             : "%63s 0x%llx-0x%llx 0x%llx of 0x%llx used %u%% [%63[^]]]";
    EXPECT_EQ(sscanf(line.c_str(), format, name, &first, &end, &used, &length, &s.share, bar), 7)
        << line;
    s.name = name;
  }
  s.first = static_cast<int64_t>(first);
  s.end = static_cast<int64_t>(end);
  s.used = static_cast<int64_t>(used);
  s.length = static_cast<int64_t>(length);
  s.free = static_cast<int64_t>(run);
  s.freeAt = static_cast<int64_t>(at);
  s.bar = bar;
  return s;
}

// The bar and the share a line must show for its figures: a bar of exactly
// 20 characters.
void checkShare(const SummaryLine &s) {
  unsigned share = s.length > 0 ? static_cast<unsigned>(s.used * 100 / s.length) : 0;
  EXPECT_EQ(s.share, share) << s.name;
  int64_t full = s.length > 0 ? s.used * 20 / s.length : 0;
  EXPECT_EQ(s.bar.size(), 20u) << s.name;
  EXPECT_EQ(s.bar, std::string(static_cast<size_t>(full), '#') +
                       std::string(static_cast<size_t>(20 - full), '.'))
      << s.name;
}

// The summary `out` against the map of the same run, and both against a
// plain count of the map's free runs: a line per piece with its offsets and
// name, its used bytes those no free run holds; its bank lines, each bank
// of the map among them with its offsets (a bank that only a field's bytes
// use has a line and no entry); its dropped line as the map counts them;
// the pieces' used bytes summing to the total, which the free runs make up
// to the output's size; and the first of the longest free runs.
void checkAgainstMap(const std::string &out, const Json &map) {
  std::vector<std::string> lines = tool::lines(out);
  bool fields = !map["crc"].items.empty() || !map["fields"].items.empty();
  size_t at = 0;
  int64_t used = 0;
  for (const Json &p : map["pieces"].items) {
    ASSERT_LT(at, lines.size()) << out;
    SummaryLine s = readSummaryLine(lines[at++]);
    int64_t offset = p["offset"].number, end = offset + p["length"].number;
    EXPECT_EQ(s.first, offset);
    EXPECT_EQ(s.end, end);
    EXPECT_EQ(s.length, end - offset);
    EXPECT_EQ(s.used, usedIn(map, offset, end)) << s.name;
    std::string name = p.has("input") ? p["input"].text : p["kind"].text;
    EXPECT_EQ(s.name, name.size() > 12 ? name.substr(name.size() - 12) : name);
    checkShare(s);
    used += s.used;
    std::vector<Json> banks = p.has("banks") ? p["banks"].items : std::vector<Json>{};
    size_t k = 0;
    for (; at < lines.size() && lines[at].rfind("  bank ", 0) == 0; ++at) {
      SummaryLine b = readSummaryLine(lines[at]);
      EXPECT_TRUE(p.has("banks")) << lines[at];
      EXPECT_GT(b.used, 0);
      EXPECT_EQ(b.used, usedIn(map, b.first, b.end)) << lines[at];
      checkShare(b);
      if (k < banks.size() && std::to_string(banks[k]["bank"].number) == b.name) {
        EXPECT_EQ(b.first, banks[k]["offset"].number);
        EXPECT_EQ(b.length, banks[k]["length"].number);
        EXPECT_GE(b.used, banks[k]["stored"].number);
        if (!fields) {
          EXPECT_EQ(b.used, banks[k]["stored"].number);
        }
        ++k;
      } else {
        EXPECT_TRUE(fields) << "not among the map's banks: " << lines[at];
      }
    }
    EXPECT_EQ(k, banks.size()) << "a bank of the map has no line";
    int64_t dropped = 0;
    if (at < lines.size() && lines[at].rfind("  dropped ", 0) == 0) {
      unsigned long long n = 0;
      EXPECT_EQ(sscanf(lines[at++].c_str(), "  dropped 0x%llx bytes", &n), 1);
      dropped = static_cast<int64_t>(n);
      EXPECT_GT(dropped, 0);
    }
    EXPECT_EQ(dropped, p.has("dropped") ? p["dropped"].number : 0) << s.name;
  }
  ASSERT_EQ(at + 1, lines.size()) << out;
  SummaryLine total = readSummaryLine(lines[at]);
  checkShare(total);
  EXPECT_EQ(total.used, used) << "the pieces' used bytes do not sum to the total";
  EXPECT_EQ(total.length, map["size"].number);
  int64_t free = 0, longest = 0, longestAt = 0;
  for (const Json &f : map["free"].items) {
    free += f["length"].number;
    if (f["length"].number > longest) {
      longest = f["length"].number;
      longestAt = f["offset"].number;
    }
  }
  EXPECT_EQ(total.used + free, total.length) << "free and used bytes do not cover the output";
  EXPECT_EQ(total.free, longest);
  EXPECT_EQ(total.freeAt, longestAt);
}

// The whole text for banks, fields over free bytes and a stored one, free
// runs across pieces, a banked input with empty banks between full ones, and
// bytes dropped (no problem under --strict), each against its map too.
TEST(Summary, BanksDroppedFieldsAndFreeRuns) {
  // Banks 0, 2 and 3 of 0x10 at 0x10: bank 0 full, bank 2 two bytes, bank 3
  // one, bank 1 empty (no line).
  const std::string BANKS_HEX = ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                ":020000040002F8\n:02001000AABB89\n"
                                ":020000040003F7\n:01001F00CC14\n:00000001FF\n";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {"banks: a line per bank that holds used bytes, clipped to the stretch",
       {"--banks=10@10", "--format=intel", "b.hex"},
       "b.hex        0x00000000-0x00000040 0x13 of 0x40 used  29% [#####...............]\n"
       "  bank 0    0x00000000-0x00000010 0x10 of 0x10 used 100% [####################]\n"
       "  bank 2    0x00000020-0x00000030 0x2 of 0x10 used  12% [##..................]\n"
       "  bank 3    0x00000030-0x00000040 0x1 of 0x10 used   6% [#...................]\n"
       "total        0x13 of 0x40 used  29% [#####...............], largest free run 0x1d at "
       "0x22\n"},
      {"fields: a --set over padding and a --crc over stored bytes count once",
       {"r.bin", "-b", "10", "--set=le16@8=1234", "--crc=sum8@2:0-2"},
       "r.bin        0x00000000-0x00000005 0x5 of 0x5 used 100% [####################]\n"
       "padding      0x00000005-0x00000010 0x2 of 0xb used  18% [###.................]\n"
       "total        0x7 of 0x10 used  43% [########............], largest free run 0x6 at "
       "0xa\n"},
      {"free runs: a piece's free tail joins the padding after it",
       {"r.bin", "--format=intel", "--crop=11-19", "q2.hex", "-b", "10"},
       "r.bin        0x00000000-0x00000005 0x5 of 0x5 used 100% [####################]\n"
       "q2.hex       0x00000005-0x0000000d 0x2 of 0x8 used  25% [#####...............]\n"
       "padding      0x0000000d-0x00000010 0x0 of 0x3 used   0% [....................]\n"
       "total        0x7 of 0x10 used  43% [########............], largest free run 0x5 at "
       "0xb\n"},
      {"free runs: of three as long, the first",
       {"--format=intel", "h.hex", "--format=raw", "--at=8", "r.bin", "--at=11", "r.bin", "-b",
        "1a"},
       "h.hex        0x00000000-0x00000004 0x4 of 0x4 used 100% [####################]\n"
       "gap          0x00000004-0x00000008 0x0 of 0x4 used   0% [....................]\n"
       "r.bin        0x00000008-0x0000000d 0x5 of 0x5 used 100% [####################]\n"
       "gap          0x0000000d-0x00000011 0x0 of 0x4 used   0% [....................]\n"
       "r.bin        0x00000011-0x00000016 0x5 of 0x5 used 100% [####################]\n"
       "padding      0x00000016-0x0000001a 0x0 of 0x4 used   0% [....................]\n"
       "total        0xe of 0x1a used  53% [##########..........], largest free run 0x4 at "
       "0x4\n"},
      {"dropped: each address outside the window once, a record stored twice included, and "
       "under --strict no problem",
       {"--strict", "--format=intel", "--crop=10012-10100", "h2.hex"},
       "h2.hex       0x00000000-0x000000ee 0x2 of 0xee used   0% [....................]\n"
       "  dropped 0x2 bytes\n"
       "total        0x2 of 0xee used   0% [....................], largest free run 0xec at "
       "0x2\n"},
      {"dropped: past 0xFFFFFFFF and past the window's end, after the bank lines; a free run "
       "across two pieces",
       {"--banks=10@10", "--format=intel", "--crop=0-3f", "b.hex", "--crop=FFFFFF00-FFFFFFFF",
        "top.hex"},
       "b.hex        0x00000000-0x0000003f 0x12 of 0x3f used  28% [#####...............]\n"
       "  bank 0    0x00000000-0x00000010 0x10 of 0x10 used 100% [####################]\n"
       "  bank 2    0x00000020-0x00000030 0x2 of 0x10 used  12% [##..................]\n"
       "  dropped 0x1 bytes\n"
       "top.hex      0x0000003f-0x0000013e 0x1 of 0xff used   0% [....................]\n"
       "  dropped 0x3 bytes\n"
       "total        0x13 of 0x13e used   5% [#...................], largest free run 0x11b at "
       "0x22\n"},
      {"dropped: a raw input's bytes on both sides of its window, a member's of a group, and "
       "under --strict no problem",
       {"--strict", "--crop=1-3", "r.bin", "--format=intel", "--place=address",
        "--crop=10000-10012", "h.hex"},
       "r.bin        0x00000000-0x00000002 0x2 of 0x2 used 100% [####################]\n"
       "  dropped 0x3 bytes\n"
       "gap          0x00000002-0x00010000 0x0 of 0xfffe used   0% [....................]\n"
       "h.hex        0x00010000-0x00010012 0x2 of 0x12 used  11% [##..................]\n"
       "  dropped 0x2 bytes\n"
       "total        0x4 of 0x10012 used   0% [....................], largest free run 0x1000e at "
       "0x2\n"},
      {"banks and fields: a field in a bank no byte was stored in gives it a line, a CRC over a "
       "free byte counts it",
       {"--banks=10@10", "--format=intel", "b.hex", "--set=le16@14=0102", "--crc=sum8@28:0-28"},
       "b.hex        0x00000000-0x00000040 0x16 of 0x40 used  34% [######..............]\n"
       "  bank 0    0x00000000-0x00000010 0x10 of 0x10 used 100% [####################]\n"
       "  bank 1    0x00000010-0x00000020 0x2 of 0x10 used  12% [##..................]\n"
       "  bank 2    0x00000020-0x00000030 0x3 of 0x10 used  18% [###.................]\n"
       "  bank 3    0x00000030-0x00000040 0x1 of 0x10 used   6% [#...................]\n"
       "total        0x16 of 0x40 used  34% [######..............], largest free run 0x16 at "
       "0x29\n"},
      {"an output of nothing: no piece, no free run",
       {"e.ihx"},
       "total        0x0 of 0x0 used   0% [....................], largest free run 0x0 at 0x0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    layInputs(dir);
    writeFile(dir / "b.hex", BANKS_HEX);
    writeFile(dir / "h2.hex", HIGH_HEX.substr(0, 36) + HIGH_HEX.substr(16));
    // Four bytes from 0xFFFFFFFE: two past 0xFFFFFFFF.
    writeFile(dir / "top.hex", ":02000004FFFFFC\n:04FFFE0001020304F9\n:00000001FF\n");
    std::vector<std::string> args = {"-o", "out.bin", "--map", "out.json", "--summary"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.text);
    checkMap(readFile(dir / "out.json"), readFile(dir / "out.bin"));
    checkAgainstMap(r.out, parse(readFile(dir / "out.json")));
  }
}

// The README's examples of --summary, the banked one and the bootloader and
// application merge: each command's text as the README shows it after the
// command, in a fenced block, the names cut to their last 12 bytes. The
// banked example shows each bank's line.
TEST(Summary, TheReadmeExamples) {
  const std::string readme = readFile(std::string(EXAMPLES) + "/../README.md");
  const std::vector<std::string> commands = {
      "--summary --banks=4000@4000 --format=intel -o game.bin examples/game.ihx",
      "--summary --fill=FF --format=intel --place=address -b 2000 -o flash.bin "
      "examples/avr-app.hex examples/avr-boot.hex",
  };
  for (const std::string &command : commands) {
    SCOPED_TRACE(command);
    size_t at = readme.find("    corvalith " + command + "\n\n```\n");
    ASSERT_NE(at, std::string::npos) << "not in the README";
    at = readme.find("```\n", at) + 4;
    std::string text = readme.substr(at, readme.find("```\n", at) - at);
    TempDir dir;
    mkdir((dir / "examples").c_str(), 0755);
    std::vector<std::string> args;
    std::istringstream words(command);
    for (std::string word; words >> word;) {
      args.push_back(word);
      if (word.rfind("examples/", 0) == 0)
        writeFile(dir / word, readFile(std::string(EXAMPLES) + "/" + word.substr(9)));
    }
    auto r = run(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, text);
  }
  EXPECT_NE(readme.find("\n  bank 2    0x00008000-0x00008010 0x10 of 0x10 used 100% "
                        "[####################]\n"),
            std::string::npos);
}

// --- examples/check-size.sh ------------------------------------------------

// What a shell command printed (both streams) and its exit status.
std::pair<std::string, int> shell(const std::string &command) {
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
    out.append(buffer, n);
  int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The room after each input in a map, as the JSON reader finds it: the free
// run that reaches the end of the input's last piece, 0 for none; with the
// end of that piece.
std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> roomAfter(const Json &map) {
  std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> rooms;
  for (const Json &p : map["pieces"].items) {
    if (!p.has("input")) continue;
    int64_t end = p["offset"].number + p["length"].number, room = 0;
    for (const Json &f : map["free"].items)
      if (f["offset"].number <= end && end <= f["offset"].number + f["length"].number)
        room = f["length"].number;
    auto at = std::find_if(rooms.begin(), rooms.end(),
                           [&](const auto &r) { return r.first == p["input"].text; });
    if (at == rooms.end())
      rooms.push_back({p["input"].text, {room, end}});
    else
      at->second = {room, end};
  }
  return rooms;
}

// The script run with awk alone on its PATH, no jq, on the README's ROM and
// on inputs that touch: each input's room as the JSON reader finds it,
// checked at that figure (met) and one more (short), every input at once,
// an input named with a quote and a backslash, and a name not in the map.
TEST(CheckSize, TheRoomAfterAnInputWithoutJq) {
  SKIP_ON_WINDOWS("the script is for a POSIX shell");
  TempDir dir;
  layInputs(dir);
  mkdir((dir / "examples").c_str(), 0755);
  mkdir((dir / "bin").c_str(), 0755);
  for (const char *name : {"prog.ihx", "font.bin"})
    writeFile(dir / ("examples/" + std::string(name)),
              readFile(std::string(EXAMPLES) + "/" + name));
  std::string awk = shell("command -v awk").first, bash = shell("command -v bash").first;
  ASSERT_FALSE(awk.empty() || bash.empty());
  awk.pop_back();
  bash.pop_back();
  ASSERT_EQ(symlink(awk.c_str(), (dir / "bin/awk").c_str()), 0);
  auto r =
      run(dir.path(), {"--fill=FF", "-d", "VERSION=V1.2.3", "-b", "8000", "-o", "rom.bin", "--map",
                       "rom.json", "examples/prog.ihx", "--at=1000", "examples/font.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = run(dir.path(), {"-o", "touch.bin", "--map", "touch.json", "r.bin", "q\"\\.bin", "-b", "10"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string script = std::string(EXAMPLES) + "/check-size.sh";
  auto check = [&](const std::string &args) {
    return shell("cd '" + dir.path() + "' && PATH='" + dir.path() + "/bin' '" + bash + "' '" +
                 script + "' " + args);
  };
  auto line = [](const std::string &input, int64_t room, int64_t end, int64_t min) {
    return input + ": " + std::to_string(room) + " bytes free after its piece ending at offset " +
           std::to_string(end) + ", fewer than " + std::to_string(min) + "\n";
  };
  for (const char *map : {"rom.json", "touch.json"}) {
    SCOPED_TRACE(map);
    auto rooms = roomAfter(parse(readFile(dir / map)));
    ASSERT_EQ(rooms.size(), 2u);
    std::string all;
    int64_t most = 0;
    for (const auto &[input, room] : rooms) {
      std::string quoted = "'" + input + "'";
      EXPECT_EQ(check(std::string(map) + " " + std::to_string(room.first) + " " + quoted),
                (std::pair<std::string, int>{"", 0}));
      EXPECT_EQ(
          check(std::string(map) + " " + std::to_string(room.first + 1) + " " + quoted),
          (std::pair<std::string, int>{line(input, room.first, room.second, room.first + 1), 1}));
      most = std::max(most, room.first);
    }
    for (const auto &[input, room] : rooms)
      if (room.first < most + 1) all += line(input, room.first, room.second, most + 1);
    char hex[32];
    snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(most + 1));
    EXPECT_EQ(check(std::string(map) + " " + hex), (std::pair<std::string, int>{all, 1}));
  }
  // The README's figures: 3,696 bytes after prog.ihx, up to font.bin; none
  // after r.bin, which q"\.bin follows.
  EXPECT_EQ(roomAfter(parse(readFile(dir / "rom.json")))[0].second.first, 3696);
  EXPECT_EQ(roomAfter(parse(readFile(dir / "touch.json")))[0].second.first, 0);
  EXPECT_EQ(check("rom.json 256 examples/none.bin"),
            (std::pair<std::string, int>{"examples/none.bin: no such input in the map\n", 2}));
}

} // namespace
