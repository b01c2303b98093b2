#pragma once

#include <ostream>
#include <string>

namespace kivo::fakecommands {

// Runs the shell command of an administrator prompt as account 0. It is our own small interpreter, not
// the host's shell: it knows only ";", "&&", "||", "NAME=$(command)", "> file", quotes, "$NAME", the
// builtins "exit" and "trap '...' EXIT", and the commands mktemp, printf, chmod, chown, visudo, mv and
// rm at their system paths, each acting on the machine's files. Anything else is "command not found".
int runAdminShell(const std::string& command, std::ostream& out, std::ostream& err);

// visudo -c -f: whether the file holds only lines the machine's sudo understands.
int checkSudoersFile(const std::string& platformPath, std::ostream& out, std::ostream& err);

} // namespace kivo::fakecommands
