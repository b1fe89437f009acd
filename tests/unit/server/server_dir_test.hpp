// The base of the server fixtures: a fresh directory per test for a server's logs, a
// capture of the records of "zolt.ostrel", and, after the test, every handler of that
// logger closed and removed and the directory deleted. A fixture makes its server in its
// own SetUp and drops it in TearDown before calling this one's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ostrel/core/logging.hpp"

namespace ostrel::testing {

class ServerDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("ostrel_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    get_logger("zolt.ostrel").close_handlers();
    std::filesystem::remove_all(dir_);
  }
  void attach_capture() { get_logger("zolt.ostrel").add_handler(capture_); }

  std::filesystem::path dir_;
  std::shared_ptr<CaptureHandler> capture_ = std::make_shared<CaptureHandler>();
};

}  // namespace ostrel::testing
