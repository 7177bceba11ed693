// The host's own rules that need no window: where navigations may go, how downloads are
// named, and what the file commands accept, write, copy and remove (with a stand-in dialog).
#include "base64.h"
#include "downloads.h"
#include "file_commands.h"
#include "navigation.h"
#include "temporary_exports.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace orvanta {
namespace {

using shell::Json;

TEST(Navigation, LoopbackAndEmbeddedPagesStayEverythingElseOpensInTheBrowser) {
    const struct {
        const char* url;
        NavigationDecision decision;
    } cases[] = {
        {"app://localhost/index.html", NavigationDecision::allow},
        {"http://127.0.0.1:43210/", NavigationDecision::allow},
        {"http://127.0.0.1:1/#/deploy/x", NavigationDecision::allow}, // any port
        {"http://localhost:8080/docs", NavigationDecision::allow},
        {"https://localhost/", NavigationDecision::allow},
        {"HTTP://LOCALHOST:9/", NavigationDecision::allow},
        {"data:text/html,<p>x</p>", NavigationDecision::allow},
        {"about:blank", NavigationDecision::allow},
        {"blob:http://127.0.0.1:5000/0b1c", NavigationDecision::allow},
        {"https://example.com/docs", NavigationDecision::open_in_browser},
        {"http://127.0.0.2:43210/", NavigationDecision::open_in_browser},
        {"http://localhost.example.com/", NavigationDecision::open_in_browser},
        {"http://127.0.0.1.nip.io/", NavigationDecision::open_in_browser},
        {"http:no-host", NavigationDecision::open_in_browser},
        {"https://[::1]:8080/", NavigationDecision::open_in_browser},
        {"file:///home/ana/report.pdf", NavigationDecision::stay}, // a dropped file
        {"FILE:///etc/hostname", NavigationDecision::stay},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_navigation(c.url), c.decision) << c.url;
}

// handle_navigation returns true only for an allowed address and calls the opener only for one
// that opens in the browser, so a file URL is neither allowed nor opened.
TEST(Navigation, DeniedAddressesGoToTheOpenerAllowedOnesDoNot) {
    std::vector<std::string> opened;
    auto opener = [&opened](const std::string& url) { opened.push_back(url); };
    EXPECT_TRUE(handle_navigation("http://127.0.0.1:5000/", opener));
    EXPECT_FALSE(handle_navigation("https://example.com/", opener));
    EXPECT_FALSE(handle_navigation("file:///tmp/dropped.html", opener));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/"});
}

// For a blob URL the name comes from the fragment, percent-decoded and cut at a second "#". An
// encoded slash stays encoded, so the name remains one component, and only its leading dots are
// trimmed. For other URLs the last path segment is used as it stands, without its query. A
// missing, empty or ".." name falls back to "download".
TEST(Downloads, FileNamesFromUrls) {
    const struct {
        const char* url;
        const char* saved_as;
    } cases[] = {
        {"blob:http://127.0.0.1:5000/4f1d#My%20Report%20(1).pdf", "My Report (1).pdf"},
        {"blob:http://127.0.0.1:5000/4f1d#%28a%29%20b.txt#ignored", "(a) b.txt"},
        {"blob:http://127.0.0.1:5000/4f1d", "download"},
        {"blob:http://127.0.0.1:5000/4f1d#", "download"},
        {"blob:app://localhost/1#..%2F..%2Fetc%2Fpasswd", "%2F..%2Fetc%2Fpasswd"},
        {"http://127.0.0.1:5000/files/r%C3%A9sum%C3%A9.txt?x=1", "r%C3%A9sum%C3%A9.txt"},
        {"http://127.0.0.1:5000/files/report.csv", "report.csv"},
        {"http://127.0.0.1:5000/", "download"},
        {"http://127.0.0.1:5000/files/..?x", "download"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_download_name(download_candidate_name(c.url)), c.saved_as) << c.url;
    }
}

// Only the last component after "/" or "\" is kept. Leading and trailing dots are trimmed, and the
// result is cut to 120 characters. Control characters, the characters in ":*<>|\"?" and each
// non-ASCII character become "_". A name left empty becomes "download", as "C:\Users\me\.." does
// once its ".." is trimmed.
TEST(Downloads, SanitizedNames) {
    const std::string long_name(300, 'a');
    const struct {
        std::string candidate;
        std::string name;
    } cases[] = {
        {"..hidden.tar.gz..", "hidden.tar.gz"},
        {"a:b*c", "a_b_c"},
        {long_name, long_name.substr(0, 120)},
        {"dir\\sub/file.txt", "file.txt"},
        {"C:\\Users\\me\\..", "download"},
        {"x/.", "download"},
        {"", "download"},
        {"...", "download"},
        {"résumé.txt", "r_sum_.txt"}, // one "_" per character, not per byte
        {"报告.pdf", "__.pdf"},
        {"bad\xff\xfe.bin", "bad__.bin"}, // undecodable bytes count one each
        {"a\tb\nc<>|\"?.txt", "a_b_c_____.txt"},
        {"ok (1)-x_y%20.z", "ok (1)-x_y%20.z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_download_name(c.candidate), c.name) << c.candidate;
}

// Only the standard alphabet with padding is accepted. The length must be a multiple of four, and
// "=" may appear only at the end. A final symbol whose unused low bits are not zero is refused, so
// each byte string has a single accepted encoding. Errors give the byte value and its offset.
TEST(Base64, StrictStandardPaddedDecoding) {
    const struct {
        const char* text;
        const char* decoded; // nullptr: rejected
        const char* error;
    } cases[] = {
        {"", "", ""},
        {"aGVsbG8=", "hello", ""},
        {"aGk=", "hi", ""},
        {"YWJj", "abc", ""},
        {"abc", nullptr, "Invalid input length"},
        {"aGVsbG8", nullptr, "Invalid input length"},
        {"ab!d", nullptr, "Invalid byte 33, offset 2."},
        {"aG=k", nullptr, "Invalid byte 61, offset 2."},
        {"a===", nullptr, "Invalid byte 61, offset 1."},
        {"aGVsbG8-", nullptr, "Invalid byte 45, offset 7."}, // URL-safe alphabet
        {"aGVsbG9=", nullptr, "Invalid last symbol 57, offset 6."},
        {"aG k", nullptr, "Invalid byte 32, offset 2."},
    };
    for (const auto& c : cases) {
        auto result = decode_base64(c.text);
        if (c.decoded) {
            ASSERT_TRUE(result.ok()) << c.text << ": " << result.error();
            EXPECT_EQ(result.value(), c.decoded);
        } else {
            ASSERT_FALSE(result.ok()) << c.text;
            EXPECT_EQ(result.error(), c.error) << c.text;
        }
    }
}

// A save dialog that records what it was asked and answers as told.
struct StandInDialog {
    // Left empty, the dialog answers as if the user cancelled. save_file then reports "cancelled",
    // and save_exported_zip returns null.
    std::optional<fs::path> answer;
    std::vector<SaveDialogRequest> requests;

    // The returned function captures this, so it must not outlive the StandInDialog; every fixture
    // keeps the dialog as a member.
    SaveDialog dialog() {
        return [this](const SaveDialogRequest& request) {
            requests.push_back(request);
            return answer;
        };
    }
};

class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvanta-rules-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer in place, so root is taken from pattern only
        // after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // The temporary stream flushes and closes at the end of the statement, so the file is
        // complete before the next line reads it.
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path root;
    StandInDialog dialog;
};

using SaveFile = TempTree;

TEST_F(SaveFile, SizeAndEncodingAreCheckedBeforeTheDialog) {
    // Too long is refused before decoding: the "!" would otherwise be a decode error.
    const std::string too_long = std::string(69'905'082, 'A') + "!";
    // At the text limit but more than 50 MiB once decoded (52,428,810 bytes).
    const std::string decodes_too_large(69'905'080, 'A');
    const struct {
        const std::string* data;
        const char* rejection;
    } cases[] = {
        {&too_long, "file too large: max 50 MB"},
        {&decodes_too_large, "file too large: max 50 MB"},
    };
    for (const auto& c : cases) {
        // Both inputs are refused with the size message, whether the text is too long or only its
        // decoded length is too large.
        auto result = save_file("big.bin", *c.data, dialog.dialog());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.rejection);
    }
    // "abc" has an invalid length and "ab!d" an invalid byte; either way the decoder's message
    // follows the prefix.
    for (const char* data : {"abc", "ab!d"}) {
        auto result = save_file("x.bin", data, dialog.dialog());
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().starts_with("base64 decode error: ")) << result.error();
    }
    // The dialog was never asked for any of the four rejected inputs.
    EXPECT_TRUE(dialog.requests.empty());
}

