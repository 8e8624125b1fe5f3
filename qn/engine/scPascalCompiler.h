// The script compiler: turns the text of one script into bytecode and debug
// data.
//
// A host creates a compiler, sets HostData, OnUses and the options, calls
// CompileSource, reads the messages and, on success, takes the bytecode and
// the debug data. Inside OnUses the host declares what scripts may use
// through the registration API (types, constants, routines).
//
// Invariants: one compiler compiles one text at a time on one thread. The
// compilation lists (Types, UsedTypes, Procs, ...) exist only while
// CompileSource runs; their existence is the registration API's test that a
// compilation is under way. Messages and the two outputs survive it.
//
// Traps: compile errors are messages, never exceptions: a reader that meets
// one records it and answers false (or -1, or null) and every caller gives
// up in turn. Only the registration API raises (EScCompilerException); an
// exception of the platform's Exception family raised inside OnUses becomes
// error 36 with its message, any other passes through CompileSource. Text
// may come from servers: every recursive reader counts its nesting and
// stops with an error before the stack could run out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "qn/engine/scCompilerMessages.h"
#include "qn/engine/scCompilerModel.h"
#include "qn/engine/scPascalParser.h"
#include "qn/engine/scUtils.h"

namespace qn {

QN_EXCEPTION_CLASS(EScCompilerException, Exception);

class TScPascalCompiler;
class TScCompileTimeClass;
struct TClassInfo;

using TScUsesEvent = std::function<bool(TScPascalCompiler* Sender, const std::string& UnitName)>;
using TScExportFilterEvent =
    std::function<bool(TScPascalCompiler* Sender, TScInternalProcedure* Proc, const std::string& ExportDecl)>;
// Answers an external declaration with a new routine, or null to refuse it.
using TScExternalDeclEvent = std::function<std::unique_ptr<TScRegProc>(
    TScPascalCompiler* Sender, const std::string& Name, const std::string& Decl, const std::string& ExternalName)>;
// Kind 0 global variable, 1 parameter, 2 local variable.
using TScVariableNotifyEvent =
    std::function<void(TScPascalCompiler* Sender, std::uint8_t Kind, std::int32_t VarNo, std::int32_t ProcNo,
                       std::int32_t SourcePos, const std::string& PropertyPath)>;
using TScPositionFilterEvent = std::function<bool(TScPascalCompiler* Sender, std::int32_t SourcePos)>;

// A new node of the compiler's trees placed at the parser's current token.
template <class TNode>
std::unique_ptr<TNode> ScNewNode(const TScPascalParser& Parser) {
  auto node = std::make_unique<TNode>();
  node->SourcePos = Parser.TokenPos();
  node->Row = Parser.Row();
  node->Col = Parser.TokenColumn();
  return node;
}

// Operator codes of expressions and of the constant folding.
enum TScOperator : std::uint8_t {
  opAdd = 0,
  opSub = 1,
  opMul = 2,
  opDiv = 3,  // "/" and DIV
  opMod = 4,
  opShl = 5,
  opShr = 6,
  opAnd = 7,
  opOr = 8,
  opXor = 9,
  opGreaterEqual = 10,
  opLessEqual = 11,
  opGreater = 12,
  opLess = 13,
  opEqual = 14,
  opNotEqual = 15,
  opIs = 16,
  opAs = 17,
  opIn = 18,
};

// Kinds of blocks being compiled.
enum TScBlockKind : std::uint8_t {
  bkMain = 0,
  bkProcedure = 1,
  bkCompound = 2,
  bkSingle = 3,
  bkThen = 4,
  bkRepeat = 5,
  bkTry = 6,
  bkHandler = 7,
};

// How an identifier is resolved: inside expressions and for WITH values, where
// a variable is required (FOR variables, by-reference arguments), and as the
// first word of a statement.
enum TScResolveMode : std::uint8_t { rmExpression = 0, rmVariable = 1, rmStatement = 2 };

// Literal tokens: the value of an integer or hexadecimal token as a signed
// 64-bit integer (0 when it does not convert), the code unit of a character
// token ("#n", "#$h", modulo 65536), and the text of a run of string and
// character tokens (a doubled quote joins two strings), which it skips;
// answers whether a character of 256 or more made the text wide.
std::int64_t ScIntegerLiteral(const std::string& Text);
char16_t ScCharLiteral(const std::string& Text);
bool ScReadTextLiteral(TScPascalParser& Parser, std::u16string& Text);

// Whether a token ends an expression whatever its stop token: ";", ",",
// ")", "]", ELSE, END and TO.
bool ScEndsExpression(std::uint8_t Token);

// The binary operator a token stands for, with its precedence level (2
// multiplying, 3 adding, 4 relational); false for any other token. Constant
// expressions take the same table less "is", "as" and "in".
bool ScBinaryOperator(std::uint8_t Token, std::uint8_t& Op, int& Level);

// How deep recursive readers may nest (parentheses, nested types, operand
// trees) before the compilation stops with an error.
constexpr std::int32_t ScMaxNesting = 400;

// One declaration the registration API takes: Kind is "type" (Text the
// type's text, empty for a simple type, the target's name for an alias),
// "const" (Text the value), "function" and "method" (Text the heading as
// registered), "class" (Text the parent's name) or "property" (Text the
// property's type, then its index types, blank-separated; Access as
// TScPropertyAccess). Owner names the class of a method or property.
struct TScDeclaration {
  std::string_view Unit;  // the compiler's UsesUnit
  std::string_view Kind;
  std::string_view Owner;
  std::string_view Name;
  std::string_view Text;
  std::uint8_t Access = 0;
};
// Sees every declaration while it is set, and a compilation then declares
// the standard types and routines itself instead of copying them, so that
// they are seen too. Only the writer of the script interface's reference
// sets it (main thread).
using TScDeclarationHook = std::function<void(const TScDeclaration&)>;
extern TScDeclarationHook ScDeclarationHook;

class TScPascalCompiler {
 public:
  TScPascalCompiler();
  ~TScPascalCompiler();
  TScPascalCompiler(const TScPascalCompiler&) = delete;
  TScPascalCompiler& operator=(const TScPascalCompiler&) = delete;

