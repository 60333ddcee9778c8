/*
 * Firmware packages: the image-list reader's cases, the single item of a
 * command-line image, and the unpacker on good and hostile zip archives
 * (made here with Python's zipfile) in a private scratch directory.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "fw_test_util.h"
#include "ses_enc/enc_mgr/ka_fw_image_list.h"
#include "base/om_reason.h"
#include "ses_enc/enc_mgr/ka_fw_upgrade.h"
#include "testbed/proc/venc_proc.h"

namespace {

namespace fs = std::filesystem;

using fwtest::TempDir;

// A copy of what matters in a list node, compared as a whole. The copies stay valid after the list
// is destroyed.
struct Item {
    std::string name;
    uint32_t type;
    uint32_t method;
    uint8_t buffer_id;
    bool operator==(const Item &) const = default;
};

std::vector<Item> items(const list_head *head)
{
    std::vector<Item> out;
    // The list is circular and ends where the walk is back at the head, which is no item itself.
    // New items go in at the front, so the expected lists name the last image line first.
    for (const list_head *n = head->next; n != head; n = n->next) {
        const auto *it = list_entry(const_cast<list_head *>(n), kaSeaFwImageItem, list);
        // Just the file name is kept, since the directory in front of it is a scratch directory.
        out.push_back({fs::path(it->path).filename().string(), it->image_type, it->upgrade_method,
                       it->buffer_id});
    }
    return out;
}

struct ListCase {
    const char *what;
    std::string text;
    int result;
    // The test puts 99 and "----" in before the call, so a case can tell a value that was never
    // written from one that was written as 0.
    uint32_t platform; /* 99: not written */
    const char *version; /* "----": not written */
    std::vector<Item> list;
    // Empty by default: a case that succeeds also checks that no reason is left over from the
    // failed case before it.
    const char *reason = ""; /* what om_reason() names: the line and the rule */
};

class ImageListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *f : {"a.bin", "b.bin", "version_1.bin", "c.bin"})
            dir_.write(f, "image bytes");
        // Both names exist as files, so the 40-character one can be refused for its length alone
        // and not as a missing file.
        dir_.write(std::string(39, 'n'), "image bytes");
        dir_.write(std::string(40, 'n'), "image bytes");
        ASSERT_EQ(symlink((dir_.path() + "/a.bin").c_str(), (dir_.path() + "/link.bin").c_str()), 0);
        list_init(&head_);
    }
    void TearDown() override
    {
        kaSeaFwImageListDestroy(&head_);
        kaSeaSettingsSelect(nullptr);
    }
    // The list is written next to the images, over the one of the call before. Items go into
    // head_, which the caller has to empty first if it wants this call's items alone.
    int read(const std::string &text, uint32_t *platform, char *version)
    {
        const std::string conf = dir_.write("list.conf", text);
        return kaSeaFwImageListRetrieve(dir_.path().c_str(), conf.c_str(), platform, version, &head_);
    }

    TempDir dir_;
    list_head head_{};
};

