// Value cells: the pool, creation and release, conversions, assignment and
// the parameter accessors of natives.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "qn/engine/scValues.h"

using namespace qn;

namespace {

// Sets only the base type; element types, sizes, fields and handlers keep their defaults, so a
// structured type must be completed by the caller, as TTypes does.
TScTypeRec TypeOfBase(std::uint8_t Base) {
  TScTypeRec t;
  t.BaseType = Base;
  return t;
}

// The descriptors the tests share. Some hold the address of another member (StaticS64 of S64,
// ArrayS32 of S32, Record of U8 and String), so a copied TTypes would still point into the one it
// was copied from. The cells point here too, which is why the struct must outlive them.
struct TTypes {
  TScTypeRec U8 = TypeOfBase(btU8), S8 = TypeOfBase(btS8), U16 = TypeOfBase(btU16), S16 = TypeOfBase(btS16), U32 = TypeOfBase(btU32), S32 = TypeOfBase(btS32), Single = TypeOfBase(btSingle),
      Double = TypeOfBase(btDouble), Extended = TypeOfBase(btExtended), String = TypeOfBase(btString), Pointer = TypeOfBase(btPointer), Variant = TypeOfBase(btVariant),
      S64 = TypeOfBase(btS64), Char = TypeOfBase(btChar), WideString = TypeOfBase(btWideString), WideChar = TypeOfBase(btWideChar), Set12 = TypeOfBase(btSet), Set12b = TypeOfBase(btSet),
      StaticS64 = TypeOfBase(btStaticArray), Record = TypeOfBase(btRecord), ArrayS32 = TypeOfBase(btArray), Class = TypeOfBase(btResourcePointer);
  TTypes() {
    // Two set types alike in every field but kept as separate descriptors, so that a test can tell
    // the same type from the same layout. Twelve bits take two bytes.
    Set12.SetBitCount = Set12b.SetBitCount = 12;
    Set12.SetByteSize = Set12b.SetByteSize = 2;
    StaticS64.ElementType = &S64;
    StaticS64.ElementCount = 3;
    Record.FieldTypes = {&U8, &String};
    ArrayS32.ElementType = &S32;
    Class.ResourceProc = ScClassResourceProc;
  }
};

// Each test runs on a pool of its own. Cells made with New or Str are released by TearDown; a cell
// made in any other way has to be released by the test itself, or the count at the end is not 0.
class Values : public ::testing::Test {
 protected:
  // Gives up one reference per listed cell, in order of creation. A cell that a pointer also
  // refers to survives its own turn and goes with the pointer, so either order ends at 0 used
  // cells.
  void TearDown() override {
    for (TScValueRec* c : FCells) ScDisposeValue(Pool, c);
    EXPECT_EQ(Pool.UsedCells(), 0u) << "a cell leaked";
  }
  // Registers the cell for TearDown. A test that does the last disposal itself calls ScCreateValue
  // directly, since a cell listed here would be released a second time.
  TScValueRec* New(TScTypeRec& T) {
    TScValueRec* c = ScCreateValue(Pool, &T);
    FCells.push_back(c);
    return c;
  }
  TScValueRec* Str(const std::string& S) {
    TScValueRec* c = New(T.String);
    ScSetString(c, S);
    return c;
  }
  TScVariantMemoryManager Pool;
  TTypes T;
  std::vector<TScValueRec*> FCells;
};

}  // namespace