  // Life cycle and results.
  bool CompileSource(std::string_view Text);
  // False when there is no output.
  bool GetBytecode(std::string& Out) const;
  bool GetDebugData(std::string& Out) const;
  std::uint32_t MessageCount() const { return Messages.Count(); }
  // Null when the index is out of range.
  TScPascalCompilerMessage* MessageAt(std::uint32_t Index) const { return Messages.ItemAt(Index); }

  // Messages at the scanner's current token, appended and returned.
  TScPascalCompilerMessage* MakeError(std::string_view Module, std::uint8_t Code, std::string_view Param);
  TScPascalCompilerMessage* MakeHint(std::string_view Module, std::uint8_t Code, std::string_view Param);
  TScPascalCompilerMessage* MakeWarning(std::string_view Module, std::uint8_t Code, std::string_view Param);
  bool HasErrors() const;
  // Records error 36 "Nesting too deep" and answers false once Depth passes
  // ScMaxNesting; every recursive reader calls it on entry.
  bool CheckNesting(std::int32_t Depth);

  // Registration API: meant for OnUses. Outside a compilation FindTypeNo
  // answers -1 and the others raise EScCompilerException; TypeAt answers
  // null for a number out of range.
  TScTypeNo FindTypeNo(std::string_view Name) const;
  TScType* TypeAt(TScTypeNo TypeNo) const;
  TScType* AddBaseType(std::string_view Name, std::uint8_t BaseType);
  TScRegProc* AddFunctionDecl(std::string_view Decl);
  TScRegProc* AddNativeFunctionDecl(std::string_view Decl);
  TScConstant* AddConstant(std::string_view Name, TScTypeNo TypeNo);
  TScConstant* AddConstantOfType(std::string_view Name, std::string_view TypeName);
  // A constant of an ordinal type (Byte, Char, Integer, ...) or of Double
  // with its value.
  TScConstant* AddOrdinalConstant(std::string_view Name, std::string_view TypeName, std::int32_t Value);
  TScConstant* AddDoubleConstant(std::string_view Name, double Value);
  TScType* AddTypeAlias(std::string_view Name, TScTypeNo TypeNo);
  TScType* AddTypeAliasByName(std::string_view Name, std::string_view TypeName);
  TScType* AddTypeFromText(std::string_view Name, std::string_view TypeText);
  // Appends an empty external procedure and answers its number.
  std::int32_t AddExternalProc(TScExternalProcedure*& Proc);
  // Parses a routine, method or constructor heading (constructors only with
  // a class name); false when it does not parse.
  bool ParseMethodDecl(std::string_view ClassName, std::string_view Decl, bool& IsConstructor, std::string& Name,
                       std::string& DeclText);
  // Whether the procedure fits the procedural type (result, modes and types).
  bool ProcMatchesType(const TScType* ProcType, std::int32_t ProcNo) const;
  // Host classes: the compile-time class of a platform class or of a class
  // known only by name, made once per name with its class type; these do not
  // test that a compilation is under way.
  TScCompileTimeClass* ImportHostClass(TScCompileTimeClass* Parent, const TClassInfo* PlatformClass);
  TScCompileTimeClass* ImportClassByName(TScCompileTimeClass* Parent, std::string_view ClassName);
  TScCompileTimeClass* FindImportedClass(std::string_view ClassName) const;

