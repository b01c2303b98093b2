/*
 * Runs a small shell script against the machine's files. parse splits the text into commands
 * joined by ';', '&&' or '||'. Each command holds words built from literal, $NAME and $(...)
 * segments, plus an optional '>' target. Interpreter expands those words and runs either the exit
 * and trap builtins or a program found by absolute path in a fixed table. Files are reached only
 * through machineFile, which refuses paths that isPlatformPath rejects. Syntax errors give status
 * 2, unknown commands give 127, and an EXIT trap runs once at the end.
 */
#include "AdminShell.h"

#include "common/Text.h"
#include "platform/control/PowerControl.h"
#include "platform/core/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace kivo::fakecommands {
namespace {

// At the top level this ends the script with status 2; thrown inside a program, it fails only that
// command.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown by the exit builtin; it unwinds every runList, including one inside a command
// substitution.
struct ScriptExit {
    int status;
};

// Pieces stay unexpanded until the command runs, so a variable set by an earlier command is seen.
struct Segment {
    enum Kind { literal, variable, substitution } kind;
    std::string text;
};
using Word = std::vector<Segment>;

struct Command {
    std::vector<Word> words;
    std::optional<Word> output; // "> file"
    std::string connector;      // how it joins the one before: ";", "&&" or "||"
};

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string readName(const std::string& text, std::size_t& i) {
    std::size_t start = i;
    while (i < text.size() && isNameChar(text[i])) ++i;
    return text.substr(start, i - start);
}

std::vector<Command> parse(const std::string& text) {
    // The first command is joined by ';', so it always runs.
    std::vector<Command> commands(1);
    // One character, not a literal's copy: GCC 12 cannot bound that copy in a Release build.
    commands.back().connector.assign(1, ';');
    bool redirect = false;
    std::size_t i = 0;
    // An empty command before '&&' or '||' is a syntax error, as in "&& x", and so is a '>' still
    // waiting for its file.
    auto endCommand = [&](const std::string& connector) {
        if (redirect) throw ScriptError("syntax error near " + connector);
        if (commands.back().words.empty()) throw ScriptError("syntax error near " + connector);
        commands.push_back({{}, std::nullopt, connector});
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == ';' || c == '\n') {
            // A ';' or newline after nothing is skipped, so blank lines and ";;" add no empty
            // commands.
            if (!commands.back().words.empty()) endCommand(";");
            ++i;
        } else if (text.compare(i, 2, "&&") == 0 || text.compare(i, 2, "||") == 0) {
            endCommand(text.substr(i, 2));
            i += 2;
        } else if (c == '>') {
            if (redirect || commands.back().output) throw ScriptError("syntax error near >");
            redirect = true;
            ++i;
        } else if (std::strchr("|&<()`", c)) {
            throw ScriptError(std::string("unsupported syntax: ") + c);
        } else {
            Word word;
            auto literal = [&](char ch) {
                if (word.empty() || word.back().kind != Segment::literal) word.push_back({Segment::literal, ""});
                word.back().text += ch;
            };
            // A word runs until an unquoted blank, newline or operator character. Quoted and
            // escaped parts join, so a'b c'"d" is the single word "ab cd".
            while (i < text.size() && !std::strchr(" \t\n;&|><()", text[i])) {
                char ch = text[i];
                if (ch == '\'') {
                    auto end = text.find('\'', i + 1);
                    if (end == std::string::npos) throw ScriptError("unterminated quote");
                    for (std::size_t k = i + 1; k < end; ++k) literal(text[k]);
                    // An empty '' still gets a segment, because runCommand reads the first segment
                    // of a command's first word.
                    if (end == i + 1 && word.empty()) word.push_back({Segment::literal, ""});
                    i = end + 1;
                } else if (ch == '"') {
                    ++i;
                    if (word.empty()) word.push_back({Segment::literal, ""});
                    for (;;) {
                        if (i >= text.size()) throw ScriptError("unterminated quote");
                        char q = text[i];
                        if (q == '"') {
                            ++i;
                            break;
                        }
                        if (q == '\\' && i + 1 < text.size() && std::strchr("$`\"\\", text[i + 1])) {
                            literal(text[i + 1]);
                            i += 2;
                        } else if (q == '$' && i + 1 < text.size() && isNameStart(text[i + 1])) {
                            ++i;
                            word.push_back({Segment::variable, readName(text, i)});
                        } else if (q == '$' || q == '`') {
                            throw ScriptError("unsupported expansion in quotes");
                        } else {
                            literal(q);
                            ++i;
                        }
                    }
                } else if (ch == '$' && i + 1 < text.size() && text[i + 1] == '(') {
                    // The substitution ends at the first ')', so its text cannot contain one; it
                    // is parsed only when expanded.
                    auto end = text.find(')', i + 2);
                    if (end == std::string::npos) throw ScriptError("unterminated command substitution");
                    word.push_back({Segment::substitution, text.substr(i + 2, end - i - 2)});
                    i = end + 1;
                } else if (ch == '$' && i + 1 < text.size() && isNameStart(text[i + 1])) {
                    ++i;
                    word.push_back({Segment::variable, readName(text, i)});
                } else if (ch == '\\' && i + 1 < text.size()) {
                    literal(text[i + 1]);
                    i += 2;
                } else {
                    literal(ch);
                    ++i;
                }
            }
            if (redirect) {
                commands.back().output = word;
                redirect = false;
            } else {
                commands.back().words.push_back(word);
            }
        }
    }
    if (redirect) throw ScriptError("syntax error: no file after >");
    // A trailing empty command is dropped after ';' or when it is the only one, as in "x;" or "".
    // In "x &&", though, the operator has no command, so it is an error.
    if (commands.back().words.empty()) {
        if (commands.size() > 1 && commands.back().connector != ";") throw ScriptError("syntax error at the end");
        commands.pop_back();
    }
    return commands;
}