// Blocks of 50 cells; a block that empties is kept for the cells to come
// (a recursion that unwinds and descends again takes no new block) until
// Trim frees the empty ones.
TEST_F(Values, PoolBlocksOf50KeptWhenEmptyUntilTrimmed) {
  // These cells bypass FCells, so the test must hand back all of them before TearDown counts.
  std::vector<TScValueRec*> cells;
  for (int i = 0; i < 50; ++i) cells.push_back(Pool.AllocCell());
  EXPECT_EQ(Pool.BlockCount(), 1u);
  // Cells come from the end of a new block first.
  EXPECT_LT(cells[1], cells[0]);
  // The 51st cell no longer fits the first block and opens a second one.
  TScValueRec* const second = Pool.AllocCell();
  EXPECT_EQ(Pool.BlockCount(), 2u);
  Pool.ReleaseCell(second);
  EXPECT_EQ(Pool.BlockCount(), 2u) << "releasing the last cell of a block keeps it";
  EXPECT_EQ(Pool.AllocCell(), second) << "the kept block's slot comes back";
  EXPECT_EQ(Pool.BlockCount(), 2u);
  Pool.ReleaseCell(second);
  // A released slot is the next one handed out.
  TScValueRec* freed = cells[7];
  // The slot is handed out again at once, so cells[7] stays valid and the loop further down
  // releases each of the 50 cells exactly once.
  Pool.ReleaseCell(freed);
  EXPECT_EQ(Pool.AllocCell(), freed);
  EXPECT_EQ(Pool.UsedCells(), 50u);
  Pool.Trim();
  EXPECT_EQ(Pool.BlockCount(), 1u) << "the empty block is freed, the full one stays";
  for (TScValueRec* c : cells) Pool.ReleaseCell(c);
  EXPECT_EQ(Pool.BlockCount(), 1u);
  Pool.Trim();
  EXPECT_EQ(Pool.BlockCount(), 0u);
  // Cells come again after a trim.
  TScValueRec* const again = Pool.AllocCell();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Pool.UsedCells(), 1u);
  Pool.ReleaseCell(again);
}

// Checks what a cell holds straight after creation, before anything is assigned to it.
TEST_F(Values, CreatedCellsByType) {
  TScValueRec* set = New(T.Set12);
  // A set keeps its bits in string storage that is sized at creation: SetByteSize zero bytes, here
  // two.
  EXPECT_EQ(ScStringOf(set), std::string(2, '\0'));
  TScValueRec* arr = New(T.StaticS64);
  ASSERT_NE(arr->Data.Block, nullptr);
  ASSERT_EQ(arr->Data.Block->size(), 3u);
  for (TScValueRec* e : *arr->Data.Block) {
    EXPECT_EQ(e->FType, &T.S64);
    EXPECT_EQ(e->Data.S64, 0);
  }
  TScValueRec* v = New(T.Variant);
  ASSERT_NE(v->Data.Nested, nullptr);
  // A Variant owns a nested cell from the start; a nested cell without a type is what makes the
  // Variant Null.
  EXPECT_EQ(v->Data.Nested->FType, nullptr);
  EXPECT_EQ(ScGetArrayLength(v), 0u);
  // Unlike a static array, a dynamic one has no element block until it gets a length.
  EXPECT_EQ(New(T.ArrayS32)->Data.Block, nullptr);
  EXPECT_EQ(ScCreateValue(Pool, nullptr), nullptr);
}

TEST_F(Values, RefCountKeepsACellAlive) {
  TScValueRec* c = ScCreateValue(Pool, &T.String);
  ScSetString(c, "kept");
  // RefCount counts the references beyond the first, so 2 means three holders: two disposals bring
  // it to 0 with the contents intact, and only the third frees the cell.
  c->RefCount = 2;
  ScDisposeValue(Pool, c);
  ScDisposeValue(Pool, c);
  EXPECT_EQ(c->RefCount, 0u);
  EXPECT_EQ(ScStringOf(c), "kept");
  EXPECT_EQ(Pool.UsedCells(), 1u);
  ScDisposeValue(Pool, c);
  EXPECT_EQ(Pool.UsedCells(), 0u);
}

TEST_F(Values, PointerHoldsAReferenceOfItsTarget) {
  TScValueRec* target = New(T.S32);
  TScValueRec* p = ScCreateValue(Pool, &T.Pointer);
  p->Data.Target = target;
  // Writing Target by hand counts nothing, so the reference is added here. Disposing the pointer
  // takes it back; without this line that disposal would free the target, and TearDown would
  // release it again.
  ++target->RefCount;
  EXPECT_EQ(ScDerefPointer(p), target);
  ScDisposeValue(Pool, p);
  EXPECT_EQ(target->RefCount, 0u);
}

