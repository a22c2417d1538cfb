// The checking tools themselves: the strict reader must refuse what the
// program would misread, the loader copy must read as the program does, and
// the key scan must find the lookups in the forms the code writes them.
#include "keyscan.h"
#include "langfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace langtest;

namespace {

struct StrictCase {
    const char *name;
    std::string content;
    // Compared only for accepted content; the refused rows carry 0 as a filler.
    size_t entries;    // when accepted
    const char *error; // substring of the first error, null when accepted
};

} // namespace

TEST(LanguageCheckStrict, AcceptsAndRefusesLines) {
    // Each refused row is aimed at one check of parseStrict. The unspaced "ok"="OK"; starts and
    // ends correctly, so it passes the form test and fails only at the separator. The bytes E7 A1
    // lack their third byte, and C0 AF would decode to 0x2F, which fits in one byte and so is
    // refused as overlong.
    const StrictCase cases[] = {
        {"plain", "\"ok\" = \"OK\";\n\"cancel\" = \"Cancel\";\n", 2, nullptr},
        {"crlf", "\"ok\" = \"OK\";\r\n\"cancel\" = \"Cancel\";\r\n", 2, nullptr},
        {"no final line end", "\"ok\" = \"OK\";\n\"cancel\" = \"Cancel\";", 2, nullptr},
        {"chinese text", "\"ok\" = \"\xE7\xA1\xAE\xE5\xAE\x9A\";\n", 1, nullptr},
        {"digits and underscores", "\"support_16_devices_at_most\" = \"At most 16\";\n", 1,
         nullptr},
        {"empty file", "", 0, nullptr},
        {"blank line inside", "\"ok\" = \"OK\";\n\n\"cancel\" = \"Cancel\";\n", 0, "empty line"},
        {"blank line at end", "\"ok\" = \"OK\";\n\n", 0, "empty line"},
        {"byte order mark", "\xEF\xBB\xBF\"ok\" = \"OK\";\n", 0, "byte order mark"},
        {"equals in text", "\"a\" = \"x = y\";\n", 0, "'='"},
        {"quote in text", "\"a\" = \"say \"hi\"\";\n", 0, "quote"},
        {"tab in text", "\"a\" = \"x\ty\";\n", 0, "control"},
        {"empty text", "\"a\" = \"\";\n", 0, "empty text"},
        {"blank at text end", "\"a\" = \"x \";\n", 0, "blank"},
        {"upper-case key", "\"Ok\" = \"OK\";\n", 0, "bad key"},
        {"double underscore", "\"a__b\" = \"x\";\n", 0, "bad key"},
        {"missing semicolon", "\"ok\" = \"OK\"\n", 0, "form"},
        {"trailing blank", "\"ok\" = \"OK\"; \n", 0, "form"},
        {"no blanks around =", "\"ok\"=\"OK\";\n", 0, "missing"},
        {"unquoted key", "ok = \"OK\";\n", 0, "form"},
        {"duplicate key", "\"ok\" = \"OK\";\n\"ok\" = \"Fine\";\n", 0, "duplicate key ok"},
        {"broken utf-8", "\"ok\" = \"\xE7\xA1\";\n", 0, "UTF-8"},
        {"overlong utf-8", "\"ok\" = \"\xC0\xAF\";\n", 0, "UTF-8"},
    };
    for (const StrictCase &c : cases) {
        LangParse p = parseStrict(c.content);
        if (c.error == nullptr) {
            EXPECT_TRUE(p.ok()) << c.name << ": " << (p.errors.empty() ? "" : p.errors[0]);
            EXPECT_EQ(p.entries.size(), c.entries) << c.name;
        } else {
            // Fatal, because the next check reads errors[0], which an empty list does not have. It
            // ends the whole test, so later rows are not run.
            ASSERT_FALSE(p.ok()) << c.name;
            // Only the first error is compared. The byte order mark row needs this: its line then
            // also fails the form test, since it no longer starts with a quote.
            EXPECT_NE(p.errors[0].find(c.error), std::string::npos)
                << c.name << ": " << p.errors[0];
        }
    }
}