// A path of the machine; the host's own files are out of reach.
std::filesystem::path machineFile(const std::string& path) {
    if (!platform::isPlatformPath(path)) throw ScriptError(path + ": Operation not permitted");
    return platform::resolvePlatformPath(path);
}

using Arguments = std::vector<std::string>;
using Program = std::function<int(const Arguments&, std::ostream& out, std::ostream& err)>;

int mktemp(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    // The last six characters must be X, and only those six are replaced: /tmp/k.XXXXXX may become
    // /tmp/k.a9Q2zb.
    if (arguments.size() != 1 || arguments[0].size() < 6 ||
        arguments[0].compare(arguments[0].size() - 6, 6, "XXXXXX") != 0) {
        err << "usage: mktemp template\n";
        return 1;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = arguments[0].substr(0, arguments[0].size() - 6);
        for (int k = 0; k < 6; ++k) path += letters[random() % (sizeof letters - 1)];
        // O_EXCL makes creation fail on an existing name, so no file is reused. Only EEXIST leads
        // to another of the 100 tries.
        int fd = open(machineFile(path).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            // The printed path is the script's own path, not the resolved one, so later commands
            // pass it through machineFile again.
            out << path << "\n";
            return 0;
        }
        if (errno != EEXIST) break;
    }
    err << "mktemp: cannot create " << arguments[0] << ": " << std::strerror(errno) << "\n";
    return 1;
}

int printf(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        err << "usage: printf format [arguments ...]\n";
        return 1;
    }
    const auto& format = arguments[0];
    std::size_t next = 1;
    // The format is reused while arguments remain, so printf '%s\n' a b writes "a\nb\n". A %s with
    // no argument left writes nothing.
    do {
        for (std::size_t i = 0; i < format.size(); ++i) {
            if (format[i] == '\\' && i + 1 < format.size()) {
                char e = format[++i];
                out << (e == 'n' ? '\n' : e == 't' ? '\t' : e);
            } else if (format[i] == '%' && i + 1 < format.size()) {
                char f = format[++i];
                if (f == 's')
                    out << (next < arguments.size() ? arguments[next++] : "");
                else if (f == '%')
                    out << '%';
                else {
                    err << "printf: %" << f << ": invalid directive\n";
                    return 1;
                }
            } else {
                out << format[i];
            }
        }
    } while (next < arguments.size());
    return 0;
}

