// Checks the shipped language files against their format, each other, the
// committed key list, the keys the program's code looks up and the copies
// placed beside the built program.
#include "keyscan.h"
#include "langfile.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <sstream>

using namespace langtest;

namespace {

const char *const kLanguages[] = {"chinese", "english"};

std::string sourcePath(const std::string &name) {
    return std::string(QUORRAL_LANGUAGE_SOURCE_DIR) + "/" + name;
}

// One file in the forms the tests need: raw bytes, entries in file order with their errors, and a
// map by key for lookups.
struct LanguageFile {
    std::string name;
    std::string content;
    LangParse parsed;
    std::map<std::string, std::string> texts;
};

class LanguageFiles : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the files are read and parsed a single time
    // and the tests only read the shared result.
    static void SetUpTestSuite() {
        for (const char *lang : kLanguages) {
            LanguageFile file;
            file.name = std::string(lang) + ".lg";
            ASSERT_TRUE(readFile(sourcePath(file.name), &file.content)) << file.name;
            file.parsed = parseStrict(file.content);
            // Holds accepted entries only. A line refused by parseStrict is therefore also missing
            // here, and one bad line can make several tests report its key.
            for (const LangEntry &e : file.parsed.entries)
                file.texts[e.key] = e.text;
            files().push_back(file);
        }
        std::string list;
        ASSERT_TRUE(readFile(sourcePath("keys.txt"), &list));
        keyList() = readKeyList(list);
    }
    // googletest builds a new fixture object for each test, so shared data has to be static. A
    // static inside a function is created on first use and needs no definition outside the class.
    static std::vector<LanguageFile> &files() {
        static std::vector<LanguageFile> f;
        return f;
    }
    static std::vector<std::string> &keyList() {
        static std::vector<std::string> k;
        return k;
    }
    static const LanguageFile &file(const std::string &lang) {
        for (const LanguageFile &f : files())
            if (f.name == lang + ".lg")
                return f;
        // An unknown name yields an empty file instead of a dangling reference, so the lookups in
        // the tests fail as ordinary expectations.
        static LanguageFile none;
        return none;
    }
};

std::string joined(const std::vector<std::string> &lines) {
    std::ostringstream out;
    for (const std::string &l : lines)
        out << "  " << l << "\n";
    return out.str();
}

} // namespace

TEST_F(LanguageFiles, EveryLineIsWellFormed) {
    for (const LanguageFile &f : files()) {
        EXPECT_TRUE(f.parsed.ok()) << f.name << ":\n" << joined(f.parsed.errors);
        // Needed besides ok(), because an empty file parses without errors.
        EXPECT_FALSE(f.parsed.entries.empty()) << f.name;
    }
}

// Ties the two readers together: what the strict one accepts must come out of the lenient one with
// the same text. A size difference shows, for example, an empty line that ended loading early.
TEST_F(LanguageFiles, ProgramLoaderReadsEveryEntryUnchanged) {
    for (const LanguageFile &f : files()) {
        std::map<std::string, std::string> loaded = loadLikeProgram(f.content);
        EXPECT_EQ(loaded.size(), f.parsed.entries.size()) << f.name;
        for (const LangEntry &e : f.parsed.entries) {
            auto it = loaded.find(e.key);
            // Fatal, since the next line reads through the iterator.
            ASSERT_NE(it, loaded.end()) << f.name << " line " << e.line << ": " << e.key;
            EXPECT_EQ(it->second, e.text) << f.name << " line " << e.line;
        }
    }
}

