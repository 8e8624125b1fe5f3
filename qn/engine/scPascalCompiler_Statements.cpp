// Statements: assignments and calls, IF, WHILE, REPEAT, FOR, CASE, WITH,
// TRY, GOTO and label definitions, each with its code shape, its jumps and
// its debug positions.
//
// Jumps that leave a statement. CASE and WITH keep temporaries on the value
// stack while their inside runs, and TRY keeps a try frame; a BREAK,
// CONTINUE or GOTO inside them must not jump past those. Such a jump is
// written as a plain forward jump and recorded as usual; when the statement
// ends, every recorded jump that leaves it is redirected to an exit stub
// placed after the statement's normal path:
//   - CASE and WITH: the stub pops the statement's temporaries and jumps on
//     (a jump recorded again, so that an enclosing statement can treat it in
//     turn);
//   - TRY: the stub stores the exit's number in a selector temporary pushed
//     before the try frame and ends the part of the try statement the jump
//     was in (running the finally part); at the statement's end position the
//     selector sends each exit on. The selector is pushed only when the
//     statement's text holds BREAK, CONTINUE or GOTO, so the usual shape of a
//     try statement is unchanged.
// Gotos may leave WITH and TRY bodies this way, but never enter one: every
// label and goto remembers the WITH, CASE and TRY statements around it, and a
// goto whose label lies in a statement it is not in is error 31, as is a goto
// into or out of a loop or CASE body.
//
// A FOR loop whose end value may be its variable's limit leaves the loop
// when the variable holds that limit, instead of stepping past it and
// starting again from the other end of the range.
#include <algorithm>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

std::uint32_t Position(void* Item) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Item)); }

bool PathContains(const std::vector<std::int32_t>& Path, std::int32_t Id) {
  return std::find(Path.begin(), Path.end(), Id) != Path.end();
}

bool IsPrefix(const std::vector<std::int32_t>& Prefix, const std::vector<std::int32_t>& Path) {
  return Prefix.size() <= Path.size() && std::equal(Prefix.begin(), Prefix.end(), Path.begin());
}

// An exit from a region: the position after its jump offset and what it is.
struct TScExit {
  enum TKind : std::uint8_t { exBreak, exContinue, exGoto } Kind;
  std::uint32_t Pos;
  std::size_t GotoIndex;
};

}  // namespace

// Saves the loop jump lists, installs new ones and puts the old ones back.
class TScPascalCompiler::TScLoopLists {
 public:
  explicit TScLoopLists(TScPascalCompiler& C) : FC(C), FBreaks(C.BreakList), FContinues(C.ContinueList) {
    C.BreakList = &FNewBreaks;
    C.ContinueList = &FNewContinues;
  }
  ~TScLoopLists() {
    FC.BreakList = FBreaks;
    FC.ContinueList = FContinues;
  }
  TScLoopLists(const TScLoopLists&) = delete;
  TScLoopLists& operator=(const TScLoopLists&) = delete;

  // Sends the loop's BREAK jumps to End and its CONTINUE jumps to Next, and
  // checks that no goto crosses the loop's code from Body to End.
  bool Close(std::uint32_t Next, std::uint32_t Body, std::uint32_t End) {
    for (std::uint32_t i = 0; i < FNewBreaks.Count(); ++i) FC.JumpPatch(Position(FNewBreaks.ItemAt(i)), End);
    for (std::uint32_t i = 0; i < FNewContinues.Count(); ++i) FC.JumpPatch(Position(FNewContinues.ItemAt(i)), Next);
    return FC.CheckCrossingJumps(Body, End);
  }

 private:
  TScPascalCompiler& FC;
  TScList* FBreaks;
  TScList* FContinues;
  TScList FNewBreaks;
  TScList FNewContinues;
};

// Begins a region and ends it again when the statement gives up; the
// statement ends it itself after Keep.
class TScPascalCompiler::TScOpenRegion {
 public:
  TScOpenRegion(TScPascalCompiler& C, TScRegion& Region, std::uint8_t Kind) : FC(C) { C.BeginRegion(Region, Kind); }
  ~TScOpenRegion() {
    if (FOpen) FC.EndRegion();
  }
  TScOpenRegion(const TScOpenRegion&) = delete;
  TScOpenRegion& operator=(const TScOpenRegion&) = delete;