// Walks one array through growing, emptying and refused lengths, then reaches an array through
// other cells. Length 0 drops the block altogether, which is why the test compares it with
// nullptr.
TEST_F(Values, DynamicArrayLength) {
  TScValueRec* a = New(T.ArrayS32);
  EXPECT_TRUE(ScSetArrayLength(Pool, a, 3));
  EXPECT_EQ(ScGetArrayLength(a), 3u);
  (*a->Data.Block)[1]->Data.S32 = 7;
  EXPECT_TRUE(ScSetArrayLength(Pool, a, 5));
  EXPECT_EQ((*a->Data.Block)[1]->Data.S32, 7) << "growing keeps the elements";
  EXPECT_EQ((*a->Data.Block)[4]->FType, &T.S32);
  EXPECT_TRUE(ScSetArrayLength(Pool, a, 0));
  EXPECT_EQ(a->Data.Block, nullptr);
  EXPECT_TRUE(ScSetArrayLength(Pool, a, -1)) << "a negative length empties";
  // The elements are made at once: a length past the cell budget is refused
  // and leaves the array as it was.
  EXPECT_TRUE(ScSetArrayLength(Pool, a, 2));
  EXPECT_FALSE(ScSetArrayLength(Pool, a, 0x400001));
  EXPECT_FALSE(ScSetArrayLength(Pool, a, 0x7FFFFFFF));
  EXPECT_EQ(ScGetArrayLength(a), 2u);
  // The length of a static array belongs to its type, so it cannot be set, not even to a smaller
  // one.
  EXPECT_FALSE(ScSetArrayLength(Pool, New(T.StaticS64), 2));
  EXPECT_FALSE(ScSetArrayLength(Pool, New(T.Variant), 2)) << "a Null variant";
  // Through a pointer and a Variant.
  TScValueRec* v = New(T.Variant);
  // Turns the Null Variant into one that holds an empty dynamic array. The call below then goes
  // from the pointer to the Variant and on to this nested cell.
  ScRetypeValue(Pool, v->Data.Nested, &T.ArrayS32);
  TScValueRec* p = New(T.Pointer);
  p->Data.Target = v;
  ++v->RefCount;
  EXPECT_TRUE(ScSetArrayLength(Pool, p, 2));
  EXPECT_EQ(ScGetArrayLength(v), 2u);
}

// The same flag serves all calls: each conversion sets it anew, to true as well as to false, so a
// failure does not stick.
TEST_F(Values, Conversions) {
  bool ok = false;
  TScValueRec* s8 = New(T.S8);
  s8->Data.S8 = -2;
  // The sign is extended to 32 bits before the value is read as unsigned: -2 becomes 0xFFFFFFFE.
  EXPECT_EQ(ScValueToUInt(s8, ok), 0xFFFFFFFEu);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ScValueToInt64(s8, ok), -2);
  TScValueRec* u32 = New(T.U32);
  u32->Data.U32 = 0xFFFFFFFF;
  EXPECT_EQ(ScValueToInt64(u32, ok), 0xFFFFFFFFll) << "unsigned 32-bit values are zero-extended";
  // A string of exactly one character converts to its code; with two characters the result is 0
  // and the flag is false.
  EXPECT_EQ(ScValueToInt(Str("A"), ok), 65);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ScValueToInt(Str("AB"), ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ScValueToReal(New(T.Char), ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ScValueToString(New(T.Double), ok), "");
  EXPECT_FALSE(ok);
  TScValueRec* w = New(T.WideString);
  ScSetWideString(w, u"\u010D");  // c with caron, 0xE8 in code page 1250
  EXPECT_EQ(ScValueToString(w, ok), "\xE8");
  // As a number the single wide character gives its own code, 0x10D, and not the code page byte
  // 0xE8 that the string conversion yields.
  EXPECT_EQ(ScValueToUInt(w, ok), 0x10Du);
  TScValueRec* nullVariant = New(T.Variant);
  EXPECT_EQ(ScValueToInt(nullVariant, ok), 0);
  EXPECT_TRUE(ok) << "a Null variant reads as 0";
  EXPECT_EQ(ScValueToString(nullVariant, ok), "");
  EXPECT_TRUE(ok);
}

