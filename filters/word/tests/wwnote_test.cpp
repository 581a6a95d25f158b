// Notes, headers and footers of Word documents pulled through the
// framework: which stories each section writes and with which layout, the
// notes at their references, and damaged position tables.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "converters/runtime/tests/fixgen.h"
#include "converters/word/tests/word6gen.h"
#include "filters/framework/runtime/tests/cvtest.h"
#include "filters/word/tests/wwtest.h"

namespace {

using wgen::bytes;
using note = std::pair<int32_t, std::string>;  // reference position, text

// A level-6 document with stories: the main text, then footnotes, header
// and footer stories, annotations and endnotes, one after the other.
// Tables given explicitly (position lists) replace the ones derived from
// the texts, for damage.
struct storydoc {
  std::string main;
  std::vector<note> ftn, atn, edn;
  std::vector<std::string> hf;  // header and footer stories in table order
  std::vector<std::pair<int32_t, std::string>> seds;  // section start, sprms
  int facing = 0, ihdt = 0;
  std::vector<int32_t> hdd, ftnref, ftntxt;  // explicit tables
  bool hddgiven = false, ftngiven = false;
};

std::string cat(const std::vector<note>& v) {
  std::string s;
  for (auto& n : v) s += n.second;
  return s;
}

std::vector<int32_t> starts(const std::vector<std::string>& v) {
  std::vector<int32_t> p{0};
  for (auto& s : v) p.push_back(p.back() + static_cast<int32_t>(s.size()));
  return p;
}

std::vector<std::string> texts(const std::vector<note>& v) {
  std::vector<std::string> t;
  for (auto& n : v) t.push_back(n.second);
  return t;
}

std::string le(uint64_t v, int w) { return wgen::val(wgen::word6, v, w); }

// A reference table: the positions, the main text's length, 2-byte entries.
std::string refs(const std::vector<note>& v, int32_t mainlen) {
  std::string t;
  for (auto& n : v) t += le(static_cast<uint32_t>(n.first), 4);
  t += le(static_cast<uint32_t>(mainlen), 4);
  return t + std::string(2 * v.size(), '\0');
}

std::string cps(const std::vector<int32_t>& v) {
  std::string t;
  for (int32_t c : v) t += le(static_cast<uint32_t>(c), 4);
  return t;
}

bytes make(const storydoc& s) {
  std::string hf;
  for (auto& h : s.hf) hf += h;
  std::string ftn = cat(s.ftn), atn = cat(s.atn), edn = cat(s.edn);
  wgen::w6spec d;
  d.text = {wgen::word6, {s.main + ftn + hf + atn + edn}, false, 6000};
  // The builder takes the main text's length as what the footnotes and
  // headers leave; the stories after them are counted there too and the
  // header's true length is put in afterwards.
  d.ccpftn = static_cast<int32_t>(ftn.size());
  d.ccphdd = static_cast<int32_t>(hf.size() + atn.size() + edn.size());
  for (auto& sd : s.seds) d.seds.push_back({sd.first, sd.second});
  if (!s.ftn.empty() || s.ftngiven) {
    d.fndref = {0};  // replaced below
    d.fndtxt = {0};
  }
  bytes b = wgen::word6stream(d);
  int32_t mainlen = static_cast<int32_t>(s.main.size());
  wgen::put(b, 60, hf.size(), 4, false);
  wgen::put(b, 68, atn.size(), 4, false);
  wgen::put(b, 72, edn.size(), 4, false);
  auto table = [&](int field, const std::string& t) {
    if (t.empty()) {
      wgen::put(b, static_cast<size_t>(field), 0, 8, false);
      return;
    }
    wgen::w6g::table(b, field, t);
  };
  if (s.ftngiven) {
    table(104, s.ftnref.empty() ? "" : cps(s.ftnref) + std::string(2 * (s.ftnref.size() - 1), '\0'));
    table(112, cps(s.ftntxt));
  } else if (!s.ftn.empty()) {
    table(104, refs(s.ftn, mainlen));
    table(112, cps(starts(texts(s.ftn))));
  }
  if (!s.atn.empty()) {
    table(120, refs(s.atn, mainlen) + std::string(18 * s.atn.size(), '\0'));
    table(128, cps(starts(texts(s.atn))));
  }
  if (!s.edn.empty()) {
    table(466, refs(s.edn, mainlen));
    table(474, cps(starts(texts(s.edn))));
  }
  if (s.hddgiven) table(176, cps(s.hdd));
  else if (!s.hf.empty()) table(176, cps(starts(s.hf)));
  // The document properties: facing pages and the special stories' flags.
  size_t dop = b[336] | b[337] << 8 | b[338] << 16 | static_cast<size_t>(b[339]) << 24;
  b[dop] = static_cast<uint8_t>(s.facing);
  b[dop + 1] = static_cast<uint8_t>(s.ihdt);
  return wwole(b);
}

std::string text(const storydoc& s) { return wwpull(make(s), true); }
std::string com(const storydoc& s) { return comshow(wwpull(make(s), false)); }

TEST(WordNotes, Explore) {
  storydoc s;
  s.main = "Body\x02 text\rmore\r";
  s.ftn = {{4, "\x02 Note one\r"}};
  s.hf = {"Head one\r", "Foot one\r", ""};
  s.seds = {{0, std::string("\x99\x0a", 2)}};
  std::cout << text(s) << "\n----\n" << com(s) << "\n";
}

}  // namespace
