// The dependency table built straight from objects: its rows against the
// standard library's own ordering of the names, and its lists of objects.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "symdeps/arena.h"
#include "symdeps/depgraph.h"

namespace symdeps_test {
namespace {

using symdeps::Export;
using symdeps::ObjectInfo;
using symdeps::Target;

// The two targets differ in class, byte order and machine, so their objects must land in separate
// sets.
constexpr Target x86_64_target{ELFCLASS64, ELFDATA2LSB, EM_X86_64};
constexpr Target ppc32_target{ELFCLASS32, ELFDATA2MSB, EM_PPC};

// Objects whose tables live in one arena, as the reader keeps them.
class Objects {
public:
    // The parameters and `records` are gone when add returns, so the object keeps the spans the
    // arena hands back, not views of these vectors.
    void add(Target target, std::vector<std::string_view> needs,
             std::vector<std::string_view> exports = {}) {
        ObjectInfo object;
        object.target = target;
        object.needs = arena_.copy(std::span<const std::string_view>(needs));
        std::vector<Export> records;
        for (const std::string_view name : exports) {
            Export record;
            // Only the name is filled in; these tests build the table from names alone.
            record.name_field = name;
            records.push_back(record);
        }
        object.exports = arena_.copy(std::span<const Export>(records));
        objects_.push_back(object);
    }
    const std::vector<ObjectInfo>& all() const { return objects_; }

private:
    // Holds the arrays that the objects' needs and exports refer to. Being declared before
    // objects_, it is destroyed after them.
    symdeps::Arena arena_;
    std::vector<ObjectInfo> objects_;
};

// Keeps the rows' own order, so that comparing the result checks the sorting as well as the names.
std::vector<std::string_view> row_names(const symdeps::TargetSet& set) {
    std::vector<std::string_view> names;
    for (const symdeps::SymbolRow& row : set.rows) names.push_back(row.symbol);
    return names;
}

// std::span has no operator==, so the list is copied into a vector that EXPECT_EQ can compare and
// print.
std::vector<std::size_t> indices(std::span<const std::size_t> list) {
    return {list.begin(), list.end()};
}

TEST(Table, RowsStandInTheByteOrderOfTheirNames) {
    // Names that agree in their first eight bytes, are prefixes of one
    // another, hold bytes above 0x7f or none at all.
    const std::vector<std::string_view> names = {
        "abcdefgh1", "abcdefgh", "abcdefgh\x80", "abcdefg",     "",          "\xff",
        "a\x7f",     "ab",       "abcdefghij",   "abcdefghii",  "abcdefgh0", "b",
        "a",         "\x80\x01", "abcdefgi",     "abcdefgg\xff"};
    Objects objects;
    // One object per name. The names are all different, so each must give exactly one row, the
    // empty name included.
    for (std::size_t i = 0; i < names.size(); ++i) objects.add(x86_64_target, {names[i]});
    const std::vector<symdeps::TargetSet> sets = symdeps::build_target_sets(objects.all());
    ASSERT_EQ(sets.size(), 1u);
    std::vector<std::string_view> expected = names;
    // string_view compares bytes as unsigned and puts a prefix first: abcdefgh, abcdefgh0,
    // abcdefgh1, abcdefghii, abcdefghij, and only then abcdefgh with 0x80.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(row_names(sets[0]), expected);
}

TEST(Table, ListsObjectsOncePerNeedAndOncePerRecord) {
    Objects objects;
    objects.add(x86_64_target, {"b", "a", "b"});         // 0 needs b twice
    objects.add(x86_64_target, {"b"}, {"a", "c"});       // 1
    objects.add(ppc32_target, {"a"}, {"b"});             // 2, another set
    objects.add(x86_64_target, {"c", "c"}, {"b", "b"});  // 3 exports b twice
    const std::vector<symdeps::TargetSet> sets = symdeps::build_target_sets(objects.all());
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].target, x86_64_target);
    EXPECT_EQ(indices(sets[0].objects), (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(indices(sets[1].objects), (std::vector<std::size_t>{2}));

    ASSERT_EQ(row_names(sets[0]), (std::vector<std::string_view>{"a", "b", "c"}));
    const auto& rows = sets[0].rows;
    EXPECT_EQ(indices(rows[0].needed_by), (std::vector<std::size_t>{0}));
    EXPECT_EQ(indices(rows[0].exported_by), (std::vector<std::size_t>{1}));
    EXPECT_EQ(indices(rows[1].needed_by), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(indices(rows[1].exported_by), (std::vector<std::size_t>{3, 3}));
    EXPECT_TRUE(rows[1].exported_twice());
    EXPECT_EQ(indices(rows[2].needed_by), (std::vector<std::size_t>{3}));
    EXPECT_EQ(indices(rows[2].exported_by), (std::vector<std::size_t>{1}));

    // The other set's b is unmet there, though set 0 exports one.
    ASSERT_EQ(row_names(sets[1]), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_TRUE(sets[1].rows[0].unmet());
    EXPECT_FALSE(sets[1].rows[1].unmet());
}

// A set large enough to be sorted in many pieces: its rows against a table
// made here by a std::map, and the same on any number of threads. The names
// are short, long with one first eight bytes, or, in the second case, all
// of one first eight bytes, which puts every use in one piece's range.
TEST(Table, LargeSetsAreTheSameTableOnAnyNumberOfThreads) {
    struct Case {
        const char* what;
        std::string prefix;  // of every name
    };
    for (const Case& c : {Case{"mixed names", ""}, Case{"one first eight bytes", "__common"}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names;
        for (std::size_t n = 0; n < 5000; ++n)
            names.push_back(c.prefix + (n % 3 == 0 ? "abcdefgh" : "") +
                            std::to_string(n * 7919 % 5000));
        Objects objects;
        // Each object needs 30 names (some twice) and exports 10, shared
        // with other objects.
        std::map<std::string_view, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>>
            expected;
        for (std::size_t k = 0; k < 4000; ++k) {
            std::vector<std::string_view> needs, exports;
            for (std::size_t i = 0; i < 30; ++i) needs.push_back(names[(k * 31 + i * i) % 5000]);
            for (std::size_t i = 0; i < 10; ++i) exports.push_back(names[(k * 17 + i) % 5000]);
            for (const std::string_view need : needs) {
                std::vector<std::size_t>& by = expected[need].first;
                if (by.empty() || by.back() != k) by.push_back(k);
            }
            for (const std::string_view name : exports) expected[name].second.push_back(k);
            objects.add(x86_64_target, needs, exports);
        }
        for (const unsigned jobs : {1u, 4u, 16u}) {
            SCOPED_TRACE(testing::Message() << jobs << " jobs");
            const std::vector<symdeps::TargetSet> sets =
                symdeps::build_target_sets(objects.all(), jobs);
            ASSERT_EQ(sets.size(), 1u);
            ASSERT_EQ(sets[0].rows.size(), expected.size());
            std::size_t r = 0;
            for (const auto& [name, lists] : expected) {
                const symdeps::SymbolRow& row = sets[0].rows[r++];
                ASSERT_EQ(row.symbol, name);
                ASSERT_EQ(indices(row.needed_by), lists.first) << name;
                ASSERT_EQ(indices(row.exported_by), lists.second) << name;
            }
        }
    }
}

// Objects of several targets over many pieces: runs of one target short
// and long, a target first met in the middle of a piece or only in its
// last one, one object alone of its target. The sets stand in the order
// of their first objects, each listing its objects in input order, on any
// number of threads.
TEST(Table, TargetsOverManyPiecesMakeTheSetsOfOneThread) {
    constexpr Target arm_target{ELFCLASS32, ELFDATA2LSB, EM_ARM};
    constexpr Target lone_target{ELFCLASS64, ELFDATA2MSB, EM_PPC64};
    Objects objects;
    std::vector<Target> targets;
    for (std::size_t k = 0; k < 30000; ++k) {
        Target target = x86_64_target;
        if (k >= 5000 && k % 7 == 3) target = ppc32_target;
        if (k >= 9000 && k < 21000 && k / 50 % 3 == 1) target = arm_target;
        if (k == 29999) target = ppc32_target;
        if (k == 28001) target = lone_target;
        targets.push_back(target);
        objects.add(target, {"need"}, {});
    }
    // The sets a single pass over the objects makes.
    std::vector<Target> order;
    std::map<Target, std::vector<std::size_t>> members;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        if (members[targets[k]].empty()) order.push_back(targets[k]);
        members[targets[k]].push_back(k);
    }
    ASSERT_EQ(order.size(), 4u);
    for (const unsigned jobs : {1u, 3u, 16u, 64u}) {
        SCOPED_TRACE(testing::Message() << jobs << " jobs");
        const std::vector<symdeps::TargetSet> sets =
            symdeps::build_target_sets(objects.all(), jobs);
        ASSERT_EQ(sets.size(), order.size());
        for (std::size_t s = 0; s < sets.size(); ++s) {
            EXPECT_EQ(sets[s].target, order[s]) << "set " << s;
            EXPECT_EQ(indices(sets[s].objects), members[order[s]]) << "set " << s;
            ASSERT_EQ(sets[s].rows.size(), 1u);
            EXPECT_EQ(indices(sets[s].rows[0].needed_by), members[order[s]]) << "set " << s;
        }
    }
}

TEST(Arena, KeepsEveryPieceWhileItGrows) {
    symdeps::Arena arena;
    std::vector<std::string> originals;
    std::vector<std::string_view> copies;
    // Enough to fill several blocks, with pieces larger than the first block.
    for (std::size_t i = 0; i < 20000; ++i) {
        // Every 997th piece has 100000 letters, the others 0 to 40. The index at the end makes
        // each piece unique: i = 42 gives one letter and its number, "q42".
        originals.push_back(std::string(i % 997 == 0 ? 100000 : i % 41, char('a' + i % 26)) +
                            std::to_string(i));
        // originals moves its strings when it reallocates, so a copy that still referred to them
        // would not survive the loop.
        copies.push_back(arena.copy(originals.back()));
    }
    const std::string_view joined = arena.join({"lib.a", "(", "m.o", ")"});
    // The source vector is a temporary that dies with this statement, so the checks below can only
    // read the arena's own words.
    const std::span<const std::uint64_t> words =
        arena.copy(std::span<const std::uint64_t>(std::vector<std::uint64_t>{1, 2, 3}));
    // Compared only after the last addition, so that a piece moved or overwritten by later growth
    // would show.
    for (std::size_t i = 0; i < originals.size(); ++i) ASSERT_EQ(copies[i], originals[i]) << i;
    EXPECT_EQ(joined, "lib.a(m.o)");
    // The text copied before has lengths of all kinds, so the arena has to align for the element
    // type itself.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(words.data()) % alignof(std::uint64_t), 0u);
    EXPECT_EQ(std::vector<std::uint64_t>(words.begin(), words.end()),
              (std::vector<std::uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace symdeps_test
