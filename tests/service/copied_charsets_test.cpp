// The charsets of a copied HTML entry's files, through the real pubsvc,
// pubobj and pubhtml modules: a browsed entry whose store gives the entry
// an encoding text and a body and a companion that declare no charset is
// copied with AddEntry before anything listed its files. The copy lists and
// publishes each file with the charset the source gives it, though the
// encoding text itself is not copied; an encoding text that has no Latin-1
// form names no charset, in the source and in the copy alike.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "platform/host/values.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace fs = std::filesystem;
namespace rp = result_package_methods;
namespace he = html_entry_methods;

// A page that declares no charset of its own.
constexpr char kBarePage[] = "<html><head><title>t</title></head><body>no charset here</body></html>";

std::string Field(const std::string& key, const std::string& value) {
  return key + " " + std::to_string(value.size()) + ":" + value + "\n";
}

class CopiedCharsetsTest : public ServiceModuleTest {
 protected:
  // A stored package of one HTML entry with the encoding text, a body and
  // a companion, both bare pages stored with it.
  std::string StoreHtml(const std::string& name, const std::string& encoding) {
    std::string fields = Field("description", "Stored") + Field("entry", "2") + Field("description", "html") +
                         Field("encoding", encoding) + Field("body", "") + Field("body.file", "body.htm") +
                         Field("body.url", "body.htm") + Field("companion", "") +
                         Field("companion.file", "extra.htm") + Field("companion.url", "extra.htm") +
                         Field("companion.mimeType", "text/html");
    const std::string dir = StorePackage(name, fields);
    for (const char* file : {"body.htm", "extra.htm"}) std::ofstream(fs::path(dir) / file) << kBarePage;
    return dir;
  }
  struct Listing {
    StatusCode status = 1;
    std::vector<std::string> encodings;
  };
  // The encodings of a listing of the entry's bodies or companions.
  Listing List(InstanceHandle* entry, unsigned k) {
    Listing out;
    ValueArray* url = nullptr;
    ValueArray* encoding = nullptr;
    out.status = Call(entry, k, &url, &encoding);
    if (out.status != 0) return out;
    for (const auto& row : standin::ValueArrayRows(encoding)) out.encodings.push_back(row.at(0));
    DestroyArray(url, 1);
    DestroyArray(encoding, 1);
    return out;
  }
  // The stored manifest of the one package published under dir.
  static std::string StoredManifest(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.path().filename() != "package.zor") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    return {};
  }
};