TEST_F(LanguageFiles, BothFilesHoldTheSameKeysInTheSameOrder) {
    std::vector<std::string> zh, en;
    for (const LangEntry &e : file("chinese").parsed.entries)
        zh.push_back(e.key);
    for (const LangEntry &e : file("english").parsed.entries)
        en.push_back(e.key);
    // Sets name each key that is missing on one side, whatever its position.
    std::set<std::string> zhSet(zh.begin(), zh.end()), enSet(en.begin(), en.end());
    for (const std::string &k : zhSet)
        EXPECT_TRUE(enSet.count(k)) << "only in chinese.lg: " << k;
    for (const std::string &k : enSet)
        EXPECT_TRUE(zhSet.count(k)) << "only in english.lg: " << k;
    // Order is compared only when the keys agree; otherwise one missing key would shift all later
    // ones and bury the useful message.
    if (zhSet == enSet) {
        EXPECT_EQ(zh, en) << "keys appear in a different order";
    }
}

TEST_F(LanguageFiles, KeyListMatchesTheFiles) {
    std::set<std::string> listed;
    for (const std::string &k : keyList()) {
        EXPECT_TRUE(isValidKey(k)) << "keys.txt: bad key \"" << k << "\"";
        // insert reports false for a key already present, which is how a repeated line is found.
        EXPECT_TRUE(listed.insert(k).second) << "keys.txt: " << k << " twice";
    }
    // Checked in both directions, so a new key has to be added to the list and to both files
    // together.
    for (const LanguageFile &f : files()) {
        for (const std::string &k : listed)
            EXPECT_TRUE(f.texts.count(k)) << f.name << " lacks listed key " << k;
        for (const auto &entry : f.texts)
            EXPECT_TRUE(listed.count(entry.first))
                << f.name << " key not in keys.txt: " << entry.first;
    }
}

TEST_F(LanguageFiles, EnglishHasTheFolderResetQuestion) {
    // Without it the reset question after a vanished media folder shows its key.
    EXPECT_TRUE(file("english").texts.count("directory_not_exists_reset_to_default_path"));
    EXPECT_TRUE(file("chinese").texts.count("directory_not_exists_reset_to_default_path"));
}

TEST_F(LanguageFiles, TextsAreInTheirLanguage) {
    // Names and abbreviations that read the same in both languages.
    const std::set<std::string> same = {"uid"};
    for (const auto &entry : file("english").texts)
        EXPECT_TRUE(isAscii(entry.second)) << "english.lg " << entry.first << ": " << entry.second;
    for (const auto &entry : file("chinese").texts) {
        if (same.count(entry.first))
            continue;
        // One byte outside ASCII is enough, so a Chinese text may contain Latin names or digits. A
        // text of plain ASCII counts as untranslated unless its key is listed above.
        EXPECT_FALSE(isAscii(entry.second))
            << "chinese.lg " << entry.first << " is untranslated: " << entry.second;
    }
}

TEST_F(LanguageFiles, EveryKeyUsedInTheCodeIsInBothFiles) {
    // Covers keys written as literals in the call; a key passed in a variable is not found by the
    // scan.
    std::vector<KeyUse> uses = scanTree(QUORRAL_APP_SOURCE_DIR);
    for (const LanguageFile &f : files())
        for (const KeyUse &use : uses)
            EXPECT_TRUE(f.texts.count(use.key)) << use.file << ":" << use.line << ": key \""
                                                << use.key << "\" missing from " << f.name;
    std::set<std::string> distinct;
    for (const KeyUse &use : uses)
        distinct.insert(use.key);
    // Printed on success too, so the log shows how much the check covered. Lookups count each
    // call, distinct keys count repeats once.
    std::cout << "[ keys ] " << uses.size() << " lookups of " << distinct.size()
              << " distinct keys in " << QUORRAL_APP_SOURCE_DIR << "\n";
}

TEST_F(LanguageFiles, CopiesBesideTheProgramMatchTheSources) {
    for (const LanguageFile &f : files()) {
        std::string copy;
        std::string path = std::string(QUORRAL_LANGUAGE_BUILD_DIR) + "/" + f.name;
        ASSERT_TRUE(readFile(path, &copy)) << "not copied: " << path;
        // Compared as a plain condition so that a failure prints the path and not the contents of
        // both files.
        EXPECT_TRUE(copy == f.content) << path << " differs from the source";
    }
}
