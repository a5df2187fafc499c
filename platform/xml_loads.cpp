#include "platform/xml_loads.h"

#include <atomic>
#include <mutex>

#include "platform/library_binding.h"

namespace kr {

namespace {

using EntityLoader = void *(*)(const char *url, const char *id, void *context);
using GetLoaderFn = EntityLoader (*)();
using SetLoaderFn = void (*)(EntityLoader);

thread_local XmlLoads t_loads = XmlLoads::unchanged;
std::mutex g_install;
std::atomic<EntityLoader> g_previous{nullptr};
std::atomic<bool> g_installed{false};

EntityLoader entry_loader(int slot) { return reinterpret_cast<EntityLoader>(g_xml_binding.entries[slot]); }

void *scoped_loader(const char *url, const char *id, void *context) {
    switch (t_loads) {
        case XmlLoads::nothing: return nullptr;
        case XmlLoads::local_files: return entry_loader(kXml_xmlNoNetExternalEntityLoader)(url, id, context);
        case XmlLoads::unchanged: break;
    }
    const EntityLoader previous = g_previous.load();
    return previous != nullptr ? previous(url, id, context) : nullptr;
}

// Puts our loader in place unless it is there already; the one it replaces answers outside our
// scopes. Another user of the library may have installed a loader of its own since: it becomes
// the one handed the requests of others.
void install() {
    const auto get = reinterpret_cast<GetLoaderFn>(g_xml_binding.entries[kXml_xmlGetExternalEntityLoader]);
    const auto set = reinterpret_cast<SetLoaderFn>(g_xml_binding.entries[kXml_xmlSetExternalEntityLoader]);
    std::lock_guard<std::mutex> lock(g_install);
    const EntityLoader current = get();
    if (current == scoped_loader) return;
    g_previous.store(current);
    set(scoped_loader);
    g_installed.store(true);
}

// The library outlives this one in the process: its loader must not point here once we are gone.
struct Uninstall {
    ~Uninstall() {
        // The library's mapping is kept for the life of the process, so its entries stay valid.
        if (!g_installed.load() || g_xml_binding.entries[kXml_xmlGetExternalEntityLoader] == nullptr) return;
        const auto get = reinterpret_cast<GetLoaderFn>(g_xml_binding.entries[kXml_xmlGetExternalEntityLoader]);
        const auto set = reinterpret_cast<SetLoaderFn>(g_xml_binding.entries[kXml_xmlSetExternalEntityLoader]);
        if (get() == scoped_loader) set(g_previous.load());
    }
} g_uninstall;

}  // namespace

XmlLoadScope::XmlLoadScope(XmlLoads loads) : outer_(t_loads) {
    install();
    t_loads = loads;
}

XmlLoadScope::~XmlLoadScope() { t_loads = outer_; }

XmlLoads xml_loads_now() { return t_loads; }

}  // namespace kr
