#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace testsupport {

// The `Failure` that `operation` throws. Any other outcome fails the test and throws on, so that
// the caller's checks of the failure never run on a made-up one.
template <typename Failure>
Failure failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Failure& failure) {
        return failure;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "other failure: " << other.what();
        throw;
    }
    ADD_FAILURE() << "no failure";
    throw std::logic_error("no failure");
}

}  // namespace testsupport
