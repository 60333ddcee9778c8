/*
 * Helpers of the page-layer tests: capture files, a bare handle for feeding
 * decoders bytes, and a reader of the text sg_ses prints for pages 00h, 01h,
 * 02h, 05h, 07h and 0Ah (the independent decoding the tests compare
 * against).
 */
#ifndef SESENC_SES_ENC_SES_TESTS_SES_TEST_UTIL_H
#define SESENC_SES_ENC_SES_TESTS_SES_TEST_UTIL_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ses_enc/ses/ka_ses_enc.h"
#include "testbed/model/venc_captures.h"

namespace sestest {

using Bytes = std::vector<uint8_t>;

using venc::captures_dir;

// Gives nullopt when the file can't be opened and an empty string when it opens but holds nothing,
// so a caller can tell a missing capture from an empty one.
inline std::optional<std::string> read_text(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    // Streaming an empty file's buffer sets the failbit of ss, but str() still returns the empty
    // string, so no extra check is needed.
    ss << in.rdbuf();
    return ss.str();
}

/* Whitespace-separated hex bytes. */
inline std::optional<Bytes> read_hex(const std::string &path)
{
    auto text = read_text(path);
    if (!text)
        return std::nullopt;
    Bytes out;
    std::istringstream in(*text);
    std::string tok;
    // Extraction splits on blanks and line ends alike, so the number of bytes per line doesn't
    // matter. stoul throws on a token that doesn't begin with a hex number.
    while (in >> tok)
        out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return out;
}

/* A handle that owns no device: decoders are fed bytes directly. */
struct BareEnc {
    kaSeaEnc *enc;
    BareEnc()
    {
        // Zeroed memory stands for a handle that has read nothing: null page buffers, empty groups
        // and a cli_page of 0. put_page depends on it, because it frees the old buffer pointer
        // before storing a new one, and free accepts null.
        enc = static_cast<kaSeaEnc *>(std::calloc(1, sizeof(kaSeaEnc)));
        // Zero would be a valid file descriptor, so the zeroed field has to be replaced.
        enc->fd = -1;
        // hdd_records follows next until it is back at the head, so the zeroed links must be set
        // up before the list is walked.
        list_init(&enc->hdd_list);
    }
    ~BareEnc()
    {
        // The model hangs off pointers inside the handle, so it has to be released before the
        // handle's own memory goes.
        ses_release_enc_model(enc);
        std::free(enc);
    }
    // The destructor frees enc, so a copy would free the same handle twice.
    BareEnc(const BareEnc &) = delete;
    BareEnc &operator=(const BareEnc &) = delete;
    kaSeaEnc *operator->() { return enc; }
    // Lets a BareEnc be passed straight to the decoders, which take a plain kaSeaEnc pointer.
    // Ownership stays here, so that pointer must not outlive the object.
    operator kaSeaEnc *() { return enc; }
};

/* A page buffer whose storage is exactly the page (so a read past it is an
 * out-of-bounds access the sanitizer reports). */
struct ExactPage {
    kaSeaPageBuf buf{};
    // Holds the first n bytes of b, which is how the truncation tests cut a page. n must not
    // exceed b.size(), as the copy reads n bytes from b.
    explicit ExactPage(const Bytes &b, size_t n)
    {
        // malloc(0) may return null, so one byte is requested for an empty page. The buffer then
        // has a real pointer and a len of 0.
        buf.data = static_cast<uint8_t *>(std::malloc(n ? n : 1));
        if (n)
            std::memcpy(buf.data, b.data(), n);
        buf.len = buf.cap = n;
    }
    explicit ExactPage(const Bytes &b) : ExactPage(b, b.size()) {}
    ~ExactPage() { std::free(buf.data); }
    ExactPage(const ExactPage &) = delete;
    ExactPage &operator=(const ExactPage &) = delete;
};

/* Places bytes as one of the handle's page buffers. */
inline void put_page(kaSeaEnc *enc, uint32_t idx, const Bytes &b)
{
    // Replaces the page at idx with a copy of b that the handle owns. Views that elements hold
    // into the old buffer dangle from here on, so run the matching decoder again before reading
    // them.
    kaSeaPageBuf &p = enc->pages[idx];
    std::free(p.data);
    p.data = static_cast<uint8_t *>(std::malloc(b.size() ? b.size() : 1));
    if (!b.empty())
        std::memcpy(p.data, b.data(), b.size());
    p.len = p.cap = b.size();
}

/* ------------------------------------------------------ sg_ses text */

struct SgElem {
    // One element, or the overall descriptor of its type. Fields whose line was not found stay
    // unset, which keeps "not printed" apart from a printed zero.
    bool overall = false;
    // Stays -1 for an overall descriptor, since a number is printed for individual elements alone.
    int index = -1;
    std::string status;
    std::optional<int> temp_c;
    std::optional<int> rpm;
    std::optional<double> volts;
    // Unset when nothing follows the colon, and an empty string when sg_ses printed "<empty>".
    std::optional<std::string> desc;
    std::optional<int> high_crit, high_warn, low_warn, low_crit; /* temperature, Celsius */
};

// One type header together with the elements printed under it. Which members get filled depends on
// the page: count and text come from the configuration text, elems from the status, threshold and
// descriptor texts.
struct SgType {
    std::string name;
    int subenc = 0;
    int count = -1;
    std::string text;
    std::vector<SgElem> elems; /* overall first, where printed */
};

// Result for whichever page was parsed. A single struct serves them all, and members that the page
// doesn't print keep their defaults.
struct SgPage {
    std::vector<SgType> types;
    std::vector<int> pages;      /* page 00h */
    bool too_short = false;      /* "response too short" */
    std::optional<int> rel_es_id, es_procs;
    std::optional<std::string> logical_id;
};

// Reads the decimal number after the first occurrence of key. strtol skips leading blanks and
// stops at the first other character, so "Temperature=25 C" gives 25.
inline std::optional<int> s_int_field(const std::string &line, const std::string &key)
{
    const auto p = line.find(key);
    if (p == std::string::npos)
        return std::nullopt;
    const char *s = line.c_str() + p + key.size();
    char *end = nullptr;
    const long v = std::strtol(s, &end, 10);
    // No digits followed the key, as where a word is printed in place of a number. The field
    // counts as absent, not as 0.
    if (end == s)
        return std::nullopt;
    return static_cast<int>(v);
}

// Reads the text line by line and keeps its place in the result itself: the current type is the
// last of out.types and the current element the last of that type's elems. A line is therefore
// credited to the nearest type and element printed above it.
inline SgPage parse_sg_ses(const std::string &text)
{
    static const std::regex type_re(R"(^\s+Element type: (.*), subenclosure id: (\d+))");
    static const std::regex elem_re(R"(^\s+Element (\d+) descriptor:( (.*))?$)");
    static const std::regex overall_re(R"(^\s+Overall descriptor:( (.*))?$)");
    static const std::regex page_re(R"(\[0x([0-9a-f]+)\]\s*$)");
    static const std::regex eli_re(R"(enclosure logical identifier \(hex\): ([0-9a-f]+))");
    SgPage out;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    bool in_supported = false;
    while (std::getline(in, line)) {
        // Lines starting with '#' are skipped as annotations, so they can't be mistaken for
        // decoded text.
        if (!line.empty() && line[0] == '#')
            continue;
        if (line.find("response too short") != std::string::npos)
            out.too_short = true;
        if (line.rfind("Supported diagnostic pages", 0) == 0) {
            // Nothing resets this flag: once the heading is seen, the rest of the text is read as
            // a list of pages.
            in_supported = true;
            continue;
        }
        if (in_supported) {
            if (std::regex_search(line, m, page_re))
                out.pages.push_back(static_cast<int>(std::stoul(m[1], nullptr, 16)));
            continue;
        }
        // With several subenclosure descriptors each such line overwrites the one before, so the
        // last descriptor's numbers remain. The logical identifier below behaves the same way.
        if (auto v = s_int_field(line, "relative ES process id: ")) {
            out.rel_es_id = v;
            out.es_procs = s_int_field(line, "number of ES processes: ");
            continue;
        }
        if (std::regex_search(line, m, eli_re)) {
            out.logical_id = m[1];
            continue;
        }
        if (std::regex_search(line, m, type_re)) {
            out.types.push_back(SgType{m[1], std::stoi(m[2]), -1, {}, {}});
            continue;
        }
        // Lines above the first type header belong to no type, and back() on an empty vector would
        // be undefined.
        if (out.types.empty())
            continue;
        SgType &t = out.types.back();
        if (auto v = s_int_field(line, "number of possible elements: ")) {
            t.count = *v;
            continue;
        }
        // A type text is accepted only before the type's first element and with nothing but blanks
        // in front of it. A descriptor that happens to contain "text: " therefore can't replace
        // it. The 6 is the length of "text: ".
        const auto tp = line.find("text: ");
        if (t.elems.empty() && tp != std::string::npos &&
            line.find_first_not_of(' ') == tp) {
            t.text = line.substr(tp + 6);
            continue;
        }
        if (std::regex_match(line, m, overall_re)) {
            SgElem e;
            e.overall = true;
            // "Overall descriptor: <empty>" gives an empty string, while "Overall descriptor:"
            // with nothing behind it leaves desc unset.
            if (m[1].matched)
                e.desc = m[2].str() == "<empty>" ? "" : m[2].str();
            t.elems.push_back(e);
            continue;
        }
        if (std::regex_match(line, m, elem_re)) {
            SgElem e;
            e.index = std::stoi(m[1]);
            if (m[2].matched)
                e.desc = m[3].str() == "<empty>" ? "" : m[3].str();
            t.elems.push_back(e);
            continue;
        }
        if (t.elems.empty())
            continue;
        SgElem &e = t.elems.back();
        // From here on the checks don't skip to the next line, since one line may carry several
        // fields. The 8 is the length of "status: ".
        if (const auto sp = line.find("status: "); sp != std::string::npos)
            e.status = line.substr(sp + 8);
        if (auto v = s_int_field(line, "Temperature="))
            e.temp_c = v;
        if (auto v = s_int_field(line, "Actual speed="))
            e.rpm = v;
        if (const auto vp = line.find("Voltage: "); vp != std::string::npos)
            e.volts = std::strtod(line.c_str() + vp + 9, nullptr);
        // The thresholds come on two lines: the low pair is recognised by "(in Celsius)", the high
        // pair by "high critical=". High lines with a percent sign are passed over, because these
        // fields hold degrees.
        if (line.find("(in Celsius)") != std::string::npos) {
            e.low_warn = s_int_field(line, "low warning=");
            e.low_crit = s_int_field(line, "low critical=");
        } else if (line.find("high critical=") != std::string::npos &&
                   line.find('%') == std::string::npos) {
            e.high_crit = s_int_field(line, "high critical=");
            e.high_warn = s_int_field(line, "high warning=");
        }
    }
    return out;
}

/* ------------------------------------------- disk records (page 0Ah) */

/* What a disk record keeps of a device-slot descriptor: the slot number and
 * the last phy's SATA flag and addresses. */
struct SlotRec {
    int slot;
    int sata;
    uint64_t attached, sas;
    // Compares all four members, which lets a test compare whole vectors of records in one
    // expectation.
    bool operator==(const SlotRec &) const = default;
};

// Used by gtest to print records that differ. The longest output is 69 characters, two
// 11-character ints and two 16-digit addresses included, so 96 bytes suffice.
inline std::ostream &operator<<(std::ostream &o, const SlotRec &r)
{
    char b[96];
    std::snprintf(b, sizeof b, "{slot %d sata %d %016llx %016llx}", r.slot, r.sata,
                  static_cast<unsigned long long>(r.attached), static_cast<unsigned long long>(r.sas));
    return o << b;
}

/* The handle's disk records, in list order. */
inline std::vector<SlotRec> hdd_records(kaSeaEnc *enc)
{
    // SAS addresses are stored most significant byte first, so each step shifts the value up by 8
    // bits and adds the next byte.
    const auto be64 = [](const uint8_t *p) {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++)
            v = v << 8 | p[i];
        return v;
    };
    std::vector<SlotRec> out;
    // The list is circular and its head is no record, so the walk ends on returning to the head.
    // An empty list gives no records.
    for (list_head *p = enc->hdd_list.next; p != &enc->hdd_list; p = p->next) {
        const kaSeaHddElem *h = list_entry(p, kaSeaHddElem, link);
        out.push_back({h->slot_no, h->is_sata, be64(h->attached_sas_addr), be64(h->sas_addr)});
    }
    return out;
}

