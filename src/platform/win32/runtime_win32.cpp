// The threads primitives of the C++ run-time, on the system's own: linked into OrvDll.dll only.
//
// The compiler's run-time (libstdc++ and libgcc, linked statically) reaches a threads library for
// three things: a few static mutexes and once-flags (the unwinder's list of registered frames,
// the exception emergency pool), and each thread's exception record (__cxa_get_globals, kept by
// the compiler in emulated TLS). Left to the POSIX-threads run-time these cost handles, memory and
// a TLS slot on every load that no unload gives back, until the host cannot load the library any
// more. Here the mutexes are slim reader/writer locks and the once-flags one-time initialisations
// (neither holds any resource), and the exception records hang off one TLS slot that the library
// frees when it is unloaded. The build checks that nothing else of a threads library is linked.
#include "platform/win32/runtime_win32.h"

#include <windows.h>

#include <cstdint>

namespace __gnu_cxx {
// The C++ run-time's own release of its exception emergency pool (allocated at load).
void __freeres();
}  // namespace __gnu_cxx

namespace {

// ---- static mutexes and once-flags ----------------------------------------------------------
//
// The threads library's mutex is one pointer-sized word, all ones when set up by its static
// initialiser; its once-flag is a long, 0 before the call. A slim reader/writer lock is also one
// pointer-sized word (0 when free) and needs no release, and so does a one-time initialisation
// (0 before it ran).

static_assert(sizeof(SRWLOCK) == sizeof(std::intptr_t), "the lock word is the mutex word");
static_assert(sizeof(INIT_ONCE) == sizeof(long), "the one-time initialisation is the once-flag");

PSRWLOCK LockWord(std::intptr_t* m) { return reinterpret_cast<PSRWLOCK>(m); }

BOOL CALLBACK RunOnce(PINIT_ONCE, PVOID fn, PVOID*) {
  reinterpret_cast<void (*)()>(fn)();
  return TRUE;
}

}  // namespace

extern "C" {

// Attributes are never passed by the parts of the run-time that are linked (the build's link map
// check keeps the recursive kinds, which would need them, out).
int pthread_mutex_init(std::intptr_t* m, const void*) {
  *m = 0;
  return 0;
}

int pthread_mutex_destroy(std::intptr_t*) { return 0; }

int pthread_mutex_lock(std::intptr_t* m) {
  // A mutex still in its static initialiser's state becomes a free lock word. Once changed it
  // never holds all ones again, so the exchange fails for everyone after the first.
  InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(m), nullptr,
                                    reinterpret_cast<PVOID>(static_cast<std::intptr_t>(-1)));
  AcquireSRWLockExclusive(LockWord(m));
  return 0;
}

int pthread_mutex_unlock(std::intptr_t* m) {
  ReleaseSRWLockExclusive(LockWord(m));
  return 0;
}

int pthread_once(long* once, void (*fn)()) {
  InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(once), RunOnce, reinterpret_cast<PVOID>(fn), nullptr);
  return 0;
}

}  // extern "C"

// ---- each thread's exception record ----------------------------------------------------------

namespace {

// The record the C++ run-time keeps per thread: the stack of caught exceptions and the count of
// uncaught ones (the layout of the Itanium C++ ABI on x86).
struct EhGlobals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

// One per thread that has thrown or caught, in a list so that unloading frees the records of
// threads still alive.
struct ThreadRecord {
  EhGlobals globals;  // first: the record's address is the one handed out
  ThreadRecord* prev;
  ThreadRecord* next;
};

SRWLOCK gRecordsLock = SRWLOCK_INIT;
ThreadRecord* gRecords = nullptr;
// The TLS slot, taken at the first exception and given back at unload.
volatile LONG gSlot = static_cast<LONG>(TLS_OUT_OF_INDEXES);
// After unload has begun, or when the system gives no TLS slot or memory, one record serves:
// exceptions then still work on one thread at a time.
EhGlobals gLastResort;
volatile LONG gReleased = 0;

DWORD Slot() {
  LONG slot = gSlot;
  if (slot != static_cast<LONG>(TLS_OUT_OF_INDEXES)) return static_cast<DWORD>(slot);
  const DWORD fresh = TlsAlloc();
  if (fresh == TLS_OUT_OF_INDEXES) return TLS_OUT_OF_INDEXES;
  slot = InterlockedCompareExchange(&gSlot, static_cast<LONG>(fresh), static_cast<LONG>(TLS_OUT_OF_INDEXES));
  if (slot == static_cast<LONG>(TLS_OUT_OF_INDEXES)) return fresh;
  TlsFree(fresh);  // another thread was first
  return static_cast<DWORD>(slot);
}

void Unlink(ThreadRecord* r) {
  if (r->prev) r->prev->next = r->next;
  else gRecords = r->next;
  if (r->next) r->next->prev = r->prev;
}

EhGlobals* ThisThreadsGlobals() {
  if (gReleased) return &gLastResort;
  const DWORD slot = Slot();
  if (slot == TLS_OUT_OF_INDEXES) return &gLastResort;
  // TlsGetValue keeps the thread's last error only when it succeeds; the run-time's callers may
  // be between a failing system call and its GetLastError.
  const DWORD error = GetLastError();
  auto* r = static_cast<ThreadRecord*>(TlsGetValue(slot));
  if (r == nullptr) {
    r = static_cast<ThreadRecord*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadRecord)));
    if (r == nullptr || !TlsSetValue(slot, r)) {
      if (r) HeapFree(GetProcessHeap(), 0, r);
      SetLastError(error);
      return &gLastResort;
    }
    AcquireSRWLockExclusive(&gRecordsLock);
    r->next = gRecords;
    if (gRecords) gRecords->prev = r;
    gRecords = r;
    ReleaseSRWLockExclusive(&gRecordsLock);
  }
  SetLastError(error);
  return &r->globals;
}

}  // namespace

extern "C" EhGlobals* __cxa_get_globals() { return ThisThreadsGlobals(); }
extern "C" EhGlobals* __cxa_get_globals_fast() { return ThisThreadsGlobals(); }

namespace plat {
namespace win32 {

void ReleaseThreadRuntime() {
  const LONG slot = gSlot;
  if (gReleased || slot == static_cast<LONG>(TLS_OUT_OF_INDEXES)) return;
  auto* r = static_cast<ThreadRecord*>(TlsGetValue(static_cast<DWORD>(slot)));
  if (r == nullptr) return;
  TlsSetValue(static_cast<DWORD>(slot), nullptr);
  AcquireSRWLockExclusive(&gRecordsLock);
  Unlink(r);
  ReleaseSRWLockExclusive(&gRecordsLock);
  HeapFree(GetProcessHeap(), 0, r);
}

void ReleaseRuntime() {
  InterlockedExchange(&gReleased, 1);
  AcquireSRWLockExclusive(&gRecordsLock);
  ThreadRecord* r = gRecords;
  gRecords = nullptr;
  ReleaseSRWLockExclusive(&gRecordsLock);
  while (r != nullptr) {
    ThreadRecord* next = r->next;
    HeapFree(GetProcessHeap(), 0, r);
    r = next;
  }
  const LONG slot = InterlockedExchange(&gSlot, static_cast<LONG>(TLS_OUT_OF_INDEXES));
  if (slot != static_cast<LONG>(TLS_OUT_OF_INDEXES)) TlsFree(static_cast<DWORD>(slot));
  __gnu_cxx::__freeres();
}

}  // namespace win32
}  // namespace plat
