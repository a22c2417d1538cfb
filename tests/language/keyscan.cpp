#include "keyscan.h"

#include "langfile.h"

#include <algorithm>
#include <filesystem>
#include <regex>

namespace langtest {

std::vector<KeyUse> scanSource(const std::string &content, const std::string &file) {
    static const std::regex call(
        R"re(\btranslate\s*\(\s*(?:(?:QStringLiteral|QString|QLatin1String)\s*\(\s*)?"((?:[^"\\\n]|\\.)*)"\s*\))re");
    std::vector<KeyUse> uses;
    int line = 1;
    std::string::size_type counted = 0;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), call);
         it != std::sregex_iterator(); ++it) {
        auto pos = static_cast<std::string::size_type>(it->position(1));
        line += static_cast<int>(std::count(content.begin() + static_cast<long>(counted),
                                            content.begin() + static_cast<long>(pos), '\n'));
        counted = pos;
        uses.push_back({(*it)[1].str(), file, line});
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
