// A fault loop in the manner of SQLite's I/O-error tests, on the native stand-in.
//
// A scenario lays out files, runs one action and says which answers it may give. The loop runs it
// once without a fault to count its file operations and writes, then once for every N with exactly
// the Nth operation failing (every kind: Exists, Read, Write, Rename, Delete, List, CreateDir...),
// then once for every write cut short at 0, 1, half and all but one of its bytes. After every run:
// the answer is one the scenario allows; every checked file holds exactly its old or its new bytes,
// as that answer says; no file or folder has appeared in the watched folders but the checked files;
// and the scenario's own check passes. Each run starts from an empty native root.
//
//   faultloop::Scenario s;
//   s.name = "block add";
//   s.setUp = [&] { MakeDirs("C:\\Host\\USERDATA\\block"); };
//   s.files = {{blockPath, oldBytes, newBytes}};
//   s.action = [] { return double(orv::RunBlock(...)); };
//   s.answers = {{1.0, faultloop::Holds::New}, {-1.0, faultloop::Holds::Old}};
//   s.watch = {"C:\\Host\\USERDATA\\block"};
//   faultloop::Tally t = faultloop::Run(s);   // failures are reported to GoogleTest
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/native/native_control.h"

namespace faultloop {

using plat::native::Op;

// A file's bytes; nullopt when there is no file.
using Content = std::optional<std::string>;

// What the checked files must hold after a run that gave an answer.
enum class Holds {
  Old,       // every file as the run found it
  New,       // every file as a run without a fault leaves it
  OldOrNew,  // each file either, independently (a refused deletion that still counts)
};

struct Answer {
  double value;
  Holds files;
};

struct File {
  std::string path;  // a Windows path
  Content before;    // written before every run (nullopt: removed)
  Content after;     // what a run without a fault leaves
};

struct Scenario {
  std::string name;
  // Lays out everything the run starts from but the checked files (folders, other files, module
  // state). Runs with no fault, on an empty root; the checked files are written after it.
  std::function<void()> setUp;
  std::vector<File> files;
  // The call under test; its answer. Detached threads it starts are waited for before the checks.
  std::function<double()> action;
  // The answers a run may give; the first is the one without a fault.
  std::vector<Answer> answers;
  // Folders (Windows paths) in which nothing may appear but the checked files: no stray temporary.
  std::vector<std::string> watch;
  // Entries (Windows paths) a run may make in the watched folders besides the checked files (a
  // folder it creates).
  std::vector<std::string> mayAppear;
  // Faults present in every run (a host holding a file open), asked before the loop's own fault.
  std::function<bool(Op op, const std::string& path)> standing;
  // Further checks after every run, faults off; may use GoogleTest assertions.
  std::function<void(double answer)> check;
};

struct Tally {
  int operations = 0;   // file operations of the run without a fault
  int writes = 0;       // of them, writes
  int faultPoints = 0;  // runs with one failed operation
  int cutPoints = 0;    // runs with one write cut short
};

namespace detail {

inline const char* OpName(Op op) {
  switch (op) {
    case Op::Exists: return "Exists";
    case Op::CreateDir: return "CreateDir";
    case Op::Read: return "Read";
    case Op::Write: return "Write";
    case Op::Rename: return "Rename";
    case Op::Delete: return "Delete";
    case Op::RemoveDir: return "RemoveDir";
    case Op::List: return "List";
  }
  return "?";
}

inline Content ReadReal(const std::string& winPath) {
  const std::string real = plat::native::RealPath(winPath);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(real, ec)) {
    if (std::filesystem::exists(real, ec)) return std::string("<not a file>");
    return std::nullopt;
  }
  FILE* f = std::fopen(real.c_str(), "rb");
  if (!f) return std::string("<unreadable>");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline bool WriteReal(const std::string& winPath, const Content& c) {
  const std::string real = plat::native::RealPath(winPath);
  std::error_code ec;
  std::filesystem::remove(real, ec);
  if (!c) return true;
  FILE* f = std::fopen(real.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(c->data(), 1, c->size(), f) == c->size();
  return std::fclose(f) == 0 && ok;
}

inline std::string Show(const Content& c) {
  if (!c) return "<no file>";
  std::ostringstream o;
  o << c->size() << " bytes:";
  for (unsigned char b : *c) {
    static const char hex[] = "0123456789ABCDEF";
    o << ' ' << hex[b >> 4] << hex[b & 15];
  }
  return o.str();
}

// The real paths of every entry in the watched folders.
inline std::set<std::string> Entries(const std::vector<std::string>& folders) {
  std::set<std::string> out;
  for (const std::string& f : folders) {
    const std::string real = plat::native::RealPath(f);
    DIR* d = ::opendir(real.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.insert(real + "/" + n);
    }
    ::closedir(d);
  }
  return out;
}

class Runner {
 public:
  explicit Runner(const Scenario& s) : s_(s) {}

  // Lays out the start of a run; the entries that may be in the watched folders afterwards.
  bool Fresh() {
    plat::native::SetFaultHook(nullptr);
    plat::native::SetShortWrite(nullptr);
    const std::string root = plat::native::Root();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(e.path(), ec);
    if (s_.setUp) s_.setUp();
    allowed_ = Entries(s_.watch);
    for (const std::string& p : s_.mayAppear) allowed_.insert(plat::native::RealPath(p));
    for (const File& f : s_.files) {
      if (!WriteReal(f.path, f.before)) {
        ADD_FAILURE() << s_.name << ": cannot lay out " << f.path << " (does its folder exist?)";
        return false;
      }
      allowed_.insert(plat::native::RealPath(f.path));
    }
    return true;
  }

  // Runs the action with the given fault: fail the operation numbered failAt (from 1), or cut the
  // write numbered cutWrite to cutTo bytes. Returns the answer; records operations and writes.
  double Act(int failAt, int cutWrite, std::size_t cutTo) {
    std::atomic<int> ops{0}, writes{0};
    const bool counting = failAt < 0 && cutWrite < 0;
    ops_.clear();
    writeSizes_.clear();
    std::vector<std::string>* trace = &ops_;
    std::vector<std::size_t>* sizes = &writeSizes_;
    std::string* failed = &faulted_;
    faulted_.clear();
    const auto standing = s_.standing;
    plat::native::SetFaultHook([&ops, failAt, counting, standing, trace, failed](Op op, const std::string& path) {
      const int n = ++ops;
      const std::string what = std::string(OpName(op)) + " " + path;
      if (counting) trace->push_back(what);
      if (standing && standing(op, path)) return true;
      if (n == failAt) {
        *failed = what;
        return true;
      }
      return false;
    });
    plat::native::SetShortWrite([&writes, cutWrite, cutTo, sizes, counting](const std::string&, std::size_t size) {
      const int n = ++writes;
      if (counting) sizes->push_back(size);
      return n == cutWrite ? cutTo : size;
    });
    double answer = s_.action();
    plat::native::WaitForThreads();
    plat::native::SetFaultHook(nullptr);
    plat::native::SetShortWrite(nullptr);
    return answer;
  }

  // The checks after a run; false when one failed (the failure is reported already).
  bool Verify(double answer, const std::string& point) {
    const std::string where = s_.name + ", " + point;
    const Answer* a = nullptr;
    for (const Answer& x : s_.answers)
      if (x.value == answer) a = &x;
    if (!a) {
      ADD_FAILURE() << where << ": answer " << answer << " is not one of the allowed answers";
      return false;
    }
    bool ok = true;
    for (const File& f : s_.files) {
      const Content now = ReadReal(f.path);
      const bool isOld = now == f.before, isNew = now == f.after;
      const bool fine = a->files == Holds::Old ? isOld : a->files == Holds::New ? isNew : (isOld || isNew);
      if (!fine) {
        ADD_FAILURE() << where << ": answer " << answer << " but " << f.path << " holds " << Show(now)
                      << "\n  old: " << Show(f.before) << "\n  new: " << Show(f.after);
        ok = false;
      }
    }
    for (const std::string& e : Entries(s_.watch))
      if (!allowed_.count(e)) {
        ADD_FAILURE() << where << ": stray entry " << e;
        ok = false;
      }
    if (s_.check) {
      const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      {
        SCOPED_TRACE(where);
        s_.check(answer);
      }
      if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before) ok = false;
    }
    return ok;
  }

  Tally RunAll() {
    Tally t;
    if (!Fresh()) return t;
    const double clean = Act(-1, -1, 0);
    const std::vector<std::string> trace = ops_;
    const std::vector<std::size_t> sizes = writeSizes_;
    t.operations = static_cast<int>(trace.size());
    t.writes = static_cast<int>(sizes.size());
    if (s_.answers.empty() || clean != s_.answers[0].value) {
      ADD_FAILURE() << s_.name << ": without a fault the answer is " << clean;
      return t;
    }
    if (!Verify(clean, "no fault")) return t;

    int failures = 0;
    const int kMaxReported = 5;
    for (int n = 1; n <= t.operations && failures < kMaxReported; ++n) {
      if (!Fresh()) return t;
      const double answer = Act(n, -1, 0);
      ++t.faultPoints;
      if (!Verify(answer, "operation " + std::to_string(n) + " failed (" + faulted_ + ")")) ++failures;
    }
    for (int w = 1; w <= t.writes && failures < kMaxReported; ++w) {
      const std::size_t size = sizes[static_cast<std::size_t>(w - 1)];
      std::set<std::size_t> cuts;
      for (std::size_t k : {std::size_t(0), std::size_t(1), size / 2, size - 1})
        if (k < size) cuts.insert(k);
      for (std::size_t k : cuts) {
        if (!Fresh()) return t;
        const double answer = Act(-2, w, k);
        ++t.cutPoints;
        if (!Verify(answer, "write " + std::to_string(w) + " of " + std::to_string(size) + " bytes cut at " +
                                std::to_string(k))) {
          if (++failures >= kMaxReported) break;
        }
      }
    }
    return t;
  }

  const std::vector<std::string>& Trace() const { return ops_; }

 private:
  const Scenario& s_;
  std::set<std::string> allowed_;
  std::vector<std::string> ops_;
  std::vector<std::size_t> writeSizes_;
  std::string faulted_;
};

}  // namespace detail

// Runs the whole loop for one scenario; every failed check is reported to GoogleTest with the
// fault point it came from (at most five failed runs per scenario are reported).
inline Tally Run(const Scenario& s) {
  detail::Runner r(s);
  return r.RunAll();
}

}  // namespace faultloop