TEST_F(ImageListTest, Cases)
{
    // With the "#" this makes 1023 characters, the longest line the reader takes. The case that
    // adds one more "x" is refused.
    const std::string long_comment = "#" + std::string(1022, 'x');
    // In the expected items the types run boot 0, boot_cfg 1, uvt_cfg 2, uvt 3, cpld 4, psu 5, and
    // the methods microcode 0, string_out 1, write_buffer 2; the buffer id is 0 when the line
    // gives none. The result is -1 for a bad image line or an overlong one, 19 for a bad platform
    // or version and 17 for a list with no image. Types match in either case ("UVT"), platforms do
    // not ("Merl"). Platform and version are written as their lines are read, so they are set even
    // where the result is 17.
    const ListCase cases[] = {
        {"full list", "platform: merl2.5\nversion: A123\nimage: a.bin uvt_cfg string_out\nimage: b.bin UVT string_out 5\n",
         0, 1, "A123", {{"b.bin", 3, 1, 5}, {"a.bin", 2, 1, 0}}},
        {"leading blanks", "   image: a.bin uvt microcode\n", 0, 99, "----", {{"a.bin", 3, 0, 0}}},
        {"comment after the value", "platform: huna # rack 2\nimage: a.bin uvt microcode\n", 0, 4, "----", {{"a.bin", 3, 0, 0}}},
        {"name inside the value", "platform:xmerlx\nimage: a.bin boot write_buffer 255\n", 0, 8, "----", {{"a.bin", 0, 2, 255}}},
        {"case-sensitive platform", "platform: Merl\n", 19, 99, "----", {}, "line 1: the platform names no model this program knows"},
        {"short version", "version:  12\n", 19, 99, "----", {}, "line 1: the version has fewer than 4 characters"},
        {"long version", "version: 1234567\nimage: a.bin psu microcode\n", 0, 99, "1234", {{"a.bin", 5, 0, 0}}},
        {"no blank after the type", "image: a.bin boot\n", -1, 99, "----", {}, "line 1: image line without its method"},
        {"unknown method", "image: a.bin boot flash\n", -1, 99, "----", {}, "line 1: method flash is none of microcode, string_out, write_buffer"},
        {"unknown type", "image: a.bin flash microcode\n", -1, 99, "----", {}, "line 1: image type flash is none of boot, boot_cfg, uvt_cfg, uvt, cpld, psu"},
        {"39-character name", "image: " + std::string(39, 'n') + " cpld microcode\n", 0, 99, "----",
         {{std::string(39, 'n'), 4, 0, 0}}},
        {"40-character name", "image: " + std::string(40, 'n') + " cpld microcode\n", -1, 99, "----", {}, "line 1: an image line field of 40 characters (1 to 39)"},
        {"no image line", "# only\n\r\n\nplatform: qor\nversion: 9999\n", 17, 6, "9999", {}, "the list names no image"},
        {"kind from the key", "image: version_1.bin uvt microcode\n", 0, 99, "----", {{"version_1.bin", 3, 0, 0}}},
        {"platform line without a colon", "platform merl\nimage: a.bin uvt microcode\n", 0, 99, "----", {{"a.bin", 3, 0, 0}}},
        {"image line without a colon", "image a.bin uvt microcode\n", -1, 99, "----", {}, "line 1: image line without ':'"},
        {"a name leaving the directory", "image: ../a.bin uvt microcode\n", -1, 99, "----", {}, "line 1: image file name ../a.bin is not a plain name"},
        {"a name with a directory", "image: sub/a.bin uvt microcode\n", -1, 99, "----", {}, "line 1: image file name sub/a.bin is not a plain name"},
        {"the directory itself", "image: . uvt microcode\n", -1, 99, "----", {}, "line 1: image file name . is not a plain name"},
        {"a symlinked image", "image: link.bin uvt microcode\n", -1, 99, "----", {}, "line 1: image link.bin cannot be used: it is a symbolic link"},
        {"a missing image", "image: missing.bin uvt microcode\n", -1, 99, "----", {}, "line 1: image missing.bin cannot be used: No such file or directory"},
        /* The list's own text reaches the terminal only escaped. */
        {"an escape sequence in a name", "image: \x1b[2J\x1b]0;x\x07.bin uvt microcode\n", -1, 99, "----", {},
         "line 1: image \\x1B[2J\\x1B]0;x\\x07.bin cannot be used: No such file or directory"},
        {"an escape sequence in a type", "image: a.bin \x1b[31muvt microcode\n", -1, 99, "----", {},
         "line 1: image type \\x1B[31muvt is none of boot, boot_cfg, uvt_cfg, uvt, cpld, psu"},
        {"buffer id with leading zeros", "image: a.bin uvt write_buffer 0007\n", 0, 99, "----", {{"a.bin", 3, 2, 7}}},
        {"buffer id 256", "image: a.bin uvt write_buffer 256\n", -1, 99, "----", {}, "line 1: buffer id 256 is not 0 to 255"},
        {"negative buffer id", "image: a.bin uvt write_buffer -1\n", -1, 99, "----", {}, "line 1: buffer id -1 is not 0 to 255"},
        {"buffer id not a number", "image: a.bin uvt write_buffer 3x\n", -1, 99, "----", {}, "line 1: buffer id 3x is not 0 to 255"},
        {"a tab does not separate", "image: a.bin\tuvt microcode\n", -1, 99, "----", {}, "line 1: image line without its method"},
        {"items before a bad line stay", "image: a.bin uvt microcode\nimage: b.bin boot\n", -1, 99, "----",
         {{"a.bin", 3, 0, 0}}, "line 2: image line without its method"},
        {"a line of 1023 characters", long_comment + "\nimage: c.bin uvt microcode", 0, 99, "----", {{"c.bin", 3, 0, 0}}},
        {"a line of 1024 characters", long_comment + "x\nimage: c.bin uvt microcode\n", -1, 99, "----", {}, "line 1 is longer than 1023 characters"},
        {"carriage returns", "platform: kalta\r\nimage: a.bin uvt microcode\r\n", 0, 3, "----", {{"a.bin", 3, 0, 0}}},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.what);
        kaSeaSettingsSelect(&g_settings_sesfwup);
        // A case may leave items behind, even one that fails, as "items before a bad line stay"
        // expects.
        kaSeaFwImageListDestroy(&head_);
        uint32_t platform = 99;
        // Four characters without a terminator, which is why the comparison below gives the
        // length. Of "1234567" the first four are kept.
        char version[4] = {'-', '-', '-', '-'};
        EXPECT_EQ(read(c.text, &platform, version), c.result);
        EXPECT_EQ(platform, c.platform);
        EXPECT_EQ(std::string(version, 4), c.version);
        EXPECT_EQ(items(&head_), c.list);
        EXPECT_EQ(std::string(om_reason()), c.reason);
    }
}

