// The character entity names of HTML 4 (and "apos" of XHTML), each with its
// character, sorted by name in byte order; shared by the HTML reader and
// the server's HTML conversion. Names are case-sensitive ("Eacute" is not
// "eacute").
#ifndef KES_FILTERS_READERS_HTML_HTRNAMES_H
#define KES_FILTERS_READERS_HTML_HTRNAMES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

struct htrname {
  const char* name;
  uint32_t cp;  // the character's code point
};

inline constexpr size_t HTR_NAMES = 253;
// The longest name.
inline constexpr size_t HTR_NAMEMAX = 8;

inline constexpr htrname htrnames[HTR_NAMES] = {
    {"AElig", 0x00C6}, {"Aacute", 0x00C1}, {"Acirc", 0x00C2}, {"Agrave", 0x00C0},
    {"Alpha", 0x0391}, {"Aring", 0x00C5}, {"Atilde", 0x00C3}, {"Auml", 0x00C4}, {"Beta", 0x0392},
    {"Ccedil", 0x00C7}, {"Chi", 0x03A7}, {"Dagger", 0x2021}, {"Delta", 0x0394}, {"ETH", 0x00D0},
    {"Eacute", 0x00C9}, {"Ecirc", 0x00CA}, {"Egrave", 0x00C8}, {"Epsilon", 0x0395},
    {"Eta", 0x0397}, {"Euml", 0x00CB}, {"Gamma", 0x0393}, {"Iacute", 0x00CD}, {"Icirc", 0x00CE},
    {"Igrave", 0x00CC}, {"Iota", 0x0399}, {"Iuml", 0x00CF}, {"Kappa", 0x039A}, {"Lambda", 0x039B},
    {"Mu", 0x039C}, {"Ntilde", 0x00D1}, {"Nu", 0x039D}, {"OElig", 0x0152}, {"Oacute", 0x00D3},
    {"Ocirc", 0x00D4}, {"Ograve", 0x00D2}, {"Omega", 0x03A9}, {"Omicron", 0x039F},
    {"Oslash", 0x00D8}, {"Otilde", 0x00D5}, {"Ouml", 0x00D6}, {"Phi", 0x03A6}, {"Pi", 0x03A0},
    {"Prime", 0x2033}, {"Psi", 0x03A8}, {"Rho", 0x03A1}, {"Scaron", 0x0160}, {"Sigma", 0x03A3},
    {"THORN", 0x00DE}, {"Tau", 0x03A4}, {"Theta", 0x0398}, {"Uacute", 0x00DA}, {"Ucirc", 0x00DB},
    {"Ugrave", 0x00D9}, {"Upsilon", 0x03A5}, {"Uuml", 0x00DC}, {"Xi", 0x039E}, {"Yacute", 0x00DD},
    {"Yuml", 0x0178}, {"Zeta", 0x0396}, {"aacute", 0x00E1}, {"acirc", 0x00E2}, {"acute", 0x00B4},
    {"aelig", 0x00E6}, {"agrave", 0x00E0}, {"alefsym", 0x2135}, {"alpha", 0x03B1}, {"amp", 0x0026},
    {"and", 0x2227}, {"ang", 0x2220}, {"apos", 0x0027}, {"aring", 0x00E5}, {"asymp", 0x2248},
    {"atilde", 0x00E3}, {"auml", 0x00E4}, {"bdquo", 0x201E}, {"beta", 0x03B2}, {"brvbar", 0x00A6},
    {"bull", 0x2022}, {"cap", 0x2229}, {"ccedil", 0x00E7}, {"cedil", 0x00B8}, {"cent", 0x00A2},
    {"chi", 0x03C7}, {"circ", 0x02C6}, {"clubs", 0x2663}, {"cong", 0x2245}, {"copy", 0x00A9},
    {"crarr", 0x21B5}, {"cup", 0x222A}, {"curren", 0x00A4}, {"dArr", 0x21D3}, {"dagger", 0x2020},
    {"darr", 0x2193}, {"deg", 0x00B0}, {"delta", 0x03B4}, {"diams", 0x2666}, {"divide", 0x00F7},
    {"eacute", 0x00E9}, {"ecirc", 0x00EA}, {"egrave", 0x00E8}, {"empty", 0x2205}, {"emsp", 0x2003},
    {"ensp", 0x2002}, {"epsilon", 0x03B5}, {"equiv", 0x2261}, {"eta", 0x03B7}, {"eth", 0x00F0},
    {"euml", 0x00EB}, {"euro", 0x20AC}, {"exist", 0x2203}, {"fnof", 0x0192}, {"forall", 0x2200},
    {"frac12", 0x00BD}, {"frac14", 0x00BC}, {"frac34", 0x00BE}, {"frasl", 0x2044},
    {"gamma", 0x03B3}, {"ge", 0x2265}, {"gt", 0x003E}, {"hArr", 0x21D4}, {"harr", 0x2194},
    {"hearts", 0x2665}, {"hellip", 0x2026}, {"iacute", 0x00ED}, {"icirc", 0x00EE},
    {"iexcl", 0x00A1}, {"igrave", 0x00EC}, {"image", 0x2111}, {"infin", 0x221E}, {"int", 0x222B},
    {"iota", 0x03B9}, {"iquest", 0x00BF}, {"isin", 0x2208}, {"iuml", 0x00EF}, {"kappa", 0x03BA},
    {"lArr", 0x21D0}, {"lambda", 0x03BB}, {"lang", 0x2329}, {"laquo", 0x00AB}, {"larr", 0x2190},
    {"lceil", 0x2308}, {"ldquo", 0x201C}, {"le", 0x2264}, {"lfloor", 0x230A}, {"lowast", 0x2217},
    {"loz", 0x25CA}, {"lrm", 0x200E}, {"lsaquo", 0x2039}, {"lsquo", 0x2018}, {"lt", 0x003C},
    {"macr", 0x00AF}, {"mdash", 0x2014}, {"micro", 0x00B5}, {"middot", 0x00B7}, {"minus", 0x2212},
    {"mu", 0x03BC}, {"nabla", 0x2207}, {"nbsp", 0x00A0}, {"ndash", 0x2013}, {"ne", 0x2260},
    {"ni", 0x220B}, {"not", 0x00AC}, {"notin", 0x2209}, {"nsub", 0x2284}, {"ntilde", 0x00F1},
    {"nu", 0x03BD}, {"oacute", 0x00F3}, {"ocirc", 0x00F4}, {"oelig", 0x0153}, {"ograve", 0x00F2},
    {"oline", 0x203E}, {"omega", 0x03C9}, {"omicron", 0x03BF}, {"oplus", 0x2295}, {"or", 0x2228},
    {"ordf", 0x00AA}, {"ordm", 0x00BA}, {"oslash", 0x00F8}, {"otilde", 0x00F5}, {"otimes", 0x2297},
    {"ouml", 0x00F6}, {"para", 0x00B6}, {"part", 0x2202}, {"permil", 0x2030}, {"perp", 0x22A5},
    {"phi", 0x03C6}, {"pi", 0x03C0}, {"piv", 0x03D6}, {"plusmn", 0x00B1}, {"pound", 0x00A3},
    {"prime", 0x2032}, {"prod", 0x220F}, {"prop", 0x221D}, {"psi", 0x03C8}, {"quot", 0x0022},
    {"rArr", 0x21D2}, {"radic", 0x221A}, {"rang", 0x232A}, {"raquo", 0x00BB}, {"rarr", 0x2192},
    {"rceil", 0x2309}, {"rdquo", 0x201D}, {"real", 0x211C}, {"reg", 0x00AE}, {"rfloor", 0x230B},
    {"rho", 0x03C1}, {"rlm", 0x200F}, {"rsaquo", 0x203A}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
    {"scaron", 0x0161}, {"sdot", 0x22C5}, {"sect", 0x00A7}, {"shy", 0x00AD}, {"sigma", 0x03C3},
    {"sigmaf", 0x03C2}, {"sim", 0x223C}, {"spades", 0x2660}, {"sub", 0x2282}, {"sube", 0x2286},
    {"sum", 0x2211}, {"sup", 0x2283}, {"sup1", 0x00B9}, {"sup2", 0x00B2}, {"sup3", 0x00B3},
    {"supe", 0x2287}, {"szlig", 0x00DF}, {"tau", 0x03C4}, {"there4", 0x2234}, {"theta", 0x03B8},
    {"thetasym", 0x03D1}, {"thinsp", 0x2009}, {"thorn", 0x00FE}, {"tilde", 0x02DC},
    {"times", 0x00D7}, {"trade", 0x2122}, {"uArr", 0x21D1}, {"uacute", 0x00FA}, {"uarr", 0x2191},
    {"ucirc", 0x00FB}, {"ugrave", 0x00F9}, {"uml", 0x00A8}, {"upsih", 0x03D2}, {"upsilon", 0x03C5},
    {"uuml", 0x00FC}, {"weierp", 0x2118}, {"xi", 0x03BE}, {"yacute", 0x00FD}, {"yen", 0x00A5},
    {"yuml", 0x00FF}, {"zeta", 0x03B6}, {"zwj", 0x200D}, {"zwnj", 0x200C}};

