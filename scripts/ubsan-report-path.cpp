// Linked into every program and library of the address build (scripts/sanitize address).
//
// GCC keeps the address and undefined-behaviour sanitizers in two runtimes of their own, and the second
// one's call that sets where its reports go binds to the first one's function of the same name, so the
// log_path in UBSAN_OPTIONS is never applied and its reports stay on stderr: often a test's pipe that is
// never printed. Asking that runtime for its own function by name sets the path it was given. Without the
// separate runtime (one runtime holds both) there is nothing to do.

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

[[gnu::constructor]] void applyUndefinedBehaviourLogPath() {
    const char* options = std::getenv("UBSAN_OPTIONS");
    if (!options) return;
    // Options are separated by colons or spaces; the last log_path given wins, as in the runtime.
    std::string text = std::string(":") + options;
    std::string path;
    for (auto at = text.find("log_path="); at != std::string::npos; at = text.find("log_path=", at + 1)) {
        if (text[at - 1] != ':' && text[at - 1] != ' ') continue;
        auto start = at + 9;
        path = text.substr(start, text.find_first_of(": ", start) - start);
    }
    if (path.empty()) return;
    void* runtime = dlopen("libubsan.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!runtime) return;
    using SetReportPath = void (*)(const char*);
    if (auto set = reinterpret_cast<SetReportPath>(dlsym(runtime, "__sanitizer_set_report_path"))) set(path.c_str());
    dlclose(runtime);
}

} // namespace
