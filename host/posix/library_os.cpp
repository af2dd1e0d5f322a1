/*
 * Wraps the dynamic loader so that a failed load or lookup comes back as null with a text, from
 * dlerror where it has one.
 */
#include "host/library_os.h"

#include <dlfcn.h>

namespace Host {
namespace LibraryOs {

const char kLibraryFileName[] = "libvaskflash.so";

void* Open(const std::string& path, std::string& error) {
    // RTLD_NOW resolves function symbols here, so a missing one fails the load and not a later
    // call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : ("cannot load " + path);
    }
    return library;
}

void* Symbol(void* library, const char* name, std::string& error) {
    // Clears any older error, so the text read below belongs to this dlsym.
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) {
        const char* text = dlerror();
        error = std::string("export ") + name + " not found" +
                (text != nullptr ? std::string(": ") + text : "");
    }
    return address;
}

void Close(void* library) {
    dlclose(library);
}

} // namespace LibraryOs
} // namespace Host