TEST(LanguageCheckStrict, ReportsLineNumbersAndKeepsText) {
    LangParse p = parseStrict("\"a\" = \"x\";\n\"b\" = \"y;z\";\n\"C\" = \"w\";\n");
    ASSERT_EQ(p.errors.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(p.errors[0].rfind("line 3:", 0), 0u) << p.errors[0];
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[1].text, "y;z");
    EXPECT_EQ(p.entries[1].line, 2);
}

TEST(LanguageCheckLoader, ReadsAsTheProgramDoes) {
    struct Case {
        const char *name;
        std::string content;
        std::map<std::string, std::string> expect;
    };
    // These rows hold content that parseStrict mostly refuses, to pin down what the lenient rules
    // make of it. In the tab row the value part is blank, tab, "1"; and trimming takes the blank,
    // the semicolon and the last quote. The tab then stands in front of the first quote, so both
    // stay.
    const Case cases[] = {
        {"stops at the first empty line",
         "\"a\" = \"1\";\n\"b\" = \"2\";\n\n\"c\" = \"3\";\n",
         {{"a", "1"}, {"b", "2"}}},
        {"line with '=' in the text skipped", "\"a\" = \"x = y\";\n\"b\" = \"2\";\n", {{"b", "2"}}},
        {"second of two equal keys wins", "\"a\" = \"1\";\n\"a\" = \"2\";\n", {{"a", "2"}}},
        {"crlf", "\"a\" = \"1\";\r\n\"b\" = \"2\";\r\n", {{"a", "1"}, {"b", "2"}}},
        {"inner quotes stay", "\"a\" = \"say \"hi\"\";\n", {{"a", "say \"hi\""}}},
        {"tabs are not trimmed", "\"a\" = \t\"1\";\n", {{"a", "\t\"1"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(loadLikeProgram(c.content), c.expect) << c.name;
}

TEST(LanguageCheckScan, FindsLiteralLookups) {
    // The first five lines hold four lookups; the other six must give nothing. They are a call
    // with two arguments, another function name, a variable as key, a name that merely ends in
    // translate, QStringList in place of a known wrapper, and a literal cut off by the line end.
    const std::string source = "label->setText(ZoLanguage::translate(\"camera_offline\"));\n"
                               "auto t = translate( QStringLiteral(\"ok\") );\n"
                               "QString s = ZoLanguage::translate(\n"
                               "    \"cancel\");\n"
                               "x = ZoLanguage::translate(QString(\"save\")) + \":\";\n"
                               "y = QCoreApplication::translate(\"Context\", \"text\");\n"
                               "z = tr(\"not_ours\");\n"
                               "w = ZoLanguage::translate(key);\n"
                               "v = retranslate(\"other\");\n"
                               "u = translate(QStringList(\"no\"));\n"
                               "q = translate(\"unterminated);\n";
    std::vector<KeyUse> uses = scanSource(source, "a.cpp");
    ASSERT_EQ(uses.size(), 4u);
    EXPECT_EQ(uses[0].key, "camera_offline");
    EXPECT_EQ(uses[0].line, 1);
    EXPECT_EQ(uses[1].key, "ok");
    EXPECT_EQ(uses[1].line, 2);
    EXPECT_EQ(uses[2].key, "cancel");
    EXPECT_EQ(uses[2].line, 4);
    EXPECT_EQ(uses[3].key, "save");
    EXPECT_EQ(uses[3].line, 5);
}

TEST(LanguageCheckScan, WalksSourcesOnly) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path root = fs::temp_directory_path() / ("langscan-" + std::to_string(::getpid()));
    fs::create_directories(root / "core" / "deep");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the scan reads it.
    std::ofstream(root / "core" / "a.cpp") << "ZoLanguage::translate(\"one\");";
    std::ofstream(root / "core" / "deep" / "b.h") << "translate(\"two\");";
    std::ofstream(root / "notes.txt") << "translate(\"three\");";
    std::vector<KeyUse> uses = scanTree(root.string());
    // Removed before the checks, so a failed ASSERT leaves no folder behind. The results own their
    // strings and do not need the files.
    fs::remove_all(root);
    ASSERT_EQ(uses.size(), 2u);
    EXPECT_EQ(uses[0].key, "one");
    EXPECT_EQ(uses[1].key, "two");
    EXPECT_TRUE(scanTree((root / "missing").string()).empty());
}