  void Keep() { FOpen = false; }

 private:
  TScPascalCompiler& FC;
  bool FOpen = true;
};

// ---------------------------------------------------------------------------
// Dispatch.

bool TScPascalCompiler::CompileStatement(TScBlockInfo* Block) {
  switch (Scanner.TokenId()) {
    case CSTI_Identifier: return CompileAssignOrCall(Block);
    case CSTII_if: return CompileIf(Block);
    case CSTII_while: return CompileWhile(Block);
    case CSTII_repeat: return CompileRepeat(Block);
    case CSTII_for: return CompileFor(Block);
    case CSTII_case: return CompileCase(Block);
    case CSTII_with: return CompileWith(Block);
    case CSTII_try: return CompileTry(Block);
    case CSTII_goto: return CompileGoto(Block);
    default:
      MakeError("", ecIdentifierExpected, "");
      return false;
  }
}

bool TScPascalCompiler::CompileAssignOrCall(TScBlockInfo*) {
  EmitDebugPosition();
  std::unique_ptr<TScValue> target = ResolveIdentifier(rmStatement);
  if (!target) return false;
  if (ScNodeAs<TScValueVar>(target.get())) {
    if (!ExpectToken(CSTI_Assignment, ecAssignmentExpected)) return false;
    Scanner.NextToken();
    std::unique_ptr<TScValue> value = ParseFoldedExpression(CSTI_SemiColon);
    if (!value) return false;
    return EmitAssign(value, target);
  }
  if (auto* call = ScNodeAs<TScValueProc>(target.get())) return EmitCall(call, nullptr);
  MakeError("", ecInternalError, "20");
  return false;
}

// ---------------------------------------------------------------------------
// IF and loops.

std::unique_ptr<TScValue> TScPascalCompiler::ParseExpressionBefore(std::uint8_t Token, std::uint8_t Code) {
  Scanner.NextToken();
  std::unique_ptr<TScValue> value = ParseFoldedExpression(Token);
  if (value && !ExpectToken(Token, Code)) return nullptr;
  return value;
}

bool TScPascalCompiler::CompileIf(TScBlockInfo* Block) {
  EmitDebugPosition();
  std::unique_ptr<TScValue> condition = ParseExpressionBefore(CSTII_then, ecThenExpected);
  if (!condition) return false;
  std::unique_ptr<TScValue> flag = PushTempVar(UsedTypeNo(BooleanType));
  if (!EmitAssign(condition, flag)) return false;
  EmitByte(CM_SF);
  if (!EmitOperand(flag.get(), false)) {
    MakeError("", ecInternalError, "00018");
    return false;
  }
  EmitByte(1);
  flag.reset();
  const std::uint32_t toElse = EmitForwardJump(CM_FG);
  Scanner.NextToken();
  if (!CompileInnerBlock(Block, bkThen)) return false;
  if (Scanner.TokenId() != CSTII_else) {
    JumpPatch(toElse, static_cast<std::uint32_t>(FProc->Code.size()));
    return true;
  }
  const std::uint32_t toEnd = EmitForwardJump(CM_G);
  JumpPatch(toElse, static_cast<std::uint32_t>(FProc->Code.size()));
  Scanner.NextToken();
  if (!CompileInnerBlock(Block, bkSingle)) return false;
  JumpPatch(toEnd, static_cast<std::uint32_t>(FProc->Code.size()));
  return true;
}

bool TScPascalCompiler::CompileWhile(TScBlockInfo* Block) {
  EmitDebugPosition();
  std::unique_ptr<TScValue> condition = ParseExpressionBefore(CSTII_do, ecDoExpected);
  if (!condition) return false;
  std::unique_ptr<TScValue> flag = PushTempVar(UsedTypeNo(BooleanType));
  TScLoopLists lists(*this);
  const std::uint32_t head = static_cast<std::uint32_t>(FProc->Code.size());
  if (!EmitAssign(condition, flag)) return false;
  const std::uint32_t toEnd = EmitForwardJump(CM_CNG);
  if (!EmitOperand(flag.get(), false)) {
    MakeError("", ecInternalError, "00017");
    return false;
  }
  Scanner.NextToken();
  const std::uint32_t bodyStart = static_cast<std::uint32_t>(FProc->Code.size());
  if (!CompileInnerBlock(Block, bkSingle)) return false;
  EmitDebugPosition();
  const std::uint32_t back = EmitForwardJump(CM_G);
  JumpPatch(back, head);
  const std::uint32_t end = static_cast<std::uint32_t>(FProc->Code.size());
  JumpPatch(toEnd, end, 5);
  flag.reset();
  return lists.Close(head, bodyStart, end);
}