// Byte order of two names, for the checks that the tables are sorted.
constexpr int htrnamecmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
    if (!*a) return 0;
  }
}

constexpr bool htrnamesorted() {
  for (size_t i = 1; i < HTR_NAMES; ++i)
    if (htrnamecmp(htrnames[i - 1].name, htrnames[i].name) >= 0) return false;
  return true;
}
static_assert(htrnamesorted(), "the entity names are sorted");

// The entry of a sorted table whose name (name(entry)) is the len bytes at
// p, or null.
template <typename T, typename F>
const T* htrlookup(const T* table, size_t n, const char* p, size_t len, F name) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const char* e = name(table[mid]);
    size_t el = std::strlen(e);
    int c = std::memcmp(p, e, len < el ? len : el);
    if (c == 0) c = len < el ? -1 : len > el ? 1 : 0;
    if (c == 0) return &table[mid];
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// The character of the name held by the len bytes at p, or 0 when no entity
// has that name.
inline uint32_t htrnamecp(const char* p, size_t len) {
  const htrname* e = htrlookup(htrnames, HTR_NAMES, p, len, [](const htrname& n) { return n.name; });
  return e ? e->cp : 0;
}

// The character a numeric reference stands for, given its value: for 128 to
// 159 the characters of the Windows code page 1252 at those bytes, as pages
// written with that code page in mind mean them; U+FFFD for a value that is
// no character (0, a surrogate, above U+10FFFF).
inline uint32_t htrrefcp(uint64_t v) {
  static constexpr uint16_t win[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
  if (v >= 0x80 && v <= 0x9F) return win[v - 0x80];
  return static_cast<uint32_t>(v);
}

// The digits of a numeric reference at p (after its "&#"), within n bytes:
// decimal, or hexadecimal after an "x" or "X", at most 8 digits. The bytes
// taken ("x" included; 0 when no digit comes), the character into *cp.
inline size_t htrnumref(const char* p, size_t n, uint32_t* cp) {
  size_t i = 0;
  bool hex = n > 0 && (p[0] == 'x' || p[0] == 'X');
  if (hex) i = 1;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < n && digits < 8; ++i, ++digits) {
    char c = p[i];
    int d = c >= '0' && c <= '9'                ? c - '0'
            : hex && c >= 'a' && c <= 'f'       ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                                : -1;
    if (d < 0) break;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
  }
  if (digits == 0) return 0;
  *cp = htrrefcp(v);
  return i;
}