TEST_F(SaveFile, AFullFiftyMebibytePayloadOpensTheDialog) {
    std::string payload((52'428'800 / 3 + 1) * 4, 'A'); // 52,428,801 bytes decoded ...
    payload.replace(payload.size() - 2, 2, "==");       // ... minus two padding bytes: 52,428,800
    auto result = save_file("exact.bin", payload, dialog.dialog());
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].suggested_name, "exact.bin");
    // A plain save offers no file-type filter, unlike the exported zip.
    EXPECT_FALSE(dialog.requests[0].filter);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "cancelled");
}

TEST_F(SaveFile, WritesTheChosenPathOrReportsTheSystemError) {
    dialog.answer = root / "out.txt";
    // The existing file is longer than the new content, so a leftover tail would show in the check
    // below.
    write(root / "out.txt", "an older and longer content");
    auto saved = save_file("suggested.txt", "aGVsbG8=", dialog.dialog());
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value(), Json((root / "out.txt").string()));
    EXPECT_EQ(contents(root / "out.txt"), "hello"); // truncated, not overwritten in place

    dialog.answer = root / "missing-dir" / "out.txt";
    auto failed = save_file("suggested.txt", "aGVsbG8=", dialog.dialog());
    ASSERT_FALSE(failed.ok());
    // The dialog's path is written as given; a missing parent directory is not created and the
    // system's error text is reported.
    EXPECT_EQ(failed.error(), "write error: No such file or directory");
}

