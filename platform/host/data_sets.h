#pragma once
// Stand-in host: data sets that a test registers, served through the
// host's data-set services (open, variable descriptors, observation reads,
// value getters and the number formatters). Every call is recorded; any
// operation can be made to answer a chosen status on its n-th call; a data
// set still open when the host finishes is reported.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/standin_host.h"

namespace zor::standin {

struct TestVariable {
  std::string name;
  std::string label;              // empty: no label
  bool numeric = false;
  int32_t length = 8;             // length of the values (8 for a number)
  int16_t formatWidth = 0;        // nonzero: the variable has a format of this width
  bool formatFlagAt136 = false;   // the format is announced at +136 instead of +12
  uint32_t flags = 0;             // 0x800: not to be written
  bool unmeasured = false;        // kqVariableInfoGet answers the note 0x0001F874
};

// One value of an observation: a number (its bit pattern, so that the
// special missing values keep their payload) or a character value's bytes.
// A variable with a format takes its formatted text from `text`.
struct TestValue {
  uint64_t bits = 0;
  std::string text;
  static TestValue Number(double value) { return {std::bit_cast<uint64_t>(value), {}}; }
  static TestValue Bits(uint64_t bits) { return {bits, {}}; }
  static TestValue Text(std::string text) { return {0, std::move(text)}; }
};

struct TestDataSet {
  std::string library;  // at most 8 characters
  std::string member;   // at most 32 characters
  std::vector<TestVariable> variables;
  std::vector<std::vector<TestValue>> observations;  // one value per variable
  bool readChecked = false;  // the handle asks for HostFamily48Slot39 after every read
};

// Registers (or replaces) a data set; it can then be opened by its library
// and member name.
void RegisterDataSet(StandInHost& host, TestDataSet dataSet);

// One recorded call: the operation's name, its integer arguments and its
// text argument (options text, library.member).
struct DataSetCall {
  std::string op;
  std::vector<int64_t> args;
  std::string text;
};
std::vector<DataSetCall> DataSetCalls(StandInHost& host);
int DataSetCallCount(StandInHost& host, const std::string& op);

// Makes the nth call (counted from 1 after this setting) of the operation
// answer the status; the operation does nothing else. Operations by name:
// kqDataSetNameParse, kqDataSetOpen, kqDataSetVariableCount,
// kqVariableInfoGet, HostFamily39Slot3, kqVariableFormattedGet,
// kqVariableTextGet, kqVariableNumberGet, kqIntegerFormat,
// HostFamily39Slot185, read (the handle's read operation),
// HostFamily48Slot39, kqDataSetClose.
void FailDataSetOp(StandInHost& host, const std::string& op, StatusCode status, int nth = 1);

// Data sets open now.
int OpenDataSets(StandInHost& host);

}  // namespace zor::standin
