// Prints the generated part of a reference page, from the tables the code
// is built from:
//   zor_docs_pages statuses   every row of frame/status.def, then the
//                             HRESULTs of OLE Automation and the host's
//                             call service (docs/statuses.md)
//   zor_docs_pages classes    every member of the three classes' method
//                             tables, with the names the OLE stand-in's
//                             type library finds them by (docs/classes.md)
// check_doc_page.cmake compares the output with the page, or writes it in.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callroutines/call_status.h"
#include "frame/method_table.h"
#include "frame/com_ids.h"
#include "frame/status.h"
#include "platform/host/status_names.h"
#include "platform/ole/ole.h"
#include "src/CDOKrehci/com_interfaces.h"
#include "src/CDOKrpkgci/com_interfaces.h"
#include "src/CDOKrpsci/com_interfaces.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "src/CDOKrpsci/result_package_service_methods.h"

namespace {

// Markdown table cells: a '|' in a meaning would end its cell.
std::string Cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// The rows of a table ordered by their values as unsigned words; rows of
// one value keep their order (a stable insertion sort).
template <class Row, size_t N>
std::array<const Row*, N> ByValue(const Row (&table)[N]) {
  std::array<const Row*, N> rows;
  for (size_t i = 0; i < N; ++i) rows[i] = &table[i];
  auto value = [](const Row* row) { return static_cast<uint32_t>(row->value); };
  for (size_t i = 1; i < N; ++i)
    for (size_t j = i; j > 0 && value(rows[j - 1]) > value(rows[j]); --j) std::swap(rows[j - 1], rows[j]);
  return rows;
}

void PrintStatuses() {
  std::printf("| value | name | meaning | NumericStatus |\n");
  std::printf("|-------|------|---------|---------------|\n");
  // Ordered by value, so that a value is found where it sorts; the rows of
  // one value keep their order in status.def (the first names the value).
  for (const zor::StatusRow* row : ByValue(zor::status_table::kRows)) {
    std::string meaning = Cell(row->meaning);
    if (row->standIn) meaning = "stand-in host: " + meaning;
    if (row->otherMeaning) meaning = "also: " + meaning;
    std::printf("| `0x%08X` | `%s` | %s | %d |\n", row->value, row->name, meaning.c_str(),
                zor::NumericStatus(row->value));
  }
  // A late-bound client also meets these; no routine answers them. Ordered
  // by value too.
  std::printf("\n## Statuses OLE Automation answers\n\n");
  std::printf("A late-bound client meets these HRESULTs besides the statuses above: OLE\n"
              "Automation's own and those of the host's call service, which calls the\n"
              "member. No row of frame/status.def has their values (`zor::standin::kOleStatusRows`\n"
              "in `platform/host/status_names.h`).\n\n");
  std::printf("| value | name | when |\n");
  std::printf("|-------|------|------|\n");
  for (const zor::standin::OleStatusRow* row : ByValue(zor::standin::kOleStatusRows))
    std::printf("| `0x%08X` | `%s` | %s |\n", static_cast<uint32_t>(row->value), row->name, Cell(row->meaning).c_str());
}

const char* KindText(zor::ValueKind kind) {
  using zor::ValueKind;
  switch (kind) {
    case ValueKind::Boolean: return "Boolean";
    case ValueKind::Integer: return "Integer (32-bit)";
    case ValueKind::Enumeration: return "Enumeration (32-bit)";
    case ValueKind::DateTime: return "DateTime";
    case ValueKind::Object: return "Object";
    case ValueKind::String: return "String";
    case ValueKind::IntegerArray: return "Integer array";
    case ValueKind::EnumerationArray: return "Enumeration array";
    case ValueKind::StringArray: return "String array";
    case ValueKind::Word: return "machine word (in-process only)";
  }
  return "?";
}

// An argument as a client sees it: "in", "out" (passed by reference) or
// "result" (the VARIANT Invoke hands back).
std::string ArgumentText(const zor::MethodInfo& m, uint8_t index, bool lateBound) {
  const zor::ArgumentInfo& a = m.arguments[index];
  const char* direction = a.direction != zor::kArgOut                                       ? "in"
                          : lateBound && index + 1 == m.argumentCount && zor::LastArgumentIsResult(m) ? "result"
                                                                                                    : "out";
  std::string text = std::string(direction) + " `" + a.name + "`: " + KindText(a.kind);
  if (a.arrayDimensions == 2) text += ", two columns (name, value)";
  return text;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A class's interfaces as the OLE stand-in's type library registers them,
// asked for the member a name reaches, as a late-bound client asks.
class RegisteredInterfaces {
 public:
  template <size_t N>
  RegisteredInterfaces(const zor::ComGuid* const (&ids)[N], const zor::ClassMethodTable& table)
      : registration_(zor::kComponentTypeLibraryId, zor::kTypeLibraryMajor, zor::kTypeLibraryMinor) {
    registration_.AddClassInterfaces(ids, table);
    zor::ComTypeLib* library = nullptr;
    if (zor::ole::LoadRegTypeLib(&zor::kComponentTypeLibraryId, zor::kTypeLibraryMajor, zor::kTypeLibraryMinor, 0,
                                 &library) != zor::kS_OK)
      Fail("the type library does not load");
    for (size_t i = 0; i < N; ++i) {
      zor::ComTypeInfo* info = nullptr;
      if (library->table->GetTypeInfoOfGuid(library, ids[i], &info) != zor::kS_OK) Fail("an interface is missing");
      infos_.push_back(info);
    }
    library->table->Release(library);
  }
  ~RegisteredInterfaces() {
    for (zor::ComTypeInfo* info : infos_) info->table->Release(info);
  }
  RegisteredInterfaces(const RegisteredInterfaces&) = delete;
  RegisteredInterfaces& operator=(const RegisteredInterfaces&) = delete;

  // The position in interface i of the member `name` reaches (-1: none).
  int Reached(size_t i, const std::u16string& name) const {
    std::u16string text = name;
    char16_t* names[1] = {text.data()};
    int32_t id = 0;
    if (infos_[i]->table->GetIDsOfNames(infos_[i], names, 1, &id) != zor::kS_OK) return -1;
    return id - 1;  // dispatch id: position + 1
  }

 private:
  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
  }
  zor::TypeLibraryRegistration registration_;
  std::vector<zor::ComTypeInfo*> infos_;
};

template <size_t N>
void PrintClass(const char* module, const zor::ClassMethodTable& table, const zor::ComGuid* const (&ids)[N]) {
  const RegisteredInterfaces registered(ids, table);
  std::printf("\n## %s (%s)\n\n", table.className, module);
  std::printf("| k | row | late-bound names | form | interfaces | passed | arguments, in order |\n");
  std::printf("|---|-----|------------------|------|------------|--------|---------------------|\n");
  for (uint16_t k = 0; k < table.methodCount; ++k) {
    const zor::MethodInfo& m = table.methods[k];
    // The interfaces holding the row, and the names that reach it on each
    // of them: a name is printed with the interfaces it reaches the row on
    // when that is not all of them.
    std::vector<size_t> on;
    std::vector<std::pair<std::u16string, std::vector<size_t>>> names;
    for (const std::u16string& name : zor::LateBoundNames(m)) names.push_back({name, {}});
    for (size_t i = 0; i < N; ++i)
      for (uint16_t p = 0; p < table.interfaces[i].methodCount; ++p)
        if (table.interfaces[i].methods[p] == k) {
          on.push_back(i + 1);
          for (auto& [name, reaching] : names)
            if (registered.Reached(i, name) == p) reaching.push_back(i + 1);
        }
    auto list = [](const std::vector<size_t>& numbers) {
      std::string text;
      for (size_t n : numbers) {
        if (!text.empty()) text += ", ";
        text += std::to_string(n);
      }
      return text;
    };
    std::string nameText;
    for (const auto& [name, reaching] : names) {
      if (reaching.empty()) continue;
      if (!nameText.empty()) nameText += ", ";
      nameText += '`';
      nameText += Narrow(name);
      nameText += '`';
      if (reaching != on) {
        nameText += " (on ";
        nameText += list(reaching);
        nameText += ')';
      }
    }
    const bool lateBound = !nameText.empty();
    if (!lateBound) nameText = "none";
    const char* form = (m.flags & zor::kMethodPropertyGet) != 0                 ? "property get"
                       : std::string_view(m.loggerPath).ends_with(".Set") ? "property put"
                                                                           : "method";
    std::string arguments;
    for (uint8_t a = 0; a < m.argumentCount; ++a) {
      if (!arguments.empty()) arguments += "; ";
      arguments += ArgumentText(m, a, lateBound);
    }
    if (arguments.empty()) arguments = "none";
    const std::string passed =
        lateBound ? std::to_string(m.argumentCount - (zor::LastArgumentIsResult(m) ? 1 : 0)) : "-";
    std::printf("| %u | `%s` | %s | %s | %s | %s | %s |\n", k, m.name, nameText.c_str(), form,
                on.empty() ? "none: in-process only" : list(on).c_str(), passed.c_str(), arguments.c_str());
  }
}

void PrintClasses() {
  PrintClass("pubobj", zor::result_package_methods::kTable, zor::result_package_com::kInterfaceIds);
  PrintClass("pubsvc", zor::result_package_service_methods::kTable, zor::result_package_service_com::kInterfaceIds);
  PrintClass("pubhtml", zor::html_entry_methods::kTable, zor::html_entry_com::kInterfaceIds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "statuses") == 0) {
    PrintStatuses();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "classes") == 0) {
    PrintClasses();
    return 0;
  }
  std::fprintf(stderr, "usage: %s statuses|classes\n", argv[0]);
  return 2;
}