// The elements that begin or end a block or break the line, in lower case
// and sorted: their tags part the words on either side.
inline constexpr const char* htrblocks[] = {
    "address", "article", "aside",   "blockquote", "body",     "br",       "caption",  "center",
    "col",     "colgroup", "dd",     "details",    "dialog",   "dir",      "div",      "dl",
    "dt",      "fieldset", "figcaption", "figure", "footer",   "form",     "frame",    "frameset",
    "h1",      "h2",       "h3",     "h4",         "h5",       "h6",       "head",     "header",
    "hgroup",  "hr",       "html",   "iframe",     "legend",   "li",       "listing",  "main",
    "menu",    "nav",      "noframes", "noscript", "ol",       "optgroup", "option",   "p",
    "plaintext", "pre",    "script", "section",    "select",   "style",    "summary",  "table",
    "tbody",   "td",       "textarea", "tfoot",    "th",       "thead",    "title",    "tr",
    "ul",      "xmp"};

constexpr bool htrblocksorted() {
  for (size_t i = 1; i < sizeof htrblocks / sizeof htrblocks[0]; ++i)
    if (htrnamecmp(htrblocks[i - 1], htrblocks[i]) >= 0) return false;
  return true;
}
static_assert(htrblocksorted(), "the block elements are sorted");

// Whether the len bytes at p name one of those elements, case ignored.
inline bool htrblock(const char* p, size_t len) {
  char low[12];
  if (len == 0 || len >= sizeof low) return false;
  for (size_t i = 0; i < len; ++i) low[i] = p[i] >= 'A' && p[i] <= 'Z' ? static_cast<char>(p[i] - 'A' + 'a') : p[i];
  return htrlookup(htrblocks, sizeof htrblocks / sizeof htrblocks[0], low, len,
                   [](const char* n) { return n; }) != nullptr;
}

#endif
