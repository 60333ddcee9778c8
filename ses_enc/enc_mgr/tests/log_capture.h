/* Captures what the event-log printer writes: g_output_file points at a
 * memory stream for the capture's life. */
#ifndef SESENC_SES_ENC_ENC_MGR_TESTS_LOG_CAPTURE_H
#define SESENC_SES_ENC_ENC_MGR_TESTS_LOG_CAPTURE_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ses_enc/enc_mgr/ka_log_print.h"

namespace log_test {

class Capture {
public:
    Capture() : f_(open_memstream(&buf_, &size_)) { g_output_file = f_; }
    ~Capture()
    {
        g_output_file = nullptr;
        if (f_)
            std::fclose(f_);
        std::free(buf_);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    FILE *stream() { return f_; }
    /* Everything written so far. */
    std::string text()
    {
        std::fflush(f_);
        return std::string(buf_, size_);
    }

private:
    char *buf_ = nullptr;
    size_t size_ = 0;
    FILE *f_;
};

inline const std::string kTitle =
    "------------------------------------------------ Local Event Log"
    "------------------------------------------------------------------------\n";
inline const std::string kHeader =
    "No.    Time          Element                                        Event Type"
    "              Event Attribute           Event Data\n";

/* A line laid out by hand: each field starts at its column (0, 7, 21, 68,
 * 92, 118) or right after the previous one when that one reaches it. */
inline std::string line(const std::string &no, const std::string &time, const std::string &elem,
                        const std::string &type, const std::string &attr, const std::string &data)
{
    std::string s;
    auto at = [&s](size_t col, const std::string &field) {
        if (s.size() < col)
            s.append(col - s.size(), ' ');
        s += field;
    };
    at(0, no);
    at(7, time);
    at(21, elem);
    at(68, type);
    at(92, attr);
    at(118, data);
    return s + "\n";
}

} // namespace log_test

#endif
