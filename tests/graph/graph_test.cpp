#include <gtest/gtest.h>
#include "graph/graph.h"
TEST(Placeholder, Builds) { EXPECT_EQ(1, 1); }
