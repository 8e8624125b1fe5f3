// See qnRegistry.h.
//
// Layout inside the INI file: a registry key is a QSettings group (its levels
// joined by "/"); each value is a QSettings key whose text is "<type>:<data>"
// (sz, expand_sz, dword, hex). A value's name is escaped so that "/", "\" and
// "@" survive QSettings ("%2F", "%5C", "%40", "%" as "%25"); the default value
// is "@". The entry "%" (which no escaped name can be) marks that the key
// exists, since QSettings knows no empty groups.
#include "platform/qnRegistry.h"

#include <QSettings>
#include <QStandardPaths>
#include <filesystem>

#include "platform/rtl/rtlCodePage.h"

namespace qn {
namespace {

// UnescapeName turns a lone "%" into itself, so code that lists or looks up values has to leave
// this entry out before unescaping. Otherwise the marker would show up as a value named "%".
const QString kMarker = QStringLiteral("%");

// The length goes along with the pointer, so the text does not end at an embedded NUL.
QString ToQ(const std::string& s) {
  const std::u16string u = qnCp1250ToUtf16(s);
  return QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
}

std::string FromQ(const QString& s) { return qnUtf16ToCp1250(s.toStdU16String()); }

// Empty levels are dropped, so doubled or trailing separators do no harm: "\Software\\Quarn\"
// gives Software and Quarn with Absolute set. Both "" and "\" give no levels and differ only in
// Absolute: the first means the open key, the second the root.
std::vector<std::string> SplitKey(const std::string& Key, bool& Absolute) {
  Absolute = !Key.empty() && (Key[0] == '\\' || Key[0] == '/');
  std::vector<std::string> levels;
  std::string level;
  for (char c : Key) {
    if (c == '\\' || c == '/') {
      if (!level.empty()) levels.push_back(level);
      level.clear();
    } else {
      level += c;
    }
  }
  if (!level.empty()) levels.push_back(level);
  return levels;
}

// Levels must be stored names in UTF-8, as FPath and Resolve's result hold them. The levels
// SplitKey returns are still code page 1250 and have to pass through Resolve first. No levels give
// the empty path, which is the root.
QString Join(const std::vector<std::string>& Levels) {
  QString path;
  for (const std::string& l : Levels) {
    if (!path.isEmpty()) path += u'/';
    path += QString::fromStdString(l);
  }
  return path;
}

// The QSettings key of Name inside Group.
QString Child(const QString& Group, const QString& Name) {
  // At the root the group is empty, and the name stands alone without a leading "/".
  return Group.isEmpty() ? Name : Group + u'/' + Name;
}

// Each character of the name is looked at once, so the "%" of an inserted escape is not escaped
// again: "a/b%" becomes "a%2Fb%25". A value really named "@" is stored as "%40" and so stays apart
// from the default value.
QString EscapeName(const std::string& Name) {
  if (Name.empty()) return QStringLiteral("@");
  QString out;
  for (QChar c : ToQ(Name)) {
    switch (c.unicode()) {
      case '%': out += QStringLiteral("%25"); break;
      case '/': out += QStringLiteral("%2F"); break;
      case '\\': out += QStringLiteral("%5C"); break;
      case '@': out += QStringLiteral("%40"); break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeName(const QString& Stored) {
  if (Stored == QStringLiteral("@")) return {};
  QString out;
  for (qsizetype i = 0; i < Stored.size(); ++i) {
    // Both digits must lie inside the text. A "%" too near the end, or one whose next two
    // characters do not parse as a hexadecimal number, is kept as it stands.
    if (Stored[i] == u'%' && i + 2 < Stored.size()) {
      bool ok = false;
      const int code = Stored.mid(i + 1, 2).toInt(&ok, 16);
      if (ok) {
        out += QChar(code);
        // Skips the two digits; the loop's own step then passes the "%".
        i += 2;
        continue;
      }
    }
    out += Stored[i];
  }
  return FromQ(out);
}

// The tag is part of the stored format: changing one makes values already written read back as
// rdUnknown. "none" is a tag TagType does not recognise, so it reads back as rdUnknown too.
const char* TypeTag(TQnRegDataType Type) {
  switch (Type) {
    case rdString: return "sz";
    case rdExpandString: return "expand_sz";
    case rdInteger: return "dword";
    case rdBinary: return "hex";
    case rdUnknown: break;
  }
  return "none";
}

// Searches through TypeTag, so that the tags are spelled in one place only. A new type must be
// added to this list as well as to that switch.
TQnRegDataType TagType(std::string_view Tag) {
  for (TQnRegDataType t : {rdString, rdExpandString, rdInteger, rdBinary})
    if (Tag == TypeTag(t)) return t;
  return rdUnknown;
}

const char* RootName(TQnRootKey Root) {
  switch (Root) {
    case rkClassesRoot: return "HKEY_CLASSES_ROOT";
    case rkLocalMachine: return "HKEY_LOCAL_MACHINE";
    case rkCurrentUser: break;
  }
  return "HKEY_CURRENT_USER";
}

// The stored child (group or key) of Group whose name matches Name without
// regard to case; empty when none does.
QString FindChild(QSettings& S, const QString& Group, const std::string& Name, bool Groups) {
  S.beginGroup(Group);
  const QStringList children = Groups ? S.childGroups() : S.childKeys();
  // The group is left before any return, because the other calls on the same QSettings object pass
  // full paths, which an open group would prefix.
  S.endGroup();
  for (const QString& c : children) {
    if (!Groups && c == kMarker) continue;
    // Group names are stored unescaped, value names escaped, so each needs its own way back before
    // the comparison.
    const std::string name = Groups ? FromQ(c) : UnescapeName(c);
    if (qnAnsiSameText(name, Name)) return c;
  }
  // Empty can stand for "none" because even the default value has a stored name, "@".
  return {};
}

// Resolves Levels (code page 1250) below Base to their stored names (UTF-8).
// Levels that do not exist keep the given name; Found tells how many exist.
std::vector<std::string> Resolve(QSettings& S, const std::vector<std::string>& Base,
                                 const std::vector<std::string>& Levels, size_t& Found) {
  std::vector<std::string> path = Base;
  Found = 0;
  bool missing = false;
  for (const std::string& l : Levels) {
    QString stored;
    // Below a missing level nothing can exist, so the search stops there. Found therefore counts
    // the leading levels that exist: for Software\Quarn\New with only New missing it is 2, and the
    // levels from index 2 on are the new ones.
    if (!missing) stored = FindChild(S, Join(path), l, true);
    if (stored.isEmpty()) {
      missing = true;
      path.push_back(ToQ(l).toStdString());
    } else {
      ++Found;
      path.push_back(stored.toStdString());
    }
  }
  return path;
}

}  // namespace

std::string TQnRegistry::FileName(TQnRootKey Root) {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return (config + QStringLiteral("/qnClient/registry/") + QLatin1String(RootName(Root)) +
          QStringLiteral(".ini"))
      .toStdString();
}

TQnRegistry::TQnRegistry(TQnRootKey Root) : FRoot(Root) {
  const std::filesystem::path file = FileName(Root);
  std::error_code ec;
  // create_directories answers true only when it made a folder, so one that already exists keeps
  // its permissions. Both calls report file system errors through ec instead of throwing.
  if (std::filesystem::create_directories(file.parent_path(), ec))
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, ec);
  FSettings = std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

// Defined here, where QSettings is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
TQnRegistry::~TQnRegistry() = default;

// The result has no leading "\", so OpenKey would take it as relative to the open key; put one in
// front to return to the same place.
std::string TQnRegistry::CurrentPath() const {
  std::string path;
  for (const std::string& l : FPath) {
    if (!path.empty()) path += '\\';
    path += FromQ(QString::fromStdString(l));
  }
  return path;
}

// Works on a local path and changes FPath and FReadOnly only at the end, so every false answer
// leaves the open key and its mode as they were.
bool TQnRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  bool absolute = false;
  const std::vector<std::string> levels = SplitKey(Key, absolute);
  size_t found = 0;
  const std::vector<std::string> base = absolute ? std::vector<std::string>{} : FPath;
  std::vector<std::string> path = Resolve(*FSettings, base, levels, found);
  if (found < levels.size() && !CanCreate) return false;
  if (!FSettings->isWritable()) return false;
  if (found < levels.size()) {
    // Every new level gets its marker, so that it outlives the deletion of
    // the subkeys below it.
    std::vector<std::string> level = base;
    // path holds the base levels followed by the requested ones, hence the offset. With base
    // Software and levels Quarn\New, where Quarn exists, found is 1 and only i = 1 writes an
    // entry, "Software/Quarn/New/%".
    for (size_t i = 0; i < levels.size(); ++i) {
      level.push_back(path[base.size() + i]);
      if (i >= found) FSettings->setValue(Child(Join(level), kMarker), QString());
    }
    FSettings->sync();
    if (FSettings->status() != QSettings::NoError) return false;
  }
  FPath = std::move(path);
  FReadOnly = false;
  return true;
}

bool TQnRegistry::OpenKeyReadOnly(const std::string& Key) {
  bool absolute = false;
  const std::vector<std::string> levels = SplitKey(Key, absolute);
  size_t found = 0;
  std::vector<std::string> path =
      Resolve(*FSettings, absolute ? std::vector<std::string>{} : FPath, levels, found);
  if (found < levels.size()) return false;
  FPath = std::move(path);
  // Makes Write, DeleteValue and DeleteKey refuse until OpenKey or CloseKey clears it.
  FReadOnly = true;
  return true;
}

void TQnRegistry::CloseKey() {
  FPath.clear();
  FReadOnly = false;
}

// Only the count from Resolve matters here. A key without levels, "" or "\", counts as existing.
bool TQnRegistry::KeyExists(const std::string& Key) {
  bool absolute = false;
  const std::vector<std::string> levels = SplitKey(Key, absolute);
  size_t found = 0;
  Resolve(*FSettings, absolute ? std::vector<std::string>{} : FPath, levels, found);
  return found == levels.size();
}

bool TQnRegistry::DeleteKey(const std::string& Key) {
  bool absolute = false;
  const std::vector<std::string> levels = SplitKey(Key, absolute);
  // Without levels the path would be the open key itself or the root, and removing the empty path
  // would clear the whole file. The read-only mode blocks absolute paths too.
  if (levels.empty() || FReadOnly) return false;
  size_t found = 0;
  const std::vector<std::string> path =
      Resolve(*FSettings, absolute ? std::vector<std::string>{} : FPath, levels, found);
  if (found < levels.size()) return false;
  FSettings->remove(Join(path));
  FSettings->sync();
  return FSettings->status() == QSettings::NoError;
}

// When the value is missing, Type and Data are left untouched.
bool TQnRegistry::Read(const std::string& Name, TQnRegDataType& Type, std::string& Data) {
  const QString stored = FindChild(*FSettings, Join(FPath), Name, false);
  if (stored.isEmpty()) return false;
  const QString text = FSettings->value(Child(Join(FPath), stored)).toString();
  // The first colon ends the tag, so the data may contain more of them: "sz:C:\Data" splits into
  // "sz" and "C:\Data". Text without a colon is returned whole as rdUnknown.
  const qsizetype colon = text.indexOf(u':');
  Type = colon < 0 ? rdUnknown : TagType(text.left(colon).toStdString());
  const QString data = colon < 0 ? text : text.mid(colon + 1);
  // Binary data bypasses the code page conversion, which is meant for text and could alter the
  // bytes.
  if (Type == rdBinary) {
    const QByteArray bytes = QByteArray::fromHex(data.toLatin1());
    Data.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
  } else {
    Data = FromQ(data);
  }
  return true;
}

void TQnRegistry::Write(const std::string& Name, TQnRegDataType Type, const std::string& Data) {
  if (FReadOnly || !FSettings->isWritable())
    throw ERegistryException("Failed to set data for '" + Name + "'");
  // An existing value is overwritten under its stored spelling, so writing "PORT" over "Port" does
  // not add a second entry. The new type replaces the old one without a check.
  QString stored = FindChild(*FSettings, Join(FPath), Name, false);
  if (stored.isEmpty()) stored = EscapeName(Name);
  QString text = QLatin1String(TypeTag(Type)) + u':';
  // Bytes become hexadecimal digits, which an INI text can hold: 01 FF is stored as "hex:01ff".
  if (Type == rdBinary)
    text += QString::fromLatin1(QByteArray(Data.data(), static_cast<qsizetype>(Data.size())).toHex());
  else
    text += ToQ(Data);
  FSettings->setValue(Child(Join(FPath), stored), text);
  // Writes the change out now, so that the status below covers this write and a failure reaches
  // the caller.
  FSettings->sync();
  if (FSettings->status() != QSettings::NoError)
    throw ERegistryException("Failed to set data for '" + Name + "'");
}

bool TQnRegistry::ValueExists(const std::string& Name) {
  return !FindChild(*FSettings, Join(FPath), Name, false).isEmpty();
}

// A value with an unrecognised tag also answers rdUnknown; ValueExists tells it from a missing
// one.
TQnRegDataType TQnRegistry::GetDataType(const std::string& Name) {
  TQnRegDataType type = rdUnknown;
  std::string data;
  return Read(Name, type, data) ? type : rdUnknown;
}

std::vector<std::string> TQnRegistry::GetValueNames() {
  FSettings->beginGroup(Join(FPath));
  const QStringList keys = FSettings->childKeys();
  FSettings->endGroup();
  std::vector<std::string> names;
  for (const QString& k : keys)
    if (k != kMarker) names.push_back(UnescapeName(k));
  return names;
}

std::vector<std::string> TQnRegistry::GetKeyNames() {
  FSettings->beginGroup(Join(FPath));
  const QStringList groups = FSettings->childGroups();
  FSettings->endGroup();
  std::vector<std::string> names;
  for (const QString& g : groups) names.push_back(FromQ(g));
  return names;
}

std::string TQnRegistry::ReadString(const std::string& Name) {
  TQnRegDataType type = rdUnknown;
  std::string data;
  // A missing value leaves before the type check, so it gives the empty text and not an exception.
  if (!Read(Name, type, data)) return {};
  if (type != rdString && type != rdExpandString)
    throw ERegistryException("Invalid data type for '" + Name + "'");
  // Text of type rdExpandString is returned as stored, with nothing expanded.
  return data;
}

int TQnRegistry::ReadInteger(const std::string& Name) {
  TQnRegDataType type = rdUnknown;
  std::string data;
  if (!Read(Name, type, data)) throw ERegistryException("Failed to get data for '" + Name + "'");
  if (type != rdInteger) throw ERegistryException("Invalid data type for '" + Name + "'");
  // toInt gives 0 when the stored text is not a decimal number or does not fit an int.
  return QString::fromStdString(data).toInt();
}

std::string TQnRegistry::ReadBinaryData(const std::string& Name) {
  TQnRegDataType type = rdUnknown;
  std::string data;
  if (!Read(Name, type, data)) throw ERegistryException("Failed to get data for '" + Name + "'");
  if (type != rdBinary) throw ERegistryException("Invalid data type for '" + Name + "'");
  return data;
}

void TQnRegistry::WriteString(const std::string& Name, const std::string& Value) {
  Write(Name, rdString, Value);
}

void TQnRegistry::WriteExpandString(const std::string& Name, const std::string& Value) {
  Write(Name, rdExpandString, Value);
}

// Stored as signed decimal text, the form ReadInteger parses: -5 becomes "dword:-5".
void TQnRegistry::WriteInteger(const std::string& Name, int Value) {
  Write(Name, rdInteger, std::to_string(Value));
}

void TQnRegistry::WriteBinaryData(const std::string& Name, const std::string& Data) {
  Write(Name, rdBinary, Data);
}

bool TQnRegistry::DeleteValue(const std::string& Name) {
  if (FReadOnly) return false;
  // FindChild passes over the marker, so it cannot be deleted as a value, and a key created by
  // OpenKey outlives its last value.
  const QString stored = FindChild(*FSettings, Join(FPath), Name, false);
  if (stored.isEmpty()) return false;
  FSettings->remove(Child(Join(FPath), stored));
  FSettings->sync();
  return FSettings->status() == QSettings::NoError;
}

}  // namespace qn
