// Loads a now-playing library and hands the process to its export, as the library's readers do.

#include <cstdio>
#include <dlfcn.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: kivo-nowplaying-host LIBRARY\n");
        return 64;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 65;
    }
    auto stream = reinterpret_cast<void (*)()>(dlsym(library, "kivo_nowplaying_stream"));
    if (!stream) {
        std::fprintf(stderr, "The library has no kivo_nowplaying_stream.\n");
        return 66;
    }
    stream();
    std::fprintf(stderr, "kivo_nowplaying_stream returned.\n");
    return 67;
}