// The destination keeps its type and the source is converted to it; only a Variant takes over the
// type of what it is given.
TEST_F(Values, AssignmentRules) {
  TScValueRec* u8 = New(T.U8);
  TScValueRec* n = New(T.S32);
  n->Data.S32 = 300;
  EXPECT_TRUE(ScAssignValue(Pool, u8, n));
  // Integers are cut to the width of the destination without an error: 300 - 256 = 44.
  EXPECT_EQ(u8->Data.U8, 44);
  TScValueRec* s32 = New(T.S32);
  EXPECT_TRUE(ScAssignValue(Pool, s32, Str("A")));
  EXPECT_EQ(s32->Data.S32, 65);
  s32->Data.S32 = 9;
  EXPECT_FALSE(ScAssignValue(Pool, s32, Str("AB")));
  EXPECT_EQ(s32->Data.S32, 0) << "a failed conversion still stores 0";
  TScValueRec* str = Str("old");
  EXPECT_FALSE(ScAssignValue(Pool, str, New(T.Double)));
  // A failed conversion to a string overwrites as well: the old text is gone although the call
  // returned false.
  EXPECT_EQ(ScStringOf(str), "");
  TScValueRec* v = New(T.Variant);
  EXPECT_TRUE(ScAssignValue(Pool, v, Str("in a variant")));
  // The Variant cell itself stays a Variant; it is the nested cell that becomes a String.
  EXPECT_EQ(v->Data.Nested->FType, &T.String);
  EXPECT_EQ(ScStringOf(v->Data.Nested), "in a variant");
  EXPECT_TRUE(ScAssignValue(Pool, v, New(T.Variant)));
  EXPECT_EQ(v->Data.Nested->FType, nullptr) << "a Null source makes the destination Null";
  TScValueRec* single = New(T.Single);
  TScValueRec* d = New(T.Double);
  d->Data.Double = 0.1;
  EXPECT_TRUE(ScAssignValue(Pool, single, d));
  EXPECT_EQ(single->Data.Single, 0.1f);
}

// Set12 and Set12b have equal sizes, so the refusal can only come from comparing the descriptors
// themselves. The length is passed with the bytes because set contents are binary and may hold
// zeros.
TEST_F(Values, SetsAssignOnlyWithinTheirType) {
  TScValueRec* a = New(T.Set12);
  TScValueRec* b = New(T.Set12b);
  TScValueRec* c = New(T.Set12);
  ScSetString(c, std::string("\x05\x01", 2));
  EXPECT_FALSE(ScAssignValue(Pool, a, b));
  EXPECT_TRUE(ScAssignValue(Pool, a, c));
  EXPECT_EQ(ScStringOf(a), std::string("\x05\x01", 2));
}

TEST_F(Values, RecordsAndArraysCopyTheirElements) {
  TScValueRec* r1 = New(T.Record);
  TScValueRec* r2 = New(T.Record);
  (*r1->Data.Block)[0]->Data.U8 = 7;
  ScSetString((*r1->Data.Block)[1], "it's");
  EXPECT_TRUE(ScAssignValue(Pool, r2, r1));
  // Each record must own its block, as each cell releases its elements when it is disposed.
  ASSERT_NE(r2->Data.Block, r1->Data.Block);
  EXPECT_EQ((*r2->Data.Block)[0]->Data.U8, 7);
  EXPECT_EQ(ScStringOf((*r2->Data.Block)[1]), "it's");
  // A copy onto itself keeps the elements.
  EXPECT_TRUE(ScAssignValue(Pool, r1, r1));
  EXPECT_EQ(ScStringOf((*r1->Data.Block)[1]), "it's");
  TScValueRec* a1 = New(T.ArrayS32);
  TScValueRec* a2 = New(T.ArrayS32);
  ScSetArrayLength(Pool, a1, 2);
  (*a1->Data.Block)[1]->Data.S32 = -5;
  EXPECT_TRUE(ScAssignValue(Pool, a2, a1));
  EXPECT_EQ((*a2->Data.Block)[1]->Data.S32, -5);
  // An array of length 0 has no block, so this checks the copy from a source whose Block is null
  // onto a destination that still holds two elements.
  ScSetArrayLength(Pool, a1, 0);
  EXPECT_TRUE(ScAssignValue(Pool, a2, a1));
  EXPECT_EQ(a2->Data.Block, nullptr) << "an empty source gives an empty destination";
  // A static array copies into a static array of its length only.
  TScValueRec* s1 = New(T.StaticS64);
  TScValueRec* s2 = New(T.StaticS64);
  (*s1->Data.Block)[2]->Data.S64 = -7;
  EXPECT_TRUE(ScAssignValue(Pool, s2, s1));
  EXPECT_EQ((*s2->Data.Block)[2]->Data.S64, -7);
  EXPECT_NE((*s2->Data.Block)[2], (*s1->Data.Block)[2]) << "the elements are copies";
  EXPECT_FALSE(ScAssignValue(Pool, a2, s1)) << "a static array source is refused by a dynamic array";
}

