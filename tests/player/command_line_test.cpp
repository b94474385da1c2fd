/*
 * Checks how the player's command line becomes arguments and how the first of them becomes a path.
 * Both tests walk a table of inputs with exact expected results, so a new rule needs only a new
 * row. The second works on a real folder tree and changes the current folder of the whole process,
 * so it builds the tree first, switches, calls, and switches back.
 */
#include "player/command_line.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/test_data.h"

namespace zaq {
namespace {

using Arguments = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string line;
    Arguments arguments;
};

TEST(CommandLineArguments, SplitsAsTheRulesSay)
{
    // A backslash is an ordinary character here. In the row for "no escapes", the quote after
    // `a\b\` therefore ends that bare word and opens a quoted one, `c\`, which the next quote
    // closes, leaving `d` as the third argument.
    const SplitCase cases[] = {
        {"no rest", "zaqplay.exe", {}},
        {"empty line", "", {}},
        {"quoted name alone", "\"C:\\p q\\zaqplay.exe\"", {}},
        {"quoted path with spaces", "zaqplay.exe \"C:\\My Files\\a b.zaq\"", {"C:\\My Files\\a b.zaq"}},
        {"quoted name, one space, argument", "\"C:\\Program Files\\zaqplay.exe\" a.zaq", {"a.zaq"}},
        {"quoted name directly followed by an argument", "\"zaqplay.exe\"a.zaq", {"a.zaq"}},
        {"quoted name, two spaces", "\"zaq play.exe\"  a.zaq", {"a.zaq"}},
        {"two bare words", "zaqplay a.zaq b.zaq", {"a.zaq", "b.zaq"}},
        {"two quotes give one empty argument", "zaqplay \"\"", {""}},
        {"bare word then quoted part", "zaqplay a\"b c\"", {"a", "b c"}},
        {"tabs and runs of spaces separate like one space", "zaqplay \ta  \t  b\t", {"a", "b"}},
        {"control characters separate", "zaqplay a\x01" "b\x1f" "c", {"a", "b", "c"}},
        {"no escapes", "zaqplay a\\b\\\"c\\\" d", {"a\\b\\", "c\\", "d"}},
        {"unterminated quote runs to the end", "zaqplay \"a b", {"a b"}},
        {"lone quote at the end", "zaqplay a \"", {"a", ""}},
        {"two-byte character in a bare argument", "zaqplay \xC2\xBC\xCF\xF1.zaq", {"\xC2\xBC\xCF\xF1.zaq"}},
        {"lead byte takes a quote along", "zaqplay a\xB2\"b c", {"a\xB2\"b", "c"}},
        {"lead byte takes a space along", "zaqplay \xC4 x", {"\xC4 x"}},
        {"lead byte takes the closing quote along", "zaqplay \"\xD6\" y\"", {"\xD6\" y"}},
        {"lead byte at the end of a bare argument", "zaqplay ab\xC4", {"ab\xC4"}},
        {"lead byte at the end of a quoted argument", "zaqplay \"\xC4", {"\xC4"}},
    };
    for (const SplitCase& c : cases) {
        // The name of the row is printed on failure, as the lines themselves are hard to tell
        // apart.
        EXPECT_EQ(commandLineArguments(c.line), c.arguments) << c.name;
    }
}

// The player's folder is the current one; the start folder is where a terminal user was.
TEST(ResolveFirstArgument, FallsBackToTheStartFolderOnlyWhenNothingIsFoundHere)
{
    namespace fs = std::filesystem;
    test::TemporaryFolder folder;
    const fs::path program = folder.path() / "program";
    const fs::path start = folder.path() / "start";
    fs::create_directories(program);
    fs::create_directories(start / "sub");
    // a.zaq lies in both folders, so its row shows that the current folder wins; b.zaq and
    // sub/c.zaq can be found from the start folder alone. The files stay empty.
    for (const fs::path& file : {program / "a.zaq", start / "a.zaq", start / "b.zaq", start / "sub" / "c.zaq"}) {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // Kept for the end of the test: a current folder left inside the temporary one would reach the
    // tests that run after this.
    const fs::path before = fs::current_path();
    fs::current_path(program);

    const std::string missingAbsolute = (folder.path() / "nowhere.zaq").string();
    // An argument found from the current folder comes back as typed, and so does one found
    // nowhere.
    const struct {
        std::string argument;
        std::string resolved;
    } cases[] = {
        {"a.zaq", "a.zaq"},
        {"b.zaq", (start / "b.zaq").string()},
        {"sub/c.zaq", (start / "sub" / "c.zaq").string()},
        {"./b.zaq", (start / "b.zaq").string()},
        {"../start/b.zaq", "../start/b.zaq"},
        {"missing.zaq", "missing.zaq"},
        {"", ""},
        {missingAbsolute, missingAbsolute},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveFirstArgument(c.argument, start), c.resolved) << c.argument;
    }
    fs::current_path(before);
}

}  // namespace
}  // namespace zaq
