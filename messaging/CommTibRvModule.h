// The module's lock count, which DllCanUnloadNow reads: every live component
// and factory, every other object the library hands out, and every server
// lock counts once.
#pragma once

#include <string>

namespace velmora {

void ModuleLock();
void ModuleUnlock();

// The path of this library file (UTF-8), as registration records it.
bool OwnPath(std::string* path);

// Holds the module for an object's whole life. As an object's first base or
// first member it is made first and let go of last, after everything the
// object releases in its destructor (host sinks among them, whose own
// destructors may ask to unload unused libraries): the library stays loaded
// until its code has nothing left to do but return.
class ModuleReference {
public:
    ModuleReference() { ModuleLock(); }
    ~ModuleReference() { ModuleUnlock(); }
    ModuleReference(const ModuleReference&) : ModuleReference() {}
    ModuleReference& operator=(const ModuleReference&) { return *this; }
};

} // namespace velmora
