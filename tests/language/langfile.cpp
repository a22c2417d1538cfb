/*
 * Reads the language file format in two ways over the same line splitter, so that tests can
 * compare them. parseStrict checks the whole content first and then each line, gathering errors
 * beside the entries it accepts. loadLikeProgram reports nothing: it skips, trims or overwrites by
 * its own rules. The key, text and encoding checks stand alone and keep no state, and readFile
 * supplies the raw bytes that the readers take.
 */
#include "langfile.h"

#include <fstream>
#include <set>
#include <sstream>

namespace langtest {
namespace {

// Splits into lines the way a text stream does: LF or CR LF ends a line,
// a last line without an end still counts, nothing after a final LF.
std::vector<std::string> splitLines(const std::string &content) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < content.size()) {
        std::string::size_type end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        // Just one CR is dropped; a second one would stay in the line, where the strict form test
        // refuses it.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The order matters: blanks and semicolons go first, so that the quotes become the outermost
// characters. From a value part of blank, "OK"; the loops leave "OK" and the quote steps leave OK.
// A semicolon inside the closing quote is not reached.
std::string trimLikeProgram(std::string s) {
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == ';'))
        s.pop_back();
    if (!s.empty() && s.front() == '"')
        s.erase(0, 1);
    if (!s.empty() && s.back() == '"')
        s.pop_back();
    return s;
}

// Returns the first problem found, or an empty string when the text is acceptable.
std::string checkText(const std::string &text) {
    if (text.empty())
        return "empty text";
    if (text.front() == ' ' || text.back() == ' ')
        return "text starts or ends with a blank";
    // Unsigned, so that the bytes of non-ASCII characters, 0x80 and up, do not turn negative and
    // count as control characters.
    for (unsigned char c : text) {
        if (c == '"')
            return "quote inside the text";
        if (c == '=')
            return "'=' inside the text (the program skips such a line)";
        if (c < 0x20 || c == 0x7f)
            return "control character inside the text";
    }
    return std::string();
}

} // namespace

bool isValidKey(const std::string &key) {
    if (key.empty() || key.front() == '_' || key.back() == '_')
        return false;
    // Remembers the previous character to catch a doubled underscore; 0 matches no key character
    // at the start.
    char prev = 0;
    for (char c : key) {
        bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!word && c != '_')
            return false;
        if (c == '_' && prev == '_')
            return false;
        prev = c;
    }
    return true;
}

bool isValidUtf8(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra;
        unsigned int cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence sits at i + extra and must lie inside the string. For E7
        // A1 alone that index is 2 and the size is 2, so it is refused.
        if (i + static_cast<size_t>(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E7 A1 AE goes from 0x7 to 0x1E1 to 0x786E.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point for each number of extra bytes; a lower value is an overlong form.
        // C0 AF gives 0x2F, below 0x80. Entry 0 is not used, since one-byte characters are handled
        // above.
        static const unsigned int minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool isAscii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

LangParse parseStrict(const std::string &content) {
    LangParse out;
    auto fail = [&out](int line, const std::string &what) {
        out.errors.push_back("line " + std::to_string(line) + ": " + what);
    };
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        fail(1, "byte order mark (it would become part of the first key)");
    if (!isValidUtf8(content))
        fail(0, "file is not valid UTF-8");
    std::set<std::string> seen;
    std::vector<std::string> lines = splitLines(content);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        int number = static_cast<int>(i) + 1;
        if (line.empty()) {
            fail(number, "empty line (the program stops reading here)");
            continue;
        }
        // "key" = "text";
        if (line.size() < 9 || line.front() != '"' ||
            line.compare(line.size() - 2, 2, "\";") != 0) {
            fail(number, "not of the form \"key\" = \"text\";");
            continue;
        }
        // The search starts behind the opening quote. In "ok" = "OK"; the separator is at 3, so
        // the key is the 2 characters from 1 and the text the 2 characters from 8.
        std::string::size_type sep = line.find("\" = \"", 1);
        if (sep == std::string::npos) {
            fail(number, "missing '\" = \"' between key and text");
            continue;
        }
        std::string key = line.substr(1, sep - 1);
        std::string text = line.substr(sep + 5, line.size() - 2 - (sep + 5));
        if (!isValidKey(key)) {
            fail(number, "bad key \"" + key + "\"");
            continue;
        }
        std::string problem = checkText(text);
        if (!problem.empty()) {
            fail(number, problem + " (key " + key + ")");
            continue;
        }
        // Reached only by lines that passed the other checks, so a key on a refused line does not
        // count as seen. The first entry is kept here, while loadLikeProgram keeps the last.
        if (!seen.insert(key).second) {
            fail(number, "duplicate key " + key);
            continue;
        }
        out.entries.push_back({key, text, number});
    }
    return out;
}

std::map<std::string, std::string> loadLikeProgram(const std::string &content) {
    std::map<std::string, std::string> table;
    for (const std::string &line : splitLines(content)) {
        if (line.empty())
            break;
        std::vector<std::string> parts;
        std::string::size_type start = 0;
        // A line with n equals signs gives n + 1 parts, so "a" = "x = y"; gives three and is
        // dropped below, as is a line without any.
        while (true) {
            std::string::size_type eq = line.find('=', start);
            parts.push_back(
                line.substr(start, eq == std::string::npos ? std::string::npos : eq - start));
            if (eq == std::string::npos)
                break;
            start = eq + 1;
        }
        if (parts.size() == 2)
            table[trimLikeProgram(parts[0])] = trimLikeProgram(parts[1]);
    }
    return table;
}

bool readFile(const std::string &path, std::string *content) {
    // Binary mode keeps CR LF and every other byte as stored, which the line checks and the
    // comparison of copies rely on.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    *content = buf.str();
    return true;
}

std::vector<std::string> readKeyList(const std::string &content) {
    std::vector<std::string> keys;
    // Lines are not trimmed, so a stray blank stays part of the key and isValidKey can report it.
    for (std::string line : splitLines(content)) {
        if (line.empty() || line.front() == '#')
            continue;
        keys.push_back(line);
    }
    return keys;
}

} // namespace langtest
