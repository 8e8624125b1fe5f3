// See qnPdfTexts.h.
#include "qn/gui/browser/qnPdfTexts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include "platform/rtl/rtlCodePage.h"

namespace qn {

namespace {

// Adds lines of text to the pages of a finished PDF and measures pages and texts. TPdfText finds
// where values of PDF syntax begin and end; TPdfFile uses it to read the cross-reference table,
// the trailer and then the page tree, so Read must succeed before its members are used. What is
// read stays as views into the caller's bytes, which must outlive both classes. qnPdfAddTexts
// leaves those bytes as they are and appends an incremental update: new objects, the page
// dictionaries written again, and a table that points back to the old one.
constexpr size_t kPdfNone = std::string_view::npos;
// Nesting of values and depth of the page tree.
constexpr int kPdfMaxDepth = 32;
// Object numbers and entries of one dictionary.
constexpr long long kPdfMaxObjects = 1000000;
constexpr size_t kPdfMaxEntries = 4096;
// The font's name in the pages' resources.
constexpr std::string_view kPdfFontName = "QnHF";

bool PdfSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == '\0'; }

bool PdfDelimiter(char C) {
  return C == '(' || C == ')' || C == '<' || C == '>' || C == '[' || C == ']' || C == '{' || C == '}' || C == '/' ||
         C == '%';
}

// The whole token must be a number. Eighteen digits always fit a long long, and even the sum of
// two such numbers does, so callers may add before they check a range. A minus sign is accepted,
// so callers test for negative values themselves.
bool PdfInteger(std::string_view T, long long& V) {
  if (T.empty() || T.size() > 18) return false;
  const auto R = std::from_chars(T.data(), T.data() + T.size(), V);
  return R.ec == std::errc() && R.ptr == T.data() + T.size();
}

bool PdfNumber(std::string_view T, double& V) {
  if (T.empty() || T.size() > 32) return false;
  // from_chars refuses a leading "+", which PDF allows.
  if (T[0] == '+') T.remove_prefix(1);
  const auto R = std::from_chars(T.data(), T.data() + T.size(), V);
  return R.ec == std::errc() && R.ptr == T.data() + T.size();
}

struct TPdfEntry {
  std::string_view Key;  // without its "/"
  std::string_view Value;
};

// The first of two equal keys counts. An empty result means the key is absent, because Dict never
// stores an empty value.
std::string_view PdfFind(const std::vector<TPdfEntry>& Entries, std::string_view Key) {
  for (const TPdfEntry& E : Entries)
    if (E.Key == Key) return E.Value;
  return {};
}

// Reads values out of a text of PDF syntax.
class TPdfText {
 public:
  explicit TPdfText(std::string_view S) : S(S) {}

  // Passes over white space and "%" comments. The line end that stops a comment is taken as white
  // space on the next round.
  size_t Skip(size_t I) const {
    while (I < S.size()) {
      if (PdfSpace(S[I])) {
        ++I;
      } else if (S[I] == '%') {
        while (I < S.size() && S[I] != '\n' && S[I] != '\r') ++I;
      } else {
        break;
      }
    }
    return I;
  }
  size_t TokenEnd(size_t I) const {
    while (I < S.size() && !PdfSpace(S[I]) && !PdfDelimiter(S[I])) ++I;
    return I;
  }
  std::string_view Token(size_t I) const { return I < S.size() ? S.substr(I, TokenEnd(I) - I) : std::string_view(); }

