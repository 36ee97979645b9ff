// Zip packing checked by Debian's unzip and 7z; unpacking of archives that Python
// makes: hostile names, links, packets past the cap, the free space or the free
// inodes, too many entries, entries larger than they say, a missing folder, an
// archive written as a stream, an unreadable archive; entries that cannot all be
// placed; and nothing of a packet left behind when it fails, nor any file it would
// have replaced changed, nor when a kill cuts its commit short.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"
#include "zip.h"

// A child unpacking here dies right after its n-th rename (0: never), as a kill
// or a power loss would cut it there; its m-th rename may fail instead (0: none),
// as a move to another file system does.
static int g_killAfterRename = 0;
static int g_failRename = 0;
static int g_renames = 0, g_tried = 0;

static void Renamed() {
    if (g_killAfterRename && ++g_renames == g_killAfterRename) raise(SIGKILL);
}

static bool FailsNow() {
    if (++g_tried != g_failRename) return false;
    errno = EXDEV;
    return true;
}

extern "C" int rename(const char* from, const char* to) {
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    if (FailsNow()) return -1;
    int r = real(from, to);
    if (r == 0) Renamed();
    return r;
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static auto real = reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
    if (FailsNow()) return -1;
    int r = real(fromDir, from, toDir, to);
    if (r == 0) Renamed();
    return r;
}

namespace {

class Zip : public ::testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("zip");
        ASSERT_EQ(mkdir((root + "/data/tmp/out").c_str(), 0755), 0);
    }
    void TearDown() override { osal::RemoveTerminalRoot(root); }
    // Runs a Python script (Debian's) that writes an archive, in the root's
    // temporary folder; tail (a pipe) takes its standard output when given.
    void python(const std::string& script, const std::string& tail = "") {
        int status = -1;
        std::string cmd = "cd '" + root + "/data/tmp' && /usr/bin/python3 -c '" + script + "'";
        if (!tail.empty()) cmd += " " + tail;
        std::string out = tsupport::Shell(cmd + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
    }
    bool exists(const std::string& rel) {
        struct stat st;
        return lstat((root + rel).c_str(), &st) == 0;
    }
    std::string listing(const std::string& rel) {
        return tsupport::Shell("cd '" + root + rel + "' && find . -mindepth 1 | sort");
    }
    // Runs Zip_Unpack of each packet (in /data/tmp) into /data/tmp/small/, a
    // tmpfs with the given mount options in a mount namespace of a child's own:
    // "result|text|listing" for each, joined by "||". Empty when no namespace
    // can be had (the test then skips).
    // prepare, when given, runs in the child once the file system is mounted;
    // the content of the file shown (relative to it), when named, ends each report.
    std::string UnpackOnSmallFs(const std::string& options, const std::vector<std::string>& packets,
                                const std::function<bool(const std::string&)>& prepare = nullptr,
                                const std::string& shown = "") {
        std::string small = root + "/data/tmp/small";
        mkdir(small.c_str(), 0755);
        int fds[2];
        if (pipe(fds) != 0) return "pipe";
        pid_t child = fork();
        if (child < 0) return "fork";
        if (child == 0) {
            close(fds[0]);
            // Root may mount in a namespace of its own; others in a user namespace.
            if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", small.c_str(), "tmpfs", 0, options.c_str()) != 0)
                _exit(77);
            if (prepare && !prepare(small)) _exit(77);
            std::string report;
            for (const std::string& packet : packets) {
                char text[256] = "";
                if (!report.empty()) report += "||";
                report += std::to_string(Zip_Unpack(("/data/tmp/" + packet).c_str(), "zip", "/data/tmp/small/",
                                                    text, sizeof text));
                report += std::string("|") + text + "|" + listing("/data/tmp/small");
                if (!shown.empty()) report += "|" + tsupport::ReadFile(small + "/" + shown);
            }
            if (write(fds[1], report.data(), report.size()) != (ssize_t)report.size()) _exit(1);
            _exit(0);
        }
        close(fds[1]);
        std::string report;
        char buf[512];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, (size_t)n);
        close(fds[0]);
        int status = 0;
        if (waitpid(child, &status, 0) != child) return "wait";
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return "";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
        return report;
    }

    std::string root;
    char error[256] = "";
};

