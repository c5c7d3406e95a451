// Prints the generated part of a reference page, from the tables the code
// is built from:
//   zor_docs_pages statuses   every row of frame/status.def (docs/statuses.md)
//   zor_docs_pages classes    every member of the three classes' method
//                             tables (docs/classes.md)
// check_doc_page.cmake compares the output with the page, or writes it in.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "callroutines/call_status.h"
#include "frame/method_table.h"
#include "frame/status.h"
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

void PrintStatuses() {
  std::printf("| value | name | meaning | NumericStatus |\n");
  std::printf("|-------|------|---------|---------------|\n");
  // Ordered by value, so that a value is found where it sorts; the rows of
  // one value keep their order in status.def (the first names the value).
  constexpr size_t n = std::size(zor::status_table::kRows);
  const zor::StatusRow* rows[n];
  for (size_t i = 0; i < n; ++i) rows[i] = &zor::status_table::kRows[i];
  for (size_t i = 1; i < n; ++i)  // stable insertion sort
    for (size_t j = i; j > 0 && rows[j - 1]->value > rows[j]->value; --j) std::swap(rows[j - 1], rows[j]);
  for (const zor::StatusRow* row : rows) {
    std::string meaning = Cell(row->meaning);
    if (row->standIn) meaning = "stand-in host: " + meaning;
    if (row->otherMeaning) meaning = "also: " + meaning;
    std::printf("| `0x%08X` | `%s` | %s | %d |\n", row->value, row->name, meaning.c_str(),
                zor::NumericStatus(row->value));
  }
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

std::string ArgumentText(const zor::ArgumentInfo& a) {
  std::string text = std::string(a.direction == zor::kArgOut ? "out " : "in ") + "`" + a.name + "`: " +
                     KindText(a.kind);
  if (a.arrayDimensions == 2) text += ", two columns (name, value)";
  return text;
}

// The late-bound name: a property's logger path without ".Get" or ".Set".
std::string LateBoundName(const zor::MethodInfo& m, const char** form) {
  std::string_view path = m.loggerPath;
  *form = "method";
  if (path.size() > 4 && (path.ends_with(".Get") || path.ends_with(".Set"))) {
    *form = path.ends_with(".Get") ? "property get" : "property put";
    path.remove_suffix(4);
  }
  return std::string(path);
}

template <size_t NMethods, size_t NInterfaces>
void PrintClass(const char* className, const char* module, const zor::MethodInfo (&methods)[NMethods],
                const zor::InterfaceInfo (&interfaces)[NInterfaces]) {
  std::printf("\n## %s (%s)\n\n", className, module);
  std::printf("| k | late-bound name | form | interfaces | arguments, in order |\n");
  std::printf("|---|-----------------|------|------------|---------------------|\n");
  for (const zor::MethodInfo& m : methods) {
    std::string on;
    for (size_t i = 0; i < NInterfaces; ++i)
      for (uint16_t p = 0; p < interfaces[i].methodCount; ++p)
        if (interfaces[i].methods[p] == m.index) {
          if (!on.empty()) on += ", ";
          on += std::to_string(i + 1);
        }
    if (on.empty()) on = "none: in-process only";
    std::string arguments;
    for (uint8_t a = 0; a < m.argumentCount; ++a) {
      if (!arguments.empty()) arguments += "; ";
      arguments += ArgumentText(m.arguments[a]);
    }
    if (arguments.empty()) arguments = "none";
    const char* form;
    std::string name = LateBoundName(m, &form);
    std::printf("| %u | `%s` (`%s`) | %s | %s | %s |\n", m.index, name.c_str(), m.name, form, on.c_str(),
                arguments.c_str());
  }
}

void PrintClasses() {
  PrintClass("ResultPackage", "pubobj", zor::result_package_methods::kMethods,
             zor::result_package_methods::kInterfaces);
  PrintClass("ResultPackageService", "pubsvc", zor::result_package_service_methods::kMethods,
             zor::result_package_service_methods::kInterfaces);
  PrintClass("ResultPackageHTMLEntry", "pubhtml", zor::html_entry_methods::kMethods,
             zor::html_entry_methods::kInterfaces);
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
