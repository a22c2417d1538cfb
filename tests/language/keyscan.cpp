/*
 * Walks a source tree and lists the literal keys passed to translate calls, by plain text matching
 * rather than parsing. scanTree collects and sorts the paths, reads each file and hands its text
 * to scanSource, which finds the call name and leaves the argument's form to matchCall. The small
 * helpers share one index that moves forward through the text. Nothing tells comments or string
 * contents from code, so a matching call written there is counted too.
 */
#include "keyscan.h"

#include "langfile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace langtest {
namespace {

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

void skipBlanks(const std::string &s, size_t *i) {
    while (*i < s.size() && std::isspace(static_cast<unsigned char>(s[*i])))
        ++*i;
}

// On a mismatch the index stays put, so a caller can try another word at the same place. The index
// may equal the size but must not exceed it, or compare throws.
bool take(const std::string &s, size_t *i, const std::string &word) {
    if (s.compare(*i, word.size(), word) != 0)
        return false;
    *i += word.size();
    return true;
}

// At s[i], after "translate": `( [Wrapper (] "literal" )`. Returns the
// literal's start and fills key; npos when the call has another form.
size_t matchCall(const std::string &s, size_t i, std::string *key) {
    static const char *const wrappers[] = {"QStringLiteral", "QLatin1String", "QString"};
    skipBlanks(s, &i);
    if (!take(s, &i, "("))
        return std::string::npos;
    skipBlanks(s, &i);
    for (const char *w : wrappers) {
        // Tried on a copy, because take has already moved the index when the word-character test
        // fails: in QStringList( the prefix QString matches, but the L after it rules the wrapper
        // out.
        size_t j = i;
        if (take(s, &j, w) && (j >= s.size() || !isWordChar(s[j]))) {
            skipBlanks(s, &j);
            if (!take(s, &j, "("))
                return std::string::npos;
            skipBlanks(s, &j);
            i = j;
            break;
        }
    }
    if (!take(s, &i, "\""))
        return std::string::npos;
    size_t start = i;
    // A backslash skips the character after it, so \" does not end the literal. The skip can pass
    // the end of the text, hence the size test that follows.
    while (i < s.size() && s[i] != '"' && s[i] != '\n')
        i += (s[i] == '\\') ? 2 : 1;
    if (i >= s.size() || s[i] != '"')
        return std::string::npos;
    std::string literal = s.substr(start, i - start);
    ++i;
    skipBlanks(s, &i);
    if (!take(s, &i, ")"))
        return std::string::npos; // a second argument: not a text lookup
    *key = literal;
    return start;
}

} // namespace

std::vector<KeyUse> scanSource(const std::string &content, const std::string &file) {
    static const std::string name = "translate";
    std::vector<KeyUse> uses;
    int line = 1;
    size_t counted = 0;
    for (size_t at = content.find(name); at != std::string::npos; at = content.find(name, at + 1)) {
        if (at > 0 && isWordChar(content[at - 1]))
            continue;
        size_t after = at + name.size();
        if (after < content.size() && isWordChar(content[after]))
            continue;
        std::string key;
        size_t pos = matchCall(content, after, &key);
        if (pos == std::string::npos)
            continue;
        line += static_cast<int>(std::count(content.begin() + static_cast<long>(counted),
                                            content.begin() + static_cast<long>(pos), '\n'));
        counted = pos;
        uses.push_back({key, file, line});
    }
    return uses;
}

std::vector<KeyUse> scanTree(const std::string &root) {
    namespace fs = std::filesystem;
    static const std::vector<std::string> exts = {".cpp", ".cc", ".cxx", ".h", ".hpp", ".hh"};
    std::vector<KeyUse> uses;
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return uses;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) &&
            std::find(exts.begin(), exts.end(), it->path().extension().string()) != exts.end())
            files.push_back(it->path());
    }
    // Directory iteration has no fixed order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path &path : files) {
        std::string content;
        if (!readFile(path.string(), &content))
            continue;
        std::vector<KeyUse> found = scanSource(content, path.string());
        uses.insert(uses.end(), found.begin(), found.end());
    }
    return uses;
}

} // namespace langtest
