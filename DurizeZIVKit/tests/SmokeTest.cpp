#include "Connection/VNCConnection.h"

#include <gtest/gtest.h>

TEST(Smoke, Builds) { SUCCEED(); }