  // Type operations.
  TScUsedTypeNo UsedTypeNo(TScTypeNo TypeNo);
  TScUsedTypeNo UsedTypeOfBase(std::uint8_t BaseType);
  // The first plain type of the base code in Types, declared anonymously when
  // there is none: the Types counterpart of UsedTypeOfBase.
  TScTypeNo TypeOfBase(std::uint8_t BaseType);
  TScType* ResolveTypeLink(TScType* Type) const;
  TScUsedTypeNo UsedIndexOf(TScTypeNo TypeNo) const;
  TScType* UsedTypeAt(TScUsedTypeNo TypeNo) const;
  // The Types number of a type object, -1 when it is none of ours.
  TScTypeNo TypeNumberOf(const TScType* Type) const;
  // The cells one value of the type takes at run time, counted once per type
  // and saturating just past ScMaxValueCells.
  std::uint64_t TypeCells(TScType* Type);
  // The Procs number of a procedure, -1 when it is none of ours.
  std::int32_t ProcNumberOf(const TScProcedure* Proc) const;

  // Procedures and names.
  std::int32_t FindProc(std::string_view Name);
  void ConvertDeclToUsed(std::string& Decl);
  std::string DeclToTypeNames(std::string_view Decl) const;
  // Scope: a name declared inside a procedure (a local or a parameter) may
  // repeat a global variable's name and hides it there.
  enum TScNameScope : std::uint8_t { nsGlobal, nsProcedure };
  bool IsDuplicateName(std::string_view Name, TScNameScope Scope = nsGlobal) const;
  TScInternalProcedure* AddInternalProc(std::string_view DisplayName, std::string_view Name);
  static void NewRegProcName(TScRegProc* Proc, std::string_view Name);

  // Constant values: zero of the type, and a set's bit map of zero bytes.
  void InitValue(TScTypeConst& Value, TScTypeNo TypeNo, std::uint8_t BaseType);
  void InitValue(TScUsedConst& Value, TScUsedTypeNo TypeNo, std::uint8_t BaseType);
  // The constant of a text literal read by ScReadTextLiteral (Wide as it
  // answers): Char or WideChar for one character, else String or WideString.
  void InitTextValue(TScTypeConst& Value, const std::u16string& Text, bool Wide);
  void InitTextValue(TScUsedConst& Value, const std::u16string& Text, bool Wide);
  // Left := Left op Right; false after a message. The place is that of the
  // operation (for "Type mismatch").
  bool FoldBinaryConstant(TScTypeConst& Left, const TScTypeConst& Right, std::uint8_t Op, std::int32_t Pos,
                          std::int32_t Row, std::int32_t Col);
  bool FoldBinaryConstant(TScUsedConst& Left, const TScUsedConst& Right, std::uint8_t Op, std::int32_t Pos,
                          std::int32_t Row, std::int32_t Col);
  // Reads and evaluates a constant expression ending at EndToken (not
  // consumed); null after a message.
  std::unique_ptr<TScTypeConst> ReadConstantExpression(TScPascalParser& Parser, std::uint8_t EndToken);

  // Declarations.
  TScTypeNo ReadType(std::string_view Name, TScPascalParser& Parser);
  bool ReadTypeSection();
  bool ReadVarSection(TScInternalProcedure* Proc);
  bool ReadLabelSection(TScInternalProcedure* Proc);
  bool ReadProcedure(bool Interface);
  void WriteDebugPosition(std::int32_t ProcNo, TScInternalProcedure* Proc);
  bool ResolveLabels(TScInternalProcedure* Proc);

  // Blocks.
  bool CompileBlock(TScBlockInfo* Block);
  // A block of the kind inside the statement that Owner holds.
  bool CompileInnerBlock(TScBlockInfo* Owner, std::uint8_t Kind);
  void EmitDebugPosition(TScBlockInfo* Block);

