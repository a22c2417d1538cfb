// Independent reader of the ".lg" language files, used only by the tests to
// check the shipped files: a strict reader of the line format and a copy of
// the program's own lenient loading rules.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace langtest {

struct LangEntry {
    std::string key;
    std::string text;
    int line = 0;
};

struct LangParse {
    std::vector<LangEntry> entries;  // in file order
    std::vector<std::string> errors; // "line N: what"
    bool ok() const { return errors.empty(); }
};

// Strict: every line is exactly `"key" = "text";` with a lower-case
// underscore key and a non-empty text free of quotes, '=' and control
// characters; LF or CR LF line ends, no blank line, no BOM, valid UTF-8,
// no key twice.
LangParse parseStrict(const std::string &content);

// The program's loader: lines up to the first empty one, split at '=',
// exactly two parts kept after trimming blanks, ';' and one pair of quotes;
// a later key replaces an earlier one.
std::map<std::string, std::string> loadLikeProgram(const std::string &content);

bool isValidKey(const std::string &key);
bool isValidUtf8(const std::string &s);
bool isAscii(const std::string &s);

// Whole file as bytes; false when it cannot be read.
bool readFile(const std::string &path, std::string *content);

// One key a line; blank lines and lines starting with '#' are skipped.
std::vector<std::string> readKeyList(const std::string &content);

} // namespace langtest