  // Where the value at I (after white space) ends; kPdfNone when there is
  // none.
  size_t ValueEnd(size_t I, int Depth) const {
    // Nested arrays and dictionaries recurse, so the depth limit keeps hostile nesting from using
    // up the call stack.
    if (Depth > kPdfMaxDepth) return kPdfNone;
    I = Skip(I);
    if (I >= S.size()) return kPdfNone;
    const char C = S[I];
    if (C == '<' && I + 1 < S.size() && S[I + 1] == '<') {
      I += 2;
      for (size_t N = 0;; ++N) {
        I = Skip(I);
        if (I + 1 < S.size() && S[I] == '>' && S[I + 1] == '>') return I + 2;
        if (I >= S.size() || S[I] != '/' || N > kPdfMaxEntries) return kPdfNone;
        // A key with no value meets the ">" of the closing ">>" here, which begins no value, so
        // the whole dictionary is refused.
        I = ValueEnd(TokenEnd(I + 1), Depth + 1);
        if (I == kPdfNone) return kPdfNone;
      }
    }
    if (C == '<') {
      const size_t E = S.find('>', I);
      return E == kPdfNone ? kPdfNone : E + 1;
    }
    if (C == '[') {
      ++I;
      for (;;) {
        I = Skip(I);
        if (I >= S.size()) return kPdfNone;
        if (S[I] == ']') return I + 1;
        I = ValueEnd(I, Depth + 1);
        if (I == kPdfNone) return kPdfNone;
      }
    }
    if (C == '(') {
      // Unescaped parentheses may nest in a literal string: in "(a(b)c)" the first ")" brings Nest
      // from 1 back to 0 and only the second ends the value. A backslash takes the next character
      // with it, so "\)" closes nothing.
      int Nest = 0;
      for (++I; I < S.size(); ++I) {
        if (S[I] == '\\') {
          ++I;
        } else if (S[I] == '(') {
          ++Nest;
        } else if (S[I] == ')') {
          if (Nest == 0) return I + 1;
          --Nest;
        }
      }
      return kPdfNone;
    }
    if (C == '/') return TokenEnd(I + 1);
    if (PdfDelimiter(C)) return kPdfNone;
    const size_t E = TokenEnd(I);
    long long V = 0;
    // An integer needs a look ahead of two tokens. In "12 0 R" all three form one value; in "[0 0
    // 595 842]" the third token is "595", not "R", so only the first "0" is taken and the array
    // goes on behind it.
    if (PdfInteger(S.substr(I, E - I), V)) {
      // "n g R" is one value, a reference.
      const size_t G = Skip(E);
      long long Gen = 0;
      if (PdfInteger(Token(G), Gen)) {
        const size_t R = Skip(TokenEnd(G));
        if (Token(R) == "R") return R + 1;
      }
    }
    return E;
  }

  // The entries of the dictionary at I; End receives where it ends.
  bool Dict(size_t I, std::vector<TPdfEntry>& Out, size_t* End = nullptr) const {
    Out.clear();
    I = Skip(I);
    if (I + 1 >= S.size() || S[I] != '<' || S[I + 1] != '<') return false;
    I += 2;
    for (;;) {
      I = Skip(I);
      if (I + 1 < S.size() && S[I] == '>' && S[I + 1] == '>') {
        if (End) *End = I + 2;
        return true;
      }
      if (I >= S.size() || S[I] != '/' || Out.size() >= kPdfMaxEntries) return false;
      const size_t K = TokenEnd(I + 1);
      const size_t V = Skip(K);
      // The value is only measured, not interpreted: nested dictionaries and references are stored
      // as raw text, to be taken apart later by PdfDictOf, PdfRef or Resolve. Starting at depth 1
      // counts this dictionary as a level.
      const size_t E = ValueEnd(V, 1);
      if (E == kPdfNone) return false;
      Out.push_back({S.substr(I + 1, K - I - 1), S.substr(V, E - V)});
      I = E;
    }
  }

  // The items of the array at I.
  bool Array(std::vector<std::string_view>& Out) const {
    // Reads from the start of S, and the array must be the whole text: after "]" only white space
    // or comments may follow. On failure Out may hold the items read so far.
    Out.clear();
    size_t I = Skip(0);
    if (I >= S.size() || S[I] != '[') return false;
    ++I;
    for (;;) {
      I = Skip(I);
      if (I >= S.size()) return false;
      if (S[I] == ']') return Skip(I + 1) == S.size();
      const size_t E = ValueEnd(I, 1);
      if (E == kPdfNone) return false;
      Out.push_back(S.substr(I, E - I));
      I = E;
    }
  }

