// Constant expressions: the right sides of the constant section and the
// bounds of static arrays, read into a small tree and evaluated with the
// constant folding.
//
// Only literals, named constants, parentheses, unary minus, NOT and the
// binary operators may appear. The tree's depth and the reader's recursion
// are both bounded, so neither reading, evaluating nor freeing a tree can
// exhaust the stack on hostile text.
#include <algorithm>
#include <charconv>

#include "platform/rtl/rtlCodePage.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

// Gives 0 to 15, or -1 for any other character; ScIntegerLiteral uses the -1 to reject the whole
// text.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

}  // namespace

// The text of an integer or hexadecimal token as a signed 64-bit value; a
// text that does not convert (too large, "$" alone) gives 0. Hexadecimal
// texts of up to 16 digits give the 64 bits as written.
std::int64_t ScIntegerLiteral(const std::string& Text) {
  if (!Text.empty() && Text[0] == '$') {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 1; i < Text.size(); ++i) {
      const int d = HexDigit(Text[i]);
      if (d < 0) return 0;
      // Leading zeros do not count as digits: "$00FF" counts two. Beyond 16 counted digits the
      // unsigned value has wrapped, but the test after the loop then rejects it.
      if (value || d) ++digits;
      value = value * 16 + static_cast<unsigned>(d);
    }
    if (Text.size() == 1 || digits > 16) return 0;
    // The cast keeps the bit pattern, so sixteen F digits give -1.
    return static_cast<std::int64_t>(value);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  // The end pointer is compared too, because from_chars succeeds on a mere leading number; a text
  // with anything after its digits gives 0, as does 9223372036854775808, one past the largest
  // signed value.
  if (error != std::errc() || end != Text.data() + Text.size()) return 0;
  return value;
}

// A character token "#n" or "#$h": the code unit, modulo 65536.
char16_t ScCharLiteral(const std::string& Text) {
  std::uint32_t value = 0;
  if (Text.size() > 1 && Text[1] == '$') {
    // Cutting to 16 bits at each digit keeps the product far below the 32-bit limit however long
    // the token is. "#$10041" reaches 0x1004, then 0x10041, which is cut to 0x0041.
    for (std::size_t i = 2; i < Text.size(); ++i) value = (value * 16 + static_cast<unsigned>(HexDigit(Text[i]))) & 0xFFFF;
  } else {
    // The decimal form is reduced in the same way: "#65601" ends as 65601 % 65536 = 65.
    for (std::size_t i = 1; i < Text.size(); ++i) value = (value * 10 + static_cast<unsigned>(Text[i] - '0')) % 65536;
  }
  return static_cast<char16_t>(value);
}

// Joins a run of adjacent string and character tokens into one text and leaves the parser on the
// first token after the run. The result is true only if a character token gave a unit of 256 or
// more; units that come from the code page conversion of a quoted string do not set it.
bool ScReadTextLiteral(TScPascalParser& P, std::u16string& Text) {
  bool wide = false;
  Text.clear();
  while (P.TokenId() == CSTI_String || P.TokenId() == CSTI_Char) {
    if (P.TokenId() == CSTI_String) {
      const std::string& token = P.Token();
      // The token still carries its quotes, which are cut off here. It is held by reference, so it
      // has to be used up before NextToken.
      Text += qnCp1250ToUtf16(std::string_view(token).substr(1, token.size() - 2));
      P.NextToken();
      // A string token directly after another one stands for a doubled quote: 'it''s' arrives as
      // 'it' and 's', and the quote between them is put back here.
      if (P.TokenId() == CSTI_String) Text += u'\'';
    } else {
      const char16_t unit = ScCharLiteral(P.Token());
      if (unit >= 256) wide = true;
      Text += unit;
      P.NextToken();
    }
  }
  return wide;
}

namespace {

// Base of the tree's nodes. Parents own their children through pointers to this type, which needs
// the virtual destructor, and Evaluate tells the node kinds apart with dynamic_cast.
struct TConstOperation {
  virtual ~TConstOperation() = default;
  std::int32_t SourcePos = 0;
  std::int32_t Row = 0;
  std::int32_t Col = 0;
  // Height of the subtree rooted here.
  std::int32_t Depth = 1;
};

struct TUnConstOperation : TConstOperation {
  std::uint8_t Operator = 0;  // 0 not, 1 negate
  std::unique_ptr<TConstOperation> Operand;
};

struct TBinConstOperation : TConstOperation {
  // The code that ScBinaryOperator gave for the token; Evaluate passes it on to FoldBinaryConstant
  // unchanged.
  std::uint8_t Operator = 0;
  std::unique_ptr<TConstOperation> Right;
  std::unique_ptr<TConstOperation> Left;
};

// A leaf: one literal or the value of a named constant. Its Depth stays 1.
struct TConstData : TConstOperation {
  std::unique_ptr<TScTypeConst> Value;
};

// Binary operators of constant expressions: the expressions' table less the
// operators that need run-time types.
bool BinaryOperator(std::uint8_t Token, std::uint8_t& Op, int& Level) {
  return Token != CSTII_is && Token != CSTII_as && Token != CSTII_in && ScBinaryOperator(Token, Op, Level);
}

// Reads by precedence climbing: ReadOperand handles the binary operators and calls ReadPrimary for
// what stands between them, which calls ReadOperand again for parentheses and unary operators.
// Evaluate then walks the finished tree.
class TConstReader {
 public:
  TConstReader(TScPascalCompiler& C, TScPascalParser& P) : C(C), P(P) {}

