// Byte-level services under the document loader: named entries appended to a
// file (the program file carries its embedded archive that way), whole-file
// reads and writes, zlib compression of strings, and the scrambled document
// form framed by "qn01" and "qn".
//
// Appended entry, offsets from its first byte, integers little-endian:
//   0      2  N, length of the name field with its terminator
//   2    N-1  name (code page 1250)
//   N+1    1  0x83, terminating the name field
//   N+2    D  data
//   N+D+2  4  absolute file offset of the entry's first byte
//   N+D+6  5  "qnZip"
// D is not stored: it is what lies between the name field and the trailer.
// Entries are found from the end backwards, so a later entry shadows an
// earlier one of the same name; names compare case-insensitively.
//
// Every offset and length read from a file is checked against the file before
// it is used: an entry that does not fit is "File corrupted".
//
// Scrambled form of a text T: "qn01" + C' + "qn", where C is the zlib stream
// of T at level 6 and C'[i] = C[i] XOR ((i + 1) mod 256). No key.
//
// Stateless; safe on any thread (the content server's threads read entries).
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

// zlib failures: the compressor's and the decompressor's.
QN_EXCEPTION_CLASS(EZLibError, Exception);
QN_EXCEPTION_CLASS(EZCompressionError, EZLibError);
QN_EXCEPTION_CLASS(EZDecompressionError, EZLibError);

// Reads entry Name of the file at Path into Data (emptied first). False when
// the file holds no such entry (or no trailer at all); raises "File corrupted"
// for an entry that does not fit the file, and the file errors of the
// platform for a missing or unreadable file.
bool qnReadAppendedEntry(const std::string& Path, const std::string& Name, std::string& Data);
// The appended entry of the program file that holds resource Name of type
// Type (the run-time library's resource names: "LOGO", "#101"; types
// "RCDATA", "#23", "HTML"): "resources/" + Type + "/" + Name. Names compare
// without regard to letter case, as the platform's resource names do. The
// common unit reads TResourceStream's resources from there.
std::string qnResourceEntryName(const std::string& Name, const std::string& Type);
// Listing a container's folder: always the empty text and true.
bool qnListAppendedEntries(const std::string& ContainerPath, const std::string& FolderPath, std::string& Text);

// Reads the rest of Stream into Text and sends the trace line ">>>" + the
// first 128 characters of Path + "...". More than 2 GiB raises ERangeError.
void qnReadStreamText(std::istream& Stream, std::string& Text, const std::string& Path);
// The whole file.
std::string qnReadFile(const std::string& Path);
// Creates or replaces the file with every byte (qnReplaceFile: a failed
// write keeps the old content).
void qnWriteFile(const std::string& Path, std::string_view Text);
// The same, moving aside (qnReplaceFile, TQnWriteWay::MoveAside): where the
// folder may not be written, "Cannot rename " + Path.
void qnSafeWriteFile(const std::string& Path, std::string_view Text);
// The names of the plain files of a folder, separated by CR LF, in
// case-insensitive name order.
std::string qnListFolderFiles(const std::string& FolderPath);

// A zlib stream (header and Adler-32 trailer) at level 6.
std::string qnCompressString(std::string_view Text);
// Inflates a zlib stream. A damaged stream, or one that ends before its end
// mark, raises EZDecompressionError; the empty text inflates to the empty
// text. Output beyond 2 GiB raises EZDecompressionError.
std::string qnDecompressString(std::string_view Stream);

// "qn" + "01" at the start and "qn" at the end, case-sensitive.
bool qnIsEncodedDocument(std::string_view Text);
std::string qnEncodeDocument(std::string_view Text);
// Raises "Document not encoded" for a text without the frame.
std::string qnDecodeDocument(std::string_view Text);
// Rewrites the file in the scrambled form unless it already is in it.
void qnEncodeDocumentFile(const std::string& Path);

}  // namespace qn