  std::string_view S;
};

// A whole value as a dictionary.
bool PdfDictOf(std::string_view Value, std::vector<TPdfEntry>& Out) {
  const TPdfText T(Value);
  size_t End = 0;
  return T.Dict(0, Out, &End) && T.Skip(End) == Value.size();
}

// True only when the value is exactly "n g R". Num and Gen may already be changed when it returns
// false, so they mean something only on success.
bool PdfRef(std::string_view Value, long long& Num, long long& Gen) {
  const TPdfText T(Value);
  size_t I = T.Skip(0);
  if (!PdfInteger(T.Token(I), Num)) return false;
  I = T.Skip(T.TokenEnd(I));
  if (!PdfInteger(T.Token(I), Gen)) return false;
  I = T.Skip(T.TokenEnd(I));
  return T.Token(I) == "R" && T.Skip(I + 1) == Value.size();
}

// One leaf of the page tree. Num and Gen are kept because the update writes the page again under
// the same number. The views point into the file's bytes, not into Entries, so moving Entries
// leaves them valid.
struct TPdfPage {
  long long Num = 0, Gen = 0;
  std::vector<TPdfEntry> Entries;
  std::string_view Resources;  // its own or inherited; empty when none
  std::string_view MediaBox;
};

// The file: its cross-reference table, trailer and pages.
class TPdfFile {
 public:
  explicit TPdfFile(std::string_view S) : F(S) {}

  bool Read() {
    const std::string_view S = F.S;
    // The last "startxref" counts, and it must stand within the final 1024 bytes. The number
    // behind it is the offset of the table.
    const size_t At = S.rfind("startxref");
    if (At == kPdfNone || S.size() - At > 1024) return false;
    size_t I = F.Skip(At + 9);
    long long X = 0;
    if (!PdfInteger(F.Token(I), X) || X < 0 || static_cast<size_t>(X) >= S.size()) return false;
    XrefAt = X;
    I = F.Skip(static_cast<size_t>(X));
    if (F.Token(I) != "xref") return false;
    I = F.Skip(I + 4);
    // Each subsection is "first count" followed by count entries of offset, generation and kind.
    // "0 3" therefore describes objects 0, 1 and 2. Free entries ("f") are read past but not
    // stored, so a lookup of such an object fails.
    while (I < S.size() && F.Token(I) != "trailer") {
      long long First = 0, Count = 0;
      if (!PdfInteger(F.Token(I), First)) return false;
      I = F.Skip(F.TokenEnd(I));
      if (!PdfInteger(F.Token(I), Count)) return false;
      I = F.Skip(F.TokenEnd(I));
      if (First < 0 || Count < 0 || First + Count > kPdfMaxObjects) return false;
      for (long long K = 0; K < Count; ++K) {
        long long Off = 0, Gen = 0;
        if (!PdfInteger(F.Token(I), Off)) return false;
        I = F.Skip(F.TokenEnd(I));
        if (!PdfInteger(F.Token(I), Gen)) return false;
        I = F.Skip(F.TokenEnd(I));
        const std::string_view Kind = F.Token(I);
        I = F.Skip(F.TokenEnd(I));
        if (Kind == "n") {
          if (Off <= 0 || static_cast<size_t>(Off) >= S.size() || Gen < 0 || Gen > 65535) return false;
          Offsets[First + K] = {static_cast<size_t>(Off), Gen};
        } else if (Kind != "f") {
          return false;
        }
      }
    }
    if (I >= S.size() || !F.Dict(I + 7, Trailer)) return false;
    // An earlier update, cross-reference streams or encryption: refused.
    if (!PdfFind(Trailer, "Prev").empty() || !PdfFind(Trailer, "XRefStm").empty() ||
        !PdfFind(Trailer, "Encrypt").empty())
      return false;
    // Size becomes the first number given to a new object, so an object in the table at or above
    // it would collide with the update and the file is refused.
    if (!PdfInteger(PdfFind(Trailer, "Size"), Size) || Size <= 0 || Size > kPdfMaxObjects) return false;
    for (const auto& [Num, Where] : Offsets)
      if (Num >= Size) return false;
    std::set<long long> Seen;
    const std::string_view Root = PdfFind(Trailer, "Root");
    std::vector<TPdfEntry> Catalog;
    if (!PdfDictOf(Resolve(Root), Catalog)) return false;
    return Walk(PdfFind(Catalog, "Pages"), {}, {}, 0, Seen) && !Pages.empty();
  }

