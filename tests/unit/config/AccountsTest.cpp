/*
 * Drives an Accounts object against a real file in a temporary directory and checks both its
 * answers and the text left in the file. An account is one line of the form id:hash:third field.
 * The tests go from the raw replacing of lines, through the lookup by id, up to adding, checking,
 * changing and removing accounts. Errors are compared by their message text. Password hashing is
 * tested without a file, and at the end eight threads rewrite one file through a shared object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "config/Accounts.h"
#include "ExceptionText.h"
#include "TempDir.h"

namespace {

// Each test gets a new fixture and with it an empty directory. Constructing Accounts does not
// create the file, so a test that needs one writes it first, if only with empty text.
class AccountsTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialized in the order of their declaration, and
    // path and accounts are built from dir.
    TempDir dir{"dz-accounts"};
    std::string path = dir.file("accounts");
    Accounts accounts{String(path.c_str())};
};

TEST_F(AccountsTest, ReplaceLineReplacesOnlyLinesStartingWithTheId)
{
    struct Case {
        const char* before;
        const char* id;
        const char* newLine;
        const char* after;
    };
    // newLine brings its own LF, and an empty newLine deletes the line. An id without a line
    // changes nothing, so in the empty file nothing is appended.
    const Case cases[] = {
        {"ann:h1:a\nbob:h2:b\n", "ann", "ann:N:a\n", "ann:N:a\nbob:h2:b\n"},
        {"ann:h1:a\nbob:h2:b\n", "bob", "", "ann:h1:a\n"},
        // the id must be followed by ":" and start a line
        {"annie:h1:\nxann:h2:\n", "ann", "X\n", "annie:h1:\nxann:h2:\n"},
        // every such line, and a last line without LF
        {"ann:1:\nbob:2:\nann:3:", "ann", "ann:9:\n", "ann:9:\nbob:2:\nann:9:\n"},
        {"", "ann", "ann:9:\n", ""},
    };
    for (const Case& c : cases) {
        writeFile(path, c.before);
        accounts.replaceLine(c.id, c.newLine);
        EXPECT_EQ(readFile(path), c.after) << "before: " << c.before << " id " << c.id;
    }
}

TEST_F(AccountsTest, ReplaceLineErrors)
{
    // No file was written, so opening fails. This message has no full stop at its end, unlike
    // those of getByID and add.
    EXPECT_EQ(messageOf([&] { accounts.replaceLine("ann", ""); }), "Cannot open " + path);
}

TEST_F(AccountsTest, GetByIDFindsLinesAnywhereAndSkipsLinesWithoutHash)
{
    // The first line for ann has an empty hash and is passed over, so the search goes on to
    // "ann:ha:". In carl's line the third field ends at the next colon, which leaves "more" out.
    writeFile(path, "bob:hb:b@x\nann::ghost\nno colon line\nann:ha:\ncarl:hc:c@x:more\n");
    String hash, third;
    accounts.getByID("ann", hash, third, 1024);
    EXPECT_EQ(hash.str(), "ha");
    EXPECT_EQ(third.str(), "");
    accounts.getByID("carl", hash, third, 1024);
    EXPECT_EQ(hash.str(), "hc");
    EXPECT_EQ(third.str(), "c@x");
    // Ids are compared with letter case. An id that is not found throws nothing but empties both
    // results, which still held carl's values.
    accounts.getByID("Ann", hash, third, 1024);
    EXPECT_TRUE(hash.isEmpty());
    EXPECT_TRUE(third.isEmpty());
    // 20 is accepted and 19 refused for the same line, so the limit concerns the given size and
    // not the length of the values.
    accounts.getByID("bob", hash, third, 20);
    EXPECT_EQ(third.str(), "b@x");
    EXPECT_EQ(messageOf([&] { accounts.getByID("bob", hash, third, 19); }), "Accounts::getByID: size = 19.");
}

TEST_F(AccountsTest, MissingFile)
{
    String hash, third;
    EXPECT_EQ(messageOf([&] { accounts.getByID("ann", hash, third, 100); }), "Cannot open " + path + ".");
    // add does not create a missing file either; it reports it like a lookup.
    EXPECT_EQ(messageOf([&] { accounts.add("ann", "h", ""); }), "Cannot open " + path + ".");
}

TEST_F(AccountsTest, AddChangeRemoveCheck)
{
    writeFile(path, "");
    accounts.add("a:b", Accounts::hashPassword("pw1").c_str(), "mail:addr");
    EXPECT_EQ(messageOf([&] { accounts.add("a:b", "x", ""); }), "ID already in use.");
    // the colon is stored and looked up as "_"
    EXPECT_EQ(readFile(path).substr(0, 4), "a_b:");
    EXPECT_NE(readFile(path).find(":mail_addr\n"), std::string::npos);
    EXPECT_TRUE(accounts.check("a:b", "pw1").startsWith("$"));
    // "a_b" and "a:b" name the same account, because the id is converted before the lookup as
    // well.
    EXPECT_EQ(messageOf([&] { accounts.check("a_b", "wrong"); }), "Invalid password.");
    EXPECT_EQ(messageOf([&] { accounts.check("nobody", "pw1"); }), "Unknown user.");

    accounts.changePassword("a_b", Accounts::hashPassword("pw2").c_str());
    EXPECT_EQ(messageOf([&] { accounts.check("a_b", "pw1"); }), "Invalid password.");
    accounts.check("a_b", "pw2");
    EXPECT_NE(readFile(path).find(":mail_addr\n"), std::string::npos) << "third field kept";

    std::string before = readFile(path);
    // Changing the password of an unknown id throws nothing and leaves the file as it was, whereas
    // check reports such an id.
    accounts.changePassword("nobody", "h");
    EXPECT_EQ(readFile(path), before);

    accounts.remove("a_b");
    EXPECT_EQ(readFile(path), "");
}

TEST_F(AccountsTest, FieldsCannotInjectLines)
{
    writeFile(path, "");
    // LF and colon would end a line or a field, so both are turned into "_" in the id and the
    // third field. The attempt to add a line for root ends as text inside one line.
    accounts.add("eve\nroot", "h", "x\nroot:h:");
    EXPECT_EQ(readFile(path), "eve_root:h:x_root_h_\n");
}

TEST(AccountsHash, NewHashesAreSaltedAndOldFormStillVerifies)
{
    String a = Accounts::hashPassword("secret");
    String b = Accounts::hashPassword("secret");
    // The same password gives two different hashes, so hashes cannot be compared directly;
    // verifyPassword has to do it. They must hold no colon, since that separates the fields of a
    // line.
    EXPECT_NE(a.str(), b.str());
    EXPECT_EQ(a.indexOf(":"), -1);
    EXPECT_TRUE(Accounts::verifyPassword("secret", a));
    EXPECT_FALSE(Accounts::verifyPassword("secreT", a));
    // DES crypt of "secret" with salt "KW" is "KWBd7yuoW2d3w"; stored without "KW".
    EXPECT_EQ(Accounts::legacyHash("secret").str(), "Bd7yuoW2d3w");
    EXPECT_TRUE(Accounts::verifyPassword("secret", String("Bd7yuoW2d3w")));
    EXPECT_FALSE(Accounts::verifyPassword("other", String("Bd7yuoW2d3w")));
    // An empty stored hash does not match even the empty password, so an account without a hash
    // cannot be entered by leaving the password out.
    EXPECT_FALSE(Accounts::verifyPassword("", String("")));
}

}  // namespace

namespace {

// Connections change their passwords at the same time: each rewrite of the
// file must see the others' results, so no line is lost or doubled.
TEST(AccountsConcurrency, ParallelChangesLoseNoLine)
{
    TempDir dir("dz-accounts");
    std::string path = dir.file("accounts");
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += "user" + std::to_string(i) + ":old:mail" + std::to_string(i) + "\n";
    writeFile(path, text);
    Accounts accounts{String(path.c_str())};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop changes it while the threads run; accounts is
        // shared by reference on purpose. Each thread changes its own id, so the final hash of
        // each line is known: round 49 leaves "h49".
        threads.emplace_back([&accounts, i] {
            std::string id = "user" + std::to_string(i);
            for (int round = 0; round < 50; ++round)
                accounts.changePassword(id.c_str(), ("h" + std::to_string(round)).c_str());
        });
    }
    // The file may be read only after the joins, when no rewrite is under way.
    for (std::thread& t : threads)
        t.join();
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += "user" + std::to_string(i) + ":h49:mail" + std::to_string(i) + "\n";
    std::string result = readFile(path);
    // the order of the lines may change, their content may not
    std::vector<std::string> got, want;
    std::istringstream a(result), b(expected);
    for (std::string l; std::getline(a, l);)
        got.push_back(l);
    for (std::string l; std::getline(b, l);)
        want.push_back(l);
    // Sorting both sides removes the order from the comparison but keeps duplicates, so a doubled
    // line fails as surely as a lost one.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << result;
}

}  // namespace
