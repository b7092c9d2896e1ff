#pragma once
// The run context of one script run (or one check pass): the chain of variable
// scopes, the six return registers of built-in calls, the built-in tables, the
// point being processed, the stop request and the loop and exit flags.
//
// Built-ins plug in through FuncCall/FuncCheck tables (name to function):
// at check time FuncCheck gets the call node once and may store data on it;
// at run time FuncCall gets the same node read-only, evaluates its arguments
// with RunStmt and hands results back with Regs.ReturnAppend (the call's value
// is register 0). The registers are reset after every call expression, so a
// built-in evaluates all its arguments before appending its first result.
//
// A Task belongs to one thread from GetContext to PutContext; the pool is per
// thread. Varb records handed out are copies: write back with SetVarb.

#include <any>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "script/ast.h"
#include "script/errchain.h"
#include "script/grok.h"
#include "script/value.h"

namespace qv::script {

class Task;

// The point as scripts see it. Get returns false when the point has no key.
class Input {
 public:
  virtual ~Input() = default;
  virtual bool Get(std::string_view key, Value* out) const = 0;
};

// A caller's stop request, polled between statements.
class Signal {
 public:
  virtual ~Signal() = default;
  virtual bool ExitSignal() = 0;
};

using FuncCall = std::function<std::unique_ptr<PlError>(Task&, const CallExpr&)>;
using FuncCheck = std::function<std::unique_ptr<PlError>(Task&, CallExpr&)>;
using FuncCallTable = absl::flat_hash_map<std::string, FuncCall>;
using FuncCheckTable = absl::flat_hash_map<std::string, FuncCheck>;
using Opt = std::function<void(Task&)>;

struct Varb {
  Elem Value;
  ::qv::script::DType DType = DType::kNil;
};

class Stack {
 public:
  absl::StatusOr<Varb> Get(std::string_view name) const;  // "not found"
  void Set(std::string_view name, Elem value, DType type);  // no "_" alias
  void Clear();
  std::shared_ptr<const GrokPattern> GetPattern(std::string_view name) const;
  void SetPattern(std::string_view name, std::shared_ptr<const GrokPattern> p);

  absl::flat_hash_map<std::string, Varb> Data;
  Stack* Before = nullptr;
  std::unique_ptr<absl::flat_hash_map<std::string, std::shared_ptr<const GrokPattern>>>
      CheckPattern;
};

class PlReg {
 public:
  static constexpr unsigned kRegs = 6;
  void Reset();
  bool ReturnAppend(Elem value, DType type);
  unsigned Count() const { return count_; }
  absl::StatusOr<Value> Get(unsigned index) const;  // "invalid r%d" from 6 on

 private:
  unsigned count_ = 0;
  std::array<DType, kRegs> regsValDType_{};
  std::array<Elem, kRegs> r0r5_{};
};

class Task : public PatternStorageIface {
 public:
  const std::string& Name() const { return name_; }
  std::pair<std::any, bool> PValue(std::string_view key) const;
  const Input* InData() const { return input_; }
  ::qv::script::Signal* Signal() const { return signal_; }

  void SetVarb(std::string_view name, Elem value, DType type);
  void SetExit() { procExit_ = true; }
  void SetCallRef(CallExpr* call) { callRef_.push_back(call); }
  absl::StatusOr<Varb> GetKey(std::string_view key) const;  // "key not found"
  absl::StatusOr<std::string> GetKeyConv2Str(std::string_view key) const;  // "nil"
  const FuncCall* GetFuncCall(std::string_view name) const;
  const FuncCheck* GetFuncCheck(std::string_view name) const;

  void StackEnterNew();
  void StackExitCur();
  void StackClear();

  std::shared_ptr<const GrokPattern> GetPattern(std::string_view name) const override;
  void SetPattern(std::string_view name, std::shared_ptr<const GrokPattern> p) override;

  bool StmtRetrun();
  bool ProcExit();

  // The read rule without errors: false when neither a scope nor the point
  // holds the (already aliased) name.
  bool Lookup(std::string_view name, Value* out) const;
  // The nearest scope's record of a name, or null.
  Varb* FindVarb(std::string_view name);

  PlReg Regs;
  std::unique_ptr<PlError> NewRunError(const LnColPos& pos, std::string_view msg) const {
    return NewErr(name_, pos, msg);
  }

  // Set up by the interpreter, the check pass and run options.
  absl::flat_hash_map<std::string, std::any> private_;
  const FuncCallTable* funcCall_ = nullptr;
  const FuncCheckTable* funcCheck_ = nullptr;
  const Input* input_ = nullptr;
  ::qv::script::Signal* signal_ = nullptr;
  bool loopBreak_ = false;
  bool loopContinue_ = false;
  bool procExit_ = false;
  std::vector<CallExpr*> callRef_;
  std::string name_;

 private:
  friend Task* GetContext();
  friend void PutContext(Task* task);

  std::vector<std::unique_ptr<Stack>> scopes_;  // outermost first
  std::vector<std::unique_ptr<Stack>> spare_;   // emptied scopes for reuse
};

// "_" names the point key "message".
inline std::string_view AliasName(std::string_view name) {
  return name == "_" ? std::string_view("message") : name;
}

Task* GetContext();
void PutContext(Task* task);

// Returns the task to the pool on every way out.
struct TaskLease {
  TaskLease() : task(GetContext()) {}
  ~TaskLease() { PutContext(task); }
  TaskLease(const TaskLease&) = delete;
  TaskLease& operator=(const TaskLease&) = delete;
  Task* task;
};

}  // namespace qv::script