TEST_F(Zip, PackedFileExtractsByteIdenticalAndPassesSevenZip) {
    std::string data;
    for (int i = 0; i < 100000; i++) data += (char)((i * 131) ^ (i >> 7));
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/tmp/qm.log", data));
    ASSERT_EQ(Zip_PackFile("/data/tmp/qm.log", nullptr, "/data/tmp/qm.log.zip", "zip", error, sizeof error), 0) << error;
    std::string zip = root + "/data/tmp/qm.log.zip";
    int status = -1;
    EXPECT_EQ(tsupport::Shell("/usr/bin/unzip -p '" + zip + "' qm.log", &status), data); // the base name
    EXPECT_EQ(status, 0);
    std::string test = tsupport::Shell("/usr/bin/7z t '" + zip + "'", &status);
    EXPECT_EQ(status, 0) << test;

    // A given entry name; "7zip" makes a 7-Zip archive, an unknown name a zip.
    ASSERT_EQ(Zip_PackFile("/data/tmp/qm.log", "log.txt", "/data/tmp/a.7z", "7zip", error, sizeof error), 0) << error;
    EXPECT_EQ(tsupport::ReadFile(root + "/data/tmp/a.7z").substr(0, 6), std::string("7z\xBC\xAF\x27\x1C", 6));
    EXPECT_EQ(tsupport::Shell("/usr/bin/7z e -so '" + root + "/data/tmp/a.7z' log.txt 2>/dev/null", &status), data);
    ASSERT_EQ(Zip_PackFile("/data/tmp/qm.log", "log.txt", "/data/tmp/b.zip", "nosuch", error, sizeof error), 0);
    EXPECT_EQ(tsupport::Shell("/usr/bin/unzip -p '" + root + "/data/tmp/b.zip' log.txt", &status), data);

    EXPECT_EQ(Zip_PackFile("/data/tmp/none", nullptr, "/data/tmp/c.zip", "zip", error, sizeof error), -1);
    EXPECT_STREQ(error, "CБОЙ ОТКРЫТИЯ ФАЙЛА ДАННЫХ ДЛЯ УПАКОВКИ.");
    EXPECT_EQ(Zip_PackFile("/data/tmp/qm.log", nullptr, "/data/no/such.zip", "zip", nullptr, 0), -1);
}