bool TScPascalCompiler::CompileRepeat(TScBlockInfo* Block) {
  EmitDebugPosition();
  Scanner.NextToken();
  TScLoopLists lists(*this);
  std::unique_ptr<TScValue> flag = PushTempVar(UsedTypeNo(BooleanType));
  const std::uint32_t head = static_cast<std::uint32_t>(FProc->Code.size());
  if (!CompileInnerBlock(Block, bkRepeat)) return false;
  Scanner.NextToken();
  const std::uint32_t test = static_cast<std::uint32_t>(FProc->Code.size());
  std::unique_ptr<TScValue> condition = ParseFoldedExpression(CSTI_SemiColon);
  if (!condition) return false;
  if (!EmitAssign(condition, flag)) return false;
  const std::uint32_t back = EmitForwardJump(CM_CNG);
  if (!EmitOperand(flag.get(), false)) {
    MakeError("", ecInternalError, "00016");
    return false;
  }
  JumpPatch(back, head, 5);
  const std::uint32_t end = static_cast<std::uint32_t>(FProc->Code.size());
  flag.reset();
  return lists.Close(test, head, end);
}

bool TScPascalCompiler::CompileFor(TScBlockInfo* Block) {
  EmitDebugPosition();
  Scanner.NextToken();
  if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
  std::unique_ptr<TScValue> variable = ResolveIdentifier(rmVariable);
  if (!variable) return false;
  const TScUsedTypeNo type = ValueType(variable.get());
  const std::uint8_t base = UsedBase(type);
  if (base < btU8 || base > btS32 || !ScNodeAs<TScValueVar>(variable.get())) {
    MakeError("", ecTypeMismatch, "");
    return false;
  }
  if (!ExpectToken(CSTI_Assignment, ecAssignmentExpected)) return false;
  Scanner.NextToken();
  std::unique_ptr<TScValue> start = ParseFoldedExpression(CSTII_downto);
  if (!start) return false;
  if (Scanner.TokenId() != CSTII_to && Scanner.TokenId() != CSTII_downto) {
    MakeError("", ecToExpected, "");
    return false;
  }
  const bool up = Scanner.TokenId() == CSTII_to;
  std::unique_ptr<TScValue> finish = ParseExpressionBefore(CSTII_do, ecDoExpected);
  if (!finish) return false;
  if (!EmitAssign(start, variable)) return false;
  std::unique_ptr<TScValue> flag = PushTempVar(UsedTypeNo(BooleanType));
  const std::uint32_t head = static_cast<std::uint32_t>(FProc->Code.size());
  // The head compares through the comparison writer, which widens the
  // variable where the end value's type needs it.
  {
    TScBinValueOp test;
    test.SetPosition(Scanner);
    test.Operator = up ? opLessEqual : opGreaterEqual;
    test.ResultType = UsedTypeNo(BooleanType);
    test.Left = std::move(variable);
    test.Right = std::move(finish);
    const bool ok = EmitBinaryOp(&test, flag);
    variable = std::move(test.Left);
    finish = std::move(test.Right);
    if (!ok) return false;
  }
  const std::uint32_t toEnd = EmitForwardJump(CM_CNG);
  if (!EmitOperand(flag.get(), false)) {
    MakeError("", ecInternalError, "00019");
    return false;
  }
  TScLoopLists lists(*this);
  Scanner.NextToken();
  const std::uint32_t bodyStart = static_cast<std::uint32_t>(FProc->Code.size());
  if (!CompileInnerBlock(Block, bkSingle)) return false;
  const std::uint32_t step = static_cast<std::uint32_t>(FProc->Code.size());
  // The limit of the variable's type in the loop's direction.
  std::int64_t limit = 0;
  switch (base) {
    case btU8: limit = up ? 0xFF : 0; break;
    case btS8: limit = up ? 0x7F : -0x80; break;
    case btU16: limit = up ? 0xFFFF : 0; break;
    case btS16: limit = up ? 0x7FFF : -0x8000; break;
    case btU32: limit = up ? 0xFFFFFFFFLL : 0; break;
    default: limit = up ? 0x7FFFFFFFLL : -0x80000000LL; break;
  }
  bool mayReachLimit = true;
  if (const auto* constant = ScNodeAs<TScValueData>(finish.get())) {
    std::int64_t value = limit;
    if (IsIntegerBase(constant->Data.BaseType)) ScConstOrdinal(constant->Data, value);
    mayReachLimit = up ? value >= limit : value <= limit;
  }
  TScUsedConst one;
  InitValue(one, type, base);
  std::uint32_t toEndAtLimit = 0;
  if (mayReachLimit) {
    TScUsedConst atLimit;
    InitValue(atLimit, type, base);
    atLimit.Num.U32 = static_cast<std::uint32_t>(limit);
    if (!PrepareOperand(variable, utNone)) return false;
    EmitByte(CM_CO);
    EmitByte(cpEqual);
    EmitOperand(flag.get(), false);
    EmitOperand(variable.get(), false);
    EmitByte(okConstant);
    EmitConstant(atLimit);
    ReleaseOperand(variable);
    toEndAtLimit = EmitForwardJump(CM_CG);
    EmitOperand(flag.get(), false);
  }
  one.Num.U32 = 1;
  if (!PrepareOperand(variable, utNone)) return false;
  EmitByte(CM_CA);
  EmitByte(up ? coAdd : coSub);
  EmitOperand(variable.get(), false);
  EmitByte(okConstant);
  EmitConstant(one);
  ReleaseOperand(variable);
  const std::uint32_t back = EmitForwardJump(CM_G);
  JumpPatch(back, head);
  const std::uint32_t end = static_cast<std::uint32_t>(FProc->Code.size());
  JumpPatch(toEnd, end, 5);
  if (mayReachLimit) JumpPatch(toEndAtLimit, end, 5);
  flag.reset();
  return lists.Close(step, bodyStart, end);
}

