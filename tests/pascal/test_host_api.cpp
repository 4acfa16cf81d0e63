#include <gtest/gtest.h>
TEST(HostApi, Placeholder) {}
