// Declarations: the type reader and the TYPE, VAR and LABEL sections, and
// procedure declarations with their headings, forward and external forms,
// local sections and the work around each body.
//
// Every reader starts on the token that opens its construct and leaves the
// scanner on the first token after it. The type reader also runs on a
// scanner of the registration API (AddTypeFromText); there most of its
// errors are not recorded, only those of set types and array bounds.
#include <cstdint>
#include <utility>
#include <vector>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

// An integer constant read in its own width and sign.
std::int64_t ConstInteger(const TScTypeConst& V) {
  std::int64_t value = 0;
  // Whether the call succeeded is not looked at here, so callers first make sure that the constant
  // has an integer type, as the bounds reader does.
  ScConstOrdinal(V, value);
  return value;
}

// Array bounds are 32-bit signed; a bound beyond that would otherwise be
// cut to its low 32 bits and silently give another array.
bool IsBound(const TScTypeConst& V) {
  const std::int64_t value = ConstInteger(V);
  // $FFFFFFFF, for example, is 4294967295 and is refused rather than taken as -1.
  return value >= INT32_MIN && value <= INT32_MAX;
}

// The parameter names of a declaration text ("@A", "!B" words without mark).
std::vector<std::string> ParamNames(std::string Decl) {
  // The text is taken by value because grabbing words consumes it. The first word is the result
  // type, then come pairs of marked name and type number: "-1 @A 3 !B 5" gives A and B.
  std::vector<std::string> names;
  std::string word;
  IfGrabFirstWord(Decl, word);
  while (!Decl.empty()) {
    IfGrabFirstWord(Decl, word);
    // The test for an empty word matters, as substr(1) throws on an empty string.
    if (!word.empty()) names.push_back(word.substr(1));
    IfGrabFirstWord(Decl, word);
  }
  return names;
}