TEST_F(ImageListTest, PlatformTableIsTheProgramsOwn)
{
    uint32_t platform = 99;
    kaSeaSettingsSelect(&g_settings_sesfwup);
    // This program's table has no such platform, so the line itself is refused.
    EXPECT_EQ(read("platform: t5527\n", &platform, nullptr), 19);
    kaSeaSettingsSelect(&g_settings_sesdiag);
    // The other program knows the name and sets 4, the number that "huna" has in the first
    // program's table. The 17 comes later, because the text has no image line.
    EXPECT_EQ(read("platform: t5527\n", &platform, nullptr), 17);
    EXPECT_EQ(platform, 4u);
}

TEST_F(ImageListTest, AListFileThatCannotBeReadIsRefused)
{
    uint32_t platform = 0;
    char version[4];
    EXPECT_EQ(kaSeaFwImageListRetrieve(dir_.path().c_str(), (dir_.path() + "/none.conf").c_str(),
                                       &platform, version, &head_),
              -1);
    const std::string fifo = dir_.path() + "/fifo.conf";
    // Opening a FIFO for reading normally waits for a writer, and there is none here. A reader
    // that opened it like a plain file would hang this test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(kaSeaFwImageListRetrieve(dir_.path().c_str(), fifo.c_str(), &platform, version, &head_), -1);
    EXPECT_EQ(kaSeaFwImageListRetrieve(dir_.path().c_str(), dir_.path().c_str(), &platform, version, &head_), -1);
}

TEST_F(ImageListTest, SingleItemOfACommandLineImage)
{
    kaSeaFwUpgrade up{};
    list_init(&up.image_list);
    const std::string a = dir_.path() + "/a.bin";
    // The last two arguments are the method and the buffer id. Method 3 is past the last one, 2,
    // so an existing file is refused all the same; the next two calls fail on a missing file and
    // on an overlong path.
    EXPECT_EQ(kaCreateAndAddImageFileItemExt(&up, a.c_str(), 3, 0), 2);
    EXPECT_EQ(kaCreateAndAddImageFileItemExt(&up, (dir_.path() + "/none").c_str(), 0, 0), 2);
    EXPECT_EQ(kaCreateAndAddImageFileItemExt(&up, std::string(4096, 'p').c_str(), 0, 0), 2);
    EXPECT_EQ(kaCreateAndAddImageFileItemExt(&up, a.c_str(), 1, 0), 0);
    /* A symlink named on the command line is the user's own choice. */
    EXPECT_EQ(kaCreateAndAddImageFileItemExt(&up, (dir_.path() + "/link.bin").c_str(), 2, 3), 0);
    // The three refused calls have left nothing in the list. Both items have type 6, "other", as a
    // command line gives no image type.
    EXPECT_EQ(items(&up.image_list), (std::vector<Item>{{"link.bin", 6, 2, 3}, {"a.bin", 6, 1, 0}}));
    kaSeaFwImageListDestroy(&up.image_list);
    // The head is an empty list again after Destroy and not just freed memory, so it can be used
    // further.
    EXPECT_TRUE(list_empty(&up.image_list));
    kaSeaFwImageListDestroy(nullptr);
}

