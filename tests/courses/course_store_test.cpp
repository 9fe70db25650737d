/*
 * Checks how CourseStore keeps course records, item contents, the course list and the lesson CSS
 * as named blobs in the store below it. Most tests write through CourseStore and read back the
 * same way; some look at the raw blob to pin its JSON, or put a broken one in its place. Blob
 * names are built from escaped ids, so much here depends on two ids never sharing a name.
 */
#include "core/config.hpp"
#include "courses/course_store.hpp"
#include "storage/store_fixture.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class CourseStoreTest : public testing::StoreTest {
protected:
    CourseStore courses{store};

    // One lesson and the only exercise are not saved, so that counts of saved items differ from
    // counts of items.
    SavedCourse sample(std::string id) {
        SavedCourse c;
        c.id = std::move(id);
        c.title = "Course";
        c.parts = {{"Basics",
                    {{"l1", "Lesson one", "lesson", true},
                     {"l2", "Lesson two", "lesson", true},
                     {"l3", "Lesson three", "lesson", false}}},
                   {"More", {{"p1", "Practice set", "exercise", false}}}};
        c.savedAt = loop.now();
        c.validatedAt = loop.now();
        c.complete = false;
        return c;
    }
};

TEST_F(CourseStoreTest, RecordsRoundTripAndTheSlugIsLeftOutWhenAbsent) {
    auto course = sample("7");
    courses.setCourse(course);
    EXPECT_EQ(courses.course("7"), course);
    auto json = *json::parse(*store.blob("c-7-index"));
    // Looks at the JSON itself, because a slug written as null could read back as absent and pass
    // the comparison above.
    EXPECT_FALSE(json.contains("slug"));
    EXPECT_DOUBLE_EQ(json["savedAt"].get<double>(), loop.now().sinceReference);

    course.slug = "seven";
    courses.setCourse(course);
    EXPECT_EQ(courses.course("7")->slug, "seven");
}

TEST_F(CourseStoreTest, DerivedCounts) {
    auto c = sample("1");
    EXPECT_EQ(c.items().size(), 4u);
    // items() joins the parts in order, so index 3 is the first item of the second part.
    EXPECT_EQ(c.items()[3].id, "p1");
    // Only saved items count: two of the three lessons, and not the one exercise.
    EXPECT_EQ(c.lessons(), 2);
    EXPECT_EQ(c.exercises(), 0);
}

TEST_F(CourseStoreTest, UsableForThirtyDaysAfterConfirmation) {
    auto c = sample("1");
    auto now = loop.now();
    // One second short of the limit is still usable; an age of exactly the limit is not.
    c.validatedAt = now - (Config::courseValidSeconds - 1);
    EXPECT_TRUE(c.usable(now));
    c.validatedAt = now - Config::courseValidSeconds;
    EXPECT_FALSE(c.usable(now));
    c.validatedAt = now + 1000;
    EXPECT_TRUE(c.usable(now)) << "a confirmation in the future counts";
}

