// Test-side writer of fast-saved Word documents with damaged piece tables,
// the shapes every reader of a piece table must call damage, built on the
// documents of wordgen.h: pieces stored last first, found only through the
// Clx. The Word 6 ones carry what the full reader wants besides (document
// properties and a style sheet).
#ifndef KES_CONVERTERS_WORD_TESTS_PIECEDAMAGE_H
#define KES_CONVERTERS_WORD_TESTS_PIECEDAMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "converters/word/tests/wordgen.h"

namespace pdmg {

enum shape {
  SOUND,         // the table as written
  TAILZEROED,    // the descriptors of the second half of the pieces zeroed
  ALLZEROED,     // every descriptor zeroed: each piece in the header
  LENGTHPAST,    // the table's length raised past the input
  ZEROEDATEND,   // the Clx pointer on zeros that end the file
  ONTEXT,        // the Clx pointer on the text
  PIECEAT2G,     // the second piece at file offset 0x7ffffff0
  ACROSSSTORIES, // one piece across the main text and the header story
  MAINPAST,      // the main text's length 10000 past what the pieces hold
  CLXPAST,       // the Clx's length 100 bytes past the input
  PLAINPAST,     // not fast-saved, the main text's length 10000 past fcMac
  FIRSTGAP,      // the first piece's first position raised to its last: no piece holds its text
};

// A paragraph's end: CR LF in Word 1.x/2.0, CR in the others.
inline std::string end(wgen::kind k) { return k == wgen::word2 || k == wgen::word1 ? "\r\n" : "\r"; }

// The main text, by piece; the header and footer stories of ACROSSSTORIES.
inline std::vector<std::string> pieces(wgen::kind k) {
  return {"Alpha one ", "Bravo two and more words ", "Charlie three ", "Delta four" + end(k)};
}
// (The full reader writes a header without its last paragraph end, before
// the text it stands on: a space keeps the words apart.)
inline std::vector<std::string> headers(wgen::kind k) { return {"Header story " + end(k), "Footer story " + end(k)}; }

inline uint64_t get(const wgen::bytes &b, size_t at, int width, bool big) {
  uint64_t v = 0;
  for (int i = 0; i < width; i++) v |= uint64_t{b.at(at + i)} << (8 * (big ? width - 1 - i : i));
  return v;
}

// Where the piece table of a stream lies: its length field, its first
// position, its count of pieces.
struct table {
  size_t lenat, plc, n;
};

inline table tableof(const wgen::bytes &b, wgen::kind k) {
  wgen::layout l = wgen::layoutof(k);
  bool big = wgen::bigendian(k);
  size_t at = get(b, static_cast<size_t>(l.fcclx), 4, big);
  while (b.at(at) == 1) at += 3 + get(b, at + 1, 2, big);
  int width = wgen::wide(k) ? 4 : 2;
  size_t n = (get(b, at + 1, width, big) - 4) / 12;
  return {at + 1, at + 1 + width, n};
}

// The stream (Word 6) or file of a shape; the file is make() of it.
inline wgen::bytes stream(wgen::kind k, shape s) {
  wgen::layout l = wgen::layoutof(k);
  bool big = wgen::bigendian(k);
  int width = wgen::wide(k) ? 4 : 2;
  wgen::bytes b;
  std::vector<std::string> text = pieces(k);
  if (s == ACROSSSTORIES) {
    // The stories as one range (a section that asks for an odd header and
    // footer: Word kinds 2 and 8, Mac Word 1 and 4), then a Clx of one
    // piece over all of it.
    wgen::storyspec ss{k, text[0] + text[1] + text[2] + text[3]};
    ss.hf = headers(k);
    ss.sections = {{0, "\x80" + std::string(1, static_cast<char>(k == wgen::word2 ? 10 : 5))}};
    b = wgen::makestories(ss);
    int64_t all = static_cast<int64_t>(ss.main.size() + ss.hf[0].size() + ss.hf[1].size());
    std::string clx = wgen::group(k, "\x05\x01\x02") +
                      wgen::piecetable(k, {0, all}, {static_cast<int64_t>(l.header)});
    b[static_cast<size_t>(l.flagat)] |= static_cast<uint8_t>(l.flagbit);
    wgen::put(b, static_cast<size_t>(l.fcclx), b.size(), 4, big);
    wgen::put(b, static_cast<size_t>(l.clxlenat), clx.size(), width, big);
    b.insert(b.end(), clx.begin(), clx.end());
    return b;
  }
  wgen::spec sp{k, text, true};
  b = k == wgen::word6 ? wgen::word6full(sp) : wgen::stream(sp);
  table t = tableof(b, k);
  auto pcd = [&](size_t i) { return t.plc + 4 * (t.n + 1) + 8 * i; };
  switch (s) {
    case TAILZEROED:
      for (size_t i = t.n / 2; i < t.n; i++) wgen::put(b, pcd(i), 0, 8, big);
      break;
    case ALLZEROED:
      for (size_t i = 0; i < t.n; i++) wgen::put(b, pcd(i), 0, 8, big);
      break;
    case LENGTHPAST: wgen::put(b, t.lenat, b.size() + 100, width, big); break;
    case ZEROEDATEND: {
      size_t len = get(b, static_cast<size_t>(l.clxlenat), width, big);
      wgen::put(b, static_cast<size_t>(l.fcclx), b.size(), 4, big);
      b.resize(b.size() + len, 0);
      break;
    }
    case ONTEXT: wgen::put(b, static_cast<size_t>(l.fcclx), l.header, 4, big); break;
    case PIECEAT2G: wgen::put(b, pcd(1) + 2, 0x7ffffff0, 4, big); break;
    case MAINPAST:
    case PLAINPAST:
      wgen::put(b, static_cast<size_t>(l.lenat), get(b, static_cast<size_t>(l.lenat), 4, big) + 10000, 4, big);
      if (s == PLAINPAST) b[static_cast<size_t>(l.flagat)] &= static_cast<uint8_t>(~l.flagbit);
      break;
    case FIRSTGAP: wgen::put(b, t.plc, get(b, t.plc + 4, 4, big), 4, big); break;
    case CLXPAST: {
      size_t fcclx = get(b, static_cast<size_t>(l.fcclx), 4, big);
      wgen::put(b, static_cast<size_t>(l.clxlenat), b.size() - fcclx + 100, width, big);
      break;
    }
    default: break;
  }
  return b;
}

inline wgen::bytes make(wgen::kind k, shape s) {
  wgen::bytes b = stream(k, s);
  if (k != wgen::word6) return b;
  dft::bytes f = dft::write({{"WordDocument", dft::bytes(b.begin(), b.end())}});
  return wgen::bytes(f.begin(), f.end());
}

}  // namespace pdmg

#endif  // KES_CONVERTERS_WORD_TESTS_PIECEDAMAGE_H
