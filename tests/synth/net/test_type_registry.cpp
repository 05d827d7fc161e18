// The network's registry of module types, in a program that installs no
// types at start: the network alone knows none.
#include <gtest/gtest.h>

#include "synth/net/tembra.h"

namespace {

intptr_t fake_type(int, const tembra_event* e, tembra_net*) {
    return e->command == TEMBRA_CMD_NAME ? reinterpret_cast<intptr_t>("Fake") : 0;
}
constexpr tembra_type_table fake_types = {nullptr, fake_type};
constexpr tembra_type_table other_types = {nullptr, fake_type};

// Each death test runs in a fresh process of its own, whatever this process
// installed before.
class TypeRegistryDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TypeRegistryDeathTest, UsingTheTypesBeforeInstallationStopsTheProgram) {
    EXPECT_DEATH(tembra_module_types(), "before the program installed them");
    EXPECT_DEATH(tembra_find_type("Fake", nullptr), "before the program installed them");
    EXPECT_DEATH(tembra_effect_types(nullptr), "before the program installed them");
}

TEST_F(TypeRegistryDeathTest, TheInstalledTableServesEveryLookupAndStaysTheOnlyOne) {
    tembra_types_register(&fake_types);
    tembra_types_register(&fake_types);  // the same table again: harmless
    EXPECT_EQ(&tembra_module_types(), &fake_types);
    EXPECT_EQ(tembra_find_type("Fake", nullptr), fake_type);
    EXPECT_EQ(tembra_find_type("Amplifier", nullptr), tembra_default_handler);
    // Same contents, another table: the type numbers could drift apart.
    EXPECT_DEATH(tembra_types_register(&other_types), "second, different table");
}

}  // namespace