TEST(FwNames, ImageTypesAndStatusTexts)
{
    const char *types[] = {"boot", "boot_cfg", "uvt_cfg", "uvt", "cpld", "psu", "other", "other"};
    // Types 0 to 6 are asked for as they are; the eighth round asks for 99, to show that a number
    // beyond the known ones is "other" as well.
    for (uint32_t t = 0; t < 8; t++)
        EXPECT_STREQ(kaSeaImageType2Str(t == 7 ? 99 : t), types[t]);
    EXPECT_STREQ(kaSeaUpgradeSatus2Str(11), "SEA_FW_ACTIVE_SUCCESS.");
    EXPECT_STREQ(kaSeaUpgradeSatus2Str(20), "SEA_FW_UPGRADE_WHOLE_PROCESS_SUCCESS.");
    // A status without a text of its own gets this fallback, which is compared with its newline.
    EXPECT_STREQ(kaSeaUpgradeSatus2Str(3), "UnKonwn Upgrade Status\n");
}

/* ------------------------------------------------------------- unpacking */

/* Members are "name=data", "name=->target" (a symlink), "name=*N" (N
 * MiB of zeros, deflated: a package that expands far beyond its size) or
 * "name=%N" (one byte whose central directory entry declares N bytes). */
constexpr const char *kZipScript = R"PY(
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out, 'w', compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for spec in sys.argv[3:]:
        name, _, data = spec.partition('=')
        if data.startswith('->'):
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = 0o120777 << 16
            z.writestr(info, data[2:])
        elif data.startswith('*'):
            with z.open(name, 'w', force_zip64=True) as f:
                chunk = bytes(1 << 20)
                for i in range(int(data[1:])):
                    f.write(chunk)
        elif data.startswith('%'):
            z.writestr(name, 'x')
            z.getinfo(name).file_size = int(data[1:])
        else:
            z.writestr(name, data)
if sys.argv[2] == 'cut':
    b = open(out, 'rb').read()
    open(out, 'wb').write(b[:len(b) * 2 // 3])
)PY";

struct ZipCase {
    const char *what;
    // The members are in the notation of kZipScript.
    std::vector<std::string> members;
    bool cut;
    int result;
    std::string reason; /* what om_reason() says */
};

class UnpackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = dir_.path();
        dir_.write("outside.txt", "keep");
    }
    void TearDown() override { kaSeaSettingsSelect(nullptr); }
    std::string make_zip(const std::string &name, const std::vector<std::string> &members, bool cut)
    {
        const std::string path = root_ + "/" + name;
        // With python3 -c the script's sys.argv[0] is "-c", so the path is argv[1], the mode
        // argv[2] and the members start at argv[3]. "cut" keeps the first two thirds of the file
        // and so drops the central directory, which a zip archive has at its end. A "%N" member
        // gets its declared size after it is written, so just the central directory, written on
        // closing, carries the false number.
        std::vector<std::string> argv = {"python3", "-c", kZipScript, path, cut ? "cut" : "whole"};
        argv.insert(argv.end(), members.begin(), members.end());
        const auto r = venc::proc::run(argv);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }
    int unpack(const std::string &pkg)
    {
        // Both buffers are cleared, so an empty list_out_ after a refusal cannot be confused with
        // the path of an earlier call.
        std::memset(dir_out_, 0, sizeof dir_out_);
        std::memset(list_out_, 0, sizeof list_out_);
        // Root, subdirectory and number 42 together make the path that unpack_dir() spells out;
        // the two have to be changed together.
        return ses_unpack_full_image_in(root_.c_str(), "RVK_QNB/ses", 42, pkg.c_str(), dir_out_, list_out_);
    }
    std::string unpack_dir() const { return root_ + "/RVK_QNB/ses/42"; }

    TempDir dir_;
    std::string root_;
    char dir_out_[KA_SEA_FW_UNPACK_PATH_MAX];
    char list_out_[KA_SEA_FW_UNPACK_PATH_MAX];
};