int chmod(const Arguments& arguments, std::ostream&, std::ostream& err) {
    // One to four octal digits are accepted, and "0440" becomes 0440. The result replaces the
    // file's permissions as a whole.
    if (arguments.size() != 2 || arguments[0].empty() ||
        arguments[0].find_first_not_of("01234567") != std::string::npos || arguments[0].size() > 4) {
        err << "usage: chmod octal-mode file\n";
        return 1;
    }
    auto mode = static_cast<std::filesystem::perms>(std::stoul(arguments[0], nullptr, 8));
    std::error_code error;
    std::filesystem::permissions(machineFile(arguments[1]), mode, error);
    if (error) {
        err << "chmod: " << arguments[1] << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}

int chown(const Arguments& arguments, std::ostream&, std::ostream& err) {
    if (arguments.size() != 2) {
        err << "usage: chown owner[:group] file\n";
        return 1;
    }
    // Only the owner part is checked, and only root by name or as 0 is allowed. A group after ':'
    // is ignored, and the file goes to user 0.
    auto owner = arguments[0].substr(0, arguments[0].find(':'));
    if (owner != "root" && owner != "0") {
        err << "chown: " << owner << ": illegal user name\n";
        return 1;
    }
    try {
        platform::setFileOwner(machineFile(arguments[1]), 0);
    } catch (const std::exception& error) {
        err << "chown: " << arguments[1] << ": No such file or directory\n";
        return 1;
    }
    return 0;
}

int visudo(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.size() == 2 && arguments[0] == "-cf") return checkSudoersFile(arguments[1], out, err);
    err << "usage: visudo -cf file\n";
    return 1;
}

