/*
 * A temporary directory for the firmware tests, removed with everything in
 * it when the test ends.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_TESTS_FW_TEST_UTIL_H
#define SESENC_SES_ENC_ENC_MGR_TESTS_FW_TEST_UTIL_H

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fwtest {

// Owns one directory for the life of the object, so a test keeps it in scope while the paths
// returned by write are in use.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X's in place, so the template is a writable local array; path_
        // copies the result before the array goes away.
        char tmpl[] = "/tmp/fw_test_XXXXXX";
        const char *d = mkdtemp(tmpl);
        path_ = d ? d : "";
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    // Two copies would remove the same directory, the first while the other still uses it.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string write(const std::string &name, const std::string &text) const
    {
        const std::string p = path_ + "/" + name;
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }

private:
    std::string path_;
};

} // namespace fwtest

#endif