// ---------------------------------------------------------------------------
// Regions and the jumps that leave them.

void TScPascalCompiler::BeginRegion(TScRegion& Region, std::uint8_t Kind) {
  Region.Id = ++FNextRegionId;
  Region.Ids.push_back(Region.Id);
  Region.Kind = Kind;
  Region.Breaks = BreakList;
  Region.Continues = ContinueList;
  Region.BreakStart = BreakList ? BreakList->Count() : 0;
  Region.ContinueStart = ContinueList ? ContinueList->Count() : 0;
  Region.GotoStart = static_cast<std::uint32_t>(FProc->Gotos.size());
  FRegions.push_back(&Region);
}

void TScPascalCompiler::EndRegion() {
  if (!FRegions.empty()) FRegions.pop_back();
}

namespace {

std::vector<TScExit> CollectExits(TScInternalProcedure* Proc, const TScPascalCompiler::TScRegion& Region,
                                  const std::vector<std::vector<std::int32_t>>& LabelPaths,
                                  const std::vector<std::vector<std::int32_t>>& GotoPaths) {
  std::vector<TScExit> exits;
  if (Region.Breaks)
    for (std::uint32_t i = Region.BreakStart; i < Region.Breaks->Count(); ++i)
      exits.push_back({TScExit::exBreak, Position(Region.Breaks->ItemAt(i)), 0});
  if (Region.Continues)
    for (std::uint32_t i = Region.ContinueStart; i < Region.Continues->Count(); ++i)
      exits.push_back({TScExit::exContinue, Position(Region.Continues->ItemAt(i)), 0});
  auto inRegion = [&Region](const std::vector<std::int32_t>& Path) {
    for (std::int32_t id : Region.Ids)
      if (PathContains(Path, id)) return true;
    return false;
  };
  for (std::size_t i = Region.GotoStart; i < Proc->Gotos.size() && i < GotoPaths.size(); ++i) {
    if (!inRegion(GotoPaths[i])) continue;
    const std::uint32_t label = Proc->Gotos[i].LabelNo;
    const bool inside = label < Proc->Labels.size() && Proc->Labels[label].CodePos != -1 &&
                        label < LabelPaths.size() && inRegion(LabelPaths[label]);
    if (!inside) exits.push_back({TScExit::exGoto, static_cast<std::uint32_t>(Proc->Gotos[i].CodePos), i});
  }
  return exits;
}

// A goto leaving a region no longer counts as inside any of its parts.
void LeavePath(std::vector<std::int32_t>& Path, const TScPascalCompiler::TScRegion& Region) {
  for (std::int32_t id : Region.Ids) Path.erase(std::remove(Path.begin(), Path.end(), id), Path.end());
}

// The break and continue jumps the region recorded in the loop's lists are
// its exits now; they leave the lists, to be recorded again as they go on.
void ForgetLoopJumps(const TScPascalCompiler::TScRegion& Region) {
  if (Region.Breaks)
    while (Region.Breaks->Count() > Region.BreakStart) Region.Breaks->Remove(Region.Breaks->Count() - 1);
  if (Region.Continues)
    while (Region.Continues->Count() > Region.ContinueStart) Region.Continues->Remove(Region.Continues->Count() - 1);
}

}  // namespace

