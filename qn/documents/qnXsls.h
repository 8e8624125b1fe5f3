// XSL transformation: compiled stylesheets, the process-wide stylesheet cache
// keyed by path, and the "qnmode" parameter.
//
// A TXslTransformer holds one compiled stylesheet (libxslt with the EXSLT
// extensions). Views transform their data at every refresh, so the cache
// compiles each stylesheet path once; a changed stylesheet file is not seen
// until qnXslCacheClear.
//
// Invariants:
// - Stylesheets, their includes and imports, and documents that document()
//   asks for are read only through this unit's loader: a local file path (or
//   "file:" URL) by the common unit's file reading, anything else through
//   the document loader hook. A stylesheet given as text resolves no external
//   reference at all. Transformations never write files or reach the
//   network by themselves.
// - The output is always serialised in windows-1250, whatever the
//   stylesheet's xsl:output says; characters the code page lacks become
//   character references. So a narrow (code page 1250) result loses nothing.
// - Input texts are characters, not bytes: an encoding declared inside them
//   is ignored, as it is for text handed over in memory.
// - An input text reads as a document reads it: control bytes in its values
//   reach the stylesheet as characters and the result as the bytes they
//   are, in text, XML and HTML output alike; a NUL ends no input. So does a
//   file a stylesheet reads (document(), includes, imports, a stylesheet
//   given by path): its encoding is found as the document reader finds it.
// - "qnmode": a transformer remembers a mode once it was given; a later run
//   without mode sees the empty text, not the stylesheet's default.
//
// Main thread only. Failures raise Exception with the parser's or the
// processor's message; nothing of libxslt's error printing reaches stderr.
#pragma once

#include <memory>
#include <string>

#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlUnits.h"

namespace qn {

class TXslTransformer {
 public:
  TXslTransformer();
  // Releases the stylesheet (LoadFromUrl with an empty path).
  ~TXslTransformer();
  TXslTransformer(const TXslTransformer&) = delete;
  TXslTransformer& operator=(const TXslTransformer&) = delete;

  // Compiles the stylesheet at Path (code page 1250), includes and imports
  // resolved against it. The same trimmed text as the present Key does
  // nothing; an empty one releases the stylesheet. A stylesheet that does
  // not parse or compile raises; the transformer then holds none, and its
  // Key is the new one all the same.
  void LoadFromUrl(const std::string& Path);
  // The same from stylesheet text (code page 1250, or UTF-16), with no
  // external reference resolved.
  void LoadFromText(const std::string& Text);
  void LoadFromText(const std::u16string& Text);

  // Runs the stylesheet on the XML text Xml (code page 1250 or UTF-16) with
  // the mode Mode (code page 1250); the result is windows-1250 text, widened
  // for a wide Xml. Without a stylesheet, Xml comes back unchanged.
  std::string Transform(const std::string& Xml, const std::string& Mode);
  std::u16string Transform(const std::u16string& Xml, const std::string& Mode);

  // The trimmed path or text the stylesheet was built from (code page 1250).
  std::string Key() const;
  bool HasProcessor() const;
  // The last run set a non-empty mode.
  bool ModeSet() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
  void Load(const std::string& TrimmedUtf8, bool FromUrl);
  std::string TransformUtf8(const std::string& Xml, const std::string& Mode);
};

// The first cached transformer whose Key equals Path (trimmed), ignoring
// letter case; null when none.
TXslTransformer* FindCachedXsl(const std::string& Path);
// Transforms with the cached transformer of Path, compiling and caching it
// first when there is none. A stylesheet that fails to load is not cached.
std::string qnXslCachedTransform(const std::string& Xml, const std::string& Path, const std::string& Mode);
std::u16string qnXslCachedTransform(const std::u16string& Xml, const std::string& Path, const std::string& Mode);
// Frees every cached transformer.
void qnXslCacheClear();
int qnXslCacheCount();

// The script functions.
std::u16string qnXslTransform(const std::u16string& Source, const std::u16string& Template,
                              const std::u16string& Mode);
std::u16string qnXslFileTransform(const std::u16string& Source, const std::string& TemplatePath,
                                  const std::string& Mode);
std::string qnXsl(const std::string& Source, const std::string& TemplatePath, const std::string& Mode);
std::string qnXslString(const std::string& Source, const std::string& Template, const std::string& Mode);

// Initialisation and finalisation of the transformation unit; after the
// document unit in the unit list.
extern const TQnUnit qnXslsUnit;

}  // namespace qn