/* The slot records of sg_ses's decoding of page 0Ah: one per SAS
 * descriptor under a device-slot or array-device-slot type, with its slot
 * number (its place among the slot descriptors where sg_ses prints none, as
 * without EIP) and its last phy's SATA flag and addresses. Invalid
 * descriptors give none. */
inline std::vector<SlotRec> parse_sg_ses_slots(const std::string &text)
{
    static const std::regex type_re(R"(^ +Element type: (.*), subenclosure id:)");
    // A descriptor starts with either "Element index: 3" or "Element 3 descriptor", and both forms
    // open a new record.
    static const std::regex desc_re(R"(^ +Element (index: \d+|\d+ descriptor))");
    static const std::regex addr_re(R"(SAS address: 0x([0-9a-f]+))");
    std::vector<SlotRec> out;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    bool in_slots = false, sas = false;
    int place = 0;
    SlotRec cur{};
    // Closes the current descriptor, keeping it only if a SAS protocol line was seen. Clearing sas
    // afterwards means a second flush can't store the same record twice.
    const auto flush = [&] {
        if (sas)
            out.push_back(cur);
        sas = false;
    };
    while (std::getline(in, line)) {
        // A type header also ends the last descriptor of the type before it, so flush has to run
        // before in_slots changes.
        if (std::regex_search(line, m, type_re)) {
            flush();
            in_slots = m[1] == "Array device slot" || m[1] == "Device slot";
        } else if (!in_slots) {
            continue;
        } else if (std::regex_search(line, desc_re)) {
            flush();
            // place counts the descriptors of all slot types, those without SAS data included, and
            // serves as slot number until a "device slot number: " line overrides it. If the
            // second of three descriptors is invalid, the records get slots 0 and 2.
            cur = SlotRec{place++, 0, 0, 0};
        } else if (line.find("Transport protocol: SAS") != std::string::npos) {
            sas = true;
        } else if (auto v = s_int_field(line, "device slot number: ")) {
            cur.slot = *v;
        } else if (line.find("target port for:") != std::string::npos) {
            // Each phy overwrites the flag, and its addresses likewise, so the last phy's values
            // remain.
            cur.sata = line.find("SATA_device") != std::string::npos;
        } else if (std::regex_search(line, m, addr_re)) {
            (line.find("attached") != std::string::npos ? cur.attached : cur.sas) = std::stoull(m[1], nullptr, 16);
        }
    }
    // No line follows the last descriptor to close it, so it is stored here.
    flush();
    return out;
}

