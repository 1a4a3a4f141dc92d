// Detached process start.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ProcessStart.h"

// Checks that a detached start which cannot succeed throws in the caller.
TEST(ProcessStart, RefusesWhatCannotStart)
{
    TSystemProcessStarter starter;
    EXPECT_THROW(starter.StartDetached({}), std::runtime_error);
    EXPECT_THROW(starter.StartDetached({"relative/sh"}), std::runtime_error);
    // Non-empty and absolute, so only the missing file is left to refuse.
    EXPECT_THROW(starter.StartDetached({"/nonexistent/program"}), std::runtime_error);
}
