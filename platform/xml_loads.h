// What the XML library may load from outside a document while the calling thread parses one.
//
// The library asks one process-wide loader for every external entity, external DTD subset and
// schema file it reads. Swapping that loader around a parse would race with a parse on another
// thread (one thread putting back the loader another still relies on), so the binding installs a
// loader of its own once, which answers by the innermost scope open on the calling thread: refuse
// everything, or local files only. Outside every scope it hands the request to the loader that
// was installed before it, so that other users of the library in the process see no change.
#pragma once

namespace kr {

enum class XmlLoads : int {
    unchanged = 0,    // outside every scope: the loader installed before ours
    nothing = 1,      // no entity, DTD or schema from outside the document
    local_files = 2,  // local files only, never the network
};

// Needs the XML library bound (xml_load_library). Scopes nest on one thread.
class XmlLoadScope {
public:
    explicit XmlLoadScope(XmlLoads loads);
    ~XmlLoadScope();
    XmlLoadScope(const XmlLoadScope &) = delete;
    XmlLoadScope &operator=(const XmlLoadScope &) = delete;

private:
    XmlLoads outer_;
};

// The rule the calling thread's parses follow now.
XmlLoads xml_loads_now();

}  // namespace kr