  // The value of object Num (each object is read once).
  bool Object(long long Num, long long& Gen, std::string_view& Value) const {
    // The cache makes repeated lookups cheap, as when many pages share one resources object. It
    // also returns the same view each time, and qnPdfAddTexts recognises shared resources by that
    // view's address.
    if (const auto C = Cache.find(Num); C != Cache.end()) {
      Gen = C->second.first;
      Value = C->second.second;
      return true;
    }
    const auto It = Offsets.find(Num);
    if (It == Offsets.end()) return false;
    size_t I = F.Skip(It->second.first);
    long long N = 0, G = 0;
    // The object header at the offset must repeat the number and generation of the table; a table
    // that points elsewhere is refused here.
    if (!PdfInteger(F.Token(I), N) || N != Num) return false;
    I = F.Skip(F.TokenEnd(I));
    if (!PdfInteger(F.Token(I), G) || G != It->second.second) return false;
    I = F.Skip(F.TokenEnd(I));
    if (F.Token(I) != "obj") return false;
    I = F.Skip(I + 3);
    // Only the first value after "obj" is taken. For a stream object that is its dictionary,
    // without the data.
    const size_t E = F.ValueEnd(I, 0);
    if (E == kPdfNone) return false;
    Gen = G;
    Value = F.S.substr(I, E - I);
    Cache[Num] = {Gen, Value};
    return true;
  }

  // A reference's object, or the value itself.
  std::string_view Resolve(std::string_view Value) const {
    // Follows one step only: a reference to an object that is itself a reference gives that second
    // reference as text. An object that cannot be read gives an empty view.
    long long Num = 0, Gen = 0;
    if (!PdfRef(Value, Num, Gen)) return Value;
    std::string_view V;
    return Object(Num, Gen, V) ? V : std::string_view();
  }

  TPdfText F;
  long long XrefAt = 0, Size = 0;
  std::map<long long, std::pair<size_t, long long>> Offsets;
  std::vector<TPdfEntry> Trailer;
  std::vector<TPdfPage> Pages;

 private:
  mutable std::map<long long, std::pair<long long, std::string_view>> Cache;

