#pragma once

// The command line of quarvel-cli: a command word, its options and its files. A small parser of
// its own, so that every message is Spanish and every refusal ends with exit status 2.

#include <string>
#include <vector>

enum class TCliCommand { Encrypt, Decrypt, Hash, Check, Probe, Unfinished, Forget, Help, Version };

// The three forms of a digest that hash prints and check reads.
enum class THashForm {
    Hex,     // sha1sum's: 40 lowercase hexadecimal digits
    Window,  // the window's hexadecimal text: "0x" and 40 capital digits
    Base64,  // the window's Base64 text
};

// What check writes, sha1sum's --quiet, --status and --warn: each of them undoes the others, so
// the last one given counts, as with sha1sum.
enum class TCheckOutput {
    Every,   // a line for each file, and the count of the lines of no form
    Quiet,   // no line for a file that matches
    Status,  // nothing on standard output: the exit status says it
    Warn,    // as Every, and each line of no form named
};

struct TCliArguments {
    TCliCommand Command = TCliCommand::Help;
    // The FILE or SUMSFILE words, as the file layer takes paths (the bytes of the argument on
    // POSIX, UTF-8 on Windows), in the order given. "-" is standard input, for hash alone.
    std::vector<std::string> Files;
    // For each of Files, the index in the words of the word it is.
    std::vector<std::size_t> FileWords;
    // --files-from PATH ("-": standard input): more names, after Files, one a line, or ended by
    // zero bytes with --null (NullSeparated).
    std::string FilesFrom;
    bool NullSeparated = false;
    // --password-file PATH; "-" is standard input. Empty: asked on the terminal.
    std::string PasswordFile;
    bool AllowEmptyPassword = false;
    bool Recursive = false;
    bool Force = false;
    // --no-kind-check: encrypt and decrypt rewrite a file whatever its first bytes say.
    bool NoKindCheck = false;
    // --jobs N; 0 follows the processor.
    unsigned Jobs = 0;
    THashForm HashForm = THashForm::Hex;
    // hash --tag: the BSD lines of sha1sum --tag.
    bool Tagged = false;
    TCheckOutput CheckOutput = TCheckOutput::Every;
    // check --ignore-missing: a listed file that does not exist is passed over.
    bool IgnoreMissing = false;
    // check --strict: a line of no form fails the list.
    bool Strict = false;
};

struct TParsedArguments {
    // Empty when the words make a command; otherwise the Spanish reason, without the program's
    // name, for a usage error.
    std::string Error;
    TCliArguments Arguments;
};

// words: the arguments after the program's name.
TParsedArguments ParseArguments(const std::vector<std::string>& words);

// The text of --help, in Spanish, with an example for each command.
const char* HelpText();
