// Embedded objects and graphic files under the graphics options, the header
// repairs of extracted pictures, and form records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/framework/runtime/tests/olsttest.h"
#include "filters/framework/writer/tests/objtest.h"

namespace {

using namespace objt;

std::string hex(const std::string& bytes) {
  std::string s;
  // The byte is unsigned so that shifting a value above 0x7F gives no negative digit. The second
  // call passes the whole byte and relies on cwhexdigit to use only the low four bits: 0xAB gives
  // "A", then "B".
  for (unsigned char c : bytes) {
    s += static_cast<char>(cwhexdigit(c >> 4));
    s += static_cast<char>(cwhexdigit(c));
  }
  return s;
}

// An object of version 2 with the byte callback, format given.
cwobjdesc object(int format, int inlined = 1) {
  cwobjdesc d = {};
  d.version = 2;
  d.value1 = 1;
  d.format = format;
  d.v3 = 3;
  d.v4 = 4;
  d.v5 = 5;
  d.width = 1440;
  d.height = 720;
  d.dwidth = 2880;
  d.dheight = 1440;
  // The callback hands out what feed() was given, so a test has to call feed() before it writes an
  // object that keeps this source.
  d.getbyte = getin;
  d.inlined = inlined;
  d.slot = -1;
  return d;
}

// The expected header repeats the numbers that object() sets, so the two have to change together.
// An object of format -1 appears here as 699.
std::string head(int format) { return rec(19600, {format, 3, 4, 5, 1440, 720, 2880, 1440}); }

struct objrow {
  const char* what;
  std::vector<const char*> options;
  std::function<int(cwtestrun&)> calls;
  // In these tables 9 comes back where the data was extracted and written back, and 0 where a link
  // or the bytes of a named file were written. The rest give -1, even where a header or
  // unconverted data went out, so -1 does not mean empty output.
  int result;
  std::string want;  // as comshow shows it
};

TEST(Objects, ObjectsUnderTheGraphicsOptions) {
  const objrow rows[] = {
      {"version 1 without a byte callback writes nothing", {},
       [](cwtestrun& t) {
         cwobjdesc d = object(500);
         d.version = 1;
         d.getbyte = nullptr;
         // The block callback does not count for a version 1 object, so this one has no source
         // although a callback is set.
         d.getblock = getblock;
         return cwobject(t.run, &d);
       },
       -1, ""},
      {"no source at all", {},
       [](cwtestrun& t) {
         cwobjdesc d = object(500);
         d.getbyte = nullptr;
         return cwobject(t.run, &d);
       },
       -1, ""},
      {"GX writes nothing", {"/gx"},
       [](cwtestrun& t) {
         cwobjdesc d = object(500);
         return cwobject(t.run, &d);
       },
       -1, ""},
      {"GVX writes only the header", {"/gvx"},
       [](cwtestrun& t) {
         cwobjdesc d = object(-1);
         return cwobject(t.run, &d);
       },
       -1, comshow(head(699))},
      {"extracted and written back: header and hex data", {},
       [](cwtestrun& t) {
         cwobjdesc d = object(500);
         return cwobject(t.run, &d);
       },
       9, comshow(head(500) + recs(20592, {"0102FF"}))},
      {"format 610 data starts with a 0 field", {},
       [](cwtestrun& t) {
         cwobjdesc d = object(610);
         return cwobject(t.run, &d);
       },
       9, comshow(head(610) + recs(20592, {"0", "0102FF"}))},
      {"without the inline flag the data still stays inside a record", {},
       [](cwtestrun& t) {
         cwobjdesc d = object(500, 0);
         return cwobject(t.run, &d);
       },
       9, comshow(recs(20592, {"0102FF"}))},
      {"a linked object uses the linked variants", {},
       [](cwtestrun& t) {
         cwobjdesc d = object(500);
         d.version = 3;
         d.linked = 1;
         // Comes out as four hex digits, "12AB", in the last field of the header record.
         d.linkid = 0x12AB;
         d.getbyte = nullptr;
         d.getblock = getblock;
         return cwobject(t.run, &d);
       },
       9,
       comshow(recs(9442, {"0", "500", "3", "4", "5", "1440", "720", "2880", "1440", "12AB"}) +
               recs(4322, {"0102FF"}))},
      {"G1: written unconverted", {"/g1"},
       [](cwtestrun& t) {
         cwobjdesc d = object(500);
         return cwobject(t.run, &d);
       },
       -1, comshow(head(500) + recs(20592, {"0102FF"}))},
      {"an excluded format: written unconverted", {"/gtf=500"},
       [](cwtestrun& t) {
         cwobjdesc d = object(500);
         return cwobject(t.run, &d);
       },
       -1, comshow(head(500) + recs(20592, {"0102FF"}))},
      {"a 602 picture not converted: one field per byte, no header", {"/g1"},
       [](cwtestrun& t) {
         // This record gives the size in points with the height first: 720 / 20 = 36 and 1440 / 20
         // = 72.
         cwobjdesc d = object(602);
         return cwobject(t.run, &d);
       },
       -1, comshow(recs(3376, {"0", "0", "0", "36", "72", "0", "01", "02", "FF"}))},
      {"GER links the extracted file without a header", {"/ger"},
       [](cwtestrun& t) {
         cwobjdesc d = object(-1);
         return cwobject(t.run, &d);
       },
       0, comshow(recs(18665, {"WW000001.TMP", "1", "1440", "720", "699", "3", "4", "5", "2880", "1440"}))},
      {"GVR: the header, then the link", {"/gvr"},
       [](cwtestrun& t) {
         cwobjdesc d = object(-1);
         return cwobject(t.run, &d);
       },
       0,
       comshow(head(699) +
               recs(18665, {"WW000001.TMP", "1", "1440", "720", "699", "3", "4", "5", "2880", "1440"}))},
  };
  for (const objrow& row : rows) {
    SCOPED_TRACE(row.what);
    // The input is fed anew for each row, since the object of the row before may have read it to
    // its end.
    feed("\x01\x02\xFF");
    cwtestrun t(row.options.empty() ? std::initializer_list<const char*>{}
                                    : std::initializer_list<const char*>{row.options[0]});
    t.settle();
    // With the count at 1 the extracted file is called WW000001.TMP, the name that the link rows
    // expect.
    t.run->tmpcount = 1;  // temporary names count from a known seed
    EXPECT_EQ(row.calls(t), row.result);
    EXPECT_EQ(t.show(), row.want);
  }
}

TEST(Objects, ExtractedFilesAreRemovedUnlessKept) {
  for (const char* opt : {"/v0", "/gd", "/gvr"}) {
    SCOPED_TRACE(opt);
    feed("abc");
    cwtestrun t({opt});
    t.settle();
    cwobjdesc d = object(500);
    cwobject(t.run, &d);
    int files = 0;
    // A null entry is a file that is gone. Under /v0 none may be left, while /gd and /gvr keep the
    // extracted one.
    for (int i = 0; i < t.t.st->nspill; i++) files += t.t.st->spill[i] != nullptr;
    EXPECT_EQ(files, std::string(opt) == "/v0" ? 0 : 1);
  }
}

// An object's data from a stream of the open compound file, by name and by slot.
TEST(Objects, DataFromACompoundFileStream) {
  // Compound files keep streams below 4096 bytes in the mini stream. 5000 bytes go past that limit
  // and take an ordinary chain of sectors.
  std::string data = olt::pattern(5000, 9);
  cwtestrun t;
  t.settle();
  cvputfile(t.t.st, "doc.ole", olt::build({olt::storage("ObjectPool", {olt::stream("pic", data)})}));
  int stg = olstopen(t.run, "doc.ole");
  ASSERT_GE(stg, 0);
  cwobjdesc d = object(500);
  d.getbyte = nullptr;
  d.stream = "pic";
  EXPECT_EQ(cwobject(t.run, &d), 9);
  // A name that is not found has to fail without writing a header first: the output compared below
  // is the two good objects and nothing else.
  d.stream = "missing";
  EXPECT_EQ(cwobject(t.run, &d), -1);
  d.stream = nullptr;
  // The path is a list of names that each end in a zero byte; the literal's own zero after the
  // last one ends the list.
  d.slot = olstopenpath(t.run, stg, "ObjectPool\0pic\0");
  EXPECT_EQ(cwobject(t.run, &d), 9);
  std::string one = comshow(head(500) + recs(20592, {hex(data)}));
  EXPECT_EQ(t.show(), one + one);
  // The named stream was closed again; the slot given stays open.
  for (int i = 0; i < OLST_NSTREAMS; i++) {
    // The slot opened above still belongs to the test, and the open storage holds one for its
    // directory. olstslotused gives 0 for these two and -1 for a free slot. If the named stream
    // were left open, each object read by name would use up one more slot.
    bool open = i == d.slot || i == t.run->olstgs[stg].dirslot;
    EXPECT_EQ(olstslotused(t.run, i), open ? 0 : -1) << i;
  }
}

TEST(Objects, GraphicFiles) {
  const objrow rows[] = {
      {"a file that exists nowhere: a link with the name as passed", {},
       [](cwtestrun& t) {
         cwobjdesc d = object(-1);
         return cwgraphic(t.run, &d, "pics/none.wmf", CW_ENCBYTE);
       },
       0, comshow(recs(18665, {"pics/none.wmf", "1", "1440", "720", "699", "3", "4", "5", "2880", "1440"}))},
      {"a name holding the record separators keeps its record whole", {},
       [](cwtestrun& t) {
         // The literal is split because a hex escape takes in all hex digits that follow it: the
         // "b" after \x1b would become part of the escape. The four separators come out as "_",
         // since one left in the name would break the record apart.
         cwobjdesc d = object(-1);
         return cwgraphic(t.run, &d, "a\x1b" "b\x1d" "c\x1e" "d\x1f" "e.wmf", CW_ENCBYTE);
       },
       0, comshow(recs(18665, {"a_b_c_d_e.wmf", "1", "1440", "720", "699", "3", "4", "5", "2880", "1440"}))},
      {"GRER writes the file's bytes", {"/grer"},
       [](cwtestrun& t) {
         cvputfile(t.t.st, "three.bin", "\x01\x02\x03");
         cwobjdesc d = object(-1);
         return cwgraphic(t.run, &d, "three.bin", CW_ENCBYTE);
       },
       0, comshow(recs(18661, {"three.bin", "1440", "720", "010203"}))},
      {"a file beside the input is found there", {"/grr"},
       [](cwtestrun& t) {
         // params[0] is the name of the input, and its directory is where the picture is looked
         // for. The directory in the passed name is dropped, so "p.bmp" is found as "docs/p.bmp".
         t.run->params[0] = const_cast<char*>("docs/in.doc");
         cvputfile(t.t.st, "docs/p.bmp", "x");
         cwobjdesc d = object(600);
         int r = cwgraphic(t.run, &d, "c:\\pics\\p.bmp", CW_ENCBYTE);
         t.run->params[0] = nullptr;
         return r;
       },
       0, comshow(recs(18665, {"docs/p.bmp", "1", "1440", "720", "600", "3", "4", "5", "2880", "1440"}))},
      {"a format the host cannot convert writes nothing", {},
       [](cwtestrun& t) {
         cvputfile(t.t.st, "p.bmp", "x");
         cwobjdesc d = object(600);
         return cwgraphic(t.run, &d, "p.bmp", CW_ENCBYTE);
       },
       -1, ""},
      {"no name", {},
       [](cwtestrun& t) {
         cwobjdesc d = object(600);
         return cwgraphic(t.run, &d, nullptr, CW_ENCBYTE);
       },
       -1, ""},
      {"GX", {"/gx"},
       [](cwtestrun& t) {
         cwobjdesc d = object(600);
         return cwgraphic(t.run, &d, "p.bmp", CW_ENCBYTE);
       },
       -1, ""},
  };
  for (const objrow& row : rows) {
    SCOPED_TRACE(row.what);
    cwtestrun t(row.options.empty() ? std::initializer_list<const char*>{} : std::initializer_list<const char*>{row.options[0]});
    t.settle();
    EXPECT_EQ(row.calls(t), row.result);
    EXPECT_EQ(t.show(), row.want);
  }
}

// The repairs: what goes into the file before the first block.
std::string fixed(int format, const std::string& block, int dwidth = 0, int dheight = 0, int* result = nullptr) {
  // The block itself is not written to the file, so what is read back is just what cwobjfix puts
  // ahead of it, and an empty string means that nothing was added. The defaults of 0 replace the
  // display size from object() and stand for one that is not known.
  cwtestrun t;
  int fh = cvfopen(t.run, "fix.tmp", 2, 2);
  cwobjdesc d = object(format);
  d.dwidth = dwidth;
  d.dheight = dheight;
  int r = cwobjfix(t.run, fh, reinterpret_cast<const unsigned char*>(block.data()), static_cast<int>(block.size()), &d);
  cvfclose(t.run, fh);
  if (result) *result = r;
  return cvgetfile(t.t.st, "fix.tmp");
}

std::string words16(std::initializer_list<int> w) {
  std::string s;
  for (int v : w) {
    // The low byte goes first. The masks also bring negative values into 16 bits: -10 becomes F6
    // FF.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  }
  return s;
}

TEST(Objects, RepairsOfExtractedPictures) {
  // A picture with and without its 512-byte file header comes out the same.
  std::string pict = words16({0, 0, 0, 100, 200}) + std::string("\x00\x11\x02\xFF\x0C\x00", 6) + "body";
  int r = 0;
  std::string bare = fixed(602, pict, 0, 0, &r);
  EXPECT_EQ(r, 602);
  EXPECT_EQ(bare + pict, std::string(512, '\0') + pict);
  EXPECT_EQ(fixed(602, std::string(512, '\0') + pict, 0, 0, &r), "");
  // Here the file header is filled with "h" instead of zeros, and the picture is marked 11 01
  // instead of 00 11 02 FF. The header therefore has to be recognised by the picture data behind
  // it, not by its own bytes.
  std::string v1 = std::string(512, 'h') + words16({0, 0, 0, 100, 200}) + "\x11\x01" + "body";
  EXPECT_EQ(fixed(602, v1), "");

  // Graphics files of the word processor: a header unless one is there.
  std::string wpg = fixed(606, "data", 0, 0, &r);
  EXPECT_EQ(r, 606);
  // Bytes 4 to 7 give the offset of the data, low byte first: 16, the length of this header. Byte
  // 10 is 1 for format 606, and the next check finds 2 there for 615.
  EXPECT_EQ(wpg, std::string("\xFF\x57\x50\x43\x10\x00\x00\x00\x01\x16\x01\x00\x00\x00\x00\x00", 16));
  EXPECT_EQ(fixed(615, "data")[10], '\x02');
  EXPECT_EQ(fixed(606, "\xFFWPCdata", 0, 0, &r), "");
  // The result 0 tells that the data already had its header. Formats without a repair, such as 700
  // and -1 below, come back unchanged instead.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(fixed(700, "data", 0, 0, &r), "");
  EXPECT_EQ(r, 700);
  EXPECT_EQ(fixed(-1, "data", 0, 0, &r), "");
  EXPECT_EQ(r, -1);

  // A placeable header for a plain metafile, its box from the window records.
  std::string wmf = words16({1, 9, 0x300, 0, 0, 0, 0, 0, 0});  // the metafile's own 18-byte header
  // A record starts with its own length in words, held in two words with the low one first. Here
  // that is 2 for the length, 1 for the function number and 2 for the parameters, so 5 words or 10
  // bytes.
  wmf += words16({5, 0, 0x20B, -10, -20});                    // window origin y, x
  wmf += words16({5, 0, 0x20C, 600, 800});                    // window extent y, x
  wmf += words16({3, 0, 0});                                  // end
  std::string h = fixed(610, wmf, 0, 1440, &r);
  EXPECT_EQ(r, 610);
  ASSERT_EQ(h.size(), 22u);
  EXPECT_EQ(h.substr(0, 6), std::string("\xD7\xCD\xC6\x9A\x00\x00", 6));
  // Left and top are the origin, right is -20 + 800 = 780 and bottom is -10 + 600 = 590. The fifth
  // word is the units per inch: 600 units over a display height of 1440 twentieths of a point,
  // which is one inch, give 600.
  EXPECT_EQ(h.substr(6, 10), words16({-20, -10, 780, 590, 600}));
  unsigned sum = 0;
  // The last word of the header is the XOR of the ten before it, so the XOR of all eleven has to
  // be 0.
  for (int i = 0; i < 11; i++) sum ^= cwget16u(reinterpret_cast<const unsigned char*>(h.data()) + 2 * i, 0);
  EXPECT_EQ(sum, 0u);
  // Without an extent the display size makes the box; without that, 3000 by 2000.
  EXPECT_EQ(fixed(610, wmf.substr(0, 28) + words16({3, 0, 0}), 1000, 500).substr(6, 10),
            words16({-20, -10, 980, 490, 1000}));
  // Cutting after 18 bytes drops the origin record as well, so the box starts at 0, 0. In both
  // cases without an extent the units per inch are 1000.
  EXPECT_EQ(fixed(610, wmf.substr(0, 18) + words16({3, 0, 0})).substr(6, 10), words16({0, 0, 3000, 2000, 1000}));
  // A record of no size ends the walk instead of holding it.
  EXPECT_EQ(fixed(610, wmf.substr(0, 18) + words16({0, 0, 0x20C, 5, 5, 3, 0, 0})).size(), 22u);
  // Data that is not a plain metafile is left alone.
  EXPECT_EQ(fixed(610, "\xD7\xCD\xC6\x9A", 0, 0, &r), "");
  EXPECT_EQ(r, 0);
}

// Option GVRH: the repair runs on the extracted data, and the link names a
// file that starts with the header. (A format not given would need the
// host's identification, which knows none.)
TEST(Objects, TheRepairRunsOnExtraction) {
  std::string wmf = words16({1, 9, 0x300, 0, 0, 0, 0, 0, 0}) + words16({5, 0, 0x20C, 600, 800}) + words16({3, 0, 0});
  feed(wmf);
  cwtestrun t({"/gvrh"});
  t.settle();
  t.run->tmpcount = 1;
  cwobjdesc d = object(610);
  EXPECT_EQ(cwobject(t.run, &d), 0);
  EXPECT_NE(t.show().find("[PDS 610,"), std::string::npos) << t.show();
  std::string file = cvgetfile(t.t.st, "WW000001.TMP");
  // 22 bytes is the length of the placeable header, which may be added only once; the metafile has
  // to follow it unchanged.
  ASSERT_EQ(file.size(), 22 + wmf.size());
  EXPECT_EQ(file.substr(22), wmf);
}

TEST(Objects, ObjectBytesNeverReachThePlainText) {
  for (int inlined : {0, 1}) {
    // Written as hex these bytes read "ABCDEF", the text that must not turn up below. Neither of
    // the two words around the object contains it.
    feed("\xAB\xCD\xEF");
    cwtestrun t;
    t.text("before ");
    cwobjdesc d = object(500, inlined);
    cwobject(t.run, &d);
    t.text(" after");
    std::string text = plaintext(t);
    EXPECT_NE(text.find("before"), std::string::npos) << inlined;
    EXPECT_EQ(text.find("ABCDEF"), std::string::npos) << text;
  }
}

struct formrow {
  const char* what;
  cwruncalls calls;
  std::string want;
};

// A control is described by one array of integers, so the pointers to its texts have to be stored
// there as casts.
intptr_t str(const char* s) { return reinterpret_cast<intptr_t>(s); }

TEST(Forms, RecordsForCalls) {
  const formrow rows[] = {
      {"a form start with post, an action and no encoding type",
       [](cvrun* r) {
         // The second value is the method, 1 for post and 0 for get. The null encoding type still
         // gets its field, left empty.
         cwformdesc f = {0, 1, "/cgi", CW_ENCBYTE, nullptr, CW_ENCBYTE};
         cwform(r, 1, &f);
       },
       recs(13894, {"1", "1", "/cgi", ""})},
      {"a get form", [](cvrun* r) {
         cwformdesc f = {0, 0, "a", CW_ENCBYTE, "text/plain", CW_ENCBYTE};
         cwform(r, 1, &f);
       },
       recs(13894, {"1", "0", "a", "text/plain"})},
      {"a form end", [](cvrun* r) { cwform(r, 0, nullptr); }, rec(13894, {0})},
      {"a password field",
       [](cvrun* r) {
         // The second entry is the control type, and the meaning of the later ones depends on it.
         // The first and third entries and the one after each text do not show in the record:
         // "pw", 5, 1 becomes the two fields "pw" and "1".
         cwctldesc c = {{0, 0, 0, str("pw"), 5, 1, 20, 8, str("x"), 5, 7, 9}};
         cwformfield(r, &c);
       },
       recs(16841, {"0", "pw", "1", "20", "8", "x", "7", "9"})},
      {"a text area",
       [](cvrun* r) {
         cwctldesc c = {{0, 1, 0, str("ta"), 5, 0, 4, str("hello"), 5, 40, 3}};
         cwformfield(r, &c);
       },
       recs(16841, {"1", "ta", "0", "4", "hello", "40", "3"})},
      {"a check box",
       [](cvrun* r) {
         cwctldesc c = {{0, 2, 0, str("cb"), 5, 1, str("on"), 5}};
         cwformfield(r, &c);
       },
       recs(16841, {"2", "cb", "1", "on"})},
      {"a radio button without a value",
       [](cvrun* r) {
         cwctldesc c = {{0, 3, 0, str("rb"), 5, 0, 0, 5}};
         cwformfield(r, &c);
       },
       recs(16841, {"3", "rb", "0", ""})},
      {"a selection list start",
       [](cvrun* r) {
         cwctldesc c = {{0, 4, 0, str("sel"), 5, 1, 3, 1, 0}};
         cwformfield(r, &c);
       },
       recs(16841, {"4", "sel", "1", "3", "1", "0"})},
      {"a selection list end: head A only",
       [](cvrun* r) {
         // The entry after the name's pair decides between start and end. At 0 the values 3, 1, 0
         // are still in the array but are not written.
         cwctldesc c = {{0, 4, 0, str("sel"), 5, 0, 3, 1, 0}};
         cwformfield(r, &c);
       },
       recs(16841, {"4", "sel", "0"})},
      {"an option",
       [](cvrun* r) {
         cwctldesc c = {{0, 5, 0, 1, str("One"), 5, str("1"), 5}};
         cwformfield(r, &c);
       },
       recs(16841, {"5", "1", "One", "1"})},
      {"a reset button",
       [](cvrun* r) {
         cwctldesc c = {{0, 6, 0, 1, str("Reset"), 5}};
         cwformfield(r, &c);
       },
       recs(16841, {"6", "1", "Reset"})},
      {"an image button: format 699",
       [](cvrun* r) {
         // The order changes for this type: the size 30 by 20 stands last in the array but is
         // written ahead of the format, and the 2 and 1 before it end the record.
         cwctldesc c = {{0, 7, 0, 0, str("go"), 5, str("img/go.gif"), 5, 2, 1, 30, 20}};
         cwformfield(r, &c);
       },
       recs(16841, {"7", "0", "go", "img/go.gif", "0", "30", "20", "699", "0", "0", "0", "0", "0", "2", "1"})},
      {"an image button without a picture",
       [](cvrun* r) {
         cwctldesc c = {{0, 7, 0, 0, str("go"), 5, 0, 5, 0, 0, 0, 0}};
         cwformfield(r, &c);
       },
       recs(16841, {"7", "0", "go", "", "0", "0", "0", "699", "0", "0", "0", "0", "0", "0", "0"})},
      {"a file field",
       [](cvrun* r) {
         cwctldesc c = {{0, 8, 0, str("up"), 5, 30, 100, str("*.txt"), 5}};
         cwformfield(r, &c);
       },
       recs(16841, {"8", "up", "30", "100", "*.txt"})},
      {"a hidden field",
       [](cvrun* r) {
         cwctldesc c = {{0, 9, 0, str("h"), 0, str("v"), 5}};
         cwformfield(r, &c);
       },
       recs(16841, {"9", "h", "v"})},
      {"types outside 0-9 write nothing",
       [](cvrun* r) {
         for (int type : {-1, 10}) {
           cwctldesc c = {{0, type, 0, str("x"), 5}};
           cwformfield(r, &c);
         }
       },
       ""},
  };
  for (const auto& row : rows) EXPECT_EQ(cwwrites(row.calls), comshow(row.want)) << row.what;
}

}  // namespace