  // A lower level binds tighter. With a Limit of 0 every binary operator is taken; otherwise
  // reading stops before the first operator whose level is Limit or more and leaves it to the
  // caller. Nesting counts the recursion of the reader. Null means that reading failed.
  std::unique_ptr<TConstOperation> ReadOperand(std::uint8_t End, int Limit, std::int32_t Nesting) {
    if (!C.CheckNesting(Nesting)) return nullptr;
    std::unique_ptr<TConstOperation> left = ReadPrimary(End, Nesting);
    if (!left) return nullptr;
    for (;;) {
      const std::uint8_t token = P.TokenId();
      if (token == End) return left;
      if (token == CSTI_EOF) {
        C.MakeError("", ecUnexpectedEndOfFile, "");
        return nullptr;
      }
      // The expression may thus end on a token other than End, which is left unread; callers that
      // need a particular token must test for it themselves.
      if (ScEndsExpression(token)) return left;
      std::uint8_t op = 0;
      int level = 0;
      if (!BinaryOperator(token, op, level)) {
        C.MakeError("", ecSyntaxError, "");
        return nullptr;
      }
      if (Limit != 0 && level >= Limit) return left;
      P.NextToken();
      // Passing the operator's own level as the limit makes equal levels group to the left: in 9 -
      // 4 - 2 the right operand stops before the second minus, so the loop builds (9 - 4) first
      // and the result is 3.
      std::unique_ptr<TConstOperation> right = ReadOperand(End, level, Nesting + 1);
      if (!right) return nullptr;
      auto node = ScNewNode<TBinConstOperation>(P);
      node->Operator = op;
      node->Depth = std::max(left->Depth, right->Depth) + 1;
      // A long chain such as 1 + 1 + 1 is read by this loop without deeper recursion, yet each
      // operator makes the tree one level higher. Evaluate and the destructors recurse over that
      // height, so it needs a check besides Nesting.
      if (!C.CheckNesting(node->Depth)) return nullptr;
      node->Left = std::move(left);
      node->Right = std::move(right);
      left = std::move(node);
    }
  }

  // Works from the leaves up and returns a value owned by the caller, or null after a failure.
  // Both operands are always evaluated, left before right; there is no short cut for logical
  // operators.
  std::unique_ptr<TScTypeConst> Evaluate(const TConstOperation* Node) {
    if (auto data = dynamic_cast<const TConstData*>(Node)) {
      // A copy, because the steps above change the value they receive in place.
      auto value = std::make_unique<TScTypeConst>(*data->Value);
      return value;
    }
    if (auto bin = dynamic_cast<const TBinConstOperation*>(Node)) {
      std::unique_ptr<TScTypeConst> left = Evaluate(bin->Left.get());
      if (!left) return nullptr;
      std::unique_ptr<TScTypeConst> right = Evaluate(bin->Right.get());
      if (!right) return nullptr;
      // The folding has recorded why it failed; one message per failure.
      if (!C.FoldBinaryConstant(*left, *right, bin->Operator, bin->SourcePos, bin->Row, bin->Col)) return nullptr;
      // The folding has stored its result in the left operand.
      return left;
    }
    // The two other node kinds have returned above, so this one can only be unary.
    const auto* un = static_cast<const TUnConstOperation*>(Node);
    std::unique_ptr<TScTypeConst> value = Evaluate(un->Operand.get());
    if (!value) return nullptr;
    TScConstNum& n = value->Num;
    const bool negate = un->Operator == 1;
    // Signed values are worked on through the unsigned field of their width, where negation wraps
    // instead of overflowing: negating -128 in 8 bits gives -128 again. The result keeps the
    // operand's type, so NOT of a 32-bit 5 is -6.
    switch (value->BaseType) {
      case btU8:
      case btS8: n.U8 = static_cast<std::uint8_t>(negate ? 0u - n.U8 : ~n.U8); break;
      case btU16:
      case btS16: n.U16 = static_cast<std::uint16_t>(negate ? 0u - n.U16 : ~n.U16); break;
      case btU32:
      case btS32: n.U32 = negate ? 0u - n.U32 : ~n.U32; break;
      case btS64:
        n.S64 = static_cast<std::int64_t>(negate ? 0u - static_cast<std::uint64_t>(n.S64)
                                                 : ~static_cast<std::uint64_t>(n.S64));
        break;
      default: {
        TScPascalCompilerMessage* m = C.MakeError("", ecTypeMismatch, "");
        // The scanner is already past the whole expression, so the message gets its position from
        // the node.
        m->SourcePos = un->SourcePos;
        m->Row = un->Row;
        m->Col = un->Col;
        return nullptr;
      }
    }
    return value;
  }

