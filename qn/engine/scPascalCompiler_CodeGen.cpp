// The code generator's block compiler: the statement loop of the main
// block and of procedure bodies, with the block kinds that end it, and the
// debug position of a statement.
//
// Statements that need expressions (assignments, calls, IF, loops, CASE,
// WITH, TRY, GOTO) go through CompileStatement, which does not compile them
// yet and fails with an error.
#include "qn/engine/scBytecode.h"
#include "qn/engine/scPascalCompiler.h"

namespace qn {

namespace {

constexpr std::uint32_t JumpPlaceholder = 0x12345678;

void PutLong(std::string& S, std::uint32_t Value) {
  for (int i = 0; i < 4; ++i) S += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

}  // namespace

void TScPascalCompiler::EmitDebugPosition(TScBlockInfo* Block) {
  if (!PositionFilter || PositionFilter(this, Scanner.TokenPos())) WriteDebugPosition(Block->ProcNo, Block->Proc);
}

bool TScPascalCompiler::CompileStatement(TScBlockInfo*) {
  MakeError("", ecCustomError, "Statement not supported");
  return false;
}

bool TScPascalCompiler::CompileBlock(TScBlockInfo* Block) {
  if (!CheckNesting(++FNesting)) {
    --FNesting;
    return false;
  }
  struct TDepth {
    std::int32_t& Nesting;
    ~TDepth() { --Nesting; }
  } depth{FNesting};

  const std::uint8_t kind = Block->BlockKind;
  const bool single = kind == bkSingle || kind == bkThen;
  if (kind == bkMain || kind == bkProcedure || kind == bkCompound) Scanner.NextToken();
  for (;;) {
    switch (Scanner.TokenId()) {
      case CSTI_EOF:
        MakeError("", ecUnexpectedEndOfFile, "");
        return false;
      case CSTII_begin: {
        TScBlockInfo child(Block);
        child.BlockKind = bkCompound;
        if (!CompileBlock(&child)) return false;
        Scanner.NextToken();
        break;
      }
      case CSTI_SemiColon:
        Scanner.NextToken();
        break;
      case CSTII_exit:
        EmitDebugPosition(Block);
        Block->Proc->Code += static_cast<char>(CM_R);
        Scanner.NextToken();
        continue;
      case CSTII_break:
      case CSTII_continue: {
        if (!BreakList) {
          MakeError("", ecNotInALoop, "");
          return false;
        }
        TScList* list = Scanner.TokenId() == CSTII_break ? BreakList : ContinueList;
        Block->Proc->Code += static_cast<char>(CM_G);
        PutLong(Block->Proc->Code, JumpPlaceholder);
        list->Append(reinterpret_cast<void*>(static_cast<std::uintptr_t>(Block->Proc->Code.size())));
        Scanner.NextToken();
        break;
      }
      case CSTII_else:
        if (kind == bkThen) return true;
        MakeError("", ecIdentifierExpected, "");
        return false;
      case CSTII_until:
        EmitDebugPosition(Block);
        if (kind == bkRepeat) return true;
        MakeError("", ecIdentifierExpected, "");
        return false;
      case CSTII_end:
        if (kind == bkRepeat || kind == bkTry) {
          MakeError("", ecIdentifierExpected, "");
          return false;
        }
        if (kind != bkMain && kind != bkProcedure) return true;
        // The epilogue: a position for the END, whatever the filter says.
        WriteDebugPosition(Block->ProcNo, Block->Proc);
        Block->Proc->Code += static_cast<char>(CM_R);
        Scanner.NextToken();
        if (kind == bkMain && Scanner.TokenId() != CSTI_Period) {
          MakeError("", ecPeriodExpected, "");
          return false;
        }
        if (kind == bkProcedure && Scanner.TokenId() != CSTI_SemiColon) {
          MakeError("", ecSemicolonExpected, "");
          return false;
        }
        Scanner.NextToken();
        return true;
      case CSTII_except:
      case CSTII_finally:
        if (kind == bkTry || kind == bkHandler) return true;
        MakeError("", ecEndExpected, "");
        return false;
      case CSTI_Identifier:
      case CSTII_if:
      case CSTII_while:
      case CSTII_repeat:
      case CSTII_for:
      case CSTII_case:
      case CSTII_with:
      case CSTII_try:
      case CSTII_goto:
        if (!CompileStatement(Block)) return false;
        break;
      default:
        MakeError("", ecIdentifierExpected, "");
        return false;
    }
    if (single) return true;
  }
}

}  // namespace qn