void TScPascalCompiler::JumpOnExit(TScRegion& Region, std::uint8_t ExitKind, std::size_t GotoIndex) {
  switch (ExitKind) {
    case TScExit::exBreak: RecordJump(Region.Breaks); break;
    case TScExit::exContinue: RecordJump(Region.Continues); break;
    case TScExit::exGoto:
      FProc->Gotos[GotoIndex].CodePos = static_cast<std::int32_t>(EmitForwardJump(CM_G));
      LeavePath(FGotoPaths[GotoIndex], Region);
      break;
  }
}

bool TScPascalCompiler::LeaveRegion(TScRegion& Region) {
  EndRegion();
  std::vector<TScExit> exits = CollectExits(FProc, Region, FLabelPaths, FGotoPaths);
  ForgetLoopJumps(Region);
  if (exits.empty()) return true;
  const std::uint32_t skip = EmitForwardJump(CM_G);
  for (const TScExit& exit : exits) {
    JumpPatch(exit.Pos, static_cast<std::uint32_t>(FProc->Code.size()));
    for (std::uint32_t i = 0; i < Region.Temps; ++i) EmitByte(CM_PO);
    JumpOnExit(Region, exit.Kind, exit.GotoIndex);
  }
  JumpPatch(skip, static_cast<std::uint32_t>(FProc->Code.size()));
  return true;
}

// ---------------------------------------------------------------------------
// CASE, WITH and TRY.

bool TScPascalCompiler::CompileCase(TScBlockInfo* Block) {
  EmitDebugPosition();
  std::unique_ptr<TScValue> selector = ParseExpressionBefore(CSTII_of, ecOfExpected);
  if (!selector) return false;
  Scanner.NextToken();
  const TScUsedTypeNo selectorType = ValueType(selector.get());
  if (selectorType == utNone) {
    MakeError("", ecTypeMismatch, "");
    return false;
  }
  std::unique_ptr<TScValue> held = PushTempVar(selectorType);
  if (!EmitAssign(selector, held)) return false;
  std::unique_ptr<TScValue> flag = PushTempVar(UsedTypeNo(BooleanType));
  TScRegion region;
  region.Temps = 2;
  TScOpenRegion open(*this, region, 1);
  const std::uint32_t first = static_cast<std::uint32_t>(FProc->Code.size());
  std::vector<std::uint32_t> toEnd;
  for (;;) {
    if (Scanner.TokenId() == CSTII_end) break;
    if (Scanner.TokenId() == CSTII_else) {
      Scanner.NextToken();
      if (!CompileInnerBlock(Block, bkSingle)) return false;
      if (Scanner.TokenId() == CSTI_SemiColon) Scanner.NextToken();
      if (!ExpectToken(CSTII_end, ecEndExpected)) return false;
      break;
    }
    std::unique_ptr<TScValue> label = ParseFoldedExpression(CSTI_Colon);
    if (!label) return false;
    if (!ExpectToken(CSTI_Colon, ecColonExpected)) return false;
    Scanner.NextToken();
    {
      TScBinValueOp test;
      test.SetPosition(Scanner);
      test.Operator = opEqual;
      test.ResultType = UsedTypeNo(BooleanType);
      test.Left = std::move(label);
      auto selectorCopy = std::make_unique<TScValueLocalVar>();
      selectorCopy->SetPosition(Scanner);
      selectorCopy->VarNo = static_cast<TScValueLocalVar*>(held.get())->VarNo;
      test.Right = std::move(selectorCopy);
      if (!EmitBinaryOp(&test, flag)) return false;
    }
    const std::uint32_t next = EmitForwardJump(CM_CNG);
    EmitOperand(flag.get(), false);
    if (!CompileInnerBlock(Block, bkThen)) return false;
    toEnd.push_back(EmitForwardJump(CM_G));
    JumpPatch(next, static_cast<std::uint32_t>(FProc->Code.size()), 5);
    if (Scanner.TokenId() == CSTI_SemiColon) Scanner.NextToken();
  }
  Scanner.NextToken();
  const std::uint32_t end = static_cast<std::uint32_t>(FProc->Code.size());
  for (std::uint32_t at : toEnd) JumpPatch(at, end);
  flag.reset();
  held.reset();
  if (!CheckCrossingJumps(first, end)) return false;
  open.Keep();
  return LeaveRegion(region);
}

