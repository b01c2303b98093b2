/*
 * Table-driven checks of the stored-value merge and its path helpers. mergeStored takes the file's
 * current value, the base kivo last had in use and what kivo holds now, and each case states the
 * expected result. The second test checks changedEntries, which lists the paths where two values
 * differ, then reads and replaces single entries by path with storedEntry and withStoredEntry and
 * compares paths with overlapping. Each case runs in a loop under SCOPED_TRACE, so a failure names
 * its case.
 */
#include "platform/services/StoredMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kivo::platform {
namespace {

using nlohmann::json;

TEST(StoredMerge, WhatKivoChangedJoinsTheFileAndWhatItDidNotTouchStaysAsTheFileHasIt) {
    // The inputs are the file as it is now, the base kivo had in use, and what kivo holds; merged
    // is the value the merge must return.
    struct Case {
        const char* what;
        Stored file, base, held, merged;
    };
    // Records with distinct "id" fields merge record by record, matched by id rather than by
    // position.
    const auto record = [](const char* id, int value) { return json{{"id", id}, {"value", value}}; };
    // Traced through the id case: kivo dropped record 2 (it is in base but not held), so it goes;
    // kivo changed 1 to 10, which wins; 5 was added by the file and keeps its place; 4 is new from
    // kivo and goes last. That gives 3, 1(10), 5, 4. In the positional case, only position 1
    // differs between base and held, so only it takes kivo's "ours"; every other position keeps
    // the file's value.
    for (const Case& c : std::vector<Case>{
             {"kivo holds what it had in use", json("theirs"), json("ours"), json("ours"), json("theirs")},
             {"kivo changed a plain value", json("theirs"), json("base"), json("ours"), json("ours")},
             {"kivo changed a value the file no longer holds", {}, json{{"a", 1}}, json{{"a", 2}}, json{{"a", 2}}},
             {"the file holds another kind", json("text"), json{{"a", 1}}, json{{"a", 2}}, json{{"a", 2}}},
             {"a dictionary by name, at every depth", json{{"a", {{"x", 1}, {"y", 1}}}, {"b", 1}, {"c", 3}},
              json{{"a", {{"x", 1}, {"y", 1}}}, {"b", 1}}, json{{"a", {{"x", 2}, {"y", 1}}}},
              json{{"a", {{"x", 2}, {"y", 1}}}, {"c", 3}}},
             {"with no base, what kivo holds joins the file",
              json{{"a", 1}, {"list", json::array({record("1", 1)})}},
              {},
              json{{"b", 2}, {"list", json::array({record("2", 2)})}},
              json{{"a", 1}, {"b", 2}, {"list", json::array({record("1", 1), record("2", 2)})}}},
             {"records by their id, in the file's order, kivo's new ones last",
              json::array({record("3", 3), record("2", 2), record("1", 1), record("5", 5)}),
              json::array({record("1", 1), record("2", 2), record("3", 3)}),
              json::array({record("1", 10), record("3", 3), record("4", 4)}),
              json::array({record("3", 3), record("1", 10), record("5", 5), record("4", 4)})},
             {"records kivo put in a new order, such as the most recent first, keep it",
              json::array({record("1", 1), record("2", 2), record("5", 5)}),
              json::array({record("1", 1), record("2", 2)}),
              json::array({record("3", 3), record("2", 2), record("1", 1)}),
              json::array({record("3", 3), record("2", 2), record("5", 5), record("1", 1)})},
             {"records a kivo change and the file's change of other fields both reach",
              json::array({json{{"id", "1"}, {"name", "theirs"}, {"value", 1}}}),
              json::array({json{{"id", "1"}, {"name", "old"}, {"value", 1}}}),
              json::array({json{{"id", "1"}, {"name", "old"}, {"value", 2}}}),
              json::array({json{{"id", "1"}, {"name", "theirs"}, {"value", 2}}})},
             {"records without distinct ids as whole records",
              json::array({json{{"v", 1}}, json{{"v", 2}}, json{{"v", 9}}}),
              json::array({json{{"v", 1}}, json{{"v", 2}}}), json::array({json{{"v", 2}}, json{{"v", 3}}}),
              json::array({json{{"v", 2}}, json{{"v", 9}}, json{{"v", 3}}})},
             {"a set by membership, in order", json::array({"a", "c", "e"}), json::array({"a", "c"}),
              json::array({"b", "c"}), json::array({"b", "c", "e"})},
             {"a positional list by position", json::array({"theirs", "b", "x", "d"}),
              json::array({"d", "b", "c", "a"}), json::array({"d", "ours", "c", "a"}),
              json::array({"theirs", "ours", "x", "d"})},
             {"a positional list kivo lengthened", json::array({"z", "a"}), json::array({"b", "a"}),
              json::array({"b", "a", "c"}), json::array({"z", "a", "c"})},
             {"a positional list that would keep a gap is kivo's", json::array({"z"}), json::array({"b", "a", "c"}),
              json::array({"b", "a", "d"}), json::array({"b", "a", "d"})},
             {"a dictionary kivo removed keeps only what the file added",
              json{{"a", 1}, {"b", 2}},
              json{{"a", 1}},
              {},
              json{{"b", 2}}},
             {"a dictionary kivo emptied and removed", json{{"a", 1}}, json{{"a", 1}}, {}, {}},
         }) {
        // The trace labels any failure below with the case's description.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mergeStored(c.file, c.base, c.held, documentForm()), c.merged);
    }
}

TEST(StoredMerge, ChangesAreTheEntriesTheMergeTellsApartAndEachCanBeTakenFromTheFile) {
    struct Case {
        const char* what;
        Stored before, after;
        std::vector<StoredPath> changed;
    };
    const auto id = [](const char* identity) { return json{{"id", identity}}; };
    // An empty path, written {{}}, stands for the whole value. It is reported when a plain value
    // or the kind of the value changes.
    for (const Case& c : std::vector<Case>{
             {"a plain value", json(1), json(2), {{}}},
             {"nothing changed", json{{"a", 1}}, json{{"a", 1}}, {}},
             {"a record per device, one field of one device",
              json{{"a", {{"x", 1}}}, {"b", {{"x", 1}}}},
              json{{"a", {{"x", 1}}}, {"b", {{"x", 2}}}},
              {{"b", "x"}}},
             {"a container made from nothing counts entry by entry",
              {},
              json{{"a", {{"x", 1}}}, {"b", 2}},
              {{"a", "x"}, {"b"}}},
             {"records by their id",
              json{{"entries", {{{"id", "p"}, {"n", 1}}}}},
              json{{"entries", {{{"id", "t"}, {"n", 2}}, {{"id", "p"}, {"n", 1}}}}},
              {{"entries", id("t"), "n"}, {"entries", id("t"), "id"}}},
             {"a list of plain values is one entry", json{{"keys", {1, 2}}}, json{{"keys", {1, 3}}}, {{"keys"}}},
             {"another kind is the whole value", json{{"a", 1}}, json("text"), {{}}},
         }) {
        SCOPED_TRACE(c.what);
        // Both lists are sorted because only the set of paths is checked, not the order
        // changedEntries returns them in. This needs StoredPath to be ordered.
        auto changed = changedEntries(c.before, c.after, documentForm());
        std::sort(changed.begin(), changed.end());
        auto expected = c.changed;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(changed, expected);
    }

    // An entry read and placed, a record added or removed, and a path that leads nowhere.
    const json file = {{"a", {{"x", 1}}}, {"entries", {{{"id", "p"}, {"n", 1}}}}};
    // The path steps are a key in a dictionary, then the id of a record in a list, then a field of
    // that record.
    EXPECT_EQ(storedEntry(file, {"a", "x"}, documentForm()), json(1));
    EXPECT_EQ(storedEntry(file, {"entries", id("p"), "n"}, documentForm()), json(1));
    // A path that runs through a missing key reads as nullopt rather than throwing.
    EXPECT_EQ(storedEntry(file, {"b", "x"}, documentForm()), std::nullopt);
    EXPECT_EQ(withStoredEntry(file, {"a", "x"}, json(5), documentForm()),
              json({{"a", {{"x", 5}}}, {"entries", {{{"id", "p"}, {"n", 1}}}}}));
    // A record whose id is not found is added at the end of the list.
    EXPECT_EQ(withStoredEntry(file, {"entries", id("q")}, json{{"id", "q"}}, documentForm()),
              json({{"a", {{"x", 1}}}, {"entries", {{{"id", "p"}, {"n", 1}}, {{"id", "q"}}}}}));
    // Passing nullopt removes the record. The list stays in place, now empty, rather than being
    // dropped.
    EXPECT_EQ(withStoredEntry(file, {"entries", id("p")}, std::nullopt, documentForm()),
              json({{"a", {{"x", 1}}}, {"entries", json::array()}}));
    // Writing through a path that leads nowhere returns the file unchanged, without creating the
    // missing key.
    EXPECT_EQ(withStoredEntry(file, {"b", "x"}, json(5), documentForm()), file);
    // As these three cases show, two paths overlap when one begins the other. The empty path
    // overlaps every path, while siblings under the same parent do not.
    EXPECT_TRUE(overlapping({"a"}, {"a", "x"}));
    EXPECT_TRUE(overlapping({}, {"b"}));
    EXPECT_FALSE(overlapping({"a", "x"}, {"a", "y"}));
}

} // namespace
} // namespace kivo::platform
