/*
 * The enclosure's command log: filters and the JSON-lines form.
 */
#include "testbed/model/venc_internal.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace venc {

// Selects entries from a command log and turns entries into JSON lines. The text overload parses
// its match and hands over to this one, which copies hits in log order; the file writer puts each
// log_entry_json result on its own line.
std::vector<LogEntry> filter_log(const std::vector<LogEntry> &log, const CommandMatch &m)
{
    std::vector<LogEntry> out;
    for (const LogEntry &e : log)
        if (m.matches(e.cdb, e.data_out))
            out.push_back(e);
    return out;
}

std::vector<LogEntry> filter_log(const std::vector<LogEntry> &log, const std::string &match)
{
    // The parse error is dropped, so a caller cannot tell a bad match text from one that hits
    // nothing.
    auto m = parse_command_match(match, nullptr);
    if (!m)
        return {};
    return filter_log(log, *m);
}

std::string log_entry_json(const LogEntry &e)
{
    // ordered_json keeps insertion order; plain json would sort the keys.
    nlohmann::ordered_json j;
    j["seq"] = e.seq;
    j["time_ns"] = e.time_ns;
    j["cdb"] = wire::to_hex(e.cdb);
    j["dxfer_len"] = e.dxfer_len;
    // Left out when empty, unlike sense, which is then an empty string.
    if (!e.data_out.empty())
        j["data_out"] = wire::to_hex(e.data_out);
    j["errno"] = e.ioctl_errno;
    j["status"] = e.status;
    j["host_status"] = e.host_status;
    j["sense"] = wire::to_hex(e.sense);
    j["data_in_len"] = e.data_in_len;
    j["resid"] = e.resid;
    if (!e.fault.empty())
        j["fault"] = e.fault;
    return j.dump();
}

bool write_log_jsonl(const std::vector<LogEntry> &log, const std::string &path, std::string *error)
{
    std::ofstream f(path, std::ios::trunc);
    if (!f) {
        if (error)
            *error = "cannot open log file " + path;
        return false;
    }
    for (const LogEntry &e : log)
        f << log_entry_json(e) << '\n';
    // Flushing first lets the check below see errors from writes still buffered.
    f.flush();
    if (!f) {
        if (error)
            *error = "cannot write log file " + path;
        return false;
    }
    return true;
}

} // namespace venc