TEST_F(CourseStoreTest, SavedIdsKeepFirstSaveOrderWithoutDuplicates) {
    courses.setCourse(sample("b"));
    courses.setCourse(sample("a"));
    // Saving "b" again must neither add it twice nor move it behind "a".
    courses.setCourse(sample("b"));
    EXPECT_EQ(courses.savedIds(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(CourseStoreTest, RemoveTouchesOnlyThatCourse) {
    courses.setList({{"7", "Seven", std::nullopt, true}});
    // "7" begins "70", so removing by a bare "c-7" prefix would take both courses.
    for (auto id : {"7", "70"}) {
        courses.setCourse(sample(id));
        courses.setItem(id, "12", {{"body", "x"}});
    }
    courses.remove("7");
    EXPECT_EQ(courses.course("7"), std::nullopt);
    EXPECT_EQ(courses.item("7", "12"), std::nullopt);
    EXPECT_TRUE(courses.course("70"));
    EXPECT_TRUE(courses.item("70", "12"));
    EXPECT_EQ(courses.savedIds(), (std::vector<std::string>{"70"}));
    EXPECT_EQ(courses.list().size(), 1u) << "the course list is not touched";
}

TEST_F(CourseStoreTest, HostileIdsStayInsideTheirOwnNames) {
    // Ids come from the learning site. None may reach outside the store folder,
    // and removing one course must never touch another's files.
    const std::vector<std::string> ids = {"7",
                                          "7-i-1",
                                          "7-index",
                                          "../../escape",
                                          "a/b",
                                          "..",
                                          ".",
                                          "",
                                          std::string("n\0l", 3),
                                          "7_2D",
                                          "x-",
                                          std::string(300, 'q'),
                                          std::string(300, 'q') + "r"};
    // Stores them all before reading any, so two ids with the same name would show as one
    // overwriting the other. Unescaped, "7-i-1" would give names that begin like the items of
    // course 7, and "7_2D" looks like the escaped form of "7-". The two longest ids differ only in
    // their last character.
    for (const auto& id : ids) {
        courses.setCourse(sample(id));
        courses.setItem(id, id, {{"id", id}});
    }
    for (const auto& id : ids) {
        ASSERT_TRUE(courses.course(id)) << id;
        EXPECT_EQ(courses.course(id)->id, id);
        EXPECT_EQ((*courses.item(id, id))["id"], id);
        // 255 bytes is the usual limit for one file name.
        EXPECT_LE(CourseStore::itemName(id, id).size(), 255u);
    }
    for (auto& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename(), "offline") << "nothing outside the store folder";

    courses.remove("7");
    for (const auto& id : ids) {
        if (id != "7") {
            EXPECT_TRUE(courses.course(id)) << "removing 7 removed " << id;
        }
    }
    EXPECT_EQ(courses.savedIds().size(), ids.size() - 1);
}

TEST_F(CourseStoreTest, SafeNamesAreStableAndLeaveOrdinaryIdsAlone) {
    EXPECT_EQ(CourseStore::indexName("c42"), "c-c42-index");
    EXPECT_EQ(CourseStore::itemName("7", "12"), "c-7-i-12");
    // A dash separates the parts of a blob name and an underscore begins an escape, so both have
    // to be escaped when they occur in an id. The two digits are the character's code in hex: 2D
    // for the dash, 5F for the underscore.
    EXPECT_EQ(CourseStore::safeId("a-b"), "a_2Db");
    EXPECT_EQ(CourseStore::safeId("a_b"), "a_5Fb");
    EXPECT_EQ(CourseStore::safeId("../x"), "_2E_2E_2Fx");
    // Escaped names up to 96 characters stay; longer ones become "_h" and the
    // id's SHA-256, which also tells apart ids that differ only at the end.
    struct Case {
        std::string id, name;
    } cases[] = {
        {std::string(96, 'z'), std::string(96, 'z')},
        {std::string(97, 'z'),
         "_h2af80411b36eb6a26c661cf9c605466b162f4f70dba62621e5be4f6898b01468"},
        {std::string(200, 'z'),
         "_h983a71da81783dfb18f7617e411156a9b2655f48a769a001b7f88d4dfee2cb7b"},
        {std::string(32, '-'),
         [] {
             // The limit counts escaped characters: 32 dashes give 32 * 3 = 96 and stay, while 33
             // give 99 and are hashed. "_h" cannot be mistaken for an escape, since h is not a hex
             // digit.
             std::string escaped;
             for (int i = 0; i < 32; ++i)
                 escaped += "_2D";
             return escaped;
         }()},
        {std::string(33, '-'),
         "_h484bab3a0214c3b181d625e1b17b2a72164f160637678742d633fd2b20a9b510"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CourseStore::safeId(c.id), c.name) << c.id.size() << " x " << c.id[0];
    EXPECT_NE(CourseStore::safeId(std::string(199, 'z') + "y"),
              CourseStore::safeId(std::string(200, 'z')));
}

TEST_F(CourseStoreTest, UnreadableBlobsReadAsEmpty) {
    // One element without "enrolled" spoils the whole list.
    store.setBlob("courses-listed",
                  R"([{"id":"1","title":"A","enrolled":true},{"id":"2","title":"B"}])");
    EXPECT_TRUE(courses.list().empty());
    store.setBlob("courses-saved", R"(["1", 2])");
    EXPECT_TRUE(courses.savedIds().empty());
    // The item has an id but no title, type or saved mark, and that alone makes the whole record
    // unreadable.
    store.setBlob("c-1-index",
                  R"({"id":"1","title":"A","parts":[{"title":"x","items":[{"id":"i"}]}],
                                   "savedAt":1,"validatedAt":1,"complete":true})");
    EXPECT_EQ(courses.course("1"), std::nullopt);
    // Valid JSON is not enough: an item's content has to be an object.
    store.setBlob("c-1-i-2", "[1,2]");
    EXPECT_EQ(courses.item("1", "2"), std::nullopt);
    EXPECT_EQ(courses.lessonCSS(), "");
    // These bytes are not valid UTF-8 and read as no CSS, just as the absent blob did above.
    store.setBlob("courses-css", "\xff\xfe");
    EXPECT_EQ(courses.lessonCSS(), "");
    store.setBlob("courses-css", "body{color:red}");
    EXPECT_EQ(courses.lessonCSS(), "body{color:red}");
}

TEST_F(CourseStoreTest, ListRoundTripsInOrder) {
    // "2" stands before "1", so a list that came back sorted would fail.
    std::vector<ListedCourse> list = {{"2", "Two", "two", true}, {"1", "One", std::nullopt, false}};
    courses.setList(list);
    EXPECT_EQ(courses.list(), list);
    auto json = *json::parse(*store.blob("courses-listed"));
    EXPECT_FALSE(json[1].contains("slug"));
}

} // namespace
} // namespace tolvane
