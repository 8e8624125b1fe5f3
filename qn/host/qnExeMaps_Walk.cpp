// The exception watcher's stack walk: the return addresses of the calling
// thread's stack, read by the call-frame rules that the compiler leaves in
// every module's unwind tables (.eh_frame), each code address's rule looked
// up once and kept.
//
// Why a walk of our own: the C library's backtrace() goes through the C++
// run-time's general unwinder, which for every frame finds the frame's
// table entry again and interprets its whole rule program; at about 0.1 to
// 0.3 us a frame that is most of a throw's cost once the watcher takes up to
// a hundred frames. Between two throws the code addresses on the stack are
// mostly the same (the event loop, the script interpreter, the natives), so
// the rule of an address is worth keeping: over known addresses a frame
// costs a probe of the cache and two loads. Frame pointers would need no
// tables at all, but the C and C++ libraries and Qt are built without them
// and the frames of a throw run through them (a slot called by the event
// loop, a std::function, a sort's comparator): a frame-pointer chain breaks
// there, and scripts read every frame.
//
// A rule (x86-64) gives the frame's canonical frame address (CFA) as the
// stack pointer or the frame pointer plus an offset, where the return
// address lies (an offset from the CFA), and where the caller's frame
// pointer was saved (an offset from the CFA) or that it is unchanged. The
// walk needs no other register. A frame whose rule says anything else (an
// expression, a signal frame, a register copy) is not walked here: the walk
// answers -1 and the caller takes backtrace() for that stack. The walk ends
// where the run-time's unwinder ends: at a frame whose return address is
// undefined (the first frame of the program or of a thread), at an address
// outside every module's tables, at a null return address.
//
// Trust: the tables are the loaded modules' own. A module unloaded
// (dlclose) leaves stale rules for its addresses, so the cache is dropped
// whenever the loader's count of removed modules changes. Every read of the
// stack is checked against the thread's stack bounds; a walk that would
// leave them ends there.
//
// Thread: the cache belongs to the calling thread.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "qn/host/qnExeMaps.h"

