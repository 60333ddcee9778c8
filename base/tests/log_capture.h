/* Test fixture: runs a test in a fresh working directory with a trace file
 * registered for the test thread, so the lines the library logs can be read
 * back. */
#ifndef SESENC_BASE_TESTS_LOG_CAPTURE_H
#define SESENC_BASE_TESTS_LOG_CAPTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/om_log.h"

class LogCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sesenc-base-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        ASSERT_EQ(kaSeaLogInit(2), 0); /* 2: trace file for this thread */
    }
    void TearDown() override
    {
        while (kaSeaLogClear() == 0) {
        }
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
    }

    /* Everything logged so far. */
    std::string logged() const
    {
        std::string all;
        for (const auto &e : std::filesystem::directory_iterator(dir_ + "/log")) {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;
    std::filesystem::path old_cwd_;
};

#endif
