// The compiler driver: CompileSource with its section loop, the uses
// clause, the constant section, the closing checks, label resolution and
// the writer of the bytecode and the debug data.
#include "qn/engine/scPascalCompiler.h"

#include "qn/engine/scBytecode.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

// The constructor installs this as the scanner's error callback, so Owner is the compiler itself.
// Kinds without a code of their own fall back to ecSyntaxError. The error is only recorded here;
// CompileSource finds it later through HasErrors.
void ScannerError(void* Owner, TScPascalParser*, TScParserErrorKind Kind) {
  std::uint8_t code = ecSyntaxError;
  switch (Kind) {
    case iCommentError: code = ecCommentError; break;
    case iStringError: code = ecStringError; break;
    case iCharError: code = ecCharError; break;
    default: break;
  }
  static_cast<TScPascalCompiler*>(Owner)->MakeError("", code, "");
}

// The export form of a declaration: the result word, then per parameter its
// mode mark and type number (names dropped).
std::string ExportDeclaration(std::string Decl) {
  // Decl is a private copy because IfGrabFirstWord eats the words it returns, and the loop ends
  // when the copy is empty. With '@' and '!' as marks, "3 @X 5 !Y 7" becomes "3 @5 !7".
  std::string word;
  IfGrabFirstWord(Decl, word);
  std::string result = word;
  while (!Decl.empty()) {
    std::string mode;
    std::string type;
    IfGrabFirstWord(Decl, mode);
    IfGrabFirstWord(Decl, type);
    result += ' ';
    // Only the first character of the word is the mode; the rest is the parameter name. The test
    // keeps a zero character out of the text when the word is missing.
    if (!mode.empty()) result += mode[0];
    result += type;
  }
  return result;
}

