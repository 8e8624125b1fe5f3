// The "CLASSES" class import: string lists, a bit set, a text parser,
// collections and the stream classes for scripts. See scStdImports.h.
//
// The run-time members are small routines over the platform classes. They
// check what a script can get wrong and the platform would not survive: an
// object parameter that is nil raises an Exception naming it, a buffer
// string bounds the bytes a stream call moves, a 64-bit position or size
// that a Longint cannot hold raises EStreamError, and an item a script makes
// in a collection must be of the collection's item class (EListError
// "Invalid property value", as when one is moved in). Errors of the platform
// classes themselves pass on as they are, so a script sees their messages.
//
// TStrings.Names is declared read-write but has a read operation only: a
// script that assigns to it compiles and fails to load with "Cannot
// Import". TStrings.GETTEXT answers a copy of the text up to its first NUL
// byte, which goes straight into the script's string (no buffer is handed
// out that the script would have to free).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/rtl/rtlBits.h"
#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlCollections.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlParser.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/engine/scClassImport.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scStdImports.h"

namespace qn {

namespace {

// ---------------------------------------------------------------------------
// Compile-time declarations.

struct TConstantRow {
  // The name a script uses for the constant; ScCompileImportClasses hands it to the compiler as
  // written here.
  const char* Name;
  // The name of the script type the constant gets, not a C++ type. It decides what the constant
  // can be used with, for example Char for the parser's token codes.
  const char* Type;
  // The ordinal value, held in 32 bits whatever Type says. The largest in the table, MSecPerDay,
  // is 86400 * 1000 = 86400000 and fits with room to spare.
  std::int32_t Value;
};

// The values must agree with what the run-time half accepts. The soFrom values 0, 1 and 2 are the
// origins StreamSeek takes, and the five token codes are Char because TParser's TOKEN, NEXTTOKEN
// and CHECKTOKEN use that type. The fmOpen and fmShare values occupy separate bits, so a script
// combines them: fmOpenReadWrite or fmShareDenyWrite is 2 + 32 = 34.
constexpr TConstantRow Constants[] = {
    {"soFromBeginning", "Longint", 0},   {"soFromCurrent", "Longint", 1},      {"soFromEnd", "Longint", 2},
    {"toEOF", "Char", 0},                {"toSymbol", "Char", 1},              {"toString", "Char", 2},
    {"toInteger", "Char", 3},            {"toFloat", "Char", 4},               {"fmCreate", "Longint", 65535},
    {"fmOpenRead", "Longint", 0},        {"fmOpenWrite", "Longint", 1},        {"fmOpenReadWrite", "Longint", 2},
    {"fmShareCompat", "Longint", 0},     {"fmShareExclusive", "Longint", 16},  {"fmShareDenyWrite", "Longint", 32},
    {"SecsPerDay", "Longint", 86400},    {"MSecPerDay", "Longint", 86400000},  {"DateDelta", "Longint", 693594},
};

// Pairs of a type name and its definition in script syntax. The order of the names in an
// enumeration gives their ordinals, so dupIgnore, dupAccept and dupError are 0, 1 and 2, the same
// range that SetDuplicates checks. TNotifyEvent names TObject, which the "SYSTEM" half has
// declared by then.
constexpr const char* TypeRows[][2] = {
    {"TAlignment", "(taLeftJustify, taRightJustify, taCenter)"},
    {"THelpEvent", "function (Command: Word; Data: Longint; var CallHelp: Boolean): Boolean"},
    {"TGetStrProc", "procedure(const S: string)"},
    {"TDuplicates", "(dupIgnore, dupAccept, dupError)"},
    {"TOperation", "(opInsert, opRemove)"},
    {"TNotifyEvent", "procedure (Sender: TObject)"},
};

// A member row of a compile-time class: a declaration, or a property with
// its type list and access. Rows marked Streams exist only with streams.
struct TMemberRow {
  // This field also selects the kind of row: when it is set, AddMembers reads no other field than
  // Streams.
  const char* Decl;  // a method or constructor heading; null for a property
  const char* Name;  // property name
  // The property's own type first, then the types of its indexes, separated by blanks. "String
  // Integer" is a string reached by a number, as in Strings[0], and "String String" is a string
  // reached by a string, as in Values['key'].
  const char* Types;
  // One of the pa access codes. It says what the compiler lets a script write, which can be more
  // than the run-time half offers, as with Names.
  std::uint8_t Access;
  // Set on single members of a class that exists in both modes. Classes that exist only with
  // streams leave it unset, because their whole declaration is conditional in
  // ScCompileImportClasses.
  bool Streams;
};

// Builds a declaration row. The access value is only a filler, since AddMembers does not read it
// when Decl is set.
constexpr TMemberRow Method(const char* Decl, bool Streams = false) {
  return {Decl, nullptr, nullptr, paReadWrite, Streams};
}
// Builds a property row; the null Decl is what makes AddMembers treat it as a property.
constexpr TMemberRow Property(const char* Name, const char* Types, std::uint8_t Access, bool Streams = false) {
  return {nullptr, Name, Types, Access, Streams};
}

// Four rows are marked Streams: LoadFromFile, SaveToFile, LoadFromStream and SaveToStream.
// ImportStrings puts the same four behind its own flag, so a change to one of these marks needs
// the matching change there.
constexpr TMemberRow StringsRows[] = {
    Method("function Add(S: string): Integer;"),
    Method("procedure Append(S: string);"),
    Method("procedure AddStrings(Strings: TStrings);"),
    Method("procedure Clear;"),
    Method("procedure Delete(Index: Integer);"),
    Method("function IndexOf(const S: string): Integer; "),
    Method("procedure Insert(Index: Integer; S: string); "),
    Property("Count", "Integer", paReadOnly),
    Property("Text", "String", paReadWrite),
    Property("CommaText", "String", paReadWrite),
    Method("procedure LoadFromFile(FileName: string); ", true),
    Method("procedure SaveToFile(FileName: string); ", true),
    Property("Strings", "String Integer", paReadWrite),
    Property("Objects", "TObject Integer", paReadWrite),
    Method("procedure BeginUpdate;"),
    Method("procedure EndUpdate;"),
    Method("function Equals(Strings: TStrings): Boolean;"),
    Method("procedure Exchange(Index1, Index2: Integer);"),
    Method("function IndexOfName(Name: string): Integer;"),
    Method("procedure LoadFromStream(Stream: TStream); ", true),
    Method("procedure Move(CurIndex, NewIndex: Integer); "),
    Method("procedure SaveToStream(Stream: TStream); ", true),
    Method("procedure SetText(Text: PChar); "),
    Property("Names", "String Integer", paReadWrite),
    Property("Values", "String String", paReadWrite),
    Method("function ADDOBJECT(S:STRING;AOBJECT:TOBJECT):INTEGER"),
    Method("procedure APPEND(S:STRING)"),
    Method("function GETTEXT:PCHAR"),
    Method("function INDEXOFOBJECT(AOBJECT:TOBJECT):INTEGER"),
    Method("procedure INSERTOBJECT(INDEX:INTEGER;S:STRING;AOBJECT:TOBJECT)"),
};

// TDUPLICATES and TNOTIFYEVENT come from TypeRows, so those types have to be declared before this
// table is applied. FIND hands the position back through its var parameter and the success as its
// result.
constexpr TMemberRow StringListRows[] = {
    Method("function FIND(S:STRING;var INDEX:INTEGER):BOOLEAN"),
    Method("procedure SORT"),
    Property("DUPLICATES", "TDUPLICATES", paReadWrite),
    Property("SORTED", "BOOLEAN", paReadWrite),
    Property("ONCHANGE", "TNOTIFYEVENT", paReadWrite),
    Property("ONCHANGING", "TNOTIFYEVENT", paReadWrite),
};

// BITS is indexed by the bit number and yields a Boolean. SIZE can be written here, unlike the
// SIZE of a stream.
constexpr TMemberRow BitsRows[] = {
    Method("function OPENBIT:INTEGER"),
    Property("BITS", "BOOLEAN INTEGER", paReadWrite),
    Property("SIZE", "INTEGER", paReadWrite),
};

// COUNT, OFFSET and the results are LONGINT while the platform works with 64-bit values, which is
// why the routines behind these members pass their results through ToLongint. ORIGIN is a WORD, so
// a script can pass numbers far beyond the three valid origins, and StreamSeek has to check it.
constexpr TMemberRow StreamRows[] = {
    Method("function READ(BUFFER:STRING;COUNT:LONGINT):LONGINT"),
    Method("function WRITE(BUFFER:STRING;COUNT:LONGINT):LONGINT"),
    Method("function SEEK(OFFSET:LONGINT;ORIGIN:WORD):LONGINT"),
    Method("procedure READBUFFER(BUFFER:STRING;COUNT:LONGINT)"),
    Method("procedure WRITEBUFFER(BUFFER:STRING;COUNT:LONGINT)"),
    Method("function COPYFROM(SOURCE:TSTREAM;COUNT:LONGINT):LONGINT"),
    Property("POSITION", "LONGINT", paReadWrite),
    Property("SIZE", "LONGINT", paReadOnly),
};

// TFileStream is declared as a child of this class, so a script can read HANDLE from a file stream
// as well.
constexpr TMemberRow HandleStreamRows[] = {
    Method("constructor CREATE(AHANDLE:INTEGER)"),
    Property("HANDLE", "INTEGER", paReadOnly),
};
// MODE is a WORD, just wide enough for fmCreate, whose value 65535 is the largest a WORD holds.
constexpr TMemberRow FileStreamRows[] = {Method("constructor CREATE(FILENAME:STRING;MODE:WORD)")};
// The two saving members are declared once on the common parent and serve both TMemoryStream and
// TResourceStream.
constexpr TMemberRow CustomMemoryStreamRows[] = {
    Method("procedure SAVETOSTREAM(STREAM:TSTREAM)"),
    Method("procedure SAVETOFILE(FILENAME:STRING)"),
};
// Growing, clearing and loading are declared only here and not on the parent, so a resource stream
// does not offer them.
constexpr TMemberRow MemoryStreamRows[] = {
    Method("procedure CLEAR"),
    Method("procedure LOADFROMSTREAM(STREAM:TSTREAM)"),
    Method("procedure LOADFROMFILE(FILENAME:STRING)"),
    Method("procedure SETSIZE(NEWSIZE:LONGINT)"),
};
// THANDLE is unknown to scripts: both constructors are skipped.
constexpr TMemberRow ResourceStreamRows[] = {
    Method("constructor CREATE(INSTANCE:THANDLE;RESNAME:STRING;RESTYPE:PCHAR)"),
    Method("constructor CREATEFROMID(INSTANCE:THANDLE;RESID:INTEGER;RESTYPE:PCHAR)"),
};

// The constructor and HEXTOBINARY name TSTREAM but carry no Streams mark. Without streams they
// drop out because the type is unknown, while the rest of the class is still declared.
constexpr TMemberRow ParserRows[] = {
    Method("constructor CREATE(STREAM:TSTREAM)"),
    Method("procedure CHECKTOKEN(T:CHAR)"),
    Method("procedure CHECKTOKENSYMBOL(S:STRING)"),
    Method("procedure ERROR(IDENT:INTEGER)"),
    Method("procedure ERRORSTR(MESSAGE:STRING)"),
    Method("procedure HEXTOBINARY(STREAM:TSTREAM)"),
    Method("function NEXTTOKEN:CHAR"),
    Method("function SOURCEPOS:LONGINT"),
    Method("function TOKENCOMPONENTIDENT:STRING"),
    Method("function TOKENFLOAT:EXTENDED"),
    Method("function TOKENINT:LONGINT"),
    Method("function TOKENSTRING:STRING"),
    Method("function TOKENSYMBOLIS(S:STRING):BOOLEAN"),
    Property("SOURCELINE", "INTEGER", paReadOnly),
    Property("TOKEN", "CHAR", paReadOnly),
};

// The constructor and the COLLECTION property name TCOLLECTION, so that class has to be known,
// though not yet filled, when these rows are applied.
constexpr TMemberRow CollectionItemRows[] = {
    Method("Constructor CREATE( COLLECTION : TCOLLECTION)"),
    Property("COLLECTION", "TCOLLECTION", paReadWrite),
    Property("ID", "INTEGER", paReadOnly),
    Property("INDEX", "INTEGER", paReadWrite),
    Property("DISPLAYNAME", "STRING", paReadWrite),
};

// TCOLLECTIONITEMCLASS is unknown to scripts: the constructor and ITEMCLASS
// are skipped.
constexpr TMemberRow CollectionRows[] = {
    Method("Constructor CREATE( ITEMCLASS : TCOLLECTIONITEMCLASS)"),
    Method("Function OWNER : TPERSISTENT"),
    Method("Function ADD : TCOLLECTIONITEM"),
    Method("Procedure BEGINUPDATE"),
    Method("Procedure CLEAR"),
    Method("Procedure DELETE( INDEX : INTEGER)"),
    Method("Procedure ENDUPDATE"),
    Method("Function FINDITEMID( ID : INTEGER) : TCOLLECTIONITEM"),
    Method("Function INSERT( INDEX : INTEGER) : TCOLLECTIONITEM"),
    Property("COUNT", "INTEGER", paReadOnly),
    Property("ITEMCLASS", "TCOLLECTIONITEMCLASS", paReadOnly),
    Property("ITEMS", "TCOLLECTIONITEM INTEGER", paReadWrite),
};

// The only member it declares is its constructor, and that is skipped for the same unknown class
// type as in the parent's table. A script therefore sees this class with the members it inherits.
constexpr TMemberRow OwnedCollectionRows[] = {
    Method("Constructor CREATE( AOWNER : TPERSISTENT; ITEMCLASS : TCOLLECTIONITEMCLASS)"),
};

// Declares the rows of one table on a class, in table order. The array is taken by reference so
// that its length N is deduced, and a row added to a table needs no other change.
template <std::size_t N>
void AddMembers(TScCompileTimeClass* Class, const TMemberRow (&Rows)[N], bool Streams) {
  // The order matters because a later registration of a name wins over an earlier one.
  for (const TMemberRow& row : Rows) {
    // Drops a marked row when streams are off. For tables without marks the flag has no effect.
    if (row.Streams && !Streams) continue;
    // A declaration naming a type the compilation lacks is skipped.
    if (row.Decl) Class->AddMethodDecl(row.Decl);
    else Class->AddProperty(row.Name, row.Types, row.Access);
  }
}

// Declares a class under its parent and returns it, so the result can go straight into AddMembers
// or serve as the parent of the next class.
TScCompileTimeClass* Declare(TScPascalCompiler* C, TScCompileTimeClass* Parent, const char* Name) {
  return C->ImportClassByName(Parent, Name);
}

}  // namespace

// Works from the parts to the whole: constants, then types, then classes with each parent before
// its children. A member row can only name what has been declared by then, and a row that comes
// too early is lost without a message, so moving a line here can silently remove members from
// scripts.
void ScCompileImportClasses(TScPascalCompiler* Compiler, bool Streams) {
  TScPascalCompiler* c = Compiler;
  // The constants do not depend on Streams, so the seek origins and file modes are known to
  // scripts even when no stream class is.
  for (const TConstantRow& row : Constants) {
    c->AddOrdinalConstant(row.Name, row.Type, row.Value);
  }
  // This has to come before the classes, because TStringList's properties use TDuplicates and
  // TNotifyEvent.
  for (const auto& row : TypeRows) c->AddTypeFromText(row[0], row[1]);

  // Finds the root classes that ScCompileImportStd declared in this compilation. Lookups use the
  // upper-case form of the name, although the class was imported as "TObject".
  TScCompileTimeClass* object = c->FindImportedClass("TOBJECT");
  TScCompileTimeClass* persistent = c->FindImportedClass("TPERSISTENT");
  // TStream goes first because the stream members of TStrings name it as a parameter type;
  // declared later, it would cost TStrings its LoadFromStream and SaveToStream.
  if (Streams) AddMembers(Declare(c, object, "TStream"), StreamRows, Streams);
  // The result is kept because TStringList needs it as its parent. TStrings itself hangs below
  // TPersistent, so scripts can use Assign on string lists.
  TScCompileTimeClass* strings = Declare(c, persistent, "TStrings");
  AddMembers(strings, StringsRows, Streams);
  AddMembers(Declare(c, strings, "TStringList"), StringListRows, Streams);
  AddMembers(Declare(c, object, "TBits"), BitsRows, Streams);
  if (Streams) {
    // Looks the class up again, since the pointer from the first declaration was not kept.
    TScCompileTimeClass* stream = c->FindImportedClass("TSTREAM");
    // Kept as the parent of TFileStream; the same pattern follows for TCustomMemoryStream and its
    // two children.
    TScCompileTimeClass* handle = Declare(c, stream, "THandleStream");
    AddMembers(handle, HandleStreamRows, Streams);
    AddMembers(Declare(c, handle, "TFileStream"), FileStreamRows, Streams);
    TScCompileTimeClass* custom = Declare(c, stream, "TCustomMemoryStream");
    AddMembers(custom, CustomMemoryStreamRows, Streams);
    AddMembers(Declare(c, custom, "TMemoryStream"), MemoryStreamRows, Streams);
    AddMembers(Declare(c, custom, "TResourceStream"), ResourceStreamRows, Streams);
  }
  // Comes after TStream so that the parser's constructor and HEXTOBINARY can resolve their
  // parameter type when streams are on.
  AddMembers(Declare(c, object, "TParser"), ParserRows, Streams);
  // TCOLLECTIONITEM's members name TCOLLECTION, so that class comes first.
  TScCompileTimeClass* collection = c->FindImportedClass("TCOLLECTION");
  // Reuses a TCollection that this compilation already has and otherwise declares an empty one.
  // Its members follow two lines below, in either case.
  if (!collection) collection = Declare(c, persistent, "TCollection");
  // The two classes name each other. TCollection exists by now but is still without these members,
  // so the item's rows resolve; after them TCOLLECTIONITEM is known too, and the results of ADD,
  // INSERT and FINDITEMID resolve in the collection's rows.
  AddMembers(Declare(c, persistent, "TCollectionItem"), CollectionItemRows, Streams);
  AddMembers(collection, CollectionRows, Streams);
  // Comes last because it needs the collection as its parent.
  AddMembers(Declare(c, collection, "TOwnedCollection"), OwnedCollectionRows, Streams);
}

// ---------------------------------------------------------------------------
// Run-time members.

namespace {

// An object parameter a routine cannot do without.
template <class T>
T* Need(T* Object, const char* What) {
  // What is the parameter's name as the script declaration has it. CopyFrom(nil, 10) raises "Nil
  // object passed as Source" before the platform method is entered.
  if (!Object) throw Exception(std::string("Nil object passed as ") + What);
  return Object;
}

// Positions and sizes as scripts hold them.
std::int32_t ToLongint(std::int64_t Value) {
  // The accepted range is -2147483648 to 2147483647. A position of 2147483648, the first byte past
  // 2 GiB, raises the error, where a bare cast would give the script a negative number.
  if (Value > std::numeric_limits<std::int32_t>::max() || Value < std::numeric_limits<std::int32_t>::min())
    throw EStreamError("Stream position or size " + std::to_string(Value) + " does not fit a Longint");
  // Cannot lose anything after the check above.
  return static_cast<std::int32_t>(Value);
}

// The bytes a buffer string can hold of Count.
std::int64_t Clamped(const std::string& Buffer, std::int32_t Count) {
  // With a buffer of 5 characters a Count of 10 becomes 5, a Count of 3 stays 3, and a Count of -1
  // becomes 0. The comparison is made in 64 bits so that the buffer's size is not narrowed first.
  return std::clamp<std::int64_t>(Count, 0, static_cast<std::int64_t>(Buffer.size()));
}

// TStream. A script's buffer is a copy: what READ reads stays here.
std::int32_t StreamRead(TStream* Self, std::string Buffer, std::int32_t Count) {
  // The result counts the bytes moved after clamping, so with a short buffer a script can get less
  // than it asked for even though the stream holds more.
  return ToLongint(Self->Read(Buffer.data(), Clamped(Buffer, Count)));
}
// The text goes out byte for byte, including any NUL bytes, because the length comes from the
// string and not from a terminator.
std::int32_t StreamWrite(TStream* Self, std::string Buffer, std::int32_t Count) {
  return ToLongint(Self->Write(Buffer.data(), Clamped(Buffer, Count)));
}
// Offset is signed, so a script can step back: an offset of -4 with soFromEnd asks for the place
// four bytes before the end.
std::int32_t StreamSeek(TStream* Self, std::int32_t Offset, std::uint16_t Origin) {
  // Checked before the cast, so no number outside the enumeration reaches the stream. Origin is
  // unsigned and needs no lower bound.
  if (Origin > soEnd) throw EStreamError("Invalid stream seek origin " + std::to_string(Origin));
  // The range check applies to the new position, so by the time it raises an error the stream has
  // already moved.
  return ToLongint(Self->Seek(Offset, static_cast<TSeekOrigin>(Origin)));
}
void StreamReadBuffer(TStream* Self, std::string Buffer, std::int32_t Count) {
  // The clamped count is what the platform is asked for: a request for 10 bytes with a buffer of 4
  // characters asks the stream for 4. There is no result, so the script is not told about the
  // reduction.
  Self->ReadBuffer(Buffer.data(), Clamped(Buffer, Count));
}
void StreamWriteBuffer(TStream* Self, std::string Buffer, std::int32_t Count) {
  Self->WriteBuffer(Buffer.data(), Clamped(Buffer, Count));
}
// Count goes through as given, since no script buffer limits it. Only the source is checked for
// nil.
std::int32_t StreamCopyFrom(TStream* Self, TStream* Source, std::int32_t Count) {
  return ToLongint(Self->CopyFrom(Need(Source, "Source"), Count));
}
std::int32_t GetStreamPosition(TStream* Self) { return ToLongint(Self->Position()); }
// Widening from 32 to 64 bits loses nothing, so the setter needs no check where the getter does.
void SetStreamPosition(TStream* Self, std::int32_t Value) { Self->SetPosition(Value); }
std::int32_t GetStreamSize(TStream* Self) { return ToLongint(Self->Size()); }

// The class argument is unnamed because it is not used: the object made is a THandleStream
// whatever class the script named. The file, resource and parser constructors below work the same
// way.
TObject* NewHandleStream(TClass, std::int32_t AHandle) { return new THandleStream(AHandle); }
std::int32_t GetHandle(THandleStream* Self) { return Self->Handle(); }
// Mode keeps all 16 bits of the script's WORD, so fmCreate arrives as 65535 and is not mistaken
// for a combination of open and share values.
TObject* NewFileStream(TClass, std::string FileName, std::uint16_t Mode) { return new TFileStream(FileName, Mode); }

void MemorySaveToStream(TCustomMemoryStream* Self, TStream* Stream) { Self->SaveToStream(Need(Stream, "Stream")); }
void MemoryLoadFromStream(TMemoryStream* Self, TStream* Stream) { Self->LoadFromStream(Need(Stream, "Stream")); }
void MemorySetSize(TMemoryStream* Self, std::int32_t NewSize) { Self->SetSize(NewSize); }

// TStrings.
void StringsAddStrings(TStrings* Self, TStrings* Strings) { Self->AddStrings(Need(Strings, "Strings")); }
void StringsLoadFromStream(TStrings* Self, TStream* Stream) { Self->LoadFromStream(Need(Stream, "Stream")); }
void StringsSaveToStream(TStrings* Self, TStream* Stream) { Self->SaveToStream(Need(Stream, "Stream")); }
// PChar in both directions: the text ends at the first NUL byte. The text
// read is copied into the script's string at once, so no pointer into a
// temporary ever reaches the script.
void StringsSetText(TStrings* Self, const char* Text) { Self->SetText(std::string_view(Text)); }
// Differs from the TEXT property: GetText below returns the whole text, while this one stops where
// a PChar would.
std::string StringsGetText(TStrings* Self) {
  std::string text = Self->Text();
  // For the five bytes "ab", NUL, "cd" the search finds 2 and the text is cut to "ab". Without a
  // NUL the search gives npos and the text stays whole.
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}
std::int32_t GetCount(TStrings* Self) { return Self->Count(); }
std::string GetText(TStrings* Self) { return Self->Text(); }
void SetText(TStrings* Self, std::string Value) { Self->SetText(Value); }
std::string GetCommaText(TStrings* Self) { return Self->CommaText(); }
void SetCommaText(TStrings* Self, std::string Value) { Self->SetCommaText(Value); }
std::string GetString(TStrings* Self, std::int32_t Index) { return Self->Strings(Index); }
// A property setter receives the new value first and the index after it, while the platform method
// takes the index first, so the arguments are crossed here. The setters for objects, values, bits
// and collection items follow the same rule.
void SetString(TStrings* Self, std::string Value, std::int32_t Index) { Self->SetStrings(Index, Value); }
TObject* GetObject(TStrings* Self, std::int32_t Index) { return Self->Objects(Index); }
// A nil Value is passed on without a check, unlike the parameters that go through Need.
void SetObject(TStrings* Self, TObject* Value, std::int32_t Index) { Self->SetObjects(Index, Value); }
// NAMES is registered with this getter and no setter.
std::string GetName(TStrings* Self, std::int32_t Index) { return Self->Names(Index); }
std::string GetValue(TStrings* Self, std::string Name) { return Self->Values(Name); }
// Value and name are both strings, so swapping them would still compile and would store the name
// under the value. For Values['a'] := 'b' this receives "b" and then "a".
void SetValue(TStrings* Self, std::string Value, std::string Name) { Self->SetValues(Name, Value); }

// TStringList.
std::uint8_t GetDuplicates(TStringList* Self) { return Self->Duplicates(); }
void SetDuplicates(TStringList* Self, std::uint8_t Value) {
  // Enumerations arrive as a plain byte. The values 0 to 2 pass, and 3 or more leads to the range
  // error before it can be cast to TDuplicates.
  if (Value > dupError) qnRaiseRangeError();
  Self->SetDuplicates(static_cast<TDuplicates>(Value));
}
bool GetSorted(TStringList* Self) { return Self->Sorted(); }
void SetSorted(TStringList* Self, bool Value) { Self->SetSorted(Value); }
// OnChange is a data member of the list and not a method, so the pair reads and assigns it
// directly. OnChanging below is handled alike.
TNotifyEvent GetOnChange(TStringList* Self) { return Self->OnChange; }
void SetOnChange(TStringList* Self, TNotifyEvent Value) { Self->OnChange = Value; }
TNotifyEvent GetOnChanging(TStringList* Self) { return Self->OnChanging; }
void SetOnChanging(TStringList* Self, TNotifyEvent Value) { Self->OnChanging = Value; }

// TResourceStream. Scripts cannot declare a module handle; the members exist
// for hosts that declare one.
TObject* NewResourceStream(TClass, std::uint32_t Instance, std::string ResName, const char* ResType) {
  return new TResourceStream(Instance, ResName, ResType);
}
// Takes the resource by number instead of by name. It goes through the static CreateFromID, so the
// two script constructors stay apart although both make a TResourceStream.
TObject* NewResourceStreamFromID(TClass, std::uint32_t Instance, std::int32_t ResID, const char* ResType) {
  return TResourceStream::CreateFromID(Instance, ResID, ResType);
}

// TBits.
bool GetBit(TBits* Self, std::int32_t Index) { return Self->Bits(Index); }
// Arguments are crossed as in SetString. A Boolean and an integer convert into each other silently
// in C++, so the compiler would not report a swap.
void SetBit(TBits* Self, bool Value, std::int32_t Index) { Self->SetBits(Index, Value); }
std::int32_t GetBitsSize(TBits* Self) { return Self->Size(); }
void SetBitsSize(TBits* Self, std::int32_t Value) { Self->SetSize(Value); }

// TParser. The parser does not own its stream.
TObject* NewParser(TClass, TStream* Stream) { return new TParser(Need(Stream, "Stream")); }
void ParserHexToBinary(TParser* Self, TStream* Stream) { Self->HexToBinary(Need(Stream, "Stream")); }
// Shares the range check of the streams, so a source position beyond the Longint range also raises
// EStreamError, here from a parser call.
std::int32_t ParserSourcePos(TParser* Self) { return ToLongint(Self->SourcePos()); }
std::int32_t GetSourceLine(TParser* Self) { return Self->SourceLine(); }
char GetToken(TParser* Self) { return Self->Token(); }

// Collections. A script has no class references: the collection
// constructors, which no script can reach since their declarations name
// one, make collections of TCollectionItem, and ITEMCLASS reads the item
// class's name.
// The collection's check of its item class sees only the base class while
// the item is being made, so the class the script named is checked first.
TObject* NewCollectionItem(TClass Cls, TCollection* Collection) {
  // The class named must be the collection's item class or descend from it; naming plain
  // TCollectionItem for a collection of a derived item class raises the error. A nil collection
  // has no item class to compare with, so the check is skipped and the nil is passed on.
  if (Collection && !Cls->InheritsFrom(Collection->ItemClass())) throw EListError("Invalid property value");
  // Creation goes through the class the script named, so a derived item class yields a derived
  // item. Constructing TCollectionItem here directly would lose that.
  return Cls->CreateItem(Collection);
}
TCollection* GetCollection(TCollectionItem* Self) { return Self->Collection(); }
// A nil Value is passed on to the platform as it is.
void SetCollection(TCollectionItem* Self, TCollection* Value) { Self->SetCollection(Value); }
std::int32_t GetID(TCollectionItem* Self) { return Self->ID(); }
std::int32_t GetIndex(TCollectionItem* Self) { return Self->Index(); }
void SetIndex(TCollectionItem* Self, std::int32_t Value) { Self->SetIndex(Value); }
std::string GetDisplayName(TCollectionItem* Self) { return Self->GetDisplayName(); }
void SetDisplayName(TCollectionItem* Self, std::string Value) { Self->SetDisplayName(Value); }

// The unnamed integer takes the place of the ITEMCLASS argument, so that the parameter list
// matches the declaration's; its value is ignored.
TObject* NewCollection(TClass, std::uint32_t) { return new TCollection(TCollectionItem::StaticClass()); }
// As for NewCollection, with the owner in front. The owner is not checked for nil here.
TObject* NewOwnedCollection(TClass, TPersistent* AOwner, std::uint32_t) {
  return new TOwnedCollection(AOwner, TCollectionItem::StaticClass());
}
TPersistent* CollectionOwner(TCollection* Self) { return Self->Owner(); }
std::int32_t GetCollectionCount(TCollection* Self) { return Self->Count(); }
// Gives the name as text, because the class itself has no form a script could hold.
std::string GetItemClass(TCollection* Self) { return Self->ItemClass()->ClassName; }
TCollectionItem* GetItem(TCollection* Self, std::int32_t Index) { return Self->Items(Index); }
void SetItem(TCollection* Self, TCollectionItem* Value, std::int32_t Index) { Self->SetItems(Index, Value); }

// Registers the members of the base class only; the derived stream classes follow later in
// ImportStreamClasses. READ, WRITE and SEEK are registered as abstract members together with a
// concrete class, TMemoryStream, and the others as ordinary ones.
void ImportStreams(TScRuntimeClassImporter* Importer) {
  TScRuntimeClass* stream = Importer->ImportClass(TStream::StaticClass());
  TClass memory = TMemoryStream::StaticClass();
  stream->AddAbstractMethod(memory, &ScNativeWithSelf<&StreamRead>, "READ");
  stream->AddAbstractMethod(memory, &ScNativeWithSelf<&StreamWrite>, "WRITE");
  stream->AddAbstractMethod(memory, &ScNativeWithSelf<&StreamSeek>, "SEEK");
  stream->AddMethod(&ScNativeWithSelf<&StreamReadBuffer>, "READBUFFER");
  stream->AddMethod(&ScNativeWithSelf<&StreamWriteBuffer>, "WRITEBUFFER");
  stream->AddMethod(&ScNativeWithSelf<&StreamCopyFrom>, "COPYFROM");
  // A property helper takes the read routine first and the write routine second; a null second
  // argument, as for SIZE below, leaves the property without a write operation.
  stream->AddPropertyHelper(&ScNativeWithSelf<&GetStreamPosition>, &ScNativeWithSelf<&SetStreamPosition>,
                            "POSITION");
  stream->AddPropertyHelper(&ScNativeWithSelf<&GetStreamSize>, nullptr, "SIZE");
}

// Members are bound straight to the platform method where its parameters suit a script, and
// through one of the small routines above where a nil check, a conversion or a changed argument
// order is needed.
void ImportStrings(TScRuntimeClassImporter* Importer, bool Streams) {
  TScRuntimeClass* strings = Importer->ImportClass(TStrings::StaticClass());
  // Serves twice: as the concrete class for the abstract members CLEAR, DELETE and INSERT, and
  // further down as the class whose own record is opened.
  TClass list = TStringList::StaticClass();
  strings->AddVirtualMethod(&ScMethod<&TStrings::Add>, "ADD");
  strings->AddMethod(&ScMethod<&TStrings::Append>, "APPEND");
  strings->AddVirtualMethod(&ScNativeWithSelf<&StringsAddStrings>, "ADDSTRINGS");
  strings->AddAbstractMethod(list, &ScMethod<&TStrings::Clear>, "CLEAR");
  strings->AddAbstractMethod(list, &ScMethod<&TStrings::Delete>, "DELETE");
  strings->AddVirtualMethod(&ScMethod<&TStrings::IndexOf>, "INDEXOF");
  strings->AddAbstractMethod(list, &ScMethod<&TStrings::Insert>, "INSERT");
  strings->AddPropertyHelper(&ScNativeWithSelf<&GetCount>, nullptr, "COUNT");
  strings->AddPropertyHelper(&ScNativeWithSelf<&GetText>, &ScNativeWithSelf<&SetText>, "TEXT");
  strings->AddPropertyHelper(&ScNativeWithSelf<&GetCommaText>, &ScNativeWithSelf<&SetCommaText>, "COMMATEXT");
  // Mirrors the marked rows of StringsRows, so both halves leave out the same members.
  if (Streams) {
    strings->AddVirtualMethod(&ScMethod<&TStrings::LoadFromFile>, "LOADFROMFILE");
    strings->AddVirtualMethod(&ScMethod<&TStrings::SaveToFile>, "SAVETOFILE");
  }
  strings->AddPropertyHelper(&ScNativeWithSelf<&GetString>, &ScNativeWithSelf<&SetString>, "STRINGS");
  strings->AddPropertyHelper(&ScNativeWithSelf<&GetObject>, &ScNativeWithSelf<&SetObject>, "OBJECTS");
  strings->AddMethod(&ScMethod<&TStrings::BeginUpdate>, "BEGINUPDATE");
  strings->AddMethod(&ScMethod<&TStrings::EndUpdate>, "ENDUPDATE");
  strings->AddMethod(&ScMethod<&TStrings::Equals>, "EQUALS");
  strings->AddVirtualMethod(&ScMethod<&TStrings::Exchange>, "EXCHANGE");
  strings->AddMethod(&ScMethod<&TStrings::IndexOfName>, "INDEXOFNAME");
  // Stands apart from the file members above because the order of registration is fixed, and this
  // member belongs between INDEXOFNAME and MOVE.
  if (Streams) strings->AddVirtualMethod(&ScNativeWithSelf<&StringsLoadFromStream>, "LOADFROMSTREAM");
  strings->AddVirtualMethod(&ScMethod<&TStrings::Move>, "MOVE");
  if (Streams) strings->AddVirtualMethod(&ScNativeWithSelf<&StringsSaveToStream>, "SAVETOSTREAM");
  strings->AddVirtualMethod(&ScNativeWithSelf<&StringsSetText>, "SETTEXT");
  strings->AddPropertyHelper(&ScNativeWithSelf<&GetName>, nullptr, "NAMES");
  strings->AddPropertyHelper(&ScNativeWithSelf<&GetValue>, &ScNativeWithSelf<&SetValue>, "VALUES");
  strings->AddVirtualMethod(&ScMethod<&TStrings::AddObject>, "ADDOBJECT");
  strings->AddVirtualMethod(&ScNativeWithSelf<&StringsGetText>, "GETTEXT");
  strings->AddMethod(&ScMethod<&TStrings::IndexOfObject>, "INDEXOFOBJECT");
  strings->AddMethod(&ScMethod<&TStrings::InsertObject>, "INSERTOBJECT");

  TScRuntimeClass* stringList = Importer->ImportClass(list);
  stringList->AddVirtualMethod(&ScMethod<&TStringList::Find>, "FIND");
  stringList->AddVirtualMethod(&ScMethod<&TStringList::Sort>, "SORT");
  stringList->AddPropertyHelper(&ScNativeWithSelf<&GetDuplicates>, &ScNativeWithSelf<&SetDuplicates>, "DUPLICATES");
  stringList->AddPropertyHelper(&ScNativeWithSelf<&GetSorted>, &ScNativeWithSelf<&SetSorted>, "SORTED");
  // Events use their own kind of helper, since their value is a TNotifyEvent and not plain data
  // like DUPLICATES or SORTED.
  stringList->AddEventPropertyHelper(&ScNativeWithSelf<&GetOnChange>, &ScNativeWithSelf<&SetOnChange>, "ONCHANGE");
  stringList->AddEventPropertyHelper(&ScNativeWithSelf<&GetOnChanging>, &ScNativeWithSelf<&SetOnChanging>,
                                     "ONCHANGING");
}

// Called only when streams are on, after the string lists and the bit set, which is also where the
// compile half declares these classes. Each parent is registered before its children.
void ImportStreamClasses(TScRuntimeClassImporter* Importer) {
  TScRuntimeClass* handle = Importer->ImportClass(THandleStream::StaticClass());
  handle->AddConstructor(&ScConstructor<&NewHandleStream>, "CREATE");
  handle->AddPropertyHelper(&ScNativeWithSelf<&GetHandle>, nullptr, "HANDLE");
  Importer->ImportClass(TFileStream::StaticClass())->AddConstructor(&ScConstructor<&NewFileStream>, "CREATE");
  TScRuntimeClass* custom = Importer->ImportClass(TCustomMemoryStream::StaticClass());
  custom->AddMethod(&ScNativeWithSelf<&MemorySaveToStream>, "SAVETOSTREAM");
  custom->AddMethod(&ScMethod<&TCustomMemoryStream::SaveToFile>, "SAVETOFILE");
  TScRuntimeClass* memory = Importer->ImportClass(TMemoryStream::StaticClass());
  memory->AddMethod(&ScMethod<&TMemoryStream::Clear>, "CLEAR");
  memory->AddMethod(&ScNativeWithSelf<&MemoryLoadFromStream>, "LOADFROMSTREAM");
  memory->AddMethod(&ScMethod<&TMemoryStream::LoadFromFile>, "LOADFROMFILE");
  memory->AddMethod(&ScNativeWithSelf<&MemorySetSize>, "SETSIZE");
  // These constructors are registered although the compile half skips their declarations for want
  // of THANDLE, so a host that declares the type finds them ready.
  TScRuntimeClass* resource = Importer->ImportClass(TResourceStream::StaticClass());
  resource->AddConstructor(&ScConstructor<&NewResourceStream>, "CREATE");
  resource->AddConstructor(&ScConstructor<&NewResourceStreamFromID>, "CREATEFROMID");
}

// Runs with or without streams. Without them the constructor and HEXTOBINARY are registered here
// but have no declaration a script could compile against.
void ImportParser(TScRuntimeClassImporter* Importer) {
  TScRuntimeClass* parser = Importer->ImportClass(TParser::StaticClass());
  parser->AddConstructor(&ScConstructor<&NewParser>, "CREATE");
  parser->AddMethod(&ScMethod<&TParser::CheckToken>, "CHECKTOKEN");
  parser->AddMethod(&ScMethod<&TParser::CheckTokenSymbol>, "CHECKTOKENSYMBOL");
  parser->AddMethod(&ScMethod<&TParser::Error>, "ERROR");
  parser->AddMethod(&ScMethod<&TParser::ErrorStr>, "ERRORSTR");
  parser->AddMethod(&ScNativeWithSelf<&ParserHexToBinary>, "HEXTOBINARY");
  parser->AddMethod(&ScMethod<&TParser::NextToken>, "NEXTTOKEN");
  parser->AddMethod(&ScNativeWithSelf<&ParserSourcePos>, "SOURCEPOS");
  parser->AddMethod(&ScMethod<&TParser::TokenComponentIdent>, "TOKENCOMPONENTIDENT");
  parser->AddMethod(&ScMethod<&TParser::TokenFloat>, "TOKENFLOAT");
  parser->AddMethod(&ScMethod<&TParser::TokenInt>, "TOKENINT");
  parser->AddMethod(&ScMethod<&TParser::TokenString>, "TOKENSTRING");
  parser->AddMethod(&ScMethod<&TParser::TokenSymbolIs>, "TOKENSYMBOLIS");
  parser->AddPropertyHelper(&ScNativeWithSelf<&GetSourceLine>, nullptr, "SOURCELINE");
  parser->AddPropertyHelper(&ScNativeWithSelf<&GetToken>, nullptr, "TOKEN");
}

void ImportCollections(TScRuntimeClassImporter* Importer) {
  TScRuntimeClass* item = Importer->ImportClass(TCollectionItem::StaticClass());
  // The virtual constructor is given its own adapter, so that a script's Create runs through
  // NewCollectionItem and its check of the item class.
  item->AddVirtualConstructor("CREATE", &ScConstructor<&NewCollectionItem>);
  item->AddPropertyHelper(&ScNativeWithSelf<&GetCollection>, &ScNativeWithSelf<&SetCollection>, "COLLECTION");
  item->AddPropertyHelper(&ScNativeWithSelf<&GetID>, nullptr, "ID");
  item->AddPropertyHelper(&ScNativeWithSelf<&GetIndex>, &ScNativeWithSelf<&SetIndex>, "INDEX");
  item->AddPropertyHelper(&ScNativeWithSelf<&GetDisplayName>, &ScNativeWithSelf<&SetDisplayName>, "DISPLAYNAME");

  TScRuntimeClass* collection = Importer->ImportClass(TCollection::StaticClass());
  collection->AddConstructor(&ScConstructor<&NewCollection>, "CREATE");
  collection->AddMethod(&ScNativeWithSelf<&CollectionOwner>, "OWNER");
  collection->AddMethod(&ScMethod<&TCollection::Add>, "ADD");
  collection->AddVirtualMethod(&ScMethod<&TCollection::BeginUpdate>, "BEGINUPDATE");
  collection->AddMethod(&ScMethod<&TCollection::Clear>, "CLEAR");
  collection->AddMethod(&ScMethod<&TCollection::Delete>, "DELETE");
  collection->AddVirtualMethod(&ScMethod<&TCollection::EndUpdate>, "ENDUPDATE");
  collection->AddMethod(&ScMethod<&TCollection::FindItemID>, "FINDITEMID");
  collection->AddMethod(&ScMethod<&TCollection::Insert>, "INSERT");
  collection->AddPropertyHelper(&ScNativeWithSelf<&GetCollectionCount>, nullptr, "COUNT");
  // Registered with a string result, while the compile half names a class type for it that scripts
  // do not know.
  collection->AddPropertyHelper(&ScNativeWithSelf<&GetItemClass>, nullptr, "ITEMCLASS");
  collection->AddPropertyHelper(&ScNativeWithSelf<&GetItem>, &ScNativeWithSelf<&SetItem>, "ITEMS");

  Importer->ImportClass(TOwnedCollection::StaticClass())
      ->AddConstructor(&ScConstructor<&NewOwnedCollection>, "CREATE");
}

}  // namespace

// Streams has to be the same as in the compile half. If only the compile half had streams, a
// script using a stream member would compile and then find no run-time member behind it. The
// classes are registered in the same order as they are declared there.
void ScRuntimeImportClasses(TScRuntimeClassImporter* Importer, bool Streams) {
  if (Streams) ImportStreams(Importer);
  ImportStrings(Importer, Streams);
  TScRuntimeClass* bits = Importer->ImportClass(TBits::StaticClass());
  bits->AddMethod(&ScMethod<&TBits::OpenBit>, "OPENBIT");
  bits->AddPropertyHelper(&ScNativeWithSelf<&GetBit>, &ScNativeWithSelf<&SetBit>, "BITS");
  bits->AddPropertyHelper(&ScNativeWithSelf<&GetBitsSize>, &ScNativeWithSelf<&SetBitsSize>, "SIZE");
  // The base TStream is already registered by the first call above, so only the derived classes
  // remain.
  if (Streams) ImportStreamClasses(Importer);
  ImportParser(Importer);
  ImportCollections(Importer);
}

}  // namespace qn