  bool Walk(std::string_view NodeRef, std::string_view Resources, std::string_view MediaBox, int Depth,
            std::set<long long>& Seen) {
    long long Num = 0, Gen = 0;
    std::string_view Value;
    // Seen holds every node visited, so a tree that loops back, or lists a node twice, is refused.
    // Each page number therefore occurs once in Pages, and once in the update.
    if (Depth > kPdfMaxDepth || !PdfRef(NodeRef, Num, Gen) || !Seen.insert(Num).second ||
        !Object(Num, Gen, Value))
      return false;
    std::vector<TPdfEntry> Entries;
    if (!PdfDictOf(Value, Entries)) return false;
    // Resources and MediaBox are passed down by value: a node's own entry replaces the inherited
    // one for itself and its children, without touching its siblings.
    if (const std::string_view R = PdfFind(Entries, "Resources"); !R.empty()) Resources = R;
    if (const std::string_view B = PdfFind(Entries, "MediaBox"); !B.empty()) MediaBox = B;
    const std::string_view Type = PdfFind(Entries, "Type");
    if (Type == "/Page") {
      if (Pages.size() >= static_cast<size_t>(kQnPdfMaxPages)) return false;
      Pages.push_back({Num, Gen, std::move(Entries), Resources, MediaBox});
      return true;
    }
    if (Type != "/Pages") return false;
    std::vector<std::string_view> Kids;
    // Kids may be written in place or as a reference. The children are walked in array order,
    // which gives Pages the order of the document.
    if (!TPdfText(Resolve(PdfFind(Entries, "Kids"))).Array(Kids)) return false;
    for (const std::string_view Kid : Kids)
      if (!Walk(Kid, Resources, MediaBox, Depth + 1, Seen)) return false;
    return true;
  }
};

bool PdfBoxSize(const TPdfFile& File, std::string_view Box, std::pair<double, double>& Size) {
  std::vector<std::string_view> Items;
  if (!TPdfText(File.Resolve(Box)).Array(Items) || Items.size() != 4) return false;
  double V[4];
  for (int i = 0; i < 4; ++i)
    if (!PdfNumber(File.Resolve(Items[i]), V[i])) return false;
  // The two corners may come in either order, hence the absolute differences: both "[0 0 595 842]"
  // and "[595 842 0 0]" give 595 by 842. A box without area is refused.
  Size = {std::abs(V[2] - V[0]), std::abs(V[3] - V[1])};
  return Size.first > 0 && Size.second > 0;
}

std::string PdfNum(double V) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.2f", V);
  return Buf;
}

// A literal string of code-page bytes.
std::string PdfString(const std::string& Text) {
  std::string S = "(";
  for (const char C : Text) {
    const auto B = static_cast<unsigned char>(C);
    // Parentheses and the backslash would otherwise end or alter the string.
    if (C == '(' || C == ')' || C == '\\') {
      S += '\\';
      S += C;
    } else if (B < 32 || B == 127) {
      char Buf[8];
      // Always three octal digits, so that a digit following in the text is not read as part of
      // the code: a line feed before "7" becomes "\0127".
      std::snprintf(Buf, sizeof Buf, "\\%03o", B);
      S += Buf;
    } else {
      S += C;
    }
  }
  return S + ")";
}

// The font: Helvetica of the standard fonts with the code page's letters
// named by their characters.
std::string PdfFontDict(const TQnPdfWidths& Widths) {
  // The widths start at code 32, so entry 0 is the blank, and codes 32 to 255 need 224 entries.
  std::string D = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 255 /Widths [";
  for (size_t i = 0; i < Widths.size(); ++i) {
    if (i) D += ' ';
    D += std::to_string(std::max(0, Widths[i]));
  }
  D += "] /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [128";
  // After "128" the names count upwards one code at a time, so every code needs a name, a blank
  // included, or all later letters would shift. A letter U+0160 is written as "/uni0160".
  for (int C = 128; C < 256; ++C) {
    const std::u16string U = qnCp1250ToUtf16(std::string(1, static_cast<char>(C)));
    char Buf[16];
    // Codes the code page leaves free show as blanks.
    if (U.size() == 1 && U[0] >= 0xA0) std::snprintf(Buf, sizeof Buf, " /uni%04X", static_cast<unsigned>(U[0]));
    else std::snprintf(Buf, sizeof Buf, " /space");
    D += Buf;
  }
  return D + "] >> >>";
}

std::string PdfObject(long long Num, long long Gen, const std::string& Body) {
  return std::to_string(Num) + " " + std::to_string(Gen) + " obj\n" + Body + "\nendobj\n";
}

std::string PdfStream(const std::string& Data) {
  // The length covers Data alone, not the line end before "endstream": for "q" it is 1.
  return "<< /Length " + std::to_string(Data.size()) + " >>\nstream\n" + Data + "\nendstream";
}

// A dictionary written again from its entries, with Extra at its end.
std::string PdfDictText(const std::vector<TPdfEntry>& Entries, const std::set<std::string_view>& Leave,
                        const std::string& Extra) {
  std::string D = "<<";
  for (const TPdfEntry& E : Entries) {
    // Keys in Leave are dropped because Extra brings their replacements; otherwise the key would
    // stand twice. The other values are copied as raw text, so their references still hold in the
    // update.
    if (Leave.count(E.Key)) continue;
    D += " /";
    D += E.Key;
    D += ' ';
    D += E.Value;
  }
  return D + Extra + " >>";
}

// The size of every page of a file that was read; false (and no sizes) where
// one cannot be read.
bool PdfPageSizesOf(const TPdfFile& File, std::vector<std::pair<double, double>>& Sizes) {
  Sizes.clear();
  for (const TPdfPage& P : File.Pages) {
    std::pair<double, double> S;
    if (!PdfBoxSize(File, P.MediaBox, S)) {
      Sizes.clear();
      return false;
    }
    Sizes.push_back(S);
  }
  return true;
}

}  // namespace

