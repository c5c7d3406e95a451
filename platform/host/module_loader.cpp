// The stand-in module loader: loads a module by its 8-character name from
// the module directory, enters it as the host does (mcn_main, image
// information, descriptor, kqvercn1) and serves kqModuleLoad,
// kqModuleEntryGet and kqModuleUnload.
#include <dlfcn.h>

#include <cctype>
#include <cstring>

#include "frame/host_slots.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

std::string StandInHost::ModuleFileName(std::string_view name8) {
  // Example: "KQABC   " becomes "libkqabc.so", and "AB\0CD" becomes "libab.so". An all-blank name
  // gives "lib.so", which LoadModule refuses.
  std::string name(name8.substr(0, std::min<size_t>(name8.size(), 8)));
  size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "lib" + name + ".so";
}

LoadedModule* StandInHost::LoadModule(std::string_view name8, StatusCode* status) {
  // Loads are serialised, as the host's loader does: a module's mcn_main
  // writes its module-wide state and is never entered twice at once.
  static std::mutex loadMutex;
  std::lock_guard<std::mutex> loading(loadMutex);
  // Each failure issues a severity 4 message with the name as its argument, sets the status, and
  // answers null.
  auto fail = [&](StatusCode s, const std::string& why) -> LoadedModule* {
    HostMessage m;
    m.severity = 4;
    m.args = {std::string(name8)};
    m.text = why;
    Issue(m);
    if (status != nullptr) *status = s;
    return nullptr;
  };
  std::string file = ModuleFileName(name8);
  if (file == "lib.so") return fail(kStatusModuleNotFound, "module name is blank");
  std::string path = moduleDir_ + "/" + file;
  // RTLD_NOW makes any unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
  // keeps one module's symbols out of the next one's lookups.
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) return fail(kStatusModuleNotFound, std::string("cannot load module: ") + dlerror());

  using McnMain = void* (*)(HostObject*, uint64_t);
  using VerCn = int32_t (*)(uint64_t*);
  auto mcnMain = reinterpret_cast<McnMain>(dlsym(dl, "mcn_main"));
  auto verCn = reinterpret_cast<VerCn>(dlsym(dl, "kqvercn1"));
  if (mcnMain == nullptr || verCn == nullptr) {
    dlclose(dl);
    return fail(kStatusModuleInvalid, "module lacks mcn_main or kqvercn1: " + path);
  }
  auto module = std::make_unique<LoadedModule>();
  // The "lib" prefix and ".so" suffix are stripped. Example: "libkqabc.so", 11 characters, gives
  // substr(3, 5), which is "kqabc".
  module->name = file.substr(3, file.size() - 6);
  module->path = path;
  module->dl = dl;
  // Fixed order: mcn_main, image information, descriptor, version.
  module->image = static_cast<ImageInformation*>(mcnMain(&host_, 0));
  // Any failed check closes the library before it is recorded, so a refused module leaves nothing
  // behind in modules_.
  if (module->image == nullptr || module->image->magic != kImageMagic ||
      std::strcmp(module->image->marker, kImageMarker) != 0 ||
      module->image->descriptors == nullptr || module->image->descriptors[0] == nullptr) {
    dlclose(dl);
    return fail(kStatusModuleInvalid, "module image information is not valid: " + path);
  }
  module->descriptor = module->image->descriptors[0];
  verCn(module->version);
  // mutex_ guards modules_ on its own, because UnloadModule and LoadedModules do not take
  // loadMutex.
  std::lock_guard<std::mutex> lock(mutex_);
  modules_.push_back(std::move(module));
  if (status != nullptr) *status = 0;
  return modules_.back().get();
}

// A pointer not in modules_ is ignored. The record is moved out under the lock, and dlclose runs
// after the lock is released. The record is destroyed on return.
void StandInHost::UnloadModule(LoadedModule* module) {
  std::unique_ptr<LoadedModule> owned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(modules_.begin(), modules_.end(),
                           [&](auto& p) { return p.get() == module; });
    if (it == modules_.end()) return;
    owned = std::move(*it);
    modules_.erase(it);
  }
  dlclose(owned->dl);
}

std::vector<LoadedModule*> StandInHost::LoadedModules() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LoadedModule*> out;
  for (auto& m : modules_) out.push_back(m.get());
  return out;
}

namespace {

// This is a linear scan over a copy of the list. It keeps pointers that did not come from this
// host from being used as modules.
bool Known(StandInHost* host, void* handle) {
  for (auto* m : host->LoadedModules())
    if (m == handle) return true;
  return false;
}

StatusCode ModuleLoad(void** handle, const char* name8, uint64_t, uint64_t, uint64_t, uint64_t) {
  StandInHost* host = StandInHost::Active();
  StatusCode status = 0;
  // At most 8 bytes of the name are read, so it need not be terminated. On failure the handle is
  // not written.
  LoadedModule* m = host->LoadModule(std::string_view(name8, strnlen(name8, 8)), &status);
  if (m == nullptr) return status;
  *handle = m;
  return 0;
}

StatusCode ModuleEntryGet(void* handle, void** entry) {
  StandInHost* host = StandInHost::Active();
  if (!Known(host, handle)) return kStatusBadHandle;
  *entry = static_cast<LoadedModule*>(handle)->descriptor->main;
  return 0;
}

StatusCode ModuleUnload(void* handle, uint64_t) {
  StandInHost* host = StandInHost::Active();
  if (!Known(host, handle)) return kStatusBadHandle;
  host->UnloadModule(static_cast<LoadedModule*>(handle));
  return 0;
}

void Install(StandInHost& host) {
  host.Serve<kqModuleLoad_HostSlot, &ModuleLoad>();
  host.Serve<kqModuleEntryGet_HostSlot, &ModuleEntryGet>();
  host.Serve<kqModuleUnload_HostSlot, &ModuleUnload>();
}

HostServiceRegistrar registrar(&Install);

}  // namespace
}  // namespace zor::standin
