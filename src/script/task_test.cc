/*
 * Checks the return registers, the variable and pattern scopes, and the reuse of pooled tasks.
 * Tests that need a run context lease a Task, write through it and read back, opening and closing
 * scopes in between. The pool test calls GetContext and PutContext itself, to control when the
 * task goes back.
 */
#include "script/task.h"

#include "gtest/gtest.h"
#include "script/stand_in_builtins_testing.h"

namespace qv::script {
namespace {

TEST(TaskTest, Registers) {
  PlReg regs;
  for (int64_t i = 0; i < 6; ++i) EXPECT_TRUE(regs.ReturnAppend(i, DType::kInt));
  EXPECT_FALSE(regs.ReturnAppend(int64_t{7}, DType::kInt));
  EXPECT_EQ(regs.Count(), 6u);
  EXPECT_EQ(std::get<int64_t>(regs.Get(5)->v), 5);
  EXPECT_EQ(regs.Get(6).status().message(), "invalid r6");
  regs.Reset();
  EXPECT_EQ(regs.Count(), 0u);
  EXPECT_EQ(regs.Get(5)->type, DType::kVoid);
}

TEST(TaskTest, KeysAndText) {
  testing::TestPoint p;
  p.keys["message"] = {std::string("m"), DType::kStr};
  TaskLease lease;
  Task& t = *lease.task;
  t.input_ = &p;
  MapPtr m = NewMap();
  m->items["b"] = int64_t{1};
  m->items["a"] = 2.5;
  t.SetVarb("map", m, DType::kMap);
  t.SetVarb("none", std::monostate{}, DType::kNil);
  t.SetVarb("big", 1e21, DType::kFloat);
  // The items went in as b, then a; the text form has the keys sorted.
  EXPECT_EQ(*t.GetKeyConv2Str("map"), "{\"a\":2.5,\"b\":1}");
  EXPECT_EQ(*t.GetKeyConv2Str("none"), "");
  EXPECT_EQ(*t.GetKeyConv2Str("big"), "1000000000000000000000");
  EXPECT_EQ(*t.GetKeyConv2Str("_"), "m");
  EXPECT_EQ(t.GetKeyConv2Str("absent").status().message(), "nil");
  EXPECT_EQ(t.GetKey("absent").status().message(), "key not found");
  EXPECT_EQ(Conv2String(std::monostate{}, DType::kVoid).status().message(), "unsupported data type 1");
  // A variable shadows the point only while its scope lives.
  t.StackEnterNew();
  // The alias is applied on writing too, so this is stored as "message" and hides the point's
  // value.
  t.SetVarb("_", std::string("v"), DType::kStr);
  EXPECT_EQ(*t.GetKeyConv2Str("message"), "v");
  t.StackExitCur();
  EXPECT_EQ(*t.GetKeyConv2Str("message"), "m");
}

TEST(TaskTest, PatternScopes) {
  TaskLease lease;
  Task& t = *lease.task;
  auto p = std::make_shared<const GrokPattern>("x", "x", std::map<std::string, std::string>{});
  t.StackEnterNew();
  t.SetPattern("P", p);
  t.StackEnterNew();
  EXPECT_EQ(t.GetPattern("P"), p);
  t.StackExitCur();
  t.StackExitCur();
  EXPECT_EQ(t.GetPattern("P"), nullptr);
  EXPECT_NE(t.GetPattern("INT"), nullptr);
  // Both added scopes are closed, so this goes into the outermost one, where it takes precedence
  // over the default INT.
  t.SetPattern("INT", p);
  EXPECT_EQ(t.GetPattern("INT"), p);
}

// The pool hands out the task returned last on this thread, so the lease gets the very one that
// was just filled, and the checks look at its leftover state.
TEST(TaskTest, PoolKeepsNothingOfARun) {
  Task* t = GetContext();
  t->SetVarb("x", int64_t{1}, DType::kInt);
  t->name_ = "a.p";
  t->procExit_ = true;
  t->Regs.ReturnAppend(true, DType::kBool);
  PutContext(t);
  TaskLease lease;
  EXPECT_FALSE(lease.task->GetKey("x").ok());
  EXPECT_EQ(lease.task->Name(), "");
  EXPECT_FALSE(lease.task->ProcExit());
  EXPECT_EQ(lease.task->Regs.Count(), 0u);
}

}  // namespace
}  // namespace qv::script
