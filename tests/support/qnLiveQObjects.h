// The live QObjects of the process by class, counted through Qt's object
// hooks (the table qtHookData that Qt Core exports for its tools: every
// QObject's constructor and destructor call the hooks in slots 3 and 4).
// What a cycle of work leaves behind shows as a class whose count grows
// with the cycles. Header only, so that the benchmarks, which do not link
// the tests' support, use the same count.
//
// One watch at a time; objects made before it opened are not counted. The
// hooks run in whatever thread makes or frees an object: the set is locked.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>

extern "C" Q_DECL_IMPORT quintptr qtHookData[];

namespace qn::test {

class TQnLiveQObjects {
 public:
  TQnLiveQObjects() {
    Current() = this;
    FSavedAdd = qtHookData[kAddSlot];
    FSavedRemove = qtHookData[kRemoveSlot];
    qtHookData[kAddSlot] = reinterpret_cast<quintptr>(&Added);
    qtHookData[kRemoveSlot] = reinterpret_cast<quintptr>(&Removed);
  }
  ~TQnLiveQObjects() {
    qtHookData[kAddSlot] = FSavedAdd;
    qtHookData[kRemoveSlot] = FSavedRemove;
    std::lock_guard<std::mutex> Lock(FLock);
    Current() = nullptr;
  }
  TQnLiveQObjects(const TQnLiveQObjects&) = delete;
  TQnLiveQObjects& operator=(const TQnLiveQObjects&) = delete;

  size_t Count() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FLive.size();
  }
  // The counted objects by their class name. An object on its way out (its
  // own destructor ran, QObject's not yet) names the class it is left as.
  // The engine's own classes are built without run-time type information,
  // which the sanitizer's check of a virtual call takes for a broken object.
  __attribute__((no_sanitize("vptr"))) std::map<std::string, int> ByClass() {
    std::map<std::string, int> M;
    std::lock_guard<std::mutex> Lock(FLock);
    for (QObject* O : FLive) ++M[O->metaObject()->className()];
    return M;
  }

 private:
  static constexpr int kAddSlot = 3;
  static constexpr int kRemoveSlot = 4;
  static TQnLiveQObjects*& Current() {
    static TQnLiveQObjects* Watch = nullptr;
    return Watch;
  }
  static void Added(QObject* O) {
    if (TQnLiveQObjects* W = Current()) {
      std::lock_guard<std::mutex> Lock(W->FLock);
      W->FLive.insert(O);
    }
  }
  static void Removed(QObject* O) {
    if (TQnLiveQObjects* W = Current()) {
      std::lock_guard<std::mutex> Lock(W->FLock);
      W->FLive.erase(O);
    }
  }

  std::mutex FLock;
  std::unordered_set<QObject*> FLive;
  quintptr FSavedAdd = 0, FSavedRemove = 0;
};

// The classes whose count grew from Before to After by at least Least.
inline std::map<std::string, int> qnGrownClasses(const std::map<std::string, int>& Before,
                                                 const std::map<std::string, int>& After, int Least) {
  std::map<std::string, int> Grown;
  for (const auto& [Name, N] : After) {
    const auto It = Before.find(Name);
    const int Growth = N - (It == Before.end() ? 0 : It->second);
    if (Growth >= Least) Grown[Name] = Growth;
  }
  return Grown;
}

}  // namespace qn::test