double qnPdfTextWidth(const std::string& Text, double Size, const TQnPdfWidths& Widths) {
  double W = 0;
  for (const char C : Text) {
    const auto B = static_cast<unsigned char>(C);
    // Widths are in thousandths of the font size: a letter of width 556 at size 10 adds 5.56.
    // Control characters add nothing.
    if (B >= 32) W += Widths[B - 32];
  }
  return W * Size / 1000.0;
}

bool qnPdfPageSizes(std::string_view Pdf, std::vector<std::pair<double, double>>& Sizes) {
  Sizes.clear();
  TPdfFile File(Pdf);
  return File.Read() && PdfPageSizesOf(File, Sizes);
}

bool qnPdfAddTexts(std::string_view Pdf, const std::vector<std::vector<TQnPdfText>>& Texts,
                   const TQnPdfWidths& Widths, std::string& Out) {
  Out.clear();
  TPdfFile File(Pdf);
  // Texts needs one list per page, in page order; a page without texts gets an empty list.
  if (!File.Read() || File.Pages.size() != Texts.size()) return false;
  // A page whose size cannot be read has no place for a text: the file is
  // refused as qnPdfPageSizes refuses it, so the two never disagree.
  std::vector<std::pair<double, double>> Sizes;
  if (!PdfPageSizesOf(File, Sizes)) return false;
  std::string Tail;
  // Object numbers and where they start in the update.
  std::vector<std::pair<long long, std::pair<size_t, long long>>> Written;
  // The one more is the line feed put between the old bytes and the update. All offsets in the new
  // table count from the start of the whole file, so they are off by one if that line feed goes.
  const size_t Base = Pdf.size() + 1;
  long long Next = File.Size;
  auto Add = [&](long long Num, long long Gen, const std::string& Body) {
    // The offset must be taken before the object is appended to Tail.
    Written.push_back({Num, {Base + Tail.size(), Gen}});
    Tail += PdfObject(Num, Gen, Body);
  };
  const long long Font = Next++;
  Add(Font, 0, PdfFontDict(Widths));
  const long long Save = Next++;
  // This single "q" stream is shared by all pages. It comes before a page's own contents and the
  // "Q" after them, so that transformations or colours the page sets do not carry over into the
  // added texts.
  Add(Save, 0, PdfStream("q"));
  const std::string FontRef = " /" + std::string(kPdfFontName) + " " + std::to_string(Font) + " 0 R";
  // The resources with the font added to their fonts, one object for all
  // pages that share theirs.
  std::map<const char*, long long> NewResources;
  for (size_t P = 0; P < File.Pages.size(); ++P) {
    const TPdfPage& Page = File.Pages[P];
    // The page's contents, saved around, then the texts.
    std::string Draw = "Q";
    for (const TQnPdfText& T : Texts[P]) {
      if (T.Text.empty()) continue;
      Draw += "\nBT\n/" + std::string(kPdfFontName) + " " + PdfNum(T.Size) + " Tf\n" + PdfNum(T.X) + " " +
              PdfNum(T.Y) + " Td\n" + PdfString(T.Text) + " Tj\nET";
    }
    const long long Texts1 = Next++;
    Add(Texts1, 0, PdfStream(Draw));
    std::string Contents = " /Contents [" + std::to_string(Save) + " 0 R";
    const std::string_view Old = PdfFind(Page.Entries, "Contents");
    long long N = 0, G = 0;
    std::vector<std::string_view> Items;
    if (PdfRef(Old, N, G)) {
      Contents += " " + std::string(Old);
    } else if (!Old.empty()) {
      if (!TPdfText(Old).Array(Items)) return false;
      for (const std::string_view I : Items) {
        if (!PdfRef(I, N, G)) return false;
        Contents += " " + std::string(I);
      }
    }
    Contents += " " + std::to_string(Texts1) + " 0 R]";
    const std::string_view OldResources = Page.Resources.empty() ? std::string_view() : File.Resolve(Page.Resources);
    if (!Page.Resources.empty() && OldResources.empty()) return false;
    // The key is the address of the resources' text in the file, so pages that inherit or refer to
    // the same dictionary meet here. Pages with no resources share the null key. Zero means not
    // yet written, as new numbers start at Size, which is above zero.
    long long& Resources = NewResources[OldResources.data()];
    if (Resources == 0) {
      std::vector<TPdfEntry> Entries, Fonts;
      if (!OldResources.empty() && !PdfDictOf(OldResources, Entries)) return false;
      const std::string_view OldFonts = PdfFind(Entries, "Font");
      if (!OldFonts.empty() && !PdfDictOf(File.Resolve(OldFonts), Fonts)) return false;
      Resources = Next++;
      // The old fonts are copied into the new dictionary, so the page's own text still finds them;
      // only an entry under our font name gives way.
      Add(Resources, 0, PdfDictText(Entries, {"Font"}, " /Font " + PdfDictText(Fonts, {kPdfFontName}, FontRef)));
    }
    // The page keeps its number and generation, so the page tree still leads to it, and the newer
    // table makes readers find this version instead of the old one.
    Add(Page.Num, Page.Gen,
        PdfDictText(Page.Entries, {"Contents", "Resources"},
                    " /Resources " + std::to_string(Resources) + " 0 R" + Contents));
  }
  // The update's cross-reference section and trailer.
  std::sort(Written.begin(), Written.end());
  const size_t XrefAt = Base + Tail.size();
  Tail += "xref\n";
  for (const auto& [Num, Where] : Written) {
    char Entry[32];
    // A table entry has a fixed length of 20 bytes, so the zero padding and the two-byte line end
    // matter.
    std::snprintf(Entry, sizeof Entry, "%010zu %05lld n\r\n", Where.first, Where.second);
    Tail += std::to_string(Num) + " 1\n" + Entry;
  }
  std::string Trailer = "<< /Size " + std::to_string(Next) + " /Root " + std::string(PdfFind(File.Trailer, "Root"));
  for (const std::string_view Key : {"Info", "ID"})
    if (const std::string_view V = PdfFind(File.Trailer, Key); !V.empty())
      Trailer += " /" + std::string(Key) + " " + std::string(V);
  // "Prev" leads readers to the old table for every object not written again. Read refuses files
  // with this key, so the result cannot be passed through here a second time: all texts must go in
  // with one call.
  Trailer += " /Prev " + std::to_string(File.XrefAt) + " >>";
  Tail += "trailer\n" + Trailer + "\nstartxref\n" + std::to_string(XrefAt) + "\n%%EOF\n";
  Out.reserve(Base + Tail.size());
  // Out is filled only now, so every earlier return of false leaves it empty.
  Out.assign(Pdf);
  Out += '\n';
  Out += Tail;
  return true;
}

}  // namespace qn
