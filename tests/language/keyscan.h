// Finds the text keys that program code looks up with a literal key.
#pragma once

#include <string>
#include <vector>

namespace langtest {

struct KeyUse {
    std::string key;
    std::string file;
    int line = 0;
};

// Keys of `ZoLanguage::translate("key")` and `translate("key")` calls (the
// literal may be wrapped in QStringLiteral, QString or QLatin1String) in one
// source text. Calls with more than one argument are not ours and are left out.
std::vector<KeyUse> scanSource(const std::string &content, const std::string &file);

// Every C++ source and header below root; a missing root gives nothing.
std::vector<KeyUse> scanTree(const std::string &root);

} // namespace langtest