TEST_F(UnpackTest, APackageUnpacksIntoAFreshPrivateDirectory)
{
    /* What an earlier run left: its files and a planted link go first. */
    fs::create_directories(unpack_dir());
    std::ofstream(unpack_dir() + "/old.bin") << "old";
    // The planted link has the name of a member. Written through, the four "A"s of a.bin would end
    // up in outside.txt.
    ASSERT_EQ(symlink((root_ + "/outside.txt").c_str(), (unpack_dir() + "/a.bin").c_str()), 0);
    // Both files lie in fw/ inside the package but are expected directly in the unpack directory:
    // members are unpacked by base name. The bare "fw/" is a directory entry and is not in the
    // way.
    const std::string pkg = make_zip("pkg.zip", {"fw/a.bin=AAAA", "fw/b.conf=image: a.bin uvt microcode\n", "fw/"}, false);
    ASSERT_EQ(unpack(pkg), 0);
    EXPECT_EQ(std::string(dir_out_), unpack_dir());
    EXPECT_EQ(std::string(list_out_), unpack_dir() + "/b.conf");
    EXPECT_FALSE(fs::exists(unpack_dir() + "/old.bin"));
    EXPECT_FALSE(fs::is_symlink(unpack_dir() + "/a.bin"));
    std::ifstream outside(root_ + "/outside.txt");
    std::string text;
    outside >> text;
    EXPECT_EQ(text, "keep");
    struct stat st;
    ASSERT_EQ(stat(unpack_dir().c_str(), &st), 0);
    // The directory is open to its owner only, whatever was there before.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::file_size(unpack_dir() + "/a.bin"), 4u);

    /* The unpack directory replaced by a link to elsewhere: the link goes. */
    fs::remove_all(unpack_dir());
    fs::create_directory(root_ + "/elsewhere");
    std::ofstream(root_ + "/elsewhere/x") << "x";
    ASSERT_EQ(symlink((root_ + "/elsewhere").c_str(), unpack_dir().c_str()), 0);
    ASSERT_EQ(unpack(pkg), 0);
    EXPECT_FALSE(fs::is_symlink(unpack_dir()));
    // The link itself was removed and not what it points to, so the file behind it is still there.
    EXPECT_TRUE(fs::exists(root_ + "/elsewhere/x"));
}

TEST_F(UnpackTest, HostileAndBrokenPackagesAreRefused)
{
    // The reasons are compared word for word. The sum for the large member is 257 * 1048576 =
    // 269484032, plus 1 byte for a.conf, against a bound of 256 MiB. In the last case the sum
    // stops at the largest 64-bit value, 18446744073709551615, where plain addition would come out
    // as 1 and pass. A ".conf" with a leading dot does not count as an image list.
    const ZipCase cases[] = {
        {"a member leaving the directory", {"../x.bin=evil", "a.conf=c"}, false, -1,
         "member ../x.bin leaves its directory"},
        {"an absolute member", {"/tmp/abs.bin=evil", "a.conf=c"}, false, -1, "member /tmp/abs.bin leaves its directory"},
        {"a symlink member", {"l.bin=->" + root_ + "/outside.txt", "a.conf=c"}, false, -1,
         "unpacked entry l.bin is not a regular file"},
        {"duplicate base names", {"x/a.bin=1", "y/a.bin=2", "a.conf=c"}, false, -1, "two members are named a.bin"},
        /* unzip lists an ESC as "^[", a UTF-8 CSI (C2h 9Bh) as it is. */
        {"control bytes in a member name", {"x/a\x1b\xc2\x9b[2J.bin=1", "y/a\x1b\xc2\x9b[2J.bin=2", "a.conf=c"}, false, -1,
         "two members are named a^[\\xC2\\x9B[2J.bin"},
        {"two image lists", {"a.bin=1", "a.conf=c", "b.conf=c"}, false, -1,
         "it holds 2 \".conf\" image lists (a.conf, b.conf ...), one is allowed"},
        {"no image list", {"a.bin=1", ".hidden.conf=c"}, false, -1, "it holds no \".conf\" image list"},
        {"a truncated archive", {"a.bin=" + std::string(4000, 'z'), "a.conf=c"}, true, 17,
         "unzip cannot list it (missing, not a zip archive, or a listing over 1048576 bytes)"},
        /* 257 MiB from a package of about a megabyte: refused from the
         * listing, nothing written. */
        {"members beyond the bound", {"a.bin=*257", "a.conf=c"}, false, -1,
         "its members expand to 269484033 bytes, more than 268435456"},
        /* Two declared sizes of 2^63 add up to 2^64 + 1: never to 1 byte. */
        {"declared sizes that would wrap", {"a.bin=%9223372036854775808", "b.bin=%9223372036854775808", "a.conf=c"},
         false, -1, "its members expand to 18446744073709551615 bytes, more than 268435456"},
    };
    /* The exit status counts even where the program's runner ignores it. */
    kaSeaSettingsSelect(&g_settings_sesfwup);
    for (const ZipCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes over the archive of the one before, and the unpack directory is the
        // same for all.
        const std::string pkg = make_zip("bad.zip", c.members, c.cut);
        EXPECT_EQ(unpack(pkg), c.result);
        EXPECT_EQ(std::string(om_reason()), c.reason);
        // A refused package still gives the unpack directory back; the list path stays empty.
        EXPECT_EQ(std::string(dir_out_), unpack_dir());
        EXPECT_EQ(std::string(list_out_), "");
        // Seen from the unpack directory, "../x.bin" would land here, one level up.
        EXPECT_FALSE(fs::exists(root_ + "/RVK_QNB/ses/x.bin"));
        EXPECT_FALSE(fs::exists("/tmp/abs.bin"));
        // rfind with position 0 matches at the start only, so this picks the two cases about the
        // expanded size.
        if (c.reason.rfind("its members expand", 0) == 0) {
            EXPECT_TRUE(fs::is_empty(unpack_dir())) << "refused before extraction";
        }
        // Still the 4 bytes of "keep": nothing was written through the symlink member that points
        // to this file.
        EXPECT_EQ(fs::file_size(root_ + "/outside.txt"), 4u);
    }
    // A missing package gives the same result as one that cannot be listed.
    EXPECT_EQ(unpack(root_ + "/missing.zip"), 17);
}