TEST_F(Zip, HostileEntriesRefuseThePacketBeforeAnythingIsWritten) {
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/tmp/outside", "keep"));
    ASSERT_EQ(symlink("../outside", (root + "/data/tmp/out/planted").c_str()), 0);
    // Each packet: a good folder and file first, then one hostile entry.
    struct Case {
        const char* entry; // Python: the hostile entry written into z
        const char* shown;
    } cases[] = {
        {"z.writestr(\"../evil\", \"x\")", "../evil"},
        {"z.writestr(\"/tmp/abs\", \"y\")", "/tmp/abs"},
        {"z.writestr(\"sub/../../evil\", \"x\")", "sub/../../evil"},
        {"i = zipfile.ZipInfo(\"link\"); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
         "z.writestr(i, \"../outside\")",
         "link"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown);
        python(std::string("import zipfile\n"
                           "z = zipfile.ZipFile(\"evil.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
                           "z.writestr(\"sub/\", \"\")\n"
                           "z.writestr(\"sub/f\", \"inside\")\n") +
               k.entry + "\nz.close()\n");
        EXPECT_EQ(Zip_Unpack("/data/tmp/evil.zip", "zip", "/data/tmp/out/", error, sizeof error), -1);
        EXPECT_EQ(std::string(error), std::string("НЕДОПУСТИМЫЙ ФАЙЛ В АРХИВЕ:\n") + k.shown);
        EXPECT_EQ(listing("/data/tmp/out"), "./planted\n");
        EXPECT_FALSE(exists("/data/tmp/evil"));
        EXPECT_FALSE(exists("/tmp/abs"));
        EXPECT_EQ(tsupport::ReadFile(root + "/data/tmp/outside"), "keep");
        EXPECT_FALSE(exists("/data/tmp/evil.zip")); // always deleted
    }

    // Without the hostile entry the packet unpacks, folders made, modes plain.
    python("import zipfile\n"
           "z = zipfile.ZipFile(\"good.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
           "z.writestr(\"sub/\", \"\")\n"
           "z.writestr(\"sub/f\", \"inside\")\n"
           "z.close()\n");
    ASSERT_EQ(Zip_Unpack("/data/tmp/good.zip", "zip", "/data/tmp/out/", error, sizeof error), 0) << error;
    EXPECT_EQ(listing("/data/tmp/out"), "./planted\n./sub\n./sub/f\n");
    EXPECT_EQ(tsupport::ReadFile(root + "/data/tmp/out/sub/f"), "inside");
    struct stat st;
    ASSERT_EQ(stat((root + "/data/tmp/out/sub/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A file entry over a link in the target is refused, not followed; the
    // unpack then fails, as a packet with a file missing must.
    python("import zipfile\n"
           "z = zipfile.ZipFile(\"over.zip\", \"w\")\n"
           "z.writestr(\"planted\", \"changed\")\n"
           "i = zipfile.ZipInfo(\"run.sh\"); i.external_attr = 0o755 << 16\n"
           "z.writestr(i, \"#!/bin/sh\\n\")\n"
           "z.close()\n");
    EXPECT_EQ(Zip_Unpack("/data/tmp/over.zip", "zip", "/data/tmp/out/", error, sizeof error), -1);
    EXPECT_STREQ(error, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\nplanted");
    EXPECT_EQ(tsupport::ReadFile(root + "/data/tmp/outside"), "keep");
    EXPECT_EQ(listing("/data/tmp/out"), "./planted\n./sub\n./sub/f\n"); // nothing of the failed packet

    // Without the link, a script keeps its execute bit.
    python("import zipfile\n"
           "z = zipfile.ZipFile(\"run.zip\", \"w\")\n"
           "i = zipfile.ZipInfo(\"run.sh\"); i.external_attr = 0o755 << 16\n"
           "z.writestr(i, \"#!/bin/sh\\n\")\n"
           "z.close()\n");
    ASSERT_EQ(Zip_Unpack("/data/tmp/run.zip", "zip", "/data/tmp/out/", error, sizeof error), 0) << error;
    ASSERT_EQ(stat((root + "/data/tmp/out/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A packet that expands past the cap (129 MiB of zeros packed into some 130 KB)
// is refused before its first entry is written; an entry that holds more than
// its header declares is cut at the declared size.
TEST_F(Zip, PacketsPastTheCapAreRefusedAndEntriesNeverPassTheirSize) {
    python("import zipfile\n"
           "z = zipfile.ZipFile(\"cap.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
           "z.writestr(\"first.txt\", \"1\")\n"
           "with z.open(\"big.bin\", \"w\") as f:\n"
           "    for _ in range(129): f.write(bytes(1 << 20))\n"
           "z.close()\n");
    EXPECT_EQ(Zip_Unpack("/data/tmp/cap.zip", "zip", "/data/tmp/out/", error, sizeof error), -1);
    EXPECT_STREQ(error, "АРХИВ СЛИШКОМ БОЛЬШОЙ:\ncap.zip");
    EXPECT_EQ(listing("/data/tmp/out"), "");
    EXPECT_FALSE(exists("/data/tmp/cap.zip"));

    // Each entry within the cap, together past it.
    python("import zipfile\n"
           "z = zipfile.ZipFile(\"sum.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
           "for name in (\"a.bin\", \"b.bin\", \"c.bin\"):\n"
           "    with z.open(name, \"w\") as f:\n"
           "        for _ in range(44): f.write(bytes(1 << 20))\n"
           "z.close()\n");
    EXPECT_EQ(Zip_Unpack("/data/tmp/sum.zip", "zip", "/data/tmp/out/", error, sizeof error), -1);
    EXPECT_STREQ(error, "АРХИВ СЛИШКОМ БОЛЬШОЙ:\nsum.zip");
    EXPECT_EQ(listing("/data/tmp/out"), "");

    // Too many entries, however small: each would take an inode.
    python("import zipfile\n"
           "z = zipfile.ZipFile(\"many.zip\", \"w\")\n"
           "for i in range(4097): z.writestr(\"e%d\" % i, \"\")\n"
           "z.close()\n");
    EXPECT_EQ(Zip_Unpack("/data/tmp/many.zip", "zip", "/data/tmp/out/", error, sizeof error), -1);
    EXPECT_STREQ(error, "СЛИШКОМ МНОГО ФАЙЛОВ В АРХИВЕ:\nmany.zip");
    EXPECT_EQ(listing("/data/tmp/out"), "");

    // 1 MiB of zeros whose local header and directory say 10 bytes, after a
    // folder and a file that unpack, one of them over a file already there.
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/tmp/out/old.txt", "old"));
    python("import zipfile, struct\n"
           "z = zipfile.ZipFile(\"lie.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
           "z.writestr(\"dir/\", \"\")\n"
           "z.writestr(\"dir/new.txt\", \"new\")\n"
           "z.writestr(\"old.txt\", \"replaced\")\n"
           "z.writestr(\"lie.bin\", bytes(1 << 20))\n"
           "z.close()\n"
           "d = bytearray(open(\"lie.zip\", \"rb\").read())\n"
           "h = d.rfind(b\"PK\\x03\\x04\")\n"
           "struct.pack_into(\"<I\", d, h + 22, 10)\n"
           "c = d.rfind(b\"PK\\x01\\x02\")\n"
           "struct.pack_into(\"<I\", d, c + 24, 10)\n"
           "open(\"lie.zip\", \"wb\").write(d)\n");
    EXPECT_EQ(Zip_Unpack("/data/tmp/lie.zip", "zip", "/data/tmp/out/", error, sizeof error), -1);
    EXPECT_NE(std::string(error).find("ЧТЕНИЯ АРХИВА:\nlie.zip"), std::string::npos) << error;
    // Nothing of the failed packet stays; the file it would have replaced does.
    EXPECT_EQ(listing("/data/tmp/out"), "./old.txt\n");
    EXPECT_EQ(tsupport::ReadFile(root + "/data/tmp/out/old.txt"), "old");
}

// Packets that fit the cap but not the free space of the target (small file
// systems here, in a mount namespace of the test's own) write nothing: by their
// sizes together, by the blocks of many small files, by the inodes of many
// empty ones, and by the inodes kept free.
TEST_F(Zip, PacketsPastTheFreeSpaceAreRefusedBeforeWriting) {
    python("import zipfile\n"
           "z = zipfile.ZipFile(\"space.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
           "z.writestr(\"first.txt\", \"1\")\n"
           "z.writestr(\"big.bin\", bytes(17 << 20))\n"
           "z.close()\n"
           "z = zipfile.ZipFile(\"three.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
           "for name in (\"a.bin\", \"b.bin\", \"c.bin\"): z.writestr(name, bytes(6 << 20))\n"
           "z.close()\n"
           "z = zipfile.ZipFile(\"fits.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
           "z.writestr(\"mid.bin\", bytes(15 << 20))\n"
           "z.close()\n"
           "z = zipfile.ZipFile(\"bytes.zip\", \"w\")\n"
           "for i in range(600): z.writestr(\"b%d\" % i, \"x\")\n"
           "z.close()\n"
           "z = zipfile.ZipFile(\"empties.zip\", \"w\")\n"
           "for i in range(400): z.writestr(\"e%d\" % i, \"\")\n"
           "z.close()\n"
           "z = zipfile.ZipFile(\"reserve.zip\", \"w\")\n"
           "for i in range(260): z.writestr(\"r%d\" % i, \"\")\n"
           "z.close()\n"
           "z = zipfile.ZipFile(\"few.zip\", \"w\")\n"
           "z.writestr(\"d/\", \"\")\n"
           "for i in range(100): z.writestr(\"d/e%d\" % i, \"\")\n"
           "z.close()\n");
    // 17 MiB + 8 MiB kept free pass 24 MiB, as do three files of 6 MiB that each
    // fit; 15 MiB + 8 MiB fit.
    std::string report = UnpackOnSmallFs("size=24m", {"space.zip", "three.zip", "fits.zip"});
    if (report.empty()) GTEST_SKIP() << "no mount namespace for a small file system";
    EXPECT_EQ(report, "-1|НЕДОСТАТОЧНО МЕСТА ДЛЯ РАСПАКОВКИ:\nspace.zip|"
                      "||-1|НЕДОСТАТОЧНО МЕСТА ДЛЯ РАСПАКОВКИ:\nthree.zip|"
                      "||0||./mid.bin\n");
    for (const char* packet : {"space.zip", "three.zip", "fits.zip"}) EXPECT_FALSE(exists(std::string("/data/tmp/") + packet));

    // 600 files of one byte declare 600 bytes and take 600 blocks: more than the
    // 2 MiB left over the 8 MiB kept free.
    report = UnpackOnSmallFs("size=10m", {"bytes.zip"});
    EXPECT_EQ(report, "-1|НЕДОСТАТОЧНО МЕСТА ДЛЯ РАСПАКОВКИ:\nbytes.zip|");

    // 400 empty files need 400 inodes of 300; 101 entries fit.
    report = UnpackOnSmallFs("size=24m,nr_inodes=300", {"empties.zip", "few.zip"});
    EXPECT_EQ(report.substr(0, report.find("||0||")), "-1|НЕДОСТАТОЧНО МЕСТА ДЛЯ РАСПАКОВКИ:\nempties.zip|");
    EXPECT_NE(report.find("||0||./d\n./d/e0\n./d/e1\n"), std::string::npos) << report;
    // 260 would fit the free inodes but not leave the 64 kept free.
    report = UnpackOnSmallFs("size=24m,nr_inodes=300", {"reserve.zip"});
    EXPECT_EQ(report, "-1|НЕДОСТАТОЧНО МЕСТА ДЛЯ РАСПАКОВКИ:\nreserve.zip|");
}

// Every placement is decided before the first file moves: a packet whose entries
// cannot all be placed (a file and a folder of one name, in either order; a file
// under a file; a folder where the target has a file) changes nothing, not even
// the file it would have replaced first.
TEST_F(Zip, PacketThatCannotBePlacedChangesNothing) {
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/tmp/out/keep.txt", "old"));
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/tmp/out/file", "target's"));
    struct Case {
        const char* entries; // Python: what follows keep.txt in the packet
        const char* failed;
    } cases[] = {
        {"z.writestr(\"a\", \"1\"); z.writestr(\"a/\", \"\")", "a"},
        {"z.writestr(\"a/\", \"\"); z.writestr(\"a\", \"1\")", "a"},
        {"z.writestr(\"a\", \"1\"); z.writestr(\"a/b\", \"2\")", "a"},
        {"z.writestr(\"d/\", \"\"); z.writestr(\"file/\", \"\")", "file/"},
        {"z.writestr(\"file/x\", \"2\")", "file/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        python(std::string("import zipfile\n"
                           "z = zipfile.ZipFile(\"p.zip\", \"w\")\n"
                           "z.writestr(\"keep.txt\", \"packet\")\n") +
               c.entries + "\nz.close()\n");
        EXPECT_EQ(Zip_Unpack("/data/tmp/p.zip", "zip", "/data/tmp/out/", error, sizeof error), -1);
        EXPECT_EQ(std::string(error), std::string("ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\n") + c.failed);
        EXPECT_EQ(tsupport::ReadFile(root + "/data/tmp/out/keep.txt"), "old");
        EXPECT_EQ(listing("/data/tmp/out"), "./file\n./keep.txt\n");
    }
    // Two entries of one name: the later one stands.
    python("import zipfile\n"
           "z = zipfile.ZipFile(\"twice.zip\", \"w\")\n"
           "z.writestr(\"keep.txt\", \"first\")\n"
           "z.writestr(\"keep.txt\", \"second\")\n"
           "z.close()\n");
    ASSERT_EQ(Zip_Unpack("/data/tmp/twice.zip", "zip", "/data/tmp/out/", error, sizeof error), 0) << error;
    EXPECT_EQ(tsupport::ReadFile(root + "/data/tmp/out/keep.txt"), "second");
    EXPECT_EQ(listing("/data/tmp/out"), "./file\n./keep.txt\n");

    // A move that fails all the same (the folder is another file system) puts
    // back the file already replaced.
    python("import zipfile\n"
           "z = zipfile.ZipFile(\"mounted.zip\", \"w\")\n"
           "z.writestr(\"keep.txt\", \"packet\")\n"
           "z.writestr(\"new.txt\", \"packet\")\n"
           "z.writestr(\"sub/x\", \"packet\")\n"
           "z.close()\n");
    std::string report = UnpackOnSmallFs("size=24m", {"mounted.zip"}, [](const std::string& small) {
        return tsupport::WriteFile(small + "/keep.txt", "old") && mkdir((small + "/sub").c_str(), 0755) == 0 &&
               mount("none", (small + "/sub").c_str(), "tmpfs", 0, "size=1m") == 0;
    }, "keep.txt");
    if (report.empty()) GTEST_SKIP() << "no mount namespace for a small file system";
    EXPECT_EQ(report, "-1|ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\nsub/x|./keep.txt\n./sub\n|old");
}

TEST_F(Zip, ArchiveWrittenAsAStreamUnpacks) {
    // Written to a pipe, which cannot seek: the sizes follow the data and sit in the
    // central directory.
    python("import zipfile, sys, random\n"
           "random.seed(7)\n"
           "big = bytes(random.getrandbits(8) for _ in range(50000)) + b\"tail\" * 5000\n"
           "open(\"big.expected\", \"wb\").write(big)\n"
           "z = zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED)\n"
           "z.writestr(\"a.txt\", \"hello\\n\")\n"
           "z.writestr(\"big.bin\", big)\n"
           "z.writestr(\"empty\", \"\")\n"
           "z.close()\n",
           "| cat > stream.zip");
    ASSERT_EQ(Zip_Unpack("/data/tmp/stream.zip", "zip", "/data/tmp/out/", error, sizeof error), 0) << error;
    EXPECT_EQ(tsupport::ReadFile(root + "/data/tmp/out/a.txt"), "hello\n");
    EXPECT_EQ(tsupport::ReadFile(root + "/data/tmp/out/big.bin"), tsupport::ReadFile(root + "/data/tmp/big.expected"));
    EXPECT_TRUE(exists("/data/tmp/out/empty"));
}

TEST_F(Zip, MissingFolderAndUnreadableArchiveFail) {
    python("import zipfile\n"
           "z = zipfile.ZipFile(\"nodir.zip\", \"w\")\n"
           "z.writestr(\"top\", \"1\")\n"
           "z.writestr(\"sub/file\", \"2\")\n"
           "z.close()\n");
    EXPECT_EQ(Zip_Unpack("/data/tmp/nodir.zip", "zip", "/data/tmp/out/", error, sizeof error), -1);
    EXPECT_STREQ(error, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\nsub/file");
    EXPECT_EQ(listing("/data/tmp/out"), ""); // "top" went with the failed packet

    ASSERT_TRUE(tsupport::WriteFile(root + "/data/tmp/bad.zip", std::string(3000, 'x')));
    EXPECT_EQ(Zip_Unpack("/data/tmp/bad.zip", "zip", "/data/tmp/out/", error, sizeof error), -1);
    EXPECT_EQ(std::string(error).rfind("СБОЙ ", 0), 0u) << error;
    EXPECT_NE(std::string(error).find("ЧТЕНИЯ АРХИВА:\nbad.zip"), std::string::npos) << error;
    EXPECT_FALSE(exists("/data/tmp/bad.zip"));

    EXPECT_EQ(Zip_Unpack("/data/tmp/gone.zip", "zip", "/data/tmp/out/", error, sizeof error), -1);
    EXPECT_STREQ(error, "НЕ СМОГ ОТКРЫТЬ АРХИВ:\ngone.zip");
}

// Runs the packet of one.txt, two.txt, three.txt (NEW1-3, over OLD1-3) and
// sub/new.txt (NEW4, in a folder of its own) in a child killed after its k-th
// rename, for k = 1, 2, ... until a child ends by itself (its move number
// failRename failing, when not 0), and settles each cut as the next start does.
// The states after settling, one per cut; *ended the last child's status.
class ZipKilled : public Zip {
protected:
    const std::string oldState = "./one.txt\n./three.txt\n./two.txt\n/one.txt=OLD1\n/two.txt=OLD2\n/three.txt=OLD3\n"
                                 "/sub/new.txt=\n";
    const std::string newState = "./one.txt\n./sub\n./sub/new.txt\n./three.txt\n./two.txt\n/one.txt=NEW1\n"
                                 "/two.txt=NEW2\n/three.txt=NEW3\n/sub/new.txt=NEW4\n";
    std::string contents() {
        std::string all = listing("/data/tmp/out");
        for (const char* f : {"/one.txt", "/two.txt", "/three.txt", "/sub/new.txt"})
            all += std::string(f) + "=" + tsupport::ReadFile(root + "/data/tmp/out" + f) + "\n";
        return all;
    }
    std::vector<std::string> KilledAtEveryRename(int failRename, int* ended) {
        python("import zipfile\n"
               "z = zipfile.ZipFile(\"kill.src\", \"w\")\n"
               "for i, n in enumerate((\"one\", \"two\", \"three\")): z.writestr(n + \".txt\", \"NEW%d\" % (i + 1))\n"
               "z.writestr(\"sub/\", \"\")\n"
               "z.writestr(\"sub/new.txt\", \"NEW4\")\n"
               "z.close()\n");
        const std::string out = root + "/data/tmp/out";
        std::vector<std::string> settled;
        for (int k = 1; k < 50; k++) {
            SCOPED_TRACE("killed after rename " + std::to_string(k));
            tsupport::Shell("rm -rf '" + out + "' && mkdir '" + out + "'");
            const char* names[] = {"one", "two", "three"};
            for (int i = 0; i < 3; i++)
                EXPECT_TRUE(tsupport::WriteFile(out + "/" + names[i] + ".txt", "OLD" + std::to_string(i + 1)));
            EXPECT_TRUE(tsupport::WriteFile(root + "/data/tmp/kill.zip", tsupport::ReadFile(root + "/data/tmp/kill.src")));
            pid_t pid = fork();
            if (pid == 0) {
                g_renames = g_tried = 0;
                g_killAfterRename = k;
                g_failRename = failRename;
                char err[256];
                _exit(Zip_Unpack("/data/tmp/kill.zip", "zip", "/data/tmp/out/", err, sizeof err) == 0 ? 0 : 1);
            }
            int status = 0;
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status)) {
                // Past the last rename: the unpack ended by itself, nothing to settle.
                *ended = WEXITSTATUS(status);
                EXPECT_EQ(listing("/data/tmp/out").find("/.unpack."), std::string::npos);
                EXPECT_EQ(Zip_SettleUnpacks("/data/tmp/out/"), 0);
                return settled;
            }
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_NE(listing("/data/tmp/out").find("/.unpack."), std::string::npos) << "the cut leaves its staging folder";
            EXPECT_EQ(Zip_SettleUnpacks("/data/tmp/out/"), 1);
            settled.push_back(contents());
            EXPECT_EQ(Zip_SettleUnpacks("/data/tmp/out/"), 0) << "settled once";
        }
        ADD_FAILURE() << "the unpack never ended";
        return settled;
    }
};

// Killed right after each rename of its commit in turn, the unpack is settled by
// the next start: the commit finished when every file had moved, else the old
// files back and the packet's own file and folder gone; no staging folder stays.
TEST_F(ZipKilled, AtEveryRenameOfTheCommitEndsWholeAtTheNextStart) {
    int ended = -1;
    std::vector<std::string> settled = KilledAtEveryRename(0, &ended);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(contents(), newState);
    // The journal's rename, then the four files': cut after the last file moved,
    // the commit is finished; cut earlier, the old files stand.
    ASSERT_EQ(settled.size(), 5u);
    for (size_t i = 0; i + 1 < settled.size(); i++) EXPECT_EQ(settled[i], oldState) << "cut after rename " << i + 1;
    EXPECT_EQ(settled.back(), newState);
}

// The last file's move fails (as into another file system) and the old files
// are being put back when the kill comes: the next start goes on putting back,
// never finishes the commit.
TEST_F(ZipKilled, WhilePuttingBackEndsWithTheOldFiles) {
    int ended = -1;
    // Renames: the journal, three files (the fourth's failing); then the journal
    // marked for putting back and the three old files back.
    std::vector<std::string> settled = KilledAtEveryRename(5, &ended);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(contents(), oldState);
    ASSERT_EQ(settled.size(), 8u);
    for (size_t i = 0; i < settled.size(); i++) EXPECT_EQ(settled[i], oldState) << "cut after rename " << i + 1;
}

// A staging folder cut short before its commit holds no journal: it goes, and
// nothing else of the target is touched, folders of other names included.
TEST_F(Zip, LeftoverBeforeTheCommitIsRemovedAndOthersStay) {
    const std::string out = root + "/data/tmp/out";
    ASSERT_TRUE(tsupport::WriteFile(out + "/keep.txt", "old"));
    for (const char* d : {"/.unpack.4242.0", "/.unpack.x", "/.unpack.1.2.3"}) ASSERT_EQ(mkdir((out + d).c_str(), 0700), 0);
    ASSERT_TRUE(tsupport::WriteFile(out + "/.unpack.4242.0/0", "half a file"));
    ASSERT_TRUE(tsupport::WriteFile(out + "/.unpack.4242.0/journal.new", "torn"));
    EXPECT_EQ(Zip_SettleUnpacks("/data/tmp/out/"), 1);
    EXPECT_EQ(listing("/data/tmp/out"), "./.unpack.1.2.3\n./.unpack.x\n./keep.txt\n");
    EXPECT_EQ(tsupport::ReadFile(out + "/keep.txt"), "old");
    EXPECT_EQ(Zip_SettleUnpacks("/data/tmp/nowhere/"), 0);
}

} // namespace