TEST_F(Values, AVariantTakesAnElementOfWhatItHolds) {
  // v := v[1] (an array) and v := v.Field (a record): the source is freed
  // with the Variant's old content, so it must be read first.
  TScValueRec* a = New(T.ArrayS32);
  ScSetArrayLength(Pool, a, 2);
  (*a->Data.Block)[1]->Data.S32 = 42;
  TScValueRec* v = New(T.Variant);
  // The Variant now holds its own copy of the array, so the element assigned next lives inside the
  // very content that the assignment replaces.
  ASSERT_TRUE(ScAssignValue(Pool, v, a));
  ASSERT_EQ(ScBaseOf(v->Data.Nested), btArray);
  EXPECT_TRUE(ScAssignValue(Pool, v, (*v->Data.Nested->Data.Block)[1]));
  EXPECT_EQ(v->Data.Nested->FType, &T.S32);
  EXPECT_EQ(v->Data.Nested->Data.S32, 42);
  TScValueRec* r = New(T.Record);
  ScSetString((*r->Data.Block)[1], "field");
  ASSERT_TRUE(ScAssignValue(Pool, v, r));
  EXPECT_TRUE(ScAssignValue(Pool, v, (*v->Data.Nested->Data.Block)[1]));
  EXPECT_EQ(ScStringOf(v->Data.Nested), "field");
  ASSERT_TRUE(ScAssignValue(Pool, v, a));
  EXPECT_TRUE(ScAssignValue(Pool, v, New(T.Variant)));
  EXPECT_EQ(v->Data.Nested->FType, nullptr) << "a Null source still makes it Null";
}

TEST_F(Values, ClassValuesCopyTheObjectWord) {
  TScValueRec* a = New(T.Class);
  TScValueRec* b = New(T.Class);
  a->Data.Words[0] = 1234;
  EXPECT_TRUE(ScAssignValue(Pool, b, a));
  EXPECT_EQ(b->Data.Words[0], 1234u);
  // Unlike the plain conversions, which store 0 or an empty string on failure, a refused class
  // assignment must not touch the object word.
  EXPECT_FALSE(ScAssignValue(Pool, b, New(T.S32)));
  EXPECT_EQ(b->Data.Words[0], 1234u) << "a refused source leaves the destination";
}

// The cells belong to the fixture; the list only gives them the indexes 0 to 5 that the accessors
// take.
TEST_F(Values, ParameterAccessors) {
  TScValueList list;
  TScValueRec* wc = New(T.WideChar);
  TScValueRec* ch = New(T.Char);
  TScValueRec* s64 = New(T.S64);
  TScValueRec* str = New(T.String);
  TScValueRec* dbl = New(T.Double);
  TScValueRec* target = New(T.S32);
  TScValueRec* ptr = New(T.Pointer);
  ptr->Data.Target = target;
  ++target->RefCount;
  for (TScValueRec* c : {wc, ch, s64, str, dbl, ptr}) list.Append(c);
  ScSetIntParam(&list, 0, 0x1234);
  EXPECT_EQ(wc->Data.U16, 0x1234);
  ScSetIntParam(&list, 1, 0x1234);
  // A Char keeps the low byte of 0x1234, while the WideChar before it has room for all 16 bits.
  EXPECT_EQ(ch->Data.U8, 0x34);
  ScSetIntParam(&list, 2, 0xFFFFFFFF);
  // ScSetIntParam widens as unsigned, so a 64-bit cell receives 4294967295; ScSetSignedIntParam
  // extends the sign and stores -1.
  EXPECT_EQ(s64->Data.S64, 0xFFFFFFFFll);
  ScSetSignedIntParam(&list, 2, -1);
  EXPECT_EQ(s64->Data.S64, -1);
  ScSetIntParam(&list, 3, 'x');
  EXPECT_EQ(ScStringOf(str), "x");
  ScSetRealParam(&list, 4, 2.5L);
  EXPECT_EQ(ScGetRealParam(&list, 4), 2.5L);
  ScSetIntParam(&list, 4, 9);
  EXPECT_EQ(dbl->Data.Double, 2.5) << "a real is not written as an integer";
  ScSetIntParam(&list, 5, 77);
  EXPECT_EQ(target->Data.S32, 77) << "one pointer level is followed";
  EXPECT_EQ(ScGetIntParam(&list, 5), 77);
  EXPECT_EQ(ScGetIntParam(&list, 99), 0) << "a missing cell reads as 0";
  std::string s = "unchanged";
  // The cell at index 4 is a Double, which has no string form, so the caller's variable keeps what
  // it held before the call.
  ScGetStringParam(&list, 4, s);
  EXPECT_EQ(s, "unchanged");
  ScGetStringParam(&list, 3, s);
  EXPECT_EQ(s, "x");
}

