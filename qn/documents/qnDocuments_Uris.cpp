// Resolution of relative document URLs: qnResolveUri, also the common unit's
// URI-resolver hook.
//
// Document URLs are code-page-1250 texts that are rarely proper URIs: Windows
// drive paths ("C:\data\x.xml"), blanks, backslashes, raw bytes above 127,
// container paths with "!". The resolution itself follows the reference
// resolution of RFC 3986 (section 5.2) over the bytes as they stand, with two
// liberties the document URLs need: "\" separates path segments like "/"
// (written out as "/"), and a base without scheme is merged all the same
// (leading ".." of a relative base are kept), so that plain paths resolve
// against each other. Drive letters and blanks are hidden from the
// resolution by EncodeUriPath and brought back by DecodeUriPath.
//
// A text holding a control character is no URI: its resolution fails.
//
// Trap: the "!" of a container path would read as part of a segment name, so
// it is turned into "/" for the resolution and put back afterwards, but only
// where the result still shares the base's text up to it; a result that
// climbed out of the container has no "!" to put back.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn {
namespace {

constexpr std::string_view kColonMark = "/ThIsIsCoLoN";

bool IsSlash(char C) { return C == '/' || C == '\\'; }
bool IsAsciiLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The five components of a reference (RFC 3986 appendix B, with the scheme
// held to its grammar so that "a b:c" or a drive letter left over is a path).
struct TUriRef {
  std::optional<std::string> Scheme;
  std::optional<std::string> Authority;
  std::string Path;
  std::optional<std::string> Query;
  std::optional<std::string> Fragment;
};

bool IsScheme(std::string_view S) {
  if (S.empty() || !IsAsciiLetter(S[0])) return false;
  for (char c : S)
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

TUriRef ParseRef(std::string_view S) {
  TUriRef r;
  if (const size_t hash = S.find('#'); hash != std::string_view::npos) {
    r.Fragment = std::string(S.substr(hash + 1));
    S = S.substr(0, hash);
  }
  if (const size_t q = S.find('?'); q != std::string_view::npos) {
    r.Query = std::string(S.substr(q + 1));
    S = S.substr(0, q);
  }
  // Backslashes separate segments; the authority ends at either slash.
  std::string rest(S);
  for (char& c : rest)
    if (c == '\\') c = '/';
  const size_t colon = rest.find(':');
  if (colon != std::string::npos && rest.find('/') > colon && IsScheme(std::string_view(rest).substr(0, colon))) {
    r.Scheme = rest.substr(0, colon);
    rest.erase(0, colon + 1);
  }
  if (rest.compare(0, 2, "//") == 0) {
    const size_t end = rest.find('/', 2);
    r.Authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest.erase(0, end == std::string::npos ? rest.size() : end);
  }
  r.Path = std::move(rest);
  return r;
}

// RFC 3986 5.2.4. A relative path keeps the ".." that climb above its start
// (it may be merged into a longer path later); an absolute one drops them.
std::string RemoveDotSegments(const std::string& Path) {
  const bool absolute = !Path.empty() && Path[0] == '/';
  std::vector<std::string> out;
  size_t pos = absolute ? 1 : 0;
  bool trailingSlash = false;
  int kept = 0;  // leading ".." kept in a relative path
  while (pos <= Path.size()) {
    const size_t slash = Path.find('/', pos);
    const bool last = slash == std::string::npos;
    std::string seg = Path.substr(pos, last ? std::string::npos : slash - pos);
    trailingSlash = false;
    if (seg == ".") {
      trailingSlash = true;
    } else if (seg == "..") {
      if (static_cast<int>(out.size()) > kept) {
        out.pop_back();
      } else if (!absolute) {
        out.push_back("..");
        ++kept;
      }
      trailingSlash = true;
    } else {
      out.push_back(std::move(seg));
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string s = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) s += '/';
    s += out[i];
  }
  if (trailingSlash && !out.empty() && !out.back().empty()) s += '/';
  return s;
}

// RFC 3986 5.2.3.
std::string Merge(const TUriRef& Base, const std::string& RefPath) {
  if (Base.Authority && Base.Path.empty()) return "/" + RefPath;
  const size_t slash = Base.Path.rfind('/');
  if (slash == std::string::npos) return RefPath;
  return Base.Path.substr(0, slash + 1) + RefPath;
}

std::string Recompose(const TUriRef& T) {
  std::string s;
  if (T.Scheme) s += *T.Scheme + ":";
  if (T.Authority) s += "//" + *T.Authority;
  s += T.Path;
  if (T.Query) s += "?" + *T.Query;
  if (T.Fragment) s += "#" + *T.Fragment;
  return s;
}

bool HasControl(std::string_view S) {
  for (unsigned char c : S)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// RFC 3986 5.2.2 (strict: a reference with a scheme stands on its own).
std::optional<std::string> ResolveReference(std::string_view Ref, std::string_view BaseText) {
  if (HasControl(Ref) || HasControl(BaseText)) return std::nullopt;
  const TUriRef r = ParseRef(Ref);
  const TUriRef base = ParseRef(BaseText);
  TUriRef t;
  if (r.Scheme) {
    t = r;
    t.Path = RemoveDotSegments(r.Path);
  } else {
    if (r.Authority) {
      t.Authority = r.Authority;
      t.Path = RemoveDotSegments(r.Path);
      t.Query = r.Query;
    } else {
      if (r.Path.empty()) {
        t.Path = base.Path;
        t.Query = r.Query ? r.Query : base.Query;
      } else {
        t.Path = RemoveDotSegments(r.Path[0] == '/' ? r.Path : Merge(base, r.Path));
        t.Query = r.Query;
      }
      t.Authority = base.Authority;
    }
    t.Scheme = base.Scheme;
  }
  t.Fragment = r.Fragment;
  return Recompose(t);
}

}  // namespace

std::string EncodeUriPath(const std::string& Text) {
  std::string s = Text;
  size_t from = 0;
  for (;;) {
    const size_t colon = s.find(':', from);
    if (colon == std::string::npos) break;
    const size_t prev = colon == 0 ? std::string::npos : s.rfind(':', colon - 1);
    const size_t start = prev == std::string::npos ? 0 : prev + 1;
    size_t end = start;
    while (end < colon && !IsSlash(s[end])) ++end;
    if (end - start == 1 && IsAsciiLetter(s[start])) {
      // The character before the ":" goes behind the mark; for a drive path
      // this is the letter that was checked.
      const char letter = s[colon - 1];
      s.replace(colon - 1, 2, std::string(kColonMark) + letter);
      from = colon - 1 + kColonMark.size() + 1;
    } else {
      from = colon + 1;
    }
  }
  for (char& c : s)
    if (c == ' ') c = '+';
  return s;
}

std::string DecodeUriPath(const std::string& Text) {
  std::string s;
  s.reserve(Text.size());
  size_t pos = 0;
  for (;;) {
    const size_t mark = Text.find(kColonMark, pos);
    if (mark == std::string::npos || mark + kColonMark.size() >= Text.size()) {
      s.append(Text, pos, std::string::npos);
      break;
    }
    s.append(Text, pos, mark - pos);
    s += Text[mark + kColonMark.size()];
    s += ':';
    pos = mark + kColonMark.size() + 1;
  }
  for (char& c : s)
    if (c == '+') c = ' ';
  return s;
}

std::string qnResolveUri(const std::string& RelUri, const std::string& BaseUri) {
  const std::string baseUrl = qnGetBaseUrl();
  std::string base = EncodeUriPath(BaseUri);
  // Without a base URL there is nothing to make BaseUri absolute with.
  if (!baseUrl.empty())
    if (auto absolute = ResolveReference(base, EncodeUriPath(baseUrl))) base = std::move(*absolute);
  const size_t bang = base.find('!');
  if (bang != std::string::npos) base[bang] = '/';
  std::optional<std::string> result = ResolveReference(EncodeUriPath(RelUri), base);
  if (!result) return RelUri;
  if (bang != std::string::npos && result->size() > bang && result->compare(0, bang + 1, base, 0, bang + 1) == 0)
    (*result)[bang] = '!';
  return DecodeUriPath(*result);
}

}  // namespace qn