// Compares exactly, so both sides must be in the form Token() gives, not the raw spelling.
bool HasName(const std::vector<std::string>& Names, const std::string& Name) {
  for (const std::string& n : Names)
    if (n == Name) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The type reader.

TScTypeNo TScPascalCompiler::AppendNamedType(std::unique_ptr<TScType> Type, std::string_view Name,
                                             const TScPascalParser& P) {
  // The spelling of the source is kept for display, while lookups use the upper-case name and its
  // hash.
  Type->DisplayName.assign(Name);
  Type->Name = IfFastUpperCase(Name);
  Type->NameHash = IfNameHash(Type->Name);
  // The position is where the scanner stands at the call. Most readers call this after the whole
  // type has been read; the enumeration reader calls it while still on the opening parenthesis.
  Type->DeclarePos = P.TokenPos();
  Type->DeclareRow = P.Row();
  Type->DeclareCol = P.TokenColumn();
  AppendType(std::move(Type));
  // A type's number is its index in Types, so this relies on AppendType adding at the end.
  return TScTypeNo(static_cast<std::int32_t>(Types->Count() - 1));
}

// Dispatches on the first token to the reader of each kind of type. An empty Name means a type
// written in place, as in a variable declaration or a field. Returns the type's number, or tnNone
// if it could not be read.
TScTypeNo TScPascalCompiler::ReadType(std::string_view Name, TScPascalParser& P) {
  // Array and record readers call ReadType again for elements and fields. The guard lowers the
  // count on every way out, including the error returns, so that a failed type does not use up
  // nesting for later ones.
  struct TDepth {
    std::int32_t& Nesting;
    ~TDepth() { --Nesting; }
  } depth{++FNesting};
  if (!CheckNesting(FNesting)) return tnNone;
  switch (P.TokenId()) {
    case CSTII_procedure:
    case CSTII_function: return ReadProceduralType(Name, P);
    case CSTII_set: return ReadSetType(Name, P);
    case CSTI_OpenRound: return ReadEnumType(Name, P);
    case CSTII_array: return ReadArrayType(Name, P);
    case CSTII_record: return ReadRecordType(Name, P);
    case CSTI_Identifier: {
      const TScTypeNo found = FindTypeNo(P.Token());
      if (found == tnNone) {
        ErrorIfOwn(P, ecUnknownType, P.RawToken());
        return tnNone;
      }
      TScType* type = TypeAt(found);
      // Links are followed here, before a new one is made, so a link made below holds the number
      // of the real type. With A = Integer and B = A, the link B holds the number of Integer, not
      // that of A.
      const TScTypeNo target = type->BaseType == btTypeLink ? static_cast<TScTypeLink*>(type)->LinkTypeNo : found;
      P.NextToken();
      // Used in place, a named type needs no entry of its own; only a type declaration adds a
      // link.
      if (Name.empty()) return target;
      auto link = std::make_unique<TScTypeLink>();
      link->BaseType = btTypeLink;
      link->LinkTypeNo = target;
      return AppendNamedType(std::move(link), Name, P);
    }
    default:
      ErrorIfOwn(P, ecIdentifierExpected, "");
      return tnNone;
  }
}

// Encodes the heading as text: the result's number first, then a marked name and a type number for
// each parameter. The numbers are indexes into Types, unlike those in the headings that
// ReadProcedure stores, which are used-type numbers.
TScTypeNo TScPascalCompiler::ReadProceduralType(std::string_view Name, TScPascalParser& P) {
  const bool isFunction = P.TokenId() == CSTII_function;
  P.NextToken();
  // A declared type name: its own number (links are converted on use).
  auto typeName = [&](TScTypeNo& No) {
    // Only the name of a declared type is accepted; a type written in place, such as an array,
    // does not pass here.
    if (!ExpectToken(P, CSTI_Identifier, ecIdentifierExpected)) return false;
    No = FindTypeNo(P.Token());
    if (No == tnNone) {
      ErrorIfOwn(P, ecUnknownIdentifier, P.RawToken());
      return false;
    }
    P.NextToken();
    return true;
  };
  std::string decl;
  if (P.TokenId() == CSTI_OpenRound) {
    // As in procedure headings, "()" lacks the first group's name.
    P.NextToken();
    for (;;) {
      char mode = '@';
      // A const parameter keeps the mark '@', so the text does not tell it from one without a
      // modifier.
      if (P.TokenId() == CSTII_const) {
        P.NextToken();
      } else if (P.TokenId() == CSTII_var) {
        mode = '!';
        P.NextToken();
      }
      std::vector<std::string> names;
      for (;;) {
        if (!ExpectToken(P, CSTI_Identifier, ecIdentifierExpected)) return tnNone;
        names.push_back(P.Token());
        P.NextToken();
        if (P.TokenId() != CSTI_Comma) break;
        P.NextToken();
      }
      if (!ExpectToken(P, CSTI_Colon, ecColonExpected)) return tnNone;
      P.NextToken();
      TScTypeNo type = tnNone;
      if (!typeName(type)) return tnNone;
      // The type becomes known only after the names, so the group is written out here. "(A, B: T;
      // var C: U)" with numbers 3 for T and 5 for U gives " @A 3 @B 3 !C 5".
      for (const std::string& name : names) decl += " " + std::string(1, mode) + name + " " + IfIntToStr(ScNo(type));
      bool more = false;
      if (!SkipListDelimiter(P, CSTI_SemiColon, CSTI_CloseRound, ecSemicolonExpected, more)) return tnNone;
      // SkipListDelimiter has moved past the delimiter in either case; more tells whether it was
      // the separator, with another group to follow, or the closing token.
      if (!more) break;
    }
  }
  TScTypeNo result = tnNone;
  if (isFunction) {
    if (!ExpectToken(P, CSTI_Colon, ecColonExpected)) return tnNone;
    P.NextToken();
    if (!typeName(result)) return tnNone;
  }
  auto type = std::make_unique<TScProceduralType>();
  type->BaseType = btProcPtr;
  type->ProcDeclaration = IfIntToStr(ScNo(result)) + decl;
  return AppendNamedType(std::move(type), Name, P);
}

// The element type must be given by name; an enumeration written in place after "of" is refused.
TScTypeNo TScPascalCompiler::ReadSetType(std::string_view Name, TScPascalParser& P) {
  P.NextToken();
  if (P.TokenId() != CSTII_of) {
    MakeError("", ecOfExpected, "");
    return tnNone;
  }
  P.NextToken();
  if (P.TokenId() != CSTI_Identifier) {
    MakeError("", ecIdentifierExpected, "");
    return tnNone;
  }
  const TScTypeNo found = FindTypeNo(P.Token());
  if (found == tnNone) {
    MakeError("", ecUnknownIdentifier, P.RawToken());
    return tnNone;
  }
  // An alias of Char, Byte or an enumeration is as good as the type itself.
  TScType* element = ResolveTypeLink(TypeAt(found));
  if (!element || (element->BaseType != btEnum && element->BaseType != btChar && element->BaseType != btU8)) {
    MakeError("", ecTypeMismatch, "");
    return tnNone;
  }
  // A set holds at most 256 elements; a larger one would compile to
  // bytecode that no interpreter loads.
  if (element->BaseType == btEnum && static_cast<const TScEnumType*>(element)->HighValue > 255) {
    MakeError("", ecTypeMismatch, "");
    return tnNone;
  }
  P.NextToken();
  auto type = std::make_unique<TScSetType>();
  type->BaseType = btSet;
  // The set points at the element type itself rather than holding its number, with any link
  // already resolved.
  type->SetElementType = element;
  return AppendNamedType(std::move(type), Name, P);
}

// Reads the elements as constants of the new type, numbered from 0 in the order written.
TScTypeNo TScPascalCompiler::ReadEnumType(std::string_view Name, TScPascalParser& P) {
  auto owned = std::make_unique<TScEnumType>();
  TScEnumType* type = owned.get();
  type->BaseType = btEnum;
  // The type is appended before its elements are read, because each constant needs the type's
  // number. The plain pointer kept above serves to fill in HighValue once the elements are
  // counted.
  const TScTypeNo number = AppendNamedType(std::move(owned), Name, P);
  P.NextToken();
  std::uint32_t ordinal = 0;
  for (;;) {
    if (!ExpectToken(P, CSTI_Identifier, ecIdentifierExpected)) return tnNone;
    const std::string name = P.Token();
    // The elements are constants of the compiler, not names inside the type, so they must not
    // clash with other names either.
    if (IsDuplicateName(name)) {
      ErrorIfOwn(P, ecDuplicateIdentifier, name);
      return tnNone;
    }
    AddConstant(name, number)->Value->Num.U32 = ordinal++;
    P.NextToken();
    bool more = false;
    if (!SkipListDelimiter(P, CSTI_Comma, CSTI_CloseRound, ecCloseRoundExpected, more)) return tnNone;
    if (!more) break;
  }
  // The loop cannot end without at least one element, so this never wraps below zero. For (Red,
  // Green, Blue) the ordinals are 0, 1 and 2, and HighValue is 2.
  type->HighValue = ordinal - 1;
  return number;
}

// Reads dynamic arrays and, when a bracket follows, static ones. Only a dynamic array written in
// place may be answered with a type that already exists; all others make a new one.
TScTypeNo TScPascalCompiler::ReadArrayType(std::string_view Name, TScPascalParser& P) {
  P.NextToken();
  bool isStatic = false;
  std::int32_t low = 0;
  std::uint32_t length = 0;
  if (P.TokenId() == CSTI_OpenBlock) {
    isStatic = true;
    // A bound up to End: an integer constant of 32 bits; null after an error.
    auto readBound = [&](std::uint8_t End) -> std::unique_ptr<TScTypeConst> {
      std::unique_ptr<TScTypeConst> bound = ReadConstantExpression(P, End);
      // The order of the tests matters: IsBound asks for an integer value, which only means
      // something once the base type is known to be an integer.
      if (bound && (!IsIntegerBase(bound->BaseType) || !IsBound(*bound))) {
        MakeError("", ecTypeMismatch, "");
        return nullptr;
      }
      return bound;
    };
    P.NextToken();
    std::unique_ptr<TScTypeConst> lowValue = readBound(CSTI_TwoDots);
    if (!lowValue) return tnNone;
    // The constant reader also stops at other tokens that end an expression, so the two dots still
    // have to be checked.
    if (P.TokenId() != CSTI_TwoDots) {
      MakeError("", ecPeriodExpected, "");
      return tnNone;
    }
    P.NextToken();
    std::unique_ptr<TScTypeConst> highValue = readBound(CSTI_CloseBlock);
    if (!highValue) return tnNone;
    low = static_cast<std::int32_t>(ConstInteger(*lowValue));
    // Counted in 64 bits: 0..9 gives 10, and the full 32-bit range gives 4294967296, which would
    // be 0 in 32 bits and pass for an empty array.
    const std::int64_t count = ConstInteger(*highValue) - low + 1;
    // 1..0 gives 0 and is accepted as an empty array, while 5..3 gives -1 and is refused.
    if (count < 0 || count > 0x1FFFFFFF) {
      MakeError("", ecTypeMismatch, "");
      return tnNone;
    }
    length = static_cast<std::uint32_t>(count);
    if (P.TokenId() != CSTI_CloseBlock) {
      MakeError("", ecCloseBlockExpected, "");
      return tnNone;
    }
    P.NextToken();
  }
  if (!ExpectToken(P, CSTII_of, ecOfExpected)) return tnNone;
  P.NextToken();
  // The element is read as a type in place, so arrays of arrays recurse here and count towards the
  // nesting limit.
  const TScTypeNo element = ReadType("", P);
  if (element == tnNone) return tnNone;

  // Two variables that are each declared as an array of the same element thus share one type. The
  // used types are searched first, then the types not used yet.
  if (!isStatic && Name.empty()) {
    // A named dynamic array can serve as well, unless its name starts with '!'. Static arrays are
    // left out by their base type.
    auto reusable = [](const TScType* Type) {
      return Type->BaseType == btArray && dynamic_cast<const TScArrayType*>(Type) &&
             (Type->Name.empty() || Type->Name[0] != '!');
    };
    // Used types record their element by used-type number, so the element's number is translated
    // first. If the element has no such number, this pass is skipped.
    const TScUsedTypeNo usedElement = UsedIndexOf(element);
    if (usedElement != utNone) {
      for (std::uint32_t i = 0; i < UsedTypes->Count(); ++i) {
        const TScType* type = UsedTypes->ItemAt(i);
        if (!reusable(type) || static_cast<const TScArrayType*>(type)->UsedElementType != usedElement) continue;
        // The caller wants an index into Types, so the used type is translated back; one that is
        // not found there means the two lists disagree.
        const TScTypeNo number = TypeNumberOf(type);
        if (number == tnNone) {
          MakeError("", ecInternalError, "0001C");
          return tnNone;
        }
        return number;
      }
    }
    for (std::uint32_t i = 0; i < Types->Count(); ++i) {
      const TScType* type = Types->ItemAt(i);
      // The pass over unused types compares plain type numbers, as these types have no used-type
      // number for their element to go by.
      if (reusable(type) && !type->Used && static_cast<const TScArrayType*>(type)->ArrayElementType == element)
        return TScTypeNo(static_cast<std::int32_t>(i));
    }
  }
  std::unique_ptr<TScArrayType> type;
  if (isStatic) {
    // Every element is made with the array: the whole value must fit the
    // cell budget, as the length must fit its range.
    const std::uint64_t cells = ScAddCells(1, ScMulCells(length, TypeCells(TypeAt(element))));
    if (cells > ScMaxValueCells) {
      MakeError("", ecTypeMismatch, "");
      return tnNone;
    }
    auto array = std::make_unique<TScStaticArrayType>();
    array->BaseType = btStaticArray;
    array->StartOffset = low;
    array->Length = length;
    array->Cells = cells;
    type = std::move(array);
  } else {
    type = std::make_unique<TScArrayType>();
    type->BaseType = btArray;
  }
  type->ArrayElementType = element;
  return AppendNamedType(std::move(type), Name, P);
}

// Collects all fields first and appends the type only when the whole record has been read and
// measured. Its name is therefore unknown while the fields are read, so a record cannot contain
// itself.
TScTypeNo TScPascalCompiler::ReadRecordType(std::string_view Name, TScPascalParser& P) {
  P.NextToken();
  std::vector<std::pair<std::string, TScTypeNo>> fields;
  auto declared = [&fields](const std::string& Field) {
    for (const auto& f : fields)
      if (f.first == Field) return true;
    return false;
  };
  // End of file does not keep this loop running: the identifier expected below is then missing and
  // the reader returns.
  while (P.TokenId() != CSTII_end) {
    std::vector<std::string> group;
    for (;;) {
      if (!ExpectToken(P, CSTI_Identifier, ecIdentifierExpected)) return tnNone;
      // Two fields of one name in one group are as wrong as in two groups.
      if (declared(P.Token()) || HasName(group, P.Token())) {
        ErrorIfOwn(P, ecDuplicateIdentifier, P.RawToken());
        return tnNone;
      }
      group.push_back(P.Token());
      P.NextToken();
      bool more = false;
      if (!SkipListDelimiter(P, CSTI_Comma, CSTI_Colon, ecColonExpected, more)) return tnNone;
      if (!more) break;
    }
    TScTypeNo fieldType = ReadType("", P);
    if (fieldType == tnNone) return tnNone;
    const TScType* read = TypeAt(fieldType);
    if (read && read->BaseType == btTypeLink) fieldType = static_cast<const TScTypeLink*>(read)->LinkTypeNo;
    // The semicolon is required after each group, the last one before "end" included.
    if (!ExpectToken(P, CSTI_SemiColon, ecSemicolonExpected)) return tnNone;
    P.NextToken();
    // The type is shared by the whole group, and the fields keep the order in which they were
    // written.
    for (const std::string& field : group) fields.emplace_back(field, fieldType);
  }
  if (fields.empty()) {
    ErrorIfOwn(P, ecIdentifierExpected, "");
    return tnNone;
  }
  std::uint64_t cells = 1;
  // Counted like arrays, with one cell for the record itself: two fields of one cell each make 3.
  for (const auto& field : fields) cells = ScAddCells(cells, TypeCells(TypeAt(field.second)));
  if (cells > ScMaxValueCells) {
    MakeError("", ecTypeMismatch, "");
    return tnNone;
  }
  P.NextToken();
  auto type = std::make_unique<TScRecordType>();
  type->BaseType = btRecord;
  type->Cells = cells;
  for (const auto& [field, fieldType] : fields) {
    TScRecordFieldTypeDef* def = type->AddRecVal();
    def->Name = field;
    def->NameHash = IfNameHash(field);
    def->FieldType = fieldType;
  }
  return AppendNamedType(std::move(type), Name, P);
}

// ---------------------------------------------------------------------------
// Sections.

bool TScPascalCompiler::ReadTypeSection() {
  // Reads declarations of the form name = type; until the next token is no identifier, so a
  // keyword ends the section and is left for the caller.
  Scanner.NextToken();
  if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
  do {
    // The name is copied because the scanner moves on before the type is read. The raw spelling is
    // enough, since AppendNamedType makes the upper-case name from it.
    const std::string raw = Scanner.RawToken();
    if (IsDuplicateName(Scanner.Token())) {
      MakeError("", ecDuplicateIdentifier, raw);
      return false;
    }
    Scanner.NextToken();
    if (!ExpectToken(CSTI_Equal, ecIsExpected)) return false;
    Scanner.NextToken();
    if (ReadType(raw, Scanner) == tnNone) return false;
    if (!ExpectToken(CSTI_SemiColon, ecSemicolonExpected)) return false;
    Scanner.NextToken();
  } while (Scanner.TokenId() == CSTI_Identifier);
  return true;
}

// Serves both scopes: a null Proc declares global variables, otherwise the variables become locals
// of that procedure.
bool TScPascalCompiler::ReadVarSection(TScInternalProcedure* Proc) {
  Scanner.NextToken();
  if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
  const std::int32_t procNo = Proc && VariableNotify ? ProcNumberOf(Proc) : -1;
  do {
    // Names of the current group wait here until their type has been read; only then are the
    // variables created.
    std::vector<std::string> pending;
    for (;;) {
      const std::string name = Scanner.Token();
      // The waiting names are in no list yet, so "A, A: T" is caught only by the look into
      // pending. Variables of earlier groups of the same procedure are compared in the loop below.
      bool duplicate = IsDuplicateName(name, Proc ? nsProcedure : nsGlobal) || HasName(pending, name);
      if (Proc)
        for (std::uint32_t i = 0; i < Proc->ProcVars.Count() && !duplicate; ++i)
          duplicate = Proc->ProcVars.ItemAt(i)->Name == name;
      if (duplicate) {
        MakeError("", ecDuplicateIdentifier, Scanner.RawToken());
        return false;
      }
      if (VariableNotify) {
        // The index the variable will get: those already in the list plus the names waiting. With
        // three globals present, "var A, B" reports 3 and 4.
        const std::uint32_t count = Proc ? Proc->ProcVars.Count() : GlobalVars->Count();
        VariableNotify(this, Proc ? 2 : 0, static_cast<std::int32_t>(count + pending.size()), procNo,
                       Scanner.TokenPos(), "");
      }
      pending.push_back(name);
      Scanner.NextToken();
      if (Scanner.TokenId() != CSTI_Comma) break;
      Scanner.NextToken();
      if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
    }
    const TScUsedTypeNo used = ReadDeclaredType();
    if (used == utNone) return false;
    if (!Proc) {
      // All globals are made at load, so together they share one budget.
      GlobalCells = ScAddCells(GlobalCells, ScMulCells(pending.size(), TypeCells(UsedTypeAt(used))));
      if (GlobalCells > ScMaxValueCells) {
        MakeError("", ecTypeMismatch, "");
        return false;
      }
    }
    // Local and global variables differ in type, not in what they record.
    auto declared = [&](auto* Var, const std::string& Name) {
      Var->Name = Name;
      Var->NameHash = IfNameHash(Name);
      Var->VarType = used;
      Var->DeclarePos = Scanner.TokenPos();
      Var->DeclareRow = Scanner.Row();
      Var->DeclareCol = Scanner.TokenColumn();
      return Var;
    };
    // All names of the group get the same type number, and their order here fixes their index,
    // which must match the one reported above.
    for (const std::string& name : pending) {
      if (Proc) Proc->ProcVars.Append(declared(new TScProcVar(), name));
      else GlobalVars->Append(declared(new TScVar(), name));
    }
    if (!ExpectToken(CSTI_SemiColon, ecSemicolonExpected)) return false;
    Scanner.NextToken();
  } while (Scanner.TokenId() == CSTI_Identifier);
  return true;
}

// Unlike the variable section this one needs a procedure; Proc is used without a test for null.
bool TScPascalCompiler::ReadLabelSection(TScInternalProcedure* Proc) {
  Scanner.NextToken();
  const std::vector<std::string> params = ParamNames(Proc->Decl);
  for (;;) {
    if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
    const std::string name = Scanner.Token();
    // A label may not share its name with the result, the procedure, a parameter, a local variable
    // or an earlier label. Parameters exist only inside the declaration text, so their names were
    // extracted from it above.
    bool duplicate = name == "RESULT" || name == Proc->Name || IsDuplicateName(name) || HasName(params, name);
    for (std::uint32_t i = 0; i < Proc->ProcVars.Count() && !duplicate; ++i)
      duplicate = Proc->ProcVars.ItemAt(i)->Name == name;
    for (const TScLabel& label : Proc->Labels) duplicate = duplicate || label.Name == name;
    if (duplicate) {
      MakeError("", ecDuplicateIdentifier, Scanner.RawToken());
      return false;
    }
    Scanner.NextToken();
    Proc->Labels.push_back({-1, IfNameHash(name), name});
    bool more = false;
    if (!SkipListDelimiter(Scanner, CSTI_Comma, CSTI_SemiColon, ecCommaExpected, more)) return false;
    // The semicolon that ends the list has already been skipped, so the scanner stands after the
    // section.
    if (!more) return true;
  }
}

// ---------------------------------------------------------------------------
// Procedures.

bool TScPascalCompiler::ReadParameters(TScInternalProcedure* Existing, std::string_view ProcName, bool IsFunction,
                                       std::string& Decl) {
  // No parenthesis means no parameters, and Decl stays as it is. Otherwise each group is appended
  // to Decl, and the result type is left to the caller.
  if (Scanner.TokenId() != CSTI_OpenRound) return true;
  // An empty pair of parentheses is no parameter list in a script heading:
  // the first group's name is missing.
  Scanner.NextToken();
  // Without a forward declaration the procedure is the next one appended.
  std::int32_t procNo = -1;
  // Only the notification needs the number, so it is not looked up without a handler.
  if (VariableNotify) procNo = Existing ? ProcNumberOf(Existing) : static_cast<std::int32_t>(Procs->Count());
  // In a function, number 0 is left to the result: the parameters of a function are reported from
  // 1, those of a procedure from 0.
  std::int32_t number = IsFunction ? 1 : 0;
  std::vector<std::string> names;
  for (;;) {
    char mode = '@';
    if (Scanner.TokenId() == CSTII_var) {
      mode = '!';
      Scanner.NextToken();
    }
    std::vector<std::string> pending;
    for (;;) {
      if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
      const std::string name = Scanner.Token();
      // names holds the earlier groups and pending the current one, so a repetition is found
      // within a group as well as across groups.
      if (name == "RESULT" || name == ProcName || IsDuplicateName(name, nsProcedure) || HasName(names, name) ||
          HasName(pending, name)) {
        MakeError("", ecDuplicateIdentifier, Scanner.RawToken());
        return false;
      }
      if (VariableNotify) VariableNotify(this, 1, number, procNo, Scanner.TokenPos(), "");
      ++number;
      pending.push_back(name);
      Scanner.NextToken();
      if (Scanner.TokenId() != CSTI_Comma) break;
      Scanner.NextToken();
    }
    const TScUsedTypeNo used = ReadDeclaredType();
    if (used == utNone) return false;
    for (const std::string& name : pending) {
      // ReadProcedure compares this text with that of a forward declaration, so names, marks and
      // type numbers all become part of the match.
      Decl += " " + std::string(1, mode) + name + " " + IfIntToStr(ScNo(used));
      names.push_back(name);
    }
    bool more = false;
    if (!SkipListDelimiter(Scanner, CSTI_SemiColon, CSTI_CloseRound, ecSemicolonExpected, more)) return false;
    if (!more) return true;
  }
}

// Reads the colon and the type that follow a variable, parameter or function heading, and returns
// the used-type number that declarations and bytecode store, or utNone on failure.
TScUsedTypeNo TScPascalCompiler::ReadDeclaredType() {
  if (!ExpectToken(CSTI_Colon, ecColonExpected)) return utNone;
  Scanner.NextToken();
  const TScTypeNo type = ReadType("", Scanner);
  if (type == tnNone) return utNone;
  return UsedTypeNo(type);
}

// Reads a heading and then takes one of three ways: an external routine is registered, a forward
// declaration is noted, or the local sections and the body are compiled. With Interface set, a
// heading without a directive counts as a forward declaration.
bool TScPascalCompiler::ReadProcedure(bool Interface) {
  const bool isFunction = Scanner.TokenId() == CSTII_function;
  Scanner.NextToken();
  if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
  // Kept now because the position belongs to the name, while the scanner is far beyond it when the
  // procedure is created.
  const std::int32_t declPos = Scanner.TokenPos();
  const std::int32_t declRow = Scanner.Row();
  const std::int32_t declCol = Scanner.TokenColumn();
  const std::string displayName = Scanner.RawToken();
  const std::string name = Scanner.Token();

  // Looked up before the test for duplicates, since the name of a procedure that was declared
  // forward is already taken and would be refused.
  TScInternalProcedure* forward = ProcNames.FindForwarded(*Procs, name, IfNameHash(name));
  if (!forward && IsDuplicateName(name)) {
    MakeError("", ecDuplicateIdentifier, name);
    return false;
  }
  Scanner.NextToken();
  std::string params;
  if (!ReadParameters(forward, name, isFunction, params)) return false;
  // "-1" marks a procedure without a result. The parameters are read first but stand last in the
  // text: a function with result type 2 and one parameter A of type 0 gives "2 @A 0".
  std::string decl = "-1";
  if (isFunction) {
    const TScUsedTypeNo used = ReadDeclaredType();
    if (used == utNone) return false;
    decl = IfIntToStr(ScNo(used));
  }
  decl += params;
  if (!ExpectToken(CSTI_SemiColon, ecSemicolonExpected)) return false;
  Scanner.NextToken();

  auto placed = [&](TScInternalProcedure* Proc) {
    Proc->DeclarePos = declPos;
    Proc->DeclareRow = declRow;
    Proc->DeclareCol = declCol;
    Proc->Decl = decl;
  };

  // A procedure already declared forward cannot become external; its heading must lead to a body.
  if (!forward && Scanner.TokenId() == CSTII_external) {
    Scanner.NextToken();
    if (!ExpectToken(CSTI_String, ecStringExpected)) return false;
    const std::string& token = Scanner.Token();
    // The quotes are cut off, and the text is copied before the scanner moves on and replaces the
    // token.
    const std::string externalName = token.substr(1, token.size() - 2);
    Scanner.NextToken();
    if (!ExpectToken(CSTI_SemiColon, ecSemicolonExpected)) return false;
    Scanner.NextToken();
    // Without a handler nothing can stand behind the declaration.
    std::unique_ptr<TScRegProc> routine;
    if (ExternalDeclHandler) routine = ExternalDeclHandler(this, name, decl, externalName);
    if (!routine) {
      MakeError("", ecCustomError, "Cannot import external procedure '" + externalName + "'");
      return false;
    }
    auto external = std::make_unique<TScExternalProcedure>();
    // The pointer is taken before release() hands the routine to the RegisteredProcs list.
    external->RegProc = routine.get();
    RegisteredProcs->Append(routine.release());
    AppendProc(std::move(external));
    return true;
  }

  if (Scanner.TokenId() == CSTII_forward || Interface) {
    // A second forward declaration of the same procedure is refused; only the body may follow the
    // first.
    if (forward) {
      MakeError("", ecBeginExpected, "");
      return false;
    }
    // Headings in an interface carry no directive, and their semicolon has been read above.
    if (!Interface) {
      Scanner.NextToken();
      if (!ExpectToken(CSTI_SemiColon, ecSemicolonExpected)) return false;
      Scanner.NextToken();
    }
    TScInternalProcedure* proc = AddInternalProc(displayName, name);
    proc->Forwarded = true;
    placed(proc);
    return true;
  }

  TScInternalProcedure* proc = forward;
  if (forward) {
    // The whole text is compared, so the body's heading must repeat the result type and every
    // parameter with the same name, mark and type. Renaming one parameter is a mismatch.
    if (forward->Decl != decl) {
      MakeError("", ecForwardParameterMismatch, "");
      return false;
    }
    // From here on the procedure no longer counts as one that still waits for its body.
    forward->Forwarded = false;
  } else {
    proc = AddInternalProc(displayName, name);
    placed(proc);
  }
  const std::int32_t procNo = ProcNumberOf(proc);

  if (Scanner.TokenId() == CSTII_export) {
    Scanner.NextToken();
    if (!ExpectToken(CSTI_SemiColon, ecSemicolonExpected)) return false;
    Scanner.NextToken();
    proc->ExportMode = 1;
  }
  // Variable and label sections may come in any order and repeatedly. Only "begin" leads out of
  // the loop successfully; anything else, a nested procedure included, is an error.
  for (;;) {
    switch (Scanner.TokenId()) {
      case CSTII_var:
        if (!ReadVarSection(proc)) return false;
        continue;
      case CSTII_label:
        if (!ReadLabelSection(proc)) return false;
        continue;
      case CSTII_begin:
        return CompileProcedureBody(proc, procNo);
      default:
        MakeError("", ecBeginExpected, "");
        return false;
    }
  }
}

// Writes the debug names, then the code that creates the locals, then the block, and finishes with
// the hints and the labels. The local sections must be complete before this is called.
bool TScPascalCompiler::CompileProcedureBody(TScInternalProcedure* Proc, std::int32_t ProcNo) {
  WriteDebugNames(ProcNo, Proc);
  for (std::uint32_t i = 0; i < Proc->ProcVars.Count(); ++i) {
    // One instruction with a type number for each local, in the order of ProcVars. They must
    // precede the code of the block, which works with these variables.
    Proc->Code += static_cast<char>(CM_PT);
    ScPutLong(Proc->Code, static_cast<std::uint32_t>(ScNo(Proc->ProcVars.ItemAt(i)->VarType)));
  }
  // The procedure's block is a child of the main block and carries the procedure and its number
  // for the code compiled inside it.
  TScBlockInfo block(MainBlock.get());
  block.BlockKind = bkProcedure;
  block.Proc = Proc;
  block.ProcNo = ProcNo;
  if (!CompileBlock(&block)) return false;
  for (std::uint32_t i = 0; i < Proc->ProcVars.Count(); ++i) {
    const TScProcVar* var = Proc->ProcVars.ItemAt(i);
    // Asked only after the block, since until then it is not known whether a variable is used.
    if (var->Used) continue;
    TScPascalCompilerMessage* m = MakeHint("", ehVariableNotUsed, var->Name);
    // The scanner stands at the end of the body by now, so the hint is moved to the declaration.
    m->SourcePos = var->DeclarePos;
    m->Row = var->DeclareRow;
    m->Col = var->DeclareCol;
  }
  // Only functions have a result to warn about; the hint points at the heading, as Result has no
  // declaration of its own.
  if (IfFirstWord(Proc->Decl) != "-1" && !Proc->ResultUsed) {
    TScPascalCompilerMessage* m = MakeHint("", ehVariableNotUsed, "Result");
    m->SourcePos = Proc->DeclarePos;
    m->Row = Proc->DeclareRow;
    m->Col = Proc->DeclareCol;
  }
  // Comes last, when all code of the body has been written. Hints do not make the procedure fail,
  // but labels can.
  return ResolveLabels(Proc);
}

// Writes two records, one for the parameters and one for the locals. Each holds a kind byte, the
// procedure's number and the names, every name closed by ScDebugNameEnd and the list by
// ScDebugListEnd, so an empty list is just the closing mark.
void TScPascalCompiler::WriteDebugNames(std::int32_t ProcNo, TScInternalProcedure* Proc) {
  DebugOutput += static_cast<char>(drParamNames);
  ScPutLong(DebugOutput, static_cast<std::uint32_t>(ProcNo));
  if (IfFirstWord(Proc->Decl) != "-1") {
    // The result comes before the parameters, in line with number 0 that ReadParameters leaves
    // free for it.
    DebugOutput += "RESULT";
    DebugOutput += ScDebugNameEnd;
  }
  for (const std::string& name : ParamNames(Proc->Decl)) {
    DebugOutput += name;
    DebugOutput += ScDebugNameEnd;
  }
  DebugOutput += ScDebugListEnd;
  DebugOutput += static_cast<char>(drLocalNames);
  ScPutLong(DebugOutput, static_cast<std::uint32_t>(ProcNo));
  for (std::uint32_t i = 0; i < Proc->ProcVars.Count(); ++i) {
    DebugOutput += Proc->ProcVars.ItemAt(i)->Name;
    DebugOutput += ScDebugNameEnd;
  }
  DebugOutput += ScDebugListEnd;
}

// Ties a place in the code to a place in the source. The record has a fixed size, a kind byte and
// five numbers, and so needs no closing mark.
void TScPascalCompiler::WriteDebugPosition(std::int32_t ProcNo, TScInternalProcedure* Proc) {
  DebugOutput += static_cast<char>(drPosition);
  ScPutLong(DebugOutput, static_cast<std::uint32_t>(ProcNo));
  // The present size of the code is the offset of the next instruction, so this must be called
  // before the code for the current source position is written.
  ScPutLong(DebugOutput, static_cast<std::uint32_t>(Proc->Code.size()));
  ScPutLong(DebugOutput, static_cast<std::uint32_t>(Scanner.TokenPos()));
  ScPutLong(DebugOutput, static_cast<std::uint32_t>(Scanner.Row()));
  ScPutLong(DebugOutput, static_cast<std::uint32_t>(Scanner.TokenColumn()));
}

}  // namespace qn