TEST_F(CopiedCharsetsTest, ACopyListsAndPublishesItsFilesWithTheSourcesFallBack) {
  struct Case {
    const char* name;
    std::string encoding;  // the stored encoding text (session text, UTF-8)
    std::string charset;   // what source and copy list for either file
  };
  const Case cases[] = {
      {"an encoding text", "iso-8859-2", "iso-8859-2"},
      // No Latin-1 form: no fall-back, the session's charset.
      {"an encoding text Latin-1 cannot hold", "x\xE2\x82\xAC", "utf-8"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stored = StoreHtml("stored-" + std::to_string(++round), c.encoding);
    void* browsed = nullptr;
    ASSERT_EQ(Service(ps::kBrowseResultPackage, "ARCHIVE", stored.c_str(), static_cast<ValueArray*>(nullptr), &browsed),
              0u);
    void* source = nullptr;
    ASSERT_EQ(Call(PackageOf(browsed), rp::kGetEntry, int64_t{0}, &source), 0u);
    void* package = nullptr;
    ASSERT_EQ(Service(ps::kCreateResultPackage, "Copy", "", static_cast<ValueArray*>(nullptr), &package), 0u);
    void* copy = nullptr;
    ASSERT_EQ(Call(PackageOf(package), rp::kAddEntry, source, &copy), 0u);

    for (unsigned k : {he::kListBodyItems, he::kListCompanions}) {
      SCOPED_TRACE(k == he::kListBodyItems ? "bodies" : "companions");
      const Listing copied = List(PackageOf(copy), k);
      const Listing original = List(PackageOf(source), k);
      ASSERT_EQ(original.status, 0u);
      ASSERT_EQ(copied.status, 0u);
      EXPECT_EQ(original.encodings, std::vector<std::string>{c.charset});
      EXPECT_EQ(copied.encodings, original.encodings);
    }

    // Published, the copy's files go out with that charset; the encoding
    // text stays the source's.
    const fs::path out = archive_ / ("published-" + std::to_string(round));
    fs::create_directories(out);
    ValueArray* properties = Strings({{"ARCHIVE_PATH", out.string()}});
    EXPECT_EQ(Call(PackageOf(package), rp::kPublish, "TO_ARCHIVE", properties, static_cast<ValueArray*>(nullptr)), 0u);
    DestroyArray(properties);
    const std::string manifest = StoredManifest(out);
    EXPECT_NE(manifest.find(Field("body.charset", c.charset)), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(Field("companion.charset", c.charset)), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find(Field("encoding", c.encoding)), std::string::npos) << manifest;

    Release(copy);
    Release(package);
    Release(source);
    Release(browsed);
  }
}

// An HTML entry whose body and companion declare no charset, its fall-back
// given either way the model knows: the encoding argument of AddHTMLEntry
// (the companion added to its object) or a stored encoding text.
// Published as it is, an added entry's files go out with the fall-back. Copied
// before anything listed its files, the source's package released, and the
// copy copied again, the first copy's package released too: the copy of
// the copy lists and publishes both files with the fall-back.
TEST_F(CopiedCharsetsTest, AnEntrysFallBackReachesItsPublishAndACopyOfACopy) {
  constexpr char kCharset[] = "iso-8859-2";
  struct Held {
    void* package = nullptr;
    void* entry = nullptr;
  };
  struct Case {
    const char* name;
    bool added;  // by AddHTMLEntry with the encoding argument, else browsed from a store
  };
  const Case cases[] = {{"added with an encoding argument", true}, {"stored with an encoding text", false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    // The entry, in a package of its own.
    auto source = [&](int made) {
      Held held;
      const std::string name = "source-" + std::to_string(round) + "-" + std::to_string(made);
      if (!c.added) {
        const std::string stored = StoreHtml(name, kCharset);
        EXPECT_EQ(Service(ps::kBrowseResultPackage, "ARCHIVE", stored.c_str(), static_cast<ValueArray*>(nullptr),
                          &held.package),
                  0u);
        if (held.package != nullptr) {
          EXPECT_EQ(Call(PackageOf(held.package), rp::kGetEntry, int64_t{0}, &held.entry), 0u);
        }
        return held;
      }
      const fs::path dir = archive_ / name;
      fs::create_directories(dir);
      std::ofstream(dir / "body.htm") << kBarePage;
      std::ofstream(dir / "extra.htm") << kBarePage;
      EXPECT_EQ(Service(ps::kCreateResultPackage, "Added", "", static_cast<ValueArray*>(nullptr), &held.package), 0u);
      const std::string body = (dir / "body.htm").string();
      EXPECT_EQ(Call(PackageOf(held.package), rp::kAddHTMLEntry_2, "html", static_cast<const char*>(nullptr),
                     static_cast<ValueArray*>(nullptr), int64_t{1}, body.c_str(), "body.htm", int64_t{1},
                     static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), int64_t{1},
                     static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), int64_t{1},
                     static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), kCharset, &held.entry),
                0u);
      if (held.entry == nullptr) return held;
      // The companion, a path.
      ValueArray* types = nullptr;
      {
        ValueServiceScope scope(ctx());
        kqArrayCreate(ctx(), 0, kValueTypeInteger, 0, 1, &types);
      }
      types->elements[0] = reinterpret_cast<void*>(intptr_t{1});
      ValueArray* names = ServiceModuleTest::List({(dir / "extra.htm").string()});
      ValueArray* urls = ServiceModuleTest::List({"extra.htm"});
      EXPECT_EQ(Call(PackageOf(held.entry), he::kAddCompanions, types, names, urls), 0u);
      DestroyArray(names, 1);
      DestroyArray(urls, 1);
      ValueServiceScope scope(ctx());
      kqArrayDestroy(ctx(), 0, 1, kValueTypeInteger, 0, types);
      return held;
    };
    auto copyOf = [&](const Held& from) {
      Held held;
      EXPECT_EQ(Service(ps::kCreateResultPackage, "Copy", "", static_cast<ValueArray*>(nullptr), &held.package), 0u);
      EXPECT_EQ(Call(PackageOf(held.package), rp::kAddEntry, from.entry, &held.entry), 0u);
      return held;
    };
    auto release = [&](Held& held) {
      Release(held.entry);
      Release(held.package);
      held = Held{};
    };
    // The charsets the package's publish to the archive stored.
    auto published = [&](const Held& held, const std::string& name) {
      const fs::path out = archive_ / ("published-" + std::to_string(round) + "-" + name);
      fs::create_directories(out);
      ValueArray* properties = Strings({{"ARCHIVE_PATH", out.string()}});
      EXPECT_EQ(Call(PackageOf(held.package), rp::kPublish, "TO_ARCHIVE", properties, static_cast<ValueArray*>(nullptr)),
                0u);
      DestroyArray(properties);
      const std::string manifest = StoredManifest(out);
      EXPECT_NE(manifest.find(Field("body.charset", kCharset)), std::string::npos) << name << ": " << manifest;
      EXPECT_NE(manifest.find(Field("companion.charset", kCharset)), std::string::npos) << name << ": " << manifest;
    };

    if (c.added) {
      // A stored package is not published again as it is.
      Held plain = source(0);
      ASSERT_NE(plain.entry, nullptr);
      published(plain, "source");
      release(plain);
    }

    Held first = source(1);
    ASSERT_NE(first.entry, nullptr);
    Held copy = copyOf(first);
    release(first);
    Held copyOfCopy = copyOf(copy);
    release(copy);
    ASSERT_NE(copyOfCopy.entry, nullptr);
    for (unsigned k : {he::kListBodyItems, he::kListCompanions}) {
      SCOPED_TRACE(k == he::kListBodyItems ? "bodies" : "companions");
      const Listing listed = List(PackageOf(copyOfCopy.entry), k);
      ASSERT_EQ(listed.status, 0u);
      EXPECT_EQ(listed.encodings, std::vector<std::string>{kCharset});
    }
    published(copyOfCopy, "copy of a copy");
    release(copyOfCopy);
  }
}

}  // namespace
}  // namespace zor::testing