// Builds the export layout under root/data/quorvex/exports/export-1/demo.zip with mode 0640, so
// the tests can see that the mode is copied.
class ExportedZip : public TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        exports = root / "data" / "quorvex" / "exports";
        src = exports / "export-1" / "demo.zip";
        write(src, "PK zip bytes");
        fs::permissions(src,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }

    fs::path exports, src;
};

TEST_F(ExportedZip, SavingCopiesContentAndModeThenRemovesTheExport) {
    dialog.answer = root / "saved.zip";
    auto result = save_exported_zip(src, exports, dialog.dialog());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), Json((root / "saved.zip").string()));
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].suggested_name, "demo.zip");
    ASSERT_TRUE(dialog.requests[0].filter);
    EXPECT_EQ(dialog.requests[0].filter->name, "Zip archive");
    EXPECT_EQ(dialog.requests[0].filter->pattern, "*.zip");
    EXPECT_EQ(contents(root / "saved.zip"), "PK zip bytes");
    EXPECT_EQ(fs::status(root / "saved.zip").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The export's own directory is removed with the file, but the exports root stays.
    EXPECT_FALSE(fs::exists(src.parent_path()));
    EXPECT_TRUE(fs::exists(exports));
}

TEST_F(ExportedZip, DecliningRemovesTheExportAndItsEmptyDirectoryOnly) {
    write(exports / "export-2" / "other.zip", "kept");
    write(exports / "export-2" / "demo.zip", "gone");
    // The dialog answer is empty here, so the user declines: the result is ok with a null value
    // and the export is still removed.
    auto declined = save_exported_zip(src, exports, dialog.dialog());
    ASSERT_TRUE(declined.ok());
    EXPECT_TRUE(declined.value().is_null());
    EXPECT_FALSE(fs::exists(src.parent_path()));

    auto shared_dir =
        save_exported_zip(exports / "export-2" / "demo.zip", exports, dialog.dialog());
    ASSERT_TRUE(shared_dir.ok());
    EXPECT_FALSE(fs::exists(exports / "export-2" / "demo.zip"));
    // A directory that still holds another file is kept, and only the declined zip goes.
    EXPECT_EQ(contents(exports / "export-2" / "other.zip"), "kept"); // directory not empty
}

TEST_F(ExportedZip, AFailedCopyLeavesTheExportInPlace) {
    dialog.answer = root / "no-such-dir" / "saved.zip";
    auto result = save_exported_zip(src, exports, dialog.dialog());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "copy error: No such file or directory");
    // Because the copy failed, the source was not removed.
    EXPECT_EQ(contents(src), "PK zip bytes");
}

