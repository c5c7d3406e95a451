/*
 * Two helpers for the name/value list tests. ShowList walks a parsed NameValueNode chain and
 * renders it as one string a test can compare, checking on the way that each name and value ends
 * in a NUL and that the zero field holds 0. ParseText feeds a std::string to NameValueParse in the
 * host's session encoding.
 */
#pragma once
// Helpers shared by the name/value tests: parse through the host and show
// a list as text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/host_object.h"
#include "package/name_value.h"

namespace zor::testing {

// Nodes as "NAME", "NAME=value", "NAME='quoted'" or "NAME=L(a|b)",
// joined by ';'.
inline std::string ShowList(const NameValueNode* node) {
  std::string out;
  for (; node != nullptr; node = node->next) {
    if (!out.empty()) out += ';';
    out += std::string(node->name, static_cast<size_t>(node->nameLength));
    EXPECT_EQ(node->name[node->nameLength], '\0');
    EXPECT_EQ(node->zero, 0u);
    if (node->valueCount == 0) {
      EXPECT_EQ(node->listOpener, 0);
      continue;
    }
    out += '=';
    // An 'L' and the opener mark a list, so a one-value list such as (x) shows as L(x) and cannot
    // be mistaken for a plain value.
    if (node->listOpener != 0) out += std::string("L") + node->listOpener;
    for (int32_t i = 0; i < node->valueCount; ++i) {
      const NameValueValue& v = node->values[i];
      EXPECT_EQ(v.text[v.length], '\0');
      if (i > 0) out += '|';
      std::string text(v.text, static_cast<size_t>(v.length));
      // A quoted value is wrapped in its own quote character: text q r with quote ' shows as 'q
      // r'.
      if (v.quote != 0) text = v.quote + text + v.quote;
      out += text;
    }
    if (node->listOpener != 0) {
      char opener = static_cast<char>(node->listOpener);
      // '(' closes with ')', '[' with ']', and any other opener with '}'.
      out += opener == '(' ? ')' : opener == '[' ? ']' : '}';
    }
  }
  return out;
}

inline StatusCode ParseText(HostObject* host, NameValueNode** list, const std::string& text, uint32_t flags,
                            HostAllocator* allocator) {
  int32_t length = static_cast<int32_t>(text.size());
  return NameValueParse(list, host->sessionEncoding->encodingId, text.data(), &length, flags, allocator);
}

}  // namespace zor::testing