/* Element type code of an sg_ses type name; -1 when unknown. */
inline int sg_type_code(const std::string &name)
{
    static const std::map<std::string, int> names = {
        {"Unspecified", 0x00}, {"Device slot", 0x01}, {"Power supply", 0x02}, {"Cooling", 0x03},
        {"Temperature sensor", 0x04}, {"Door lock", 0x05}, {"Audible alarm", 0x06},
        {"Enclosure services controller electronics", 0x07},
        {"SCC controller electronics", 0x08}, {"Nonvolatile cache", 0x09},
        {"Invalid operation reason", 0x0A}, {"Uninterruptible power supply", 0x0B},
        {"Display", 0x0C}, {"Key pad entry", 0x0D}, {"Enclosure", 0x0E},
        {"SCSI port/transceiver", 0x0F}, {"Language", 0x10}, {"Communication port", 0x11},
        {"Voltage sensor", 0x12}, {"Current sensor", 0x13}, {"SCSI target port", 0x14},
        {"SCSI initiator port", 0x15}, {"Simple subenclosure", 0x16},
        {"Array device slot", 0x17}, {"SAS expander", 0x18}, {"SAS connector", 0x19},
    };
    if (auto it = names.find(name); it != names.end())
        return it->second;
    // Vendor types have no name of their own; the code is taken from the brackets, so "vendor
    // specific [0x81]" gives 81h.
    static const std::regex vendor_re(R"(vendor specific \[0x([0-9a-f]+)\])");
    std::smatch m;
    if (std::regex_match(name, m, vendor_re))
        return static_cast<int>(std::stoul(m[1], nullptr, 16));
    return -1;
}

/* sg_ses's name of an element status code. */
inline std::string sg_status_name(uint8_t code)
{
    // The position in the array is the status code, so the order must not change. Codes from 9 up
    // are spelled out as reserved.
    static const char *const names[] = {"Unsupported", "OK", "Critical", "Noncritical",
                                        "Unrecoverable", "Not installed", "Unknown",
                                        "Not available", "No access allowed"};
    return code < 9 ? names[code] : "reserved [" + std::to_string(code) + "]";
}

} // namespace sestest

#endif