bool TScPascalCompiler::CompileWith(TScBlockInfo* Block) {
  TScBlockInfo body(Block);
  body.BlockKind = bkSingle;
  Scanner.NextToken();
  // Later values of one WITH already see the members of the earlier ones.
  TScBlockInfo* const outer = FBlock;
  FBlock = &body;
  struct TRestore {
    TScBlockInfo*& Block;
    TScBlockInfo* Value;
    ~TRestore() { Block = Value; }
  } restore{FBlock, outer};
  for (;;) {
    if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
    std::unique_ptr<TScValue> value = ResolveIdentifier(rmExpression);
    if (!value) return false;
    const TScUsedTypeNo type = ValueType(value.get());
    const std::uint8_t base = UsedBase(type);
    if (base != btRecord && base != btClass) {
      MakeError("", ecClassTypeExpected, "");
      return false;
    }
    std::unique_ptr<TScValue> temp = PushTempVar(type);
    if (!EmitAssign(value, temp)) return false;
    auto entry = std::make_unique<TScValueReplace>();
    entry->SetPosition(Scanner);
    entry->PreReplaced = 0;
    entry->FreeOldValue = 1;
    entry->FreeNewValue = 1;
    entry->OldValue = value.release();
    entry->NewValue = temp.release();
    body.WithList.push_back(std::move(entry));
    if (Scanner.TokenId() == CSTI_Comma) {
      Scanner.NextToken();
      continue;
    }
    if (!ExpectToken(CSTII_do, ecDoExpected)) return false;
    Scanner.NextToken();
    break;
  }
  TScRegion region;
  region.Temps = static_cast<std::uint32_t>(body.WithList.size());
  TScOpenRegion open(*this, region, 0);
  FBlock = outer;
  if (!CompileBlock(&body)) return false;
  body.Clear();
  open.Keep();
  return LeaveRegion(region);
}

std::uint32_t TScPascalCompiler::LookAheadFlags() {
  // One scan answers for every try statement nested in this one, so that
  // nested try statements do not each read the text again.
  if (const auto known = FTryFlags.find(Scanner.TokenPos()); known != FTryFlags.end()) return known->second;
  const TScParserMark mark = Scanner.Mark();
  Scanner.SetOnScanError(nullptr, nullptr);
  struct TOpen {
    std::int32_t Pos;
    bool IsTry;
    std::uint32_t Flags;
  };
  std::vector<TOpen> open;
  std::uint32_t flags = 0;
  do {
    switch (Scanner.TokenId()) {
      case CSTII_try:
      case CSTII_begin:
      case CSTII_case: open.push_back({Scanner.TokenPos(), Scanner.TokenId() == CSTII_try, 0}); break;
      case CSTII_end: {
        const TOpen closed = open.back();
        open.pop_back();
        if (closed.IsTry) FTryFlags[closed.Pos] = closed.Flags;
        if (open.empty()) flags = closed.Flags;
        else open.back().Flags |= closed.Flags;
        break;
      }
      case CSTII_break:
      case CSTII_continue: open.back().Flags |= 1; break;
      case CSTII_goto: open.back().Flags |= 2; break;
      default: break;
    }
    if (Scanner.TokenId() == CSTI_EOF) {
      // An unclosed statement: the compilation fails anyway.
      for (const TOpen& o : open) flags |= o.Flags;
      break;
    }
    Scanner.NextToken();
  } while (!open.empty());
  Scanner.Reset(mark);
  return flags;
}

