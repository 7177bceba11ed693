// The shell layer's rules that need no window: asset lookup, which pages may use the bridge,
// which URLs the shell opener takes, and argument checks before a command runs.
#include "shell/asset_scheme.h"
#include "shell/command_registry.h"
#include "shell/embedded_resources.h"
#include "shell/file_drop.h"
#include "shell/origin_policy.h"
#include "shell/services.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace orvanta::shell {
namespace {

// Reads until end of stream (0) or an error (negative); an error simply ends the text.
std::string read_all(GInputStream* stream) {
    std::string text;
    char buffer[4096];
    gssize count;
    while ((count = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

TEST(AssetScheme, RootServesTheStartPageWithTypeAndSize) {
    AssetScheme scheme(orvanta_web_get_resource(), web_resource_prefix);
    // An empty path, "/" and the percent-encoded name all lead to the start page, so the path is
    // decoded and the root maps to index.html.
    for (const char* path : {"/", "", "/index.html", "/%69ndex.html"}) {
        SCOPED_TRACE(path);
        auto lookup = scheme.open(path);
        ASSERT_TRUE(std::holds_alternative<Asset>(lookup));
        auto& asset = std::get<Asset>(lookup);
        EXPECT_EQ(asset.mime_type, "text/html");
        const std::string body = read_all(asset.stream.get());
        // The size reported with the asset equals the number of bytes the stream yields.
        EXPECT_EQ(body.size(), asset.size);
        EXPECT_NE(body.find("splash-status"), std::string::npos);
    }
}

TEST(AssetScheme, UnknownPathsFailInTheAssetDomain) {
    AssetScheme scheme(orvanta_web_get_resource(), web_resource_prefix);
    // Traversal, a bare directory and a path below a file are all not_found in the asset error
    // domain, rather than a generic error.
    for (const char* path : {"/missing.js", "/../index.html", "/assets/", "/index.html/x"}) {
        SCOPED_TRACE(path);
        auto lookup = scheme.open(path);
        ASSERT_TRUE(std::holds_alternative<GUnique<GError>>(lookup));
        const GError* error = std::get<GUnique<GError>>(lookup).get();
        EXPECT_TRUE(
            g_error_matches(error, asset_error_quark(), static_cast<int>(AssetError::not_found)));
    }
}

TEST(AssetScheme, MimeTypesOfBuiltAssets) {
    const struct {
        const char* path;
        const char* mime;
    } cases[] = {
        {"/assets/index-3f2a.js", "text/javascript"}, {"/assets/index.css", "text/css"},
        {"/fonts/inter-latin.woff2", "font/woff2"},   {"/logo.svg", "image/svg+xml"},
        {"/data.bin", "application/octet-stream"},    {"/a.json", "application/json"},
    };
    // The type is chosen from the file extension, and an unknown extension gets
    // application/octet-stream.
    for (const auto& c : cases)
        EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

TEST(OriginPolicy, OnlyTheEmbeddedUiAndTheBackendPortMayUseTheBridge) {
    // 43210 is the backend port the policy accepts.
    OriginPolicy policy(43210);
    const struct {
        const char* uri;
        bool allowed;
    } cases[] = {
        {"app://localhost/", true},
        {"app://localhost/index.html#/settings", true},
        {"http://127.0.0.1:43210/", true},
        {"http://localhost:43210/#/deploy/x?y=1", true},
        {"http://127.0.0.1:43211/", false},  // another local program
        {"http://127.0.0.1/", false},        // no port
        {"https://127.0.0.1:43210/", false}, // the backend speaks plain http
        {"http://127.0.0.2:43210/", false},
        {"http://example.com:43210/", false},
        {"http://user@127.0.0.1:43210/", false},
        {"app://evil/", false},
        {"app://localhost:8080/", false},
        {"data:text/html,<p>x</p>", false},
        {"about:blank", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.allows(c.uri), c.allowed) << c.uri;
}

TEST(ShellOpener, AcceptsWebMailAndPhoneLinksOnly) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/docs", true},
        {"http://example.com", true},
        {"mailto:someone@example.com", true},
        {"tel:12345", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"ftp://example.com", false},
        {"mailto:", false},
        {"smb://server/share", false},
        {"mailto:a", false}, // a word character and at least one more
        {"tel:12", true},
        {"https://a\nb", false}, // the character after the first may not be a line break
        {"https://ab\n", true},
        {"https://-x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_open_allowed(c.url), c.allowed) << c.url;
}

TEST(ShellOpener, HugeAddressesAreCheckedInLinearTimeAndRefusedBeforeOpening) {
    // A pattern matcher that recurses per character overflows the stack on this.
    const std::string huge = "https://a" + std::string(200 * 1024, 'a');
    // The check accepts an address of about 200 KiB; refusal on length happens only in the opener
    // below.
    EXPECT_TRUE(shell_open_allowed(huge));
    Status opened = open_with_system_handler(huge);
    // The opener refuses the address by length before handing it to the system, and its message
    // starts with the fixed prefix.
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("URL too long for the shell opener: "))
        << opened.error();
}

TEST(ProcessExit, TheCodeMustBeAByte) {
    const struct {
        Json code;
        int expected; // -1: refused
    } cases[] = {
        {Json(0), 0},    {Json(255), 255},       {Json(3), 3},
        {Json(256), -1}, {Json(-1), -1},         {Json(1e300), -1},
        {Json(2.5), -1}, {Json(2147483647), -1}, {Json(std::uint64_t(1) << 63), -1},
    };
    // Every refused value gives the same message, whether it is out of range, fractional, huge or
    // a large unsigned integer.
    for (const auto& c : cases) {
        Result<int> code = exit_code_argument(c.code);
        if (c.expected < 0) {
            EXPECT_FALSE(code) << c.code.dump();
            if (!code) {
                EXPECT_EQ(code.error(),
                          "invalid args for command process.exit: code must be an integer from 0 "
                          "to 255");
            }
        } else {
            ASSERT_TRUE(code) << c.code.dump();
            EXPECT_EQ(code.value(), c.expected);
        }
    }
}

TEST(FileDrop, LocalPathsOfTheDroppedUrisAndThePayload) {
    // The text has the uri-list form: comment lines, blank lines and non-file URIs are skipped,
    // CRLF and LF both end lines, and paths are percent-decoded.
    const auto paths = dropped_paths("# comment\r\nfile:///home/ana/My%20Report.pdf\r\n"
                                     "https://example.com/x\nfile:///tmp/a%23b.png\n\n");
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/ana/My Report.pdf", "/tmp/a#b.png"}));
    // The payload is JSON holding the paths in order and the drop position as x and y.
    EXPECT_EQ(Json::parse(drop_payload(paths, 12, 34)),
              (Json{{"paths", {"/home/ana/My Report.pdf", "/tmp/a#b.png"}},
                    {"position", {{"x", 12}, {"y", 34}}}}));
}

TEST(CommandArguments, MissingOrMistypedArgumentsAreRejectedBeforeTheHandler) {
    Command command{RunsOn::main_thread,
                    {{"enabled", ArgType::boolean}, {"filename", ArgType::string}},
                    [](const Json&) -> CommandResult { return Json(); }};
    const struct {
        Json args;
        std::string rejection;
    } cases[] = {
        {Json{{"enabled", true}, {"filename", "a.zip"}}, ""},
        {Json{{"enabled", true}, {"filename", "a.zip"}, {"extra", 1}}, ""},
        {Json{{"filename", "a.zip"}},
         "invalid args for command demo: missing required key enabled"},
        {Json{{"enabled", "yes"}, {"filename", "a.zip"}},
         "invalid args for command demo: enabled must be a boolean"},
        {Json{{"enabled", false}, {"filename", nullptr}},
         "invalid args for command demo: missing required key filename"},
        {Json::array(), "invalid args for command demo: expected an object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_arguments("demo", command, c.args), c.rejection) << c.args.dump();
    }
}

} // namespace
} // namespace orvanta::shell