namespace {

// A global because the handler is a plain function without a context argument; the test sets it to
// 0 before use.
int ResourceResets = 0;

// Counts resets and agrees to every other mode without doing anything. Only the disposal of the
// last reference is expected to send rmReset.
bool CountingResource(TScResourceMode Mode, TScValueRec* Cell, TScValueRec*) {
  if (Mode == rmReset) {
    ++ResourceResets;
    Cell->Data.Words[0] = 0;
  }
  return true;
}

}  // namespace

// Creating and disposing a cell of every type gives every cell back, the
// contents included (the leak checker sees a string, set, element block or
// nested cell left behind); a resource is reset once, when its last
// reference goes, and never for a cell of a plain type.
TEST_F(Values, DisposingReleasesWhatEveryTypeHolds) {
  TScTypeRec resource = TypeOfBase(btResourcePointer);
  resource.ResourceProc = CountingResource;
  TScTypeRec* types[] = {&T.U8,      &T.S8,         &T.U16,      &T.S16,     &T.U32,       &T.S32,
                         &T.Single,  &T.Double,     &T.Extended, &T.String,  &T.Pointer,   &T.Variant,
                         &T.S64,     &T.Char,       &T.WideString, &T.WideChar, &T.Set12,  &T.StaticS64,
                         &T.Record,  &T.ArrayS32,   &resource};
  ResourceResets = 0;
  for (TScTypeRec* type : types) {
    // Created outside FCells, since the loop itself takes the cell through its last disposal.
    TScValueRec* c = ScCreateValue(Pool, type);
    ASSERT_NE(c, nullptr);
    switch (type->BaseType) {
      case btString: ScSetString(c, "contents"); break;
      case btWideString: ScSetWideString(c, u"contents"); break;
      // Field 1 of Record is the String, the one field with storage that can be left behind.
      case btRecord: ScSetString((*c->Data.Block)[1], "field"); break;
      case btArray: ASSERT_TRUE(ScSetArrayLength(Pool, c, 4)); break;
      case btVariant:
        ScRetypeValue(Pool, c->Data.Nested, &T.String);
        ScSetString(c->Data.Nested, "nested");
        break;
      case btPointer: {
        TScValueRec* target = ScCreateValue(Pool, &T.String);
        ScSetString(target, "target");
        c->Data.Target = target;  // the pointer's reference is the target's only one
        break;
      }
      case btResourcePointer: c->Data.Words[0] = 77; break;
      // Sets and static arrays already own their storage after creation, so there is nothing to
      // fill in.
      case btSet:
      case btStaticArray: break;
      // Sets all 64 bits, so that a release which mistook a plain value for something owned would
      // run into an invalid address.
      default: c->Data.S64 = -1; break;
    }
    // A second reference keeps the cell and what it holds.
    ++c->RefCount;
    ScDisposeValue(Pool, c);
    EXPECT_GT(Pool.UsedCells(), 0u) << int(type->BaseType);
    // The resource type comes last in the list, so the count must stay 0 for each plain type and
    // also after the first disposal of the resource.
    EXPECT_EQ(ResourceResets, 0) << int(type->BaseType);
    ScDisposeValue(Pool, c);
    EXPECT_EQ(Pool.UsedCells(), 0u) << int(type->BaseType);
  }
  EXPECT_EQ(ResourceResets, 1);
}

#if defined(__SANITIZE_ADDRESS__)
// A disposed cell is poisoned while its block lives on: a script value used
// after its release is caught, whatever its type.
TEST_F(Values, DisposedCellsArePoisoned) {
  TScValueRec* keeper = New(T.S32);  // keeps the block
  for (TScTypeRec* type : {&T.S32, &T.Double, &T.String, &T.Record, &T.Variant}) {
    TScValueRec* c = ScCreateValue(Pool, type);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(__asan_address_is_poisoned(c)) << int(type->BaseType);
    ScDisposeValue(Pool, c);
    EXPECT_TRUE(__asan_address_is_poisoned(c)) << int(type->BaseType);
    // The address of Data is checked as well, to show that the poison covers the value and not
    // just the start of the cell.
    EXPECT_TRUE(__asan_address_is_poisoned(&c->Data)) << int(type->BaseType);
  }
  EXPECT_EQ(Pool.UsedCells(), 1u);
  (void)keeper;
}
#endif
