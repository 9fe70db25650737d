/*
 * One defaults object runs through the whole test, so each check builds on the value before it:
 * nothing, text, the number 0, then what the toggle wrote.
 */
#include "controller/settings.hpp"
#include "fakes/memory_defaults.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(Settings, SaveTopicsReadsTrueUnlessAFalseBooleanIsStored) {
    testing::MemoryDefaults defaults;
    EXPECT_TRUE(Settings::saveTopics(defaults));
    defaults.set("topics.save", "no");
    EXPECT_TRUE(Settings::saveTopics(defaults)) << "not a Boolean reads as true";
    defaults.set("topics.save", 0);
    EXPECT_TRUE(Settings::saveTopics(defaults));
    // With 0 stored the setting still reads true, so this first toggle writes a real false.
    Settings::toggleSaveTopics(defaults);
    EXPECT_EQ(defaults.value("topics.save"), Json(false));
    Settings::toggleSaveTopics(defaults);
    EXPECT_TRUE(Settings::saveTopics(defaults));
}

} // namespace
} // namespace tolvane