/* An encrypted member (a real zip -P archive): unzip would stop and ask for
 * its password on the terminal; the package is refused from its listing,
 * and nothing is extracted. */
TEST_F(UnpackTest, AnEncryptedMemberRefusesThePackage)
{
    dir_.write("a.bin", "AAAA");
    dir_.write("a.conf", "image: a.bin uvt microcode\n");
    venc::proc::Options o;
    // zip runs in the scratch directory so that the members are stored under their bare names.
    // a.conf is given first, which makes it the member the reason names.
    o.cwd = root_;
    const auto r = venc::proc::run({"zip", "-q", "-P", "secret", "enc.zip", "a.conf", "a.bin"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(unpack(root_ + "/enc.zip"), -1);
    EXPECT_STREQ(om_reason(), "member a.conf is encrypted");
    EXPECT_TRUE(fs::is_empty(unpack_dir()));
}

/* The bound and the scratch folder's free space, both inclusive. */
TEST(UnpackFits, TheBoundAndTheFreeSpace)
{
    EXPECT_TRUE(ses_fw_unpack_fits(0, 0));
    EXPECT_TRUE(ses_fw_unpack_fits(100, 100));
    // One byte more than is free, far below the bound, so the free space alone decides. In the
    // last two checks it is the other way round, with unlimited space and the bound deciding.
    EXPECT_FALSE(ses_fw_unpack_fits(101, 100));
    EXPECT_TRUE(ses_fw_unpack_fits(KA_SEA_FW_UNPACK_MAX, UINT64_MAX));
    EXPECT_FALSE(ses_fw_unpack_fits(KA_SEA_FW_UNPACK_MAX + 1, UINT64_MAX));
}

TEST_F(UnpackTest, APackagePathIsNeverAnOption)
{
    const std::string pkg = make_zip("-o.zip", {"a.bin=1", "a.conf=c"}, false);
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // The name must reach the unpacker with its leading dash, and a full path would hide that. So
    // the test goes into the directory and passes the bare name, which unzip could take for an
    // option.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    const int rc = unpack("-o.zip");
    // The working directory belongs to the whole process, so it is restored before the result is
    // judged.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::string(list_out_), unpack_dir() + "/a.conf");
}

TEST_F(UnpackTest, AScratchDirectoryThatIsNotOursIsRefused)
{
    fs::create_directory(root_ + "/real");
    // The link is not at the unpack directory itself but at its topmost parent, and it points to
    // an ordinary directory. That is refused too, and nothing is created behind it.
    ASSERT_EQ(symlink((root_ + "/real").c_str(), (root_ + "/RVK_QNB").c_str()), 0);
    const std::string pkg = make_zip("pkg.zip", {"a.bin=1", "a.conf=c"}, false);
    EXPECT_EQ(unpack(pkg), -1);
    EXPECT_TRUE(fs::is_empty(root_ + "/real"));
}

TEST_F(UnpackTest, RemoveTreeFollowsNoLink)
{
    fs::create_directories(root_ + "/t/sub");
    std::ofstream(root_ + "/t/sub/f") << "f";
    // The link leads back up to the scratch root, which holds the tree itself and outside.txt. A
    // removal that followed it would take them along.
    ASSERT_EQ(symlink(root_.c_str(), (root_ + "/t/up").c_str()), 0);
    EXPECT_EQ(ses_remove_tree((root_ + "/t").c_str()), 0);
    EXPECT_FALSE(fs::exists(root_ + "/t"));
    EXPECT_TRUE(fs::exists(root_ + "/outside.txt"));
    // A tree that is already gone counts as removed.
    EXPECT_EQ(ses_remove_tree((root_ + "/t").c_str()), 0);
}

} // namespace