bool TScPascalCompiler::CompileTry(TScBlockInfo* Block) {
  const std::uint32_t flags = LookAheadFlags();
  const bool needSelector = ((flags & 1) && BreakList) || ((flags & 2) && !FProc->Labels.empty());
  Scanner.NextToken();
  std::unique_ptr<TScValueAllocatedStackVar> selector;
  if (needSelector) selector = PushTempVar(UsedTypeOfBase(btS32));
  TScRegion region;
  TScOpenRegion open(*this, region, 2);

  EmitByte(CM_PUEXH);
  const std::uint32_t fields = static_cast<std::uint32_t>(FProc->Code.size());
  for (int i = 0; i < 4; ++i) EmitInt32(-1);
  const std::uint32_t base = static_cast<std::uint32_t>(FProc->Code.size());
  auto setField = [&](int Index, std::uint32_t Target) { ScPokeLong(FProc->Code, fields + 4 * Index, Target - base); };
  // Where each part starts and the phase byte that ends it.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> parts{{base, 0}};
  if (!CompileInnerBlock(Block, bkTry)) return false;
  EmitByte(CM_POEXH);
  EmitByte(0);
  auto handler = [&](int Field, std::uint8_t Phase) {
    const std::uint32_t start = static_cast<std::uint32_t>(FProc->Code.size());
    setField(Field, start);
    parts.push_back({start, Phase});
    // A part of its own for the paths of labels and gotos.
    region.Id = ++FNextRegionId;
    region.Ids.push_back(region.Id);
    Scanner.NextToken();
    if (!CompileInnerBlock(Block, bkHandler)) return false;
    EmitByte(CM_POEXH);
    EmitByte(Phase);
    return true;
  };
  if (Scanner.TokenId() == CSTII_except) {
    if (!handler(1, 2)) return false;
    if (Scanner.TokenId() == CSTII_finally && !handler(2, 3)) return false;
  } else {
    if (!handler(0, 1)) return false;
    if (Scanner.TokenId() == CSTII_except && !handler(1, 2)) return false;
  }
  if (!ExpectToken(CSTII_end, ecEndExpected)) return false;
  Scanner.NextToken();

  open.Keep();
  EndRegion();
  std::vector<TScExit> exits = CollectExits(FProc, region, FLabelPaths, FGotoPaths);
  // The selector holds the number of the exit taken, from 1.
  auto exitNumber = [this](std::size_t Index) {
    TScUsedConst number;
    InitValue(number, UsedTypeOfBase(btS32), btS32);
    number.Num.S32 = static_cast<std::int32_t>(Index + 1);
    return number;
  };
  // Each exit ends the part it lies in; the selector remembers where to go.
  for (std::size_t k = 0; k < exits.size(); ++k) {
    if (!selector) {
      MakeError("", ecInternalError, "0001E");
      return false;
    }
    std::uint8_t phase = 0;
    for (const auto& part : parts)
      if (exits[k].Pos >= part.first) phase = part.second;
    JumpPatch(exits[k].Pos, static_cast<std::uint32_t>(FProc->Code.size()));
    EmitByte(CM_A);
    EmitOperand(selector.get(), false);
    EmitByte(okConstant);
    EmitConstant(exitNumber(k));
    EmitByte(CM_POEXH);
    EmitByte(phase);
  }
  setField(3, static_cast<std::uint32_t>(FProc->Code.size()));
  if (!selector) return true;
  if (exits.empty()) {
    selector.reset();
    return true;
  }
  // The end position: the selector sends each exit on.
  std::vector<std::uint32_t> toExit;
  for (std::size_t k = 0; k < exits.size(); ++k) {
    std::unique_ptr<TScValue> test = PushTempVar(UsedTypeNo(BooleanType));
    EmitByte(CM_CO);
    EmitByte(cpEqual);
    EmitOperand(test.get(), false);
    EmitOperand(selector.get(), false);
    EmitByte(okConstant);
    EmitConstant(exitNumber(k));
    EmitByte(CM_SF);
    EmitOperand(test.get(), false);
    EmitByte(0);
    test.reset();
    toExit.push_back(EmitForwardJump(CM_FG));
  }
  selector.reset();
  const std::uint32_t skip = EmitForwardJump(CM_G);
  ForgetLoopJumps(region);
  for (std::size_t k = 0; k < exits.size(); ++k) {
    JumpPatch(toExit[k], static_cast<std::uint32_t>(FProc->Code.size()));
    EmitByte(CM_PO);  // the selector, on this path
    JumpOnExit(region, exits[k].Kind, exits[k].GotoIndex);
  }
  JumpPatch(skip, static_cast<std::uint32_t>(FProc->Code.size()));
  return true;
}

