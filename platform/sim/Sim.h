#pragma once

#include "platform/services/Workspace.h"

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo::sim {

// A mistake in how kivo-sim was called: printed with the usage, exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Verb {
    std::string name;
    std::string usage; // one line per form, shown by "kivo-sim help"
    // Gets the arguments after the verb; returns the exit status.
    std::function<int(const std::vector<std::string>& arguments)> run;
};

// One part of "kivo-sim show", printed in order of `order`.
struct ShowSection {
    int order;
    std::string title;
    std::function<void(std::ostream& out)> print;
};

// Each area registers its verbs and show sections from its own source file, at start-up:
//   static const bool registered = kivo::sim::registerVerb({...});
bool registerVerb(Verb verb);
// The verb of that name, or null.
const Verb* findVerb(const std::string& name);
bool registerShowSection(ShowSection section);

// An application named by pid or by bundle identifier (the first one still running); throws when none.
platform::RunningApplication findApplication(const std::string& name);

} // namespace kivo::sim
