// The registry: keys holding named, typed values, kept per user between runs.
//
// Each root key is one INI file in the user's configuration folder
// ($XDG_CONFIG_HOME/qnClient/registry/<root>.ini), read and written through
// QSettings. A key path is written as the system names it
// ("\Software\Quarn\qnclient"; "\" or "/" separate the levels); key and value
// names are compared without regard to letter case (code page 1250) and keep
// the case they were created with. A value carries its type beside its data,
// so that reading one type from a value of another fails with
// ERegistryException, and a key exists even when it holds no value.
//
// All names and texts are code-page-1250 strings. The empty value name is the
// key's default value.
//
// One object serves one thread; objects on several threads may share a root
// (QSettings serialises the file). Writes reach the file at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlExceptions.h"

class QSettings;

namespace qn {

QN_EXCEPTION_CLASS(ERegistryException, Exception);

enum TQnRootKey { rkClassesRoot, rkCurrentUser, rkLocalMachine };
enum TQnRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class TQnRegistry {
 public:
  explicit TQnRegistry(TQnRootKey Root = rkCurrentUser);
  ~TQnRegistry();
  TQnRegistry(const TQnRegistry&) = delete;
  TQnRegistry& operator=(const TQnRegistry&) = delete;

  TQnRootKey RootKey() const { return FRoot; }
  // The open key's path as stored ("Software\Quarn\qnclient"); empty at the root.
  std::string CurrentPath() const;

  // Opens Key for reading and writing; a path starting with "\" is taken from
  // the root, any other from the open key. Missing levels are created when
  // CanCreate is set; otherwise a missing key answers false and the open key
  // stays. False as well when the file cannot be written.
  bool OpenKey(const std::string& Key, bool CanCreate);
  // Opens an existing key for reading only; false when it does not exist.
  bool OpenKeyReadOnly(const std::string& Key);
  // Back to the root, read-write.
  void CloseKey();
  bool KeyExists(const std::string& Key);
  // Deletes Key with its values and subkeys; false when it does not exist.
  bool DeleteKey(const std::string& Key);

  bool ValueExists(const std::string& Name);
  // rdUnknown when the value does not exist.
  TQnRegDataType GetDataType(const std::string& Name);
  // The names of the open key's values and subkeys, as stored.
  std::vector<std::string> GetValueNames();
  std::vector<std::string> GetKeyNames();

  // A missing value reads as the empty text; a value of another type raises
  // "Invalid data type for '<Name>'".
  std::string ReadString(const std::string& Name);
  // A missing value raises "Failed to get data for '<Name>'", one of another
  // type "Invalid data type for '<Name>'".
  int ReadInteger(const std::string& Name);
  std::string ReadBinaryData(const std::string& Name);

  // Writing into a key opened read-only, or a file that cannot be written,
  // raises "Failed to set data for '<Name>'".
  void WriteString(const std::string& Name, const std::string& Value);
  void WriteExpandString(const std::string& Name, const std::string& Value);
  void WriteInteger(const std::string& Name, int Value);
  void WriteBinaryData(const std::string& Name, const std::string& Data);
  // False when the value does not exist or the key is read-only.
  bool DeleteValue(const std::string& Name);

  // The INI file that holds Root.
  static std::string FileName(TQnRootKey Root);

 private:
  void Write(const std::string& Name, TQnRegDataType Type, const std::string& Data);
  bool Read(const std::string& Name, TQnRegDataType& Type, std::string& Data);

  TQnRootKey FRoot;
  std::unique_ptr<QSettings> FSettings;
  std::vector<std::string> FPath;  // levels of the open key, UTF-8, as stored
  bool FReadOnly = false;
};

}  // namespace qn