int mv(const Arguments& arguments, std::ostream&, std::ostream& err) {
    Arguments paths(arguments);
    // A leading -f is accepted and dropped, and rename replaces an existing target in either case.
    if (!paths.empty() && paths[0] == "-f") paths.erase(paths.begin());
    if (paths.size() != 2) {
        err << "usage: mv [-f] source target\n";
        return 1;
    }
    std::error_code error;
    std::filesystem::rename(machineFile(paths[0]), machineFile(paths[1]), error);
    if (error) {
        err << "mv: rename " << paths[0] << " to " << paths[1] << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}

int rm(const Arguments& arguments, std::ostream&, std::ostream& err) {
    Arguments paths(arguments);
    bool force = !paths.empty() && paths[0] == "-f";
    if (force) paths.erase(paths.begin());
    int status = 0;
    for (const auto& path : paths) {
        std::error_code error;
        // Each path is tried even after an earlier one fails. With -f, failures stay silent and
        // the status stays 0. A refused path throws and ends the whole command.
        if (!std::filesystem::remove(machineFile(path), error) && !force) {
            err << "rm: " << path << ": No such file or directory\n";
            status = 1;
        }
    }
    return status;
}

const std::map<std::string, Program>& programs() {
    // Programs are found only by these exact paths, so a bare name such as mktemp gets status 127.
    static const std::map<std::string, Program> table = {
        {"/usr/bin/mktemp", mktemp},
        {"/usr/bin/printf", printf},
        {"/bin/chmod", chmod},
        {"/usr/sbin/chown", chown},
        {"/usr/sbin/visudo", visudo},
        {"/bin/mv", mv},
        {"/bin/rm", rm},
    };
    return table;
}

class Interpreter {
  public:
    Interpreter(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // The whole text is parsed first, so a syntax error anywhere stops the script before any
    // command runs.
    int runScript(const std::string& text) {
        int status = 0;
        try {
            status = runList(parse(text), out_);
        } catch (const ScriptExit& exit) {
            status = exit.status;
        } catch (const ScriptError& error) {
            err_ << "sh: " << error.what() << "\n";
            status = 2;
        }
        // The trap is taken out before it runs, so it runs at most once. An exit inside it
        // replaces the status, while its errors are reported and the script's status is kept.
        if (auto trap = std::exchange(exitTrap_, std::nullopt)) {
            try {
                runList(parse(*trap), out_);
            } catch (const ScriptExit& exit) {
                status = exit.status;
            } catch (const ScriptError& error) {
                err_ << "sh: " << error.what() << "\n";
            }
        }
        return status;
    }

  private:
    // status_ outlives each list, and a skipped command leaves it as it was. After a failed
    // /bin/rm, "&& a" skips a, and a following "|| b" still runs b.
    int runList(const std::vector<Command>& commands, std::ostream& out) {
        for (const auto& command : commands) {
            if (command.connector == "&&" && status_ != 0) continue;
            if (command.connector == "||" && status_ == 0) continue;
            status_ = runCommand(command, out);
        }
        return status_;
    }

    // Unset variables expand to nothing. A substitution runs in this interpreter, so its
    // assignments persist, but status_ is restored so it cannot change which '&&' or '||' commands
    // run. Its trailing newlines are cut, so "/tmp/k.a9Q2zb\n" becomes the path alone.
    std::string expand(const Word& word, std::optional<int>& substitutionStatus) {
        std::string text;
        for (const auto& segment : word) {
            if (segment.kind == Segment::literal) {
                text += segment.text;
            } else if (segment.kind == Segment::variable) {
                auto found = variables_.find(segment.text);
                if (found != variables_.end()) text += found->second;
            } else {
                std::ostringstream captured;
                int saved = status_;
                substitutionStatus = runList(parse(segment.text), captured);
                status_ = saved;
                auto value = captured.str();
                while (!value.empty() && value.back() == '\n') value.pop_back();
                text += value;
            }
        }
        return text;
    }

    int runCommand(const Command& command, std::ostream& out) {
        const auto& first = command.words.front();
        // NAME=value on its own sets a variable; its status is that of a substitution in it.
        if (command.words.size() == 1 && !command.output && first.front().kind == Segment::literal) {
            const auto& head = first.front().text;
            auto equals = head.find('=');
            if (equals != std::string::npos && equals > 0 && isNameStart(head[0]) &&
                std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(equals), isNameChar)) {
                Word value = first;
                value.front().text = head.substr(equals + 1);
                std::optional<int> substitution;
                variables_[head.substr(0, equals)] = expand(value, substitution);
                return substitution.value_or(0);
            }
        }
        std::optional<int> ignored;
        Arguments words;
        for (const auto& word : command.words) words.push_back(expand(word, ignored));
        Arguments arguments(words.begin() + 1, words.end());
        if (words[0] == "exit") {
            if (arguments.size() > 1) throw ScriptError("exit: too many arguments");
            // Without an argument, exit keeps the last status. The value is cut to its low byte,
            // so exit 256 gives 0 and exit -1 gives 255.
            auto status = arguments.empty() ? std::optional<std::int32_t>(status_) : parseInt32(arguments[0]);
            if (!status) throw ScriptError("exit: numeric argument required");
            throw ScriptExit{*status & 0xFF};
        }
        if (words[0] == "trap") {
            // Only "trap command EXIT" is accepted. A later trap replaces an earlier one, and its
            // text is parsed only when it runs.
            if (arguments.size() != 2 || arguments[1] != "EXIT") throw ScriptError("trap: only EXIT is known");
            exitTrap_ = arguments[0];
            return 0;
        }
        auto program = programs().find(words[0]);
        if (program == programs().end()) {
            err_ << "sh: " << words[0] << ": command not found\n";
            return 127;
        }
        try {
            if (!command.output) return program->second(arguments, out, err_);
            auto target = expand(*command.output, ignored);
            // The target is expanded and truncated before the program runs, so a failing program
            // still leaves it truncated.
            std::ofstream file(machineFile(target), std::ios::binary | std::ios::trunc);
            if (!file) {
                err_ << "sh: " << target << ": cannot create\n";
                return 1;
            }
            int status = program->second(arguments, file, err_);
            file.flush();
            // A write failure on the file turns even a successful program into status 1.
            return file ? status : 1;
        } catch (const ScriptError& error) {
            err_ << words[0] << ": " << error.what() << "\n";
            return 1;
        }
    }

    std::ostream& out_;
    std::ostream& err_;
    std::map<std::string, std::string> variables_;
    std::optional<std::string> exitTrap_;
    int status_ = 0;
};

} // namespace

int runAdminShell(const std::string& command, std::ostream& out, std::ostream& err) {
    // Each call gets a fresh interpreter, so variables, the trap and the last status never carry
    // over between scripts.
    return Interpreter(out, err).runScript(command);
}

} // namespace kivo::fakecommands