  // Code generator: writes into the code of the procedure whose body is
  // being compiled. Value nodes are passed by their owning slot where an
  // operation may put a wrapper in the node's place.
  void EmitByte(std::uint8_t Value);
  void EmitInt32(std::int32_t Value);
  void EmitBytes(const void* Bytes, std::size_t Count);
  void EmitConstant(const TScUsedConst& Value);
  void EmitDebugPosition();
  std::unique_ptr<TScValueAllocatedStackVar> NewTempVar(TScUsedTypeNo TypeNo);
  std::unique_ptr<TScValueAllocatedStackVar> PushTempVar(TScUsedTypeNo TypeNo);
  TScUsedTypeNo ParamTypeOf(std::uint32_t Index) const;
  static std::uint32_t OperandNumber(const TScValue* Value);
  TScUsedTypeNo ValueType(const TScValue* Value);
  bool EmitOperand(const TScValue* Value, bool ConstantsAllowed);
  bool PrepareOperand(std::unique_ptr<TScValue>& Value, TScUsedTypeNo Wanted);
  void ReleaseOperand(std::unique_ptr<TScValue>& Value);
  bool EmitAssign(std::unique_ptr<TScValue>& Source, std::unique_ptr<TScValue>& Dest);

  // Expressions.
  bool ParseExpression(std::uint8_t Stop, int Level, std::unique_ptr<TScValue>& Out);
  std::unique_ptr<TScValue> ParseFoldedExpression(std::uint8_t Stop);
  bool FoldConstants(std::unique_ptr<TScValue>& Value);
  TScUsedTypeNo BinaryResultType(const TScValue* Left, const TScValue* Right, std::uint8_t Op);
  bool TypesAssignable(TScUsedTypeNo Dest, TScUsedTypeNo Source, bool Cast);
  bool ValuesAssignable(const TScValue* Dest, const TScValue* Source);
  bool EmitBinaryOp(TScBinValueOp* Node, std::unique_ptr<TScValue>& Dest);
  bool EmitUnaryOp(TScUnValueOp* Node, std::unique_ptr<TScValue>& Dest);
  bool EmitNilAssign(std::unique_ptr<TScValue>& Dest, const TScValue* NilAt);
  bool MakeConstSet(TScUsedTypeNo SetType, std::unique_ptr<TScValue>& Constructor);

  // Identifiers, member access and calls.
  std::unique_ptr<TScValue> ResolveIdentifier(TScResolveMode Mode);
  bool ParseFieldOrIndex(std::unique_ptr<TScValue>& Value, bool WithMode, bool& Changed);
  bool ParseClassMember(std::unique_ptr<TScValue>& Value, std::int32_t VarKind, std::int32_t VarNo, bool WithMode,
                        bool& Changed);
  bool ParseProcVarCall(std::unique_ptr<TScValue>& Value, bool& Changed);
  std::unique_ptr<TScValue> ParseTypeReference(TScTypeNo TypeNo);
  std::unique_ptr<TScValueProc> ParseCallParams(std::int32_t ProcNo, std::unique_ptr<TScValue> SelfValue);
  std::unique_ptr<TScValueProc> ParseProcVarParams(std::unique_ptr<TScValue> ProcValue);
  bool ParsePropertyIndexes(TScValueProc* Call, const std::string& TypeText);
  std::unique_ptr<TScValueProc> MakeAssignedCall(std::unique_ptr<TScValue> Value);
  bool StaticArrayByValue(TScParameter* Arg);
  bool EmitCall(TScValueProc* Call, std::unique_ptr<TScValue>* Dest);
  bool EmitCallByNumber(std::int32_t ProcNo, TScParameters& Args, std::unique_ptr<TScValue>* Dest);

  // Statements that hold temporaries or a try frame around their inside,
  // and the jumps that leave them (see the statements' unit).
  struct TScRegion {
    // The id in the paths of labels and gotos; each part of a try statement
    // has an id of its own, so that no goto enters another part. Ids holds
    // every id the region had.
    std::int32_t Id = 0;
    std::vector<std::int32_t> Ids;
    std::uint8_t Kind = 0;   // 0 with, 1 case, 2 try
    std::uint32_t Temps = 0;  // temporaries the region holds while its inside runs
    TScList* Breaks = nullptr;
    TScList* Continues = nullptr;
    std::uint32_t BreakStart = 0;
    std::uint32_t ContinueStart = 0;
    std::uint32_t GotoStart = 0;
  };