// ---------------------------------------------------------------------------
// Labels and GOTO.

std::int32_t TScPascalCompiler::LabelIndex(std::string_view Name) const {
  const std::uint32_t hash = IfNameHash(Name);
  for (std::size_t i = 0; i < FProc->Labels.size(); ++i)
    if (FProc->Labels[i].NameHash == hash && FProc->Labels[i].Name == Name) return static_cast<std::int32_t>(i);
  return -1;
}

namespace {

std::vector<std::int32_t> CurrentPath(const std::vector<TScPascalCompiler::TScRegion*>& Regions) {
  std::vector<std::int32_t> path;
  for (const auto* region : Regions) path.push_back(region->Id);
  return path;
}

}  // namespace

bool TScPascalCompiler::DefineLabel(bool& IsLabel) {
  IsLabel = false;
  const std::int32_t index = LabelIndex(Scanner.Token());
  if (index < 0) return false;
  IsLabel = true;
  TScLabel& label = FProc->Labels[static_cast<std::size_t>(index)];
  if (label.CodePos != -1) {
    // A second place for one label would silently move every goto to it.
    MakeError("", ecDuplicateIdentifier, Scanner.RawToken());
    return false;
  }
  label.CodePos = static_cast<std::int32_t>(FProc->Code.size());
  if (FLabelPaths.size() < FProc->Labels.size()) FLabelPaths.resize(FProc->Labels.size());
  FLabelPaths[static_cast<std::size_t>(index)] = CurrentPath(FRegions);
  for (std::size_t i = 0; i < FProc->Gotos.size() && i < FGotoPaths.size(); ++i) {
    if (FProc->Gotos[i].LabelNo != static_cast<std::uint32_t>(index)) continue;
    if (!IsPrefix(FLabelPaths[static_cast<std::size_t>(index)], FGotoPaths[i])) {
      MakeError("", ecInvalidJump, "");
      return false;
    }
  }
  Scanner.NextToken();
  if (!ExpectToken(CSTI_Colon, ecColonExpected)) return false;
  Scanner.NextToken();
  return true;
}

bool TScPascalCompiler::CompileGoto(TScBlockInfo*) {
  EmitDebugPosition();
  Scanner.NextToken();
  const std::int32_t index = Scanner.TokenId() == CSTI_Identifier ? LabelIndex(Scanner.Token()) : -1;
  if (index < 0) {
    MakeError("", ecUnknownIdentifier, Scanner.RawToken());
    return false;
  }
  const std::vector<std::int32_t> path = CurrentPath(FRegions);
  if (FProc->Labels[static_cast<std::size_t>(index)].CodePos != -1 &&
      static_cast<std::size_t>(index) < FLabelPaths.size() &&
      !IsPrefix(FLabelPaths[static_cast<std::size_t>(index)], path)) {
    MakeError("", ecInvalidJump, "");
    return false;
  }
  Scanner.NextToken();
  const std::uint32_t at = EmitForwardJump(CM_G);
  FProc->Gotos.push_back({static_cast<std::int32_t>(at), static_cast<std::uint32_t>(index)});
  FGotoPaths.push_back(path);
  return true;
}

bool TScPascalCompiler::CheckCrossingJumps(std::uint32_t From, std::uint32_t To) {
  auto inRange = [&](std::int64_t Pos) { return Pos >= From && Pos <= To; };
  for (const TScGoto& jump : FProc->Gotos) {
    const bool labelIn = jump.LabelNo < FProc->Labels.size() && FProc->Labels[jump.LabelNo].CodePos != -1 &&
                         inRange(FProc->Labels[jump.LabelNo].CodePos);
    if (inRange(jump.CodePos) != labelIn) {
      MakeError("", ecInvalidJump, "");
      return false;
    }
  }
  return true;
}

}  // namespace qn