// Bytecode code of a compile-time type: enumerations by their size, classes
// as the resource pointer they stand for.
std::uint8_t OutputBaseOf(const TScType* Type) {
  if (Type->BaseType == btEnum) {
    // The cast comes before the + 1, so the count is formed in 64 bits. A HighValue of 255 gives
    // 256 values and still fits btU8; 256 gives 257 and needs btU16.
    const std::uint64_t count = static_cast<std::uint64_t>(static_cast<const TScEnumType*>(Type)->HighValue) + 1;
    if (count <= 256) return btU8;
    if (count <= 65536) return btU16;
    return btU32;
  }
  if (Type->BaseType == btClass) return btResourcePointer;
  return Type->BaseType;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle.

TScPascalCompiler::TScPascalCompiler() { Scanner.SetOnScanError(this, ScannerError); }

TScPascalCompiler::~TScPascalCompiler() {
  ReleaseLists();
  Clear();
}

// Drops the results of a compilation but not its lists. CompileSource calls it at its start, so
// outputs and messages stay readable until the next compilation or the destructor.
void TScPascalCompiler::Clear() {
  BytecodeOutput.clear();
  DebugOutput.clear();
  Messages.Clear();
}

// Every list is made anew, so numbers that index into them start again from zero for each
// compilation. UsedTypes is the one list here not created as an owning list.
void TScPascalCompiler::CreateLists() {
  RegisteredProcs = std::make_unique<TScOwnedList<TScRegProc>>();
  Constants = std::make_unique<TScOwnedList<TScConstant>>();
  Procs = std::make_unique<TScOwnedList<TScProcedure>>();
  Types = std::make_unique<TScOwnedList<TScType>>();
  UsedTypes = std::make_unique<TScTypedList<TScType>>();
  GlobalVars = std::make_unique<TScOwnedList<TScVar>>();
  GlobalCells = 0;
  ImportedClasses = std::make_unique<TScOwnedList<TScCompileTimeClass>>();
  ProcNames.Reset();
}

// Can be called repeatedly: CompileSource runs it before and after each compilation and the
// destructor once more, and resetting an empty pointer does nothing. After it, pointers and
// numbers obtained from the lists are dead.
void TScPascalCompiler::ReleaseLists() {
  MainBlock.reset();
  ContinueList = nullptr;
  BreakList = nullptr;
  // Procedures refer to routines and types by number or pointer only; the
  // order of release does not matter beyond the block above.
  GlobalVars.reset();
  Procs.reset();
  RegisteredProcs.reset();
  Constants.reset();
  UsedTypes.reset();
  Types.reset();
  ImportedClasses.reset();
  ProcNames.Reset();
  // A type number means nothing once the type lists are gone, so it must not survive into the next
  // compilation.
  BooleanType = tnNone;
}

// BytecodeOutput is emptied when a compilation starts and filled by WriteOutput as its last step,
// so an empty string means there is no finished result. Out is left untouched in that case.
bool TScPascalCompiler::GetBytecode(std::string& Out) const {
  if (BytecodeOutput.empty()) return false;
  Out = BytecodeOutput;
  return true;
}

bool TScPascalCompiler::GetDebugData(std::string& Out) const {
  if (DebugOutput.empty()) return false;
  Out = DebugOutput;
  return true;
}

// The steps build on each other: standard declarations, the host's SYSTEM unit, the sections, the
// closing checks and finally the output. A false from any step returns before WriteOutput, which
// leaves the bytecode empty while the messages remain for the caller.
bool TScPascalCompiler::CompileSource(std::string_view Text) {
  UnitMode = false;
  FNesting = 0;
  FTryFlags.clear();
  ReleaseLists();
  Clear();
  // RunSectionLoop looks at the current token without advancing first, so loading must leave the
  // first token of the text current.
  Scanner.LoadText(Text);
  CreateLists();
  // The lists go whatever the outcome, also when OnUses lets a foreign
  // exception pass.
  struct TRelease {
    TScPascalCompiler* Compiler;
    ~TRelease() { Compiler->ReleaseLists(); }
  } release{this};

  // '!' cannot occur in a Pascal identifier, so no routine of the script can take this name.
  // FindProc below and WriteOutput both locate the main routine by it.
  TScInternalProcedure* main = AddInternalProc("Main Proc", "!MAIN");
  MainBlock = std::make_unique<TScBlockInfo>(nullptr);
  MainBlock->Proc = main;
  MainBlock->ProcNo = FindProc("!MAIN");
  MainBlock->BlockKind = bkMain;

  DeclareStandard();
  // OnUses is optional. When set, it is called for SYSTEM before any token is handled, so what the
  // host declares there is available to the whole script.
  if (OnUses && !CallOnUses("SYSTEM")) return false;
  if (!RunSectionLoop()) return false;
  // A lexical error ends the text early and would otherwise pass for its
  // end; no recorded error may end in success.
  if (HasErrors()) return false;
  if (!RunClosingChecks()) return false;
  WriteOutput();
  return true;
}

// ---------------------------------------------------------------------------
// Messages.

namespace {

// The list takes ownership of the message and the returned pointer is only borrowed. The position
// is the scanner's at this moment, so a caller reporting on an earlier place has to overwrite Row,
// Col and SourcePos, as RunClosingChecks does.
template <class TMessage>
TScPascalCompilerMessage* NewMessage(TScOwnedList<TScPascalCompilerMessage>& List, const TScPascalParser& Scanner,
                                     std::string_view Module, std::uint8_t Code, std::string_view Param) {
  auto* message = new TMessage();
  message->KindCode = Code;
  message->SetParserPos(Scanner);
  message->ModuleName.assign(Module);
  message->Param.assign(Param);
  List.Append(message);
  return message;
}

}  // namespace

// Recording an error does not stop the compilation; the caller must also return false.
TScPascalCompilerMessage* TScPascalCompiler::MakeError(std::string_view Module, std::uint8_t Code,
                                                       std::string_view Param) {
  return NewMessage<TScPascalCompilerError>(Messages, Scanner, Module, Code, Param);
}

TScPascalCompilerMessage* TScPascalCompiler::MakeHint(std::string_view Module, std::uint8_t Code,
                                                      std::string_view Param) {
  return NewMessage<TScPascalCompilerHint>(Messages, Scanner, Module, Code, Param);
}

TScPascalCompilerMessage* TScPascalCompiler::MakeWarning(std::string_view Module, std::uint8_t Code,
                                                         std::string_view Param) {
  return NewMessage<TScPascalCompilerWarning>(Messages, Scanner, Module, Code, Param);
}

// The class of a message decides whether it is an error, not its KindCode.
bool TScPascalCompiler::HasErrors() const {
  for (std::uint32_t i = 0; i < Messages.Count(); ++i)
    if (dynamic_cast<const TScPascalCompilerError*>(Messages.ItemAt(i))) return true;
  return false;
}

// A depth equal to ScMaxNesting still passes; the first one beyond it records the error.
bool TScPascalCompiler::CheckNesting(std::int32_t Depth) {
  if (Depth <= ScMaxNesting) return true;
  MakeError("", ecCustomError, "Nesting too deep");
  return false;
}

// Messages take their position from Scanner. An error found while another parser reads its own
// text would point at an unrelated place in the script, so it is not recorded and the caller
// learns of it only through the failed result.
void TScPascalCompiler::ErrorIfOwn(const TScPascalParser& Parser, std::uint8_t Code, std::string_view Param) {
  if (&Parser == &Scanner) MakeError("", Code, Param);
}

// Only tests the current token and never consumes it; callers advance themselves.
bool TScPascalCompiler::ExpectToken(const TScPascalParser& Parser, std::uint8_t Token, std::uint8_t Code) {
  if (Parser.TokenId() == Token) return true;
  ErrorIfOwn(Parser, Code, "");
  return false;
}

// In "uses A, B;" the comma sets More to true and the semicolon sets it to false, and both are
// skipped. Any other token fails and stays current, with More false.
bool TScPascalCompiler::SkipListDelimiter(TScPascalParser& Parser, std::uint8_t Separator, std::uint8_t End,
                                          std::uint8_t Code, bool& More) {
  More = Parser.TokenId() == Separator;
  if (!More && !ExpectToken(Parser, End, Code)) return false;
  Parser.NextToken();
  return true;
}

// ---------------------------------------------------------------------------
// Sections.

bool TScPascalCompiler::CallOnUses(const std::string& UnitName) {
  UsesUnit = UnitName;
  // Clears UsesUnit on every way out, including exceptions the handler below does not catch, so
  // the name is set only while the host's callback runs.
  struct TEnd {
    std::string& Unit;
    ~TEnd() { Unit.clear(); }
  } end{UsesUnit};
  try {
    // A plain false from the host stops the compilation without adding a message here; only an
    // Exception is turned into an error, with its text as the parameter.
    return OnUses(this, UnitName);
  } catch (const Exception& e) {
    MakeError("", ecCustomError, e.Message());
    return false;
  }
}

bool TScPascalCompiler::RunSectionLoop() {
  // The state records how far the text has come and decides which section words are still allowed.
  // For instance, uses in a program moves to stDeclarations, so a second uses clause is misplaced,
  // and program is accepted only as the very first word.
  enum TState { stStart, stAfterProgram, stAfterUnit, stInterface, stInterfaceUses, stImplementation, stDeclarations };
  TState state = stStart;
  // Reads "name ;" after program or unit and leaves the scanner on the token after the semicolon.
  // The name is checked to be an identifier but not kept.
  auto heading = [this]() {
    Scanner.NextToken();
    if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
    Scanner.NextToken();
    if (!ExpectToken(CSTI_SemiColon, ecSemicolonExpected)) return false;
    Scanner.NextToken();
    return true;
  };
  // A section word out of its place.
  auto misplaced = [this]() {
    MakeError("", ecBeginExpected, "");
    return false;
  };
  for (;;) {
    bool ok = true;
    switch (Scanner.TokenId()) {
      case CSTI_EOF:
        // Text without a main block is accepted only when the host allows it. A lexical error also
        // arrives here as the end of the text, which is why CompileSource checks HasErrors after
        // this loop succeeds.
        if (AcceptMissingMainBlock) return true;
        MakeError("", ecUnexpectedEndOfFile, "");
        return false;
      case CSTII_program:
        if (state != stStart) return misplaced();
        state = stAfterProgram;
        ok = heading();
        break;
      case CSTII_unit:
        if (state != stStart || !AllowUnit) return misplaced();
        state = stAfterUnit;
        UnitMode = true;
        ok = heading();
        break;
      case CSTII_interface:
        if (state != stAfterUnit) return misplaced();
        state = stInterface;
        Scanner.NextToken();
        break;
      case CSTII_implementation:
        if (state != stInterface && state != stInterfaceUses) return misplaced();
        state = stImplementation;
        Scanner.NextToken();
        break;
      case CSTII_uses:
        if (state != stStart && state != stAfterProgram && state != stAfterUnit && state != stInterface)
          return misplaced();
        // Inside an interface a separate state is needed: it refuses a second uses clause but
        // still lets routine headings and implementation follow.
        state = state == stInterface ? stInterfaceUses : stDeclarations;
        ok = CompileUses();
        break;
      case CSTII_procedure:
      case CSTII_function:
        // In the interface the state is left alone, so further headings and implementation remain
        // possible. Elsewhere a routine counts as a declaration and closes the door to a later
        // uses clause.
        if (state == stInterface || state == stInterfaceUses) {
          ok = ReadProcedure(true);
        } else {
          state = stDeclarations;
          ok = ReadProcedure(false);
        }
        break;
      case CSTII_label:
        state = stDeclarations;
        // Labels declared at this level belong to the main routine, whose jumps RunClosingChecks
        // resolves.
        ok = ReadLabelSection(MainBlock->Proc);
        break;
      case CSTII_var:
        state = stDeclarations;
        ok = ReadVarSection(nullptr);
        break;
      case CSTII_const:
        state = stDeclarations;
        ok = CompileConstSection();
        break;
      case CSTII_type:
        state = stDeclarations;
        ok = ReadTypeSection();
        break;
      case CSTII_begin:
        // The main block ends the loop, and its result is the result of the whole section pass.
        return CompileBlock(MainBlock.get());
      case CSTII_end:
        // A closing "end." without begin leaves the main block uncompiled. If the main routine has
        // no code by then, WriteOutput gives it a lone return instruction.
        if (!AcceptEndWithoutBegin && !UnitMode) return misplaced();
        Scanner.NextToken();
        if (!ExpectToken(CSTI_Period, ecPeriodExpected)) return false;
        return true;
      default:
        return misplaced();
    }
    if (!ok) return false;
  }
}

bool TScPascalCompiler::CompileUses() {
  Scanner.NextToken();
  // SYSTEM is in the list from the start because CompileSource has already handled it; a script
  // that names it gets the duplicate error.
  std::vector<std::string> units{"SYSTEM"};
  for (;;) {
    if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
    const std::string name = Scanner.Token();
    for (const std::string& unit : units) {
      if (unit == name) {
        MakeError("", ecDuplicateIdentifier, name);
        return false;
      }
    }
    units.push_back(name);
    // The scanner still stands on the unit name here, so an error raised by the host is reported
    // at that name.
    if (OnUses && !CallOnUses(name)) return false;
    Scanner.NextToken();
    bool more = false;
    // A comma loops back to the identifier test, so a trailing comma as in "uses A,;" fails with
    // ecIdentifierExpected.
    if (!SkipListDelimiter(Scanner, CSTI_Comma, CSTI_SemiColon, ecSemicolonExpected, more)) return false;
    if (!more) return true;
  }
}

bool TScPascalCompiler::CompileConstSection() {
  Scanner.NextToken();
  // The body runs before the test, so the word const must be followed by at least one declaration.
  do {
    if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
    const std::string name = Scanner.Token();
    if (IsDuplicateName(name)) {
      MakeError("", ecDuplicateIdentifier, name);
      return false;
    }
    Scanner.NextToken();
    if (!ExpectToken(CSTI_Equal, ecIsExpected)) return false;
    Scanner.NextToken();
    std::unique_ptr<TScTypeConst> value = ReadConstantExpression(Scanner, CSTI_SemiColon);
    if (!value) return false;
    if (!ExpectToken(CSTI_SemiColon, ecSemicolonExpected)) return false;
    // Created after the last check that can fail, so the early returns leave nothing to free.
    // Because it joins Constants only after its value was read, the value cannot refer to the
    // constant being declared.
    auto* constant = new TScConstant();
    constant->Name = name;
    constant->NameHash = IfNameHash(name);
    constant->Value = std::move(value);
    Constants->Append(constant);
    Scanner.NextToken();
  } while (Scanner.TokenId() == CSTI_Identifier);
  return true;
}

// ---------------------------------------------------------------------------
// Closing checks and labels.

bool TScPascalCompiler::RunClosingChecks() {
  if (!ResolveLabels(MainBlock->Proc)) return false;
  for (std::uint32_t i = 0; i < Procs->Count(); ++i) {
    auto* proc = dynamic_cast<TScInternalProcedure*>(Procs->ItemAt(i));
    if (proc && proc->Forwarded) {
      TScPascalCompilerMessage* m = MakeError("", ecUnsatisfiedForward, proc->Name);
      // The scanner is past the declarations by now, so the position is moved back to where the
      // routine was announced.
      m->Row = proc->DeclareRow;
      m->Col = proc->DeclareCol;
      m->SourcePos = proc->DeclarePos;
      return false;
    }
  }
  // The filter sees every internal routine, the main one included, and only after all forwards are
  // known to be satisfied. Its refusal fails the compilation without a message from here.
  if (ExportFilter) {
    for (std::uint32_t i = 0; i < Procs->Count(); ++i) {
      auto* proc = dynamic_cast<TScInternalProcedure*>(Procs->ItemAt(i));
      if (proc && !ExportFilter(this, proc, DeclToTypeNames(proc->Decl))) return false;
    }
  }
  // Unused global variables only give hints, placed at their declaration; they do not fail the
  // compilation.
  for (std::uint32_t i = 0; i < GlobalVars->Count(); ++i) {
    const TScVar* var = GlobalVars->ItemAt(i);
    if (var->Used) continue;
    TScPascalCompilerMessage* m = MakeHint("", ehVariableNotUsed, var->Name);
    m->Row = var->DeclareRow;
    m->Col = var->DeclareCol;
    m->SourcePos = var->DeclarePos;
  }
  return true;
}

bool TScPascalCompiler::ResolveLabels(TScInternalProcedure* Proc) {
  // A CodePos of -1 marks a label that was declared but never placed. This is an error even when
  // no goto uses it, and checking first keeps -1 out of the offsets computed below.
  for (const TScLabel& label : Proc->Labels) {
    if (label.CodePos == -1) {
      MakeError("", ecUnSetLabel, label.Name);
      return false;
    }
  }
  for (const TScGoto& jump : Proc->Gotos) {
    // CodePos is the position just after the jump's four-byte operand. Below 4 the subtraction
    // would go under zero, and beyond the code size the write would miss the code.
    if (jump.LabelNo >= Proc->Labels.size() || jump.CodePos < 4 ||
        static_cast<std::size_t>(jump.CodePos) > Proc->Code.size()) {
      MakeError("", ecInternalError, "labels");
      return false;
    }
    // The offset counts from the end of the operand. A label at 10 and a jump whose CodePos is 30
    // give -20, written to bytes 26 to 29; the cast to unsigned keeps the bits of a negative
    // offset.
    const std::int32_t offset = Proc->Labels[jump.LabelNo].CodePos - jump.CodePos;
    ScPokeLong(Proc->Code, static_cast<std::size_t>(jump.CodePos) - 4, static_cast<std::uint32_t>(offset));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Output.

void TScPascalCompiler::WriteOutput() {
  // Names of procedures and global variables close the debug data.
  DebugOutput += static_cast<char>(drProcNames);
  // Each routine gets an entry, empty for the main one or for an external without RegProc, so the
  // position in the list stays equal to the routine's number.
  for (std::uint32_t i = 0; i < Procs->Count(); ++i) {
    TScProcedure* proc = Procs->ItemAt(i);
    if (auto* internal = dynamic_cast<TScInternalProcedure*>(proc)) {
      if (internal->Name != "!MAIN") DebugOutput += internal->Name;
    } else if (auto* external = dynamic_cast<TScExternalProcedure*>(proc)) {
      if (external->RegProc) DebugOutput += external->RegProc->Name;
    }
    DebugOutput += ScDebugNameEnd;
  }
  DebugOutput += ScDebugListEnd;
  DebugOutput += static_cast<char>(drGlobalNames);
  for (std::uint32_t i = 0; i < GlobalVars->Count(); ++i) {
    DebugOutput += GlobalVars->ItemAt(i)->Name;
    DebugOutput += ScDebugNameEnd;
  }
  DebugOutput += ScDebugListEnd;

  std::string& out = BytecodeOutput;
  out.clear();
  std::uint32_t mainProc = ScNoMainProc;
  for (std::uint32_t i = 0; i < Procs->Count(); ++i) {
    auto* internal = dynamic_cast<TScInternalProcedure*>(Procs->ItemAt(i));
    if (internal && internal->Name == "!MAIN") {
      mainProc = i;
      break;
    }
  }
  // The header gives the number of types, routines and global variables, since the tables that
  // follow have no end marks. Their order and the order of fields in each entry are the format; a
  // change here needs the same change in the reader.
  ScPutLong(out, ScBytecodeMagic);
  ScPutLong(out, ScBytecodeBuild);
  ScPutLong(out, UsedTypes->Count());
  ScPutLong(out, Procs->Count());
  ScPutLong(out, GlobalVars->Count());
  ScPutLong(out, mainProc);
  ScPutLong(out, 0);

  for (std::uint32_t i = 0; i < UsedTypes->Count(); ++i) {
    const TScType* type = UsedTypes->ItemAt(i);
    const std::uint8_t base = OutputBaseOf(type);
    out += static_cast<char>(base | (type->ExportName ? ScTypeExported : 0));
    // The switch uses the written code, not BaseType, so enumerations fall to the default and
    // write nothing more, while classes go to the resource pointer branch.
    switch (base) {
      case btRecord: {
        const auto* record = static_cast<const TScRecordType*>(type);
        ScPutLong(out, record->RecValCount());
        // The number of entries written must equal the count just before them, or everything after
        // this type would be read out of place.
        for (const auto& field : record->RecordFields) ScPutLong(out, static_cast<std::uint32_t>(ScNo(field->UsedFieldType)));
        break;
      }
      case btArray:
        ScPutLong(out, static_cast<std::uint32_t>(ScNo(static_cast<const TScArrayType*>(type)->UsedElementType)));
        break;
      case btStaticArray: {
        const auto* array = static_cast<const TScStaticArrayType*>(type);
        ScPutLong(out, static_cast<std::uint32_t>(ScNo(array->UsedElementType)));
        ScPutLong(out, array->Length);
        break;
      }
      case btResourcePointer: {
        // Classes arrive here too and are not TScResourcePtrType, so the cast is checked and
        // yields null for them; they are written under the name "Class".
        const auto* resource = dynamic_cast<const TScResourcePtrType*>(type);
        const std::string name = resource ? resource->ResourceName : std::string("Class");
        ScPutLong(out, static_cast<std::uint32_t>(name.size()));
        out += name;
        break;
      }
      case btSet:
        ScPutLong(out, SetBitSize(static_cast<const TScSetType*>(type)));
        break;
      default:
        break;
    }
    if (type->ExportName) {
      ScPutLong(out, static_cast<std::uint32_t>(type->Name.size()));
      out += type->Name;
    }
  }

  for (std::uint32_t i = 0; i < Procs->Count(); ++i) {
    TScProcedure* proc = Procs->ItemAt(i);
    if (auto* internal = dynamic_cast<TScInternalProcedure*>(proc)) {
      out += static_cast<char>(internal->ExportMode ? ScProcExported : 0);
      // The code's offset and length are not known yet, so two zero words hold their place until
      // the last loop fills them in. The place is kept as an offset because the string may move in
      // memory as it grows.
      internal->OutputDeclPos = static_cast<std::uint32_t>(out.size());
      ScPutLong(out, 0);
      ScPutLong(out, 0);
      if (internal->ExportMode) {
        ScPutLong(out, static_cast<std::uint32_t>(internal->Name.size()));
        out += internal->Name;
        // Every exported routine carries its declaration: a caller by name
        // must know a procedure from a function and the parameters' types.
        const std::string decl = ExportDeclaration(internal->Decl);
        ScPutLong(out, static_cast<std::uint32_t>(decl.size()));
        out += decl;
      }
    } else {
      // The unchecked cast relies on Procs holding only internal and external procedures.
      const TScRegProc* reg = static_cast<TScExternalProcedure*>(proc)->RegProc;
      // Registration refuses names the one-byte length cannot carry.
      const std::string name = reg ? reg->Name.substr(0, 255) : std::string();
      if (!reg || reg->ImportDecl.empty()) {
        out += static_cast<char>(ScProcExternal);
        out += static_cast<char>(name.size());
        out += name;
      } else {
        out += static_cast<char>(ScProcExternal | ScProcExported);
        // The name is written only for routines with NativeFlag. Others get a zero length byte, so
        // the layout stays the same and the import declaration follows either way.
        const std::string shown = reg->NativeFlag ? name : std::string();
        out += static_cast<char>(shown.size());
        out += shown;
        ScPutLong(out, static_cast<std::uint32_t>(reg->ImportDecl.size()));
        out += reg->ImportDecl;
      }
    }
  }

  // Entries follow the order of GlobalVars, so a variable's number is its position here. The
  // export name is present only when the flag byte says so.
  for (std::uint32_t i = 0; i < GlobalVars->Count(); ++i) {
    const TScVar* var = GlobalVars->ItemAt(i);
    ScPutLong(out, static_cast<std::uint32_t>(ScNo(var->VarType)));
    if (var->ExportedName.empty()) {
      out += static_cast<char>(0);
    } else {
      out += static_cast<char>(ScVarExported);
      ScPutLong(out, static_cast<std::uint32_t>(var->ExportedName.size()));
      out += var->ExportedName;
    }
  }

  for (std::uint32_t i = 0; i < Procs->Count(); ++i) {
    auto* internal = dynamic_cast<TScInternalProcedure*>(Procs->ItemAt(i));
    if (!internal) continue;
    // A routine without code still gets one return instruction, so its length is never zero.
    if (internal->Code.empty()) internal->Code = std::string(1, static_cast<char>(CM_R));
    // The offset is taken before the code is appended and counts from the start of the bytecode.
    // With 500 bytes written and 20 bytes of code, the entry receives 500 and 20, and the next
    // routine starts at 520.
    ScPokeLong(out, internal->OutputDeclPos, static_cast<std::uint32_t>(out.size()));
    ScPokeLong(out, internal->OutputDeclPos + 4, static_cast<std::uint32_t>(internal->Code.size()));
    out += internal->Code;
  }
}

}  // namespace qn