namespace qn {

namespace {

using TAddr = std::uintptr_t;

// The DWARF register numbers of x86-64 that a rule may name.
constexpr int kRegRbp = 6;
constexpr int kRegRsp = 7;
constexpr int kRegRa = 16;

enum class TRuleKind : std::uint8_t { None, BySp, ByBp, End, Unsupported };

struct TFrameRule {
  TAddr Key = 0;  // the looked-up code address; 0 is an empty slot
  std::int32_t CfaOffset = 0;
  std::int16_t RaOffset = -8;
  std::int16_t BpOffset = 0;
  TRuleKind Kind = TRuleKind::None;
  bool BpSaved = false;
};

// ---- reading the tables ---------------------------------------------------------

template <typename T>
T Load(const std::uint8_t* P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

std::uint64_t ReadUleb(const std::uint8_t*& P) {
  std::uint64_t v = 0;
  int shift = 0;
  std::uint8_t b;
  do {
    b = *P++;
    if (shift < 64) v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    shift += 7;
  } while (b & 0x80);
  return v;
}

std::int64_t ReadSleb(const std::uint8_t*& P) {
  std::int64_t v = 0;
  int shift = 0;
  std::uint8_t b;
  do {
    b = *P++;
    if (shift < 64) v |= static_cast<std::int64_t>(static_cast<std::uint64_t>(b & 0x7f) << shift);
    shift += 7;
  } while (b & 0x80);
  if (shift < 64 && (b & 0x40)) v |= -(static_cast<std::int64_t>(1) << shift);
  return v;
}

// A pointer in one of the tables' encodings; false for an encoding the
// walk does not read (aligned, text- and function-relative).
bool ReadEncoded(const std::uint8_t*& P, std::uint8_t Encoding, TAddr DataBase, TAddr& Value) {
  const std::uint8_t* field = P;
  TAddr v = 0;
  switch (Encoding & 0x0f) {
    case 0x00: v = Load<std::uint64_t>(P); P += 8; break;
    case 0x01: v = ReadUleb(P); break;
    case 0x02: v = Load<std::uint16_t>(P); P += 2; break;
    case 0x03: v = Load<std::uint32_t>(P); P += 4; break;
    case 0x04: v = Load<std::uint64_t>(P); P += 8; break;
    case 0x09: v = static_cast<TAddr>(ReadSleb(P)); break;
    case 0x0a: v = static_cast<TAddr>(static_cast<std::int64_t>(Load<std::int16_t>(P))); P += 2; break;
    case 0x0b: v = static_cast<TAddr>(static_cast<std::int64_t>(Load<std::int32_t>(P))); P += 4; break;
    case 0x0c: v = static_cast<TAddr>(Load<std::int64_t>(P)); P += 8; break;
    default: return false;
  }
  switch (Encoding & 0x70) {
    case 0x00: break;
    case 0x10: v += reinterpret_cast<TAddr>(field); break;
    case 0x30: v += DataBase; break;
    default: return false;
  }
  if (Encoding & 0x80) v = *reinterpret_cast<const TAddr*>(v);
  Value = v;
  return true;
}

// The rule being built while a frame's rule program runs.
struct TRuleState {
  int CfaReg = kRegRsp;
  std::int64_t CfaOffset = 0;
  bool CfaOk = true;
  enum TRegRule : std::uint8_t { Same, Offset, Undefined, Other };
  TRegRule Bp = Same, Ra = Same;
  std::int64_t BpOffset = 0, RaOffset = 0;
};

struct TCie {
  std::uint64_t CodeAlign = 1;
  std::int64_t DataAlign = 1;
  std::uint64_t RaReg = kRegRa;
  std::uint8_t FdeEncoding = 0;
  bool Augmented = false;
  bool SignalFrame = false;
  const std::uint8_t* Program = nullptr;
  const std::uint8_t* ProgramEnd = nullptr;
};

// The entry's body and end; the length field's 64-bit form included.
bool EntryBounds(const std::uint8_t* Entry, const std::uint8_t*& Body, const std::uint8_t*& End) {
  std::uint64_t length = Load<std::uint32_t>(Entry);
  Body = Entry + 4;
  if (length == 0xffffffff) {
    length = Load<std::uint64_t>(Body);
    Body += 8;
  }
  if (length == 0) return false;
  End = Body + length;
  return true;
}

bool ReadCie(const std::uint8_t* Entry, TCie& C) {
  const std::uint8_t *p, *end;
  if (!EntryBounds(Entry, p, end)) return false;
  p += 4;  // the id, 0 for a CIE of .eh_frame
  const std::uint8_t version = *p++;
  const char* augmentation = reinterpret_cast<const char*>(p);
  p += std::strlen(augmentation) + 1;
  if (augmentation[0] == 'e' && augmentation[1] == 'h') return false;
  C.CodeAlign = ReadUleb(p);
  C.DataAlign = ReadSleb(p);
  C.RaReg = version == 1 ? *p++ : ReadUleb(p);
  const std::uint8_t* dataEnd = nullptr;
  if (augmentation[0] == 'z') {
    C.Augmented = true;
    const std::uint64_t size = ReadUleb(p);
    dataEnd = p + size;
    for (const char* a = augmentation + 1; *a; ++a) {
      if (*a == 'R') {
        C.FdeEncoding = *p++;
      } else if (*a == 'L') {
        ++p;
      } else if (*a == 'P') {
        const std::uint8_t enc = *p++;
        TAddr ignored;
        if (!ReadEncoded(p, enc & 0x7f, 0, ignored)) return false;
      } else if (*a == 'S') {
        C.SignalFrame = true;
      } else if (*a != 'B' && *a != 'G') {
        return false;
      }
    }
    p = dataEnd;
  } else if (augmentation[0] != 0) {
    return false;
  }
  C.Program = p;
  C.ProgramEnd = end;
  return true;
}

// Runs a rule program up to the code address Target (Loc is where it
// starts). Initial is the state after the CIE's program (for restore); the
// result is in S. False for an instruction the walk cannot follow.
bool RunProgram(const std::uint8_t* P, const std::uint8_t* End, const TCie& C, TAddr Loc, TAddr Target,
                const TRuleState& Initial, TRuleState& S) {
  constexpr int kMaxRemembered = 16;
  TRuleState remembered[kMaxRemembered];
  int depth = 0;
  auto setOffset = [&](std::uint64_t Reg, std::int64_t Offset) {
    if (Reg == kRegRbp) {
      S.Bp = TRuleState::Offset;
      S.BpOffset = Offset;
    } else if (Reg == C.RaReg) {
      S.Ra = TRuleState::Offset;
      S.RaOffset = Offset;
    }
  };
  auto setOther = [&](std::uint64_t Reg, TRuleState::TRegRule Rule) {
    if (Reg == kRegRbp) S.Bp = Rule;
    else if (Reg == C.RaReg) S.Ra = Rule;
  };
  auto restore = [&](std::uint64_t Reg) {
    if (Reg == kRegRbp) {
      S.Bp = Initial.Bp;
      S.BpOffset = Initial.BpOffset;
    } else if (Reg == C.RaReg) {
      S.Ra = Initial.Ra;
      S.RaOffset = Initial.RaOffset;
    }
  };
  auto advance = [&](std::uint64_t Delta) {
    Loc += Delta * C.CodeAlign;
    return Loc <= Target;
  };
  while (P < End) {
    const std::uint8_t op = *P++;
    const std::uint8_t low = op & 0x3f;
    switch (op >> 6) {
      case 1:
        if (!advance(low)) return true;
        continue;
      case 2:
        setOffset(low, static_cast<std::int64_t>(ReadUleb(P)) * C.DataAlign);
        continue;
      case 3:
        restore(low);
        continue;
      default: break;
    }
    switch (op) {
      case 0x00: break;  // nop
      case 0x01: {       // set_loc
        TAddr to;
        if (!ReadEncoded(P, C.FdeEncoding, 0, to)) return false;
        if (to > Target) return true;
        Loc = to;
        break;
      }
      case 0x02:
        if (!advance(*P++)) return true;
        break;
      case 0x03:
        if (!advance(Load<std::uint16_t>(P))) return true;
        P += 2;
        break;
      case 0x04:
        if (!advance(Load<std::uint32_t>(P))) return true;
        P += 4;
        break;
      case 0x05: {  // offset_extended
        const std::uint64_t reg = ReadUleb(P);
        setOffset(reg, static_cast<std::int64_t>(ReadUleb(P)) * C.DataAlign);
        break;
      }
      case 0x06: restore(ReadUleb(P)); break;                      // restore_extended
      case 0x07: setOther(ReadUleb(P), TRuleState::Undefined); break;  // undefined
      case 0x08: setOther(ReadUleb(P), TRuleState::Same); break;       // same_value
      case 0x09: {                                                     // register
        const std::uint64_t reg = ReadUleb(P);
        ReadUleb(P);
        setOther(reg, TRuleState::Other);
        break;
      }
      case 0x0a:  // remember_state
        if (depth == kMaxRemembered) return false;
        remembered[depth++] = S;
        break;
      case 0x0b:  // restore_state: the CFA rule too, as the compilers
                  // expect after an epilogue in mid-function
        if (depth == 0) return false;
        S = remembered[--depth];
        break;
      case 0x0c:  // def_cfa
        S.CfaReg = static_cast<int>(ReadUleb(P));
        S.CfaOffset = static_cast<std::int64_t>(ReadUleb(P));
        S.CfaOk = true;
        break;
      case 0x0d: S.CfaReg = static_cast<int>(ReadUleb(P)); S.CfaOk = true; break;  // def_cfa_register
      case 0x0e: S.CfaOffset = static_cast<std::int64_t>(ReadUleb(P)); break;     // def_cfa_offset
      case 0x0f: {                                                                 // def_cfa_expression
        const std::uint64_t size = ReadUleb(P);
        P += size;
        S.CfaOk = false;
        break;
      }
      case 0x10:    // expression
      case 0x16: {  // val_expression
        const std::uint64_t reg = ReadUleb(P);
        const std::uint64_t size = ReadUleb(P);
        P += size;
        setOther(reg, TRuleState::Other);
        break;
      }
      case 0x11: {  // offset_extended_sf
        const std::uint64_t reg = ReadUleb(P);
        setOffset(reg, ReadSleb(P) * C.DataAlign);
        break;
      }
      case 0x12:  // def_cfa_sf
        S.CfaReg = static_cast<int>(ReadUleb(P));
        S.CfaOffset = ReadSleb(P) * C.DataAlign;
        S.CfaOk = true;
        break;
      case 0x13: S.CfaOffset = ReadSleb(P) * C.DataAlign; break;  // def_cfa_offset_sf
      case 0x14:                                                  // val_offset
      case 0x15: {                                                // val_offset_sf
        const std::uint64_t reg = ReadUleb(P);
        if (op == 0x14) ReadUleb(P);
        else ReadSleb(P);
        setOther(reg, TRuleState::Other);
        break;
      }
      case 0x2e: ReadUleb(P); break;  // GNU_args_size
      case 0x2f: {                    // GNU_negative_offset_extended
        const std::uint64_t reg = ReadUleb(P);
        setOffset(reg, -static_cast<std::int64_t>(ReadUleb(P)) * C.DataAlign);
        break;
      }
      default: return false;
    }
  }
  return true;
}

// The rule of the code address Pc, from the tables of the module that holds
// it.
TFrameRule FindRule(TAddr Pc) {
  TFrameRule rule;
  rule.Key = Pc;
  rule.Kind = TRuleKind::Unsupported;
  dl_find_object found;
  if (_dl_find_object(reinterpret_cast<void*>(Pc), &found) != 0 || !found.dlfo_eh_frame) {
    rule.Kind = TRuleKind::End;
    return rule;
  }
  // The sorted table of .eh_frame_hdr: (start address, entry) pairs.
  const auto* hdr = static_cast<const std::uint8_t*>(found.dlfo_eh_frame);
  const TAddr hdrBase = reinterpret_cast<TAddr>(hdr);
  if (hdr[0] != 1 || hdr[3] != 0x3b) return rule;
  const std::uint8_t* p = hdr + 4;
  TAddr ehFrame, count;
  if (!ReadEncoded(p, hdr[1], hdrBase, ehFrame) || !ReadEncoded(p, hdr[2], hdrBase, count) || count == 0) {
    rule.Kind = TRuleKind::End;
    return rule;
  }
  const std::uint8_t* table = p;
  const std::int64_t target = static_cast<std::int64_t>(Pc - hdrBase);
  TAddr lo = 0, hi = count;
  while (hi - lo > 1) {
    const TAddr mid = (lo + hi) / 2;
    if (Load<std::int32_t>(table + mid * 8) <= target) lo = mid;
    else hi = mid;
  }
  if (Load<std::int32_t>(table + lo * 8) > target) {
    rule.Kind = TRuleKind::End;
    return rule;
  }
  const std::uint8_t* fde = reinterpret_cast<const std::uint8_t*>(hdrBase + Load<std::int32_t>(table + lo * 8 + 4));
  const std::uint8_t *body, *end;
  if (!EntryBounds(fde, body, end)) return rule;
  const std::uint32_t ciePointer = Load<std::uint32_t>(body);
  TCie cie;
  if (!ReadCie(body - ciePointer, cie) || cie.SignalFrame) return rule;
  p = body + 4;
  TAddr begin, range;
  if (!ReadEncoded(p, cie.FdeEncoding, 0, begin) || !ReadEncoded(p, cie.FdeEncoding & 0x0f, 0, range)) return rule;
  if (Pc < begin || Pc - begin >= range) {
    rule.Kind = TRuleKind::End;
    return rule;
  }
  if (cie.Augmented) {
    const std::uint64_t size = ReadUleb(p);
    p += size;
  }
  TRuleState initial;
  if (!RunProgram(cie.Program, cie.ProgramEnd, cie, begin, ~TAddr(0), initial, initial)) return rule;
  TRuleState s = initial;
  if (!RunProgram(p, end, cie, begin, Pc, initial, s)) return rule;
  if (s.Ra == TRuleState::Undefined) {
    rule.Kind = TRuleKind::End;
    return rule;
  }
  if (!s.CfaOk || (s.CfaReg != kRegRsp && s.CfaReg != kRegRbp) || s.Ra != TRuleState::Offset) return rule;
  if (s.Bp != TRuleState::Same && s.Bp != TRuleState::Offset) return rule;
  if (s.CfaOffset < INT32_MIN || s.CfaOffset > INT32_MAX || s.RaOffset < INT16_MIN || s.RaOffset > INT16_MAX ||
      s.BpOffset < INT16_MIN || s.BpOffset > INT16_MAX)
    return rule;
  rule.Kind = s.CfaReg == kRegRsp ? TRuleKind::BySp : TRuleKind::ByBp;
  rule.CfaOffset = static_cast<std::int32_t>(s.CfaOffset);
  rule.RaOffset = static_cast<std::int16_t>(s.RaOffset);
  rule.BpSaved = s.Bp == TRuleState::Offset;
  rule.BpOffset = static_cast<std::int16_t>(s.BpOffset);
  return rule;
}

// ---- the cache --------------------------------------------------------------------

// Open addressing over a power of two; emptied when three quarters full.
struct TRuleCache {
  static constexpr std::size_t kSlots = 4096;
  TFrameRule Slots[kSlots];
  std::size_t Used = 0;
  unsigned long long Removed = 0;  // the loader's count when the rules were read
  TAddr StackLow = 0, StackHigh = 0;

  void Clear() {
    for (TFrameRule& r : Slots) r = TFrameRule();
    Used = 0;
  }

  const TFrameRule& Rule(TAddr Pc) {
    std::size_t i = (Pc * 0x9E3779B97F4A7C15ull) >> 52;
    while (true) {
      TFrameRule& slot = Slots[i];
      if (slot.Key == Pc) return slot;
      if (slot.Key == 0) break;
      i = (i + 1) & (kSlots - 1);
    }
    if (Used >= kSlots / 4 * 3) {
      Clear();
      return Rule(Pc);
    }
    Slots[i] = FindRule(Pc);
    ++Used;
    return Slots[i];
  }
};

thread_local std::unique_ptr<TRuleCache> tCache;

int ReadRemoved(dl_phdr_info* Info, std::size_t Size, void* Data) {
  if (Size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof Info->dlpi_subs)
    *static_cast<unsigned long long*>(Data) = Info->dlpi_subs;
  return 1;  // the first module answers for the loader
}

TRuleCache* Cache() {
  if (!tCache) {
    auto cache = std::make_unique<TRuleCache>();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!known) return nullptr;
    cache->StackLow = reinterpret_cast<TAddr>(low);
    cache->StackHigh = cache->StackLow + size;
    dl_iterate_phdr(&ReadRemoved, &cache->Removed);
    tCache = std::move(cache);
    return tCache.get();
  }
  unsigned long long removed = tCache->Removed;
  dl_iterate_phdr(&ReadRemoved, &removed);
  if (removed != tCache->Removed) {
    tCache->Clear();
    tCache->Removed = removed;
  }
  return tCache.get();
}

}  // namespace

[[gnu::noinline, gnu::no_sanitize_address]] int qnWalkStack(void** Frames, int Max) {
  TRuleCache* cache = Cache();
  if (!cache) return -1;
  TAddr pc, sp, bp;
  asm volatile("lea 0(%%rip), %0\n\tmov %%rsp, %1\n\tmov %%rbp, %2" : "=r"(pc), "=r"(sp), "=r"(bp));
  if (sp < cache->StackLow || sp >= cache->StackHigh) return -1;
  const TAddr low = sp, high = cache->StackHigh;
  auto readable = [&](TAddr A) { return A >= low && A + sizeof(TAddr) <= high && A % sizeof(TAddr) == 0; };
  // The first rule is this function's own: its return address, into the
  // caller, is the first frame reported.
  int n = 0;
  TAddr lookup = pc;
  while (n < Max) {
    const TFrameRule& rule = cache->Rule(lookup);
    if (rule.Kind == TRuleKind::End) break;
    if (rule.Kind != TRuleKind::BySp && rule.Kind != TRuleKind::ByBp) return -1;
    const TAddr cfa = (rule.Kind == TRuleKind::BySp ? sp : bp) + static_cast<TAddr>(std::int64_t{rule.CfaOffset});
    const TAddr raAt = cfa + static_cast<TAddr>(std::int64_t{rule.RaOffset});
    if (cfa <= sp || !readable(raAt)) break;
    const TAddr ra = *reinterpret_cast<const TAddr*>(raAt);
    if (rule.BpSaved) {
      const TAddr bpAt = cfa + static_cast<TAddr>(std::int64_t{rule.BpOffset});
      if (!readable(bpAt)) break;
      bp = *reinterpret_cast<const TAddr*>(bpAt);
    }
    sp = cfa;
    if (ra == 0) break;
    Frames[n++] = reinterpret_cast<void*>(ra);
    // The call that made the frame lies before its return address.
    lookup = ra - 1;
  }
  return n;
}

}  // namespace qn