  // Set by the host.
  void* HostData = nullptr;
  TScExportFilterEvent ExportFilter;
  TScUsesEvent OnUses;
  // The unit whose OnUses runs (as the script names it, upper case); empty
  // outside OnUses, where the standard declarations are made.
  std::string UsesUnit;
  bool AcceptEndWithoutBegin = false;
  bool AcceptMissingMainBlock = false;
  bool AllowUnit = false;
  TScExternalDeclEvent ExternalDeclHandler;
  TScVariableNotifyEvent VariableNotify;
  TScPositionFilterEvent PositionFilter;

  // State of the compilation.
  TScTypeNo BooleanType = tnNone;
  std::unique_ptr<TScOwnedList<TScRegProc>> RegisteredProcs;
  std::unique_ptr<TScOwnedList<TScConstant>> Constants;
  std::unique_ptr<TScOwnedList<TScProcedure>> Procs;
  std::unique_ptr<TScOwnedList<TScType>> Types;
  std::unique_ptr<TScTypedList<TScType>> UsedTypes;
  std::unique_ptr<TScOwnedList<TScVar>> GlobalVars;
  // The cells of all globals together, bounded by ScMaxValueCells.
  std::uint64_t GlobalCells = 0;
  // A cache over Procs for the name lookups; const lookups bring it up to date.
  mutable TScProcNameIndex ProcNames;
  std::string BytecodeOutput;
  TScPascalParser Scanner;
  TScOwnedList<TScPascalCompilerMessage> Messages;
  bool UnitMode = false;
  std::string DebugOutput;
  TScList* ContinueList = nullptr;
  TScList* BreakList = nullptr;
  std::unique_ptr<TScOwnedList<TScCompileTimeClass>> ImportedClasses;
  std::unique_ptr<TScBlockInfo> MainBlock;

 private:
  void Clear();
  void CreateLists();
  void ReleaseLists();
  // Raises EScCompilerException unless a compilation is under way.
  void CheckCompiling() const;
  // Runs OnUses; false when it refuses or raises.
  bool CallOnUses(const std::string& UnitName);
  bool CompileUses();
  bool CompileConstSection();
  bool RunSectionLoop();
  bool RunClosingChecks();
  void WriteOutput();
  void DeclareStandard();

  TScType* AppendType(std::unique_ptr<TScType> Type);
  // Names a new type as written (upper-cased for look-ups) at the parser's
  // current token, appends it and answers its number.
  TScTypeNo AppendNamedType(std::unique_ptr<TScType> Type, std::string_view Name, const TScPascalParser& P);
  std::int32_t AppendProc(std::unique_ptr<TScProcedure> Proc);
  // An error only when Parser is the compiler's own scanner.
  void ErrorIfOwn(const TScPascalParser& Parser, std::uint8_t Code, std::string_view Param);
  // Whether the parser stands on Token; when not, error Code at the current
  // token (for another parser than the scanner, as ErrorIfOwn). Neither
  // steps past the token.
  bool ExpectToken(std::uint8_t Token, std::uint8_t Code) { return ExpectToken(Scanner, Token, Code); }
  bool ExpectToken(const TScPascalParser& Parser, std::uint8_t Token, std::uint8_t Code);
  // After an item of a list: steps past Separator (More set) or past End
  // (More cleared); any other token is error Code, as ExpectToken.
  bool SkipListDelimiter(TScPascalParser& Parser, std::uint8_t Separator, std::uint8_t End, std::uint8_t Code,
                         bool& More);
  bool ParseRegisteredHeading(std::string_view ClassName, std::string_view Decl, bool MethodMode,
                              bool& IsConstructor, std::string& Name, std::string& DeclText);
  TScTypeNo OpenArrayType(std::string_view ElementName, bool OfConst);
  TScTypeNo ReadProceduralType(std::string_view Name, TScPascalParser& Parser);
  TScTypeNo ReadEnumType(std::string_view Name, TScPascalParser& Parser);
  TScTypeNo ReadArrayType(std::string_view Name, TScPascalParser& Parser);
  TScTypeNo ReadRecordType(std::string_view Name, TScPascalParser& Parser);
  TScTypeNo ReadSetType(std::string_view Name, TScPascalParser& Parser);
  bool ReadParameters(TScInternalProcedure* Existing, std::string_view ProcName, bool IsFunction,
                      std::string& Decl);
  // Reads ": type" with the scanner: the type's used number, utNone after
  // an error.
  TScUsedTypeNo ReadDeclaredType();
  bool CompileProcedureBody(TScInternalProcedure* Proc, std::int32_t ProcNo);
  void WriteDebugNames(std::int32_t ProcNo, TScInternalProcedure* Proc);
  bool CompileStatement(TScBlockInfo* Block);