 private:
  std::unique_ptr<TConstOperation> ReadPrimary(std::uint8_t End, std::int32_t Nesting) {
    switch (P.TokenId()) {
      case CSTI_Identifier: {
        const std::string& name = P.Token();
        const std::uint32_t hash = IfNameHash(name);
        const TScConstant* found = nullptr;
        // Searches from the newest constant to the oldest; the hash is compared first to spare
        // most string comparisons.
        for (std::uint32_t i = C.Constants->Count(); i-- > 0 && !found;) {
          const TScConstant* constant = C.Constants->ItemAt(i);
          if (constant->NameHash == hash && constant->Name == name) found = constant;
        }
        if (!found) {
          C.MakeError("", ecUnknownIdentifier, P.RawToken());
          return nullptr;
        }
        auto node = ScNewNode<TConstData>(P);
        node->Value = std::make_unique<TScTypeConst>(*found->Value);
        P.NextToken();
        return node;
      }
      case CSTI_OpenRound: {
        P.NextToken();
        // The parentheses start afresh with no limit and with their own end token.
        std::unique_ptr<TConstOperation> inner = ReadOperand(CSTI_CloseRound, 0, Nesting + 1);
        if (!inner) return nullptr;
        if (P.TokenId() != CSTI_CloseRound) {
          C.MakeError("", ecCloseRoundExpected, "");
          return nullptr;
        }
        P.NextToken();
        return inner;
      }
      case CSTI_Minus:
      case CSTII_not: {
        const bool negate = P.TokenId() == CSTI_Minus;
        P.NextToken();
        // Unary minus takes the operators of levels below 3 into its operand, while NOT stops
        // before level 1 already.
        std::unique_ptr<TConstOperation> operand = ReadOperand(End, negate ? 3 : 1, Nesting + 1);
        if (!operand) return nullptr;
        auto node = ScNewNode<TUnConstOperation>(P);
        node->Operator = negate ? 1 : 0;
        node->Depth = operand->Depth + 1;
        if (!C.CheckNesting(node->Depth)) return nullptr;
        node->Operand = std::move(operand);
        return node;
      }
      case CSTI_Integer:
      case CSTI_HexInt: {
        auto node = ScNewNode<TConstData>(P);
        node->Value = std::make_unique<TScTypeConst>();
        const std::int64_t value = ScIntegerLiteral(P.Token());
        // The value chooses the type: 2147483647 is btS32, 2147483648 is btS64. $FFFFFFFF is
        // 4294967295 and so also btS64, not -1.
        if (value >= INT32_MIN && value <= INT32_MAX) {
          C.InitValue(*node->Value, C.TypeOfBase(btS32), btS32);
          node->Value->Num.S32 = static_cast<std::int32_t>(value);
        } else {
          C.InitValue(*node->Value, C.TypeOfBase(btS64), btS64);
          node->Value->Num.S64 = value;
        }
        P.NextToken();
        return node;
      }
      case CSTI_Real: {
        auto node = ScNewNode<TConstData>(P);
        node->Value = std::make_unique<TScTypeConst>();
        C.InitValue(*node->Value, C.TypeOfBase(btExtended), btExtended);
        const std::string& text = P.Token();
        // from_chars leaves the value alone when it fails, so a number out of range stays 0.
        long double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        node->Value->Num.Ext = value;
        P.NextToken();
        return node;
      }
      case CSTI_String:
      case CSTI_Char:
        return ReadText();
      default:
        C.MakeError("", ecSyntaxError, "");
        return nullptr;
    }
  }

  std::unique_ptr<TConstOperation> ReadText() {
    auto node = ScNewNode<TConstData>(P);
    std::u16string text;
    // This moves past the last piece of the text, so no NextToken follows as it does for the other
    // leaves.
    const bool wide = ScReadTextLiteral(P, text);
    node->Value = std::make_unique<TScTypeConst>();
    C.InitTextValue(*node->Value, text, wide);
    return node;
  }

  TScPascalCompiler& C;
  TScPascalParser& P;
};

}  // namespace

// Reads the whole expression before evaluating any of it; the tree is freed on return. Null means
// that reading or evaluating failed. The scanner is left on the token that ended the expression,
// which need not be EndToken.
std::unique_ptr<TScTypeConst> TScPascalCompiler::ReadConstantExpression(TScPascalParser& Parser,
                                                                         std::uint8_t EndToken) {
  TConstReader reader(*this, Parser);
  std::unique_ptr<TConstOperation> tree = reader.ReadOperand(EndToken, 0, 1);
  if (!tree) return nullptr;
  return reader.Evaluate(tree.get());
}

}  // namespace qn