TEST_F(ExportedZip, OnlyFilesOfTheBackendsExportDirectoryAreTouched) {
    write(root / "documents" / "thesis.zip", "precious");
    write(exports / "a" / "b" / "deep.zip", "deep");
    write(exports / "top.zip", "top");
    fs::create_directories(exports / "dir.zip" / "inner");
    fs::create_symlink(root / "documents" / "thesis.zip", exports / "export-1" / "link.zip");
    fs::create_directory_symlink(root / "documents", exports / "linked-dir");
    // Each path is refused with a "copy error:" message before the dialog opens, and nothing is
    // copied or deleted. The ".." path begins under exports but leads out of it.
    const fs::path refused[] = {
        root / "documents" / "thesis.zip", // anywhere else
        exports / "export-1" / ".." / ".." / ".." / "documents" / "thesis.zip",
        exports / "a" / "b" / "deep.zip",      // not directly in its directory
        exports / "top.zip",                   // not in a directory of its own
        exports / "export-1" / "link.zip",     // a link to another file
        exports / "linked-dir" / "thesis.zip", // through a linked directory
        exports / "dir.zip",                   // not a file
        fs::path("export-1") / "demo.zip",     // relative
    };
    dialog.answer = root / "copy.zip";
    for (const auto& path : refused) {
        auto result = save_exported_zip(path, exports, dialog.dialog());
        ASSERT_FALSE(result.ok()) << path;
        EXPECT_TRUE(result.error().starts_with("copy error: ")) << result.error();
    }
    EXPECT_TRUE(dialog.requests.empty());
    EXPECT_EQ(contents(root / "documents" / "thesis.zip"), "precious");
    EXPECT_TRUE(fs::exists(exports / "a" / "b" / "deep.zip"));
    EXPECT_TRUE(fs::exists(exports / "top.zip"));
    EXPECT_FALSE(fs::exists(root / "copy.zip"));
}

TEST_F(ExportedZip, TheRootFollowsTheBackendsDataDirectory) {
    ::setenv("QX_DATA_DIR", "/srv/qx", 1);
    EXPECT_EQ(backend_exports_root(), fs::path("/srv/qx/exports"));
    ::unsetenv("QX_DATA_DIR");
    // Without QX_DATA_DIR the default root still ends in quorvex/exports.
    EXPECT_EQ(backend_exports_root().filename(), "exports");
    EXPECT_EQ(backend_exports_root().parent_path().filename(), "quorvex");
}

using ReadFile = TempTree;

TEST_F(ReadFile, BytesOfARegularFileOrTheSystemsError) {
    write(root / "bytes.bin", std::string("\x00\x01\xff", 3));
    auto bytes = read_file_bytes((root / "bytes.bin").string());
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    // The bytes come back as a JSON binary value, with zero and 0xff kept intact.
    EXPECT_EQ(bytes.value(), Json::binary({0, 1, 255}));

    auto empty = read_file_bytes((root / "bytes.bin").string() + "-missing");
    ASSERT_FALSE(empty.ok());
    // A failure message has the form "read <path>: <system error>".
    EXPECT_EQ(empty.error(),
              "read " + (root / "bytes.bin").string() + "-missing: No such file or directory");
}

TEST_F(ReadFile, DevicesPipesDirectoriesAndHugeFilesAreRefusedWithoutReading) {
    // A FIFO with no writer would block the worker for ever; /dev/zero never ends.
    const fs::path fifo = root / "pipe";
    // The FIFO is created with no writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = root / "huge.bin";
    std::ofstream(huge).close();
    fs::resize_file(huge, max_read_bytes + 1); // sparse: nothing is written
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {fifo.string(), "not a regular file"},
        {root.string(), "not a regular file"},
        {huge.string(), "file too large: max 200 MB"},
    };
    // Each refusal keeps the "read <path>: " prefix of other read errors.
    for (const auto& c : cases) {
        auto read = read_file_bytes(c.path);
        ASSERT_FALSE(read.ok()) << c.path;
        EXPECT_EQ(read.error(), "read " + c.path + ": " + c.reason);
    }
}

} // namespace
} // namespace orvanta