  // Statements.
  // From the word before it: the expression up to Token, which must follow
  // (error Code); null after an error.
  std::unique_ptr<TScValue> ParseExpressionBefore(std::uint8_t Token, std::uint8_t Code);
  bool CompileAssignOrCall(TScBlockInfo* Block);
  bool CompileIf(TScBlockInfo* Block);
  bool CompileWhile(TScBlockInfo* Block);
  bool CompileRepeat(TScBlockInfo* Block);
  bool CompileFor(TScBlockInfo* Block);
  bool CompileCase(TScBlockInfo* Block);
  bool CompileWith(TScBlockInfo* Block);
  bool CompileTry(TScBlockInfo* Block);
  bool CompileGoto(TScBlockInfo* Block);
  // A label definition at a statement start; false without a message when
  // the identifier is no label, false with one when the label is malformed.
  bool DefineLabel(bool& IsLabel);
  bool CheckCrossingJumps(std::uint32_t From, std::uint32_t To);
  void RecordJump(TScList* List);

  // Helpers of the code generator and the expression reader.
  std::int32_t LabelIndex(std::string_view Name) const;
  bool ParseFactor(std::uint8_t Stop, std::unique_ptr<TScValue>& Out);
  std::unique_ptr<TScValue> ParseTextLiteral();
  std::unique_ptr<TScValue> ParseConstructor();
  std::unique_ptr<TScValue> ParseSuffixes(std::unique_ptr<TScValue> Value, std::int32_t VarKind, std::int32_t VarNo);
  // The member of an active WITH value the identifier names; Out stays null
  // when it names none; false after an error.
  bool ResolveWithEntry(std::unique_ptr<TScValue>& Out);
  bool ParseArgument(TScValueProc* Call, const std::string& Mode, TScUsedTypeNo Type, bool ArrayRules);
  bool ParseArguments(TScValueProc* Call, const std::string& Decl, bool ArrayRules);
  bool EmitCompare(TScBinValueOp* Node, std::unique_ptr<TScValue>& Dest);
  bool ConstantFits(const TScValue* Value, std::uint8_t Base) const;
  void JumpPatch(std::uint32_t At, std::uint32_t Target, std::uint32_t OperandLength = 0);
  std::uint32_t EmitForwardJump(std::uint8_t Opcode);
  TScType* UsedType(TScUsedTypeNo TypeNo) const { return UsedTypeAt(TypeNo); }
  std::uint8_t UsedBase(TScUsedTypeNo TypeNo) const;
  std::uint8_t ValueBase(const TScValue* Value);
  bool IsClassValue(const TScValue* Value);
  TScExternalClass* ClassOf(TScUsedTypeNo TypeNo) const;
  bool InSet(const TScValue* Value);
  std::uint32_t LookAheadFlags();

  // Ends a WITH or CASE region: its exits go through stubs that pop its
  // temporaries.
  bool LeaveRegion(TScRegion& Region);
  void BeginRegion(TScRegion& Region, std::uint8_t Kind);
  void EndRegion();
  // Jumps on from the current place for an exit of the region (its kind and
  // goto as the statements' unit records them), recorded again outside it.
  void JumpOnExit(TScRegion& Region, std::uint8_t ExitKind, std::size_t GotoIndex);
  // The statements' own guards (defined there): the loop jump lists of a
  // loop, and a region that ends when its statement fails.
  class TScLoopLists;
  class TScOpenRegion;

  std::int32_t FNesting = 0;
  // The procedure whose body is being compiled, and its innermost block.
  TScInternalProcedure* FProc = nullptr;
  std::int32_t FProcNo = -1;
  TScBlockInfo* FBlock = nullptr;
  // Regions being compiled, innermost last; the region path of every label
  // (when defined) and of every goto of the procedure.
  std::vector<TScRegion*> FRegions;
  std::int32_t FNextRegionId = 0;
  std::vector<std::vector<std::int32_t>> FLabelPaths;
  std::vector<std::vector<std::int32_t>> FGotoPaths;
  // Whether the text of a try statement (by its position) holds BREAK or
  // CONTINUE (bit 0) or GOTO (bit 1).
  std::unordered_map<std::int32_t, std::uint32_t> FTryFlags;
};

}  // namespace qn
